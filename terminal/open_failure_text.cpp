#include "terminal/open_failure_text.h"

#include <unistd.h>

#include <cstring>

namespace terminal {
namespace {

using serial::OpenFailureCause;

QString SystemReason(int error) {
    if (error == 0) return {};
    return QStringLiteral("（系统：%1）").arg(QString::fromLocal8Bit(std::strerror(error)));
}

// "COM3 (/dev/ttyUSB0)" when the name led to a device of another name.
QString NameAndDevice(const QString& name, const serial::OpenFailure& failure) {
    const QString device = QString::fromStdString(failure.device);
    if (device.isEmpty() || device == name) return name;
    return QStringLiteral("%1 (%2)").arg(name, device);
}

QString HeldText(const QString& port, const serial::OpenFailure& failure) {
    if (failure.kernelConsole) return QStringLiteral("%1 是内核的控制台，由系统使用").arg(port);
    if (failure.holder && failure.holder->pid == getpid()) {
        return QStringLiteral("%1 已由本程序打开").arg(port);
    }
    if (failure.holder) {
        const QString program = failure.holder->program.empty()
                                    ? QStringLiteral("未知程序")
                                    : QString::fromStdString(failure.holder->program);
        return QStringLiteral("%1 正被另一个程序占用：%2（PID %3）")
            .arg(port, program)
            .arg(failure.holder->pid);
    }
    return QStringLiteral("%1 正被另一个程序占用").arg(port) + SystemReason(failure.systemError);
}

}  // namespace

QString DescribeOpenFailure(const QString& name, const serial::OpenFailure& failure,
                            std::int32_t baudRate, std::uint8_t byteSize) {
    const QString port = NameAndDevice(name, failure);
    const QString reason = SystemReason(failure.systemError);
    switch (failure.cause) {
        case OpenFailureCause::None:
            return {};
        case OpenFailureCause::NotAPortName: {
            QString text = QStringLiteral(
                               "“%1”不是端口名：应为 COM 加编号（如 COM3），"
                               "或以 / 开头的设备路径")
                               .arg(name);
            if (name.endsWith(QStringLiteral("(used)"))) {
                text += QStringLiteral("。列表中的“(used)”表示该端口正被占用或无权打开");
            }
            return text;
        }
        case OpenFailureCause::NoSuchDevice:
            return QStringLiteral("没有这个设备：%1").arg(port) + reason;
        case OpenFailureCause::NotASerialLine:
            return QStringLiteral("%1 不是串口").arg(port) + reason;
        case OpenFailureCause::PermissionDenied:
            return QStringLiteral("没有权限打开 %1").arg(port) + reason +
                   QStringLiteral(
                       "。请把用户加入 dialout 组（sudo adduser $USER dialout），"
                       "然后注销并重新登录");
        case OpenFailureCause::HeldByAnother:
            return HeldText(port, failure);
        case OpenFailureCause::SettingsRefused:
            return QStringLiteral("%1 不接受波特率 %2 或数据位 %3")
                       .arg(port)
                       .arg(baudRate)
                       .arg(byteSize) +
                   reason;
        case OpenFailureCause::SystemError:
            return QStringLiteral("无法打开 %1").arg(port) + reason;
    }
    return {};
}

QString AsToolTip(const QString& description) {
    QString tip = description;
    return tip.replace(QStringLiteral("。"), QStringLiteral("。\n"));
}

}  // namespace terminal
