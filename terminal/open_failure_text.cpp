#include "terminal/open_failure_text.h"

#include <unistd.h>

#include <cstring>

namespace terminal {
namespace {

using serial::OpenFailureCause;

std::string SystemReason(int error) {
    if (error == 0) return {};
    return std::string("（系统：") + std::strerror(error) + "）";
}

// "COM3 (/dev/ttyUSB0)" when the name led to a device of another name.
std::string NameAndDevice(const std::string& name, const serial::OpenFailure& failure) {
    if (failure.device.empty() || failure.device == name) return name;
    return name + " (" + failure.device + ")";
}

std::string HeldText(const std::string& port, const serial::OpenFailure& failure) {
    if (failure.kernelConsole) return port + " 是内核的控制台，由系统使用";
    if (failure.holder && failure.holder->pid == getpid()) return port + " 已由本程序打开";
    if (failure.holder) {
        const std::string program =
            failure.holder->program.empty() ? "未知程序" : failure.holder->program;
        return port + " 正被另一个程序占用：" + program + "（PID " +
               std::to_string(failure.holder->pid) + "）";
    }
    return port + " 正被另一个程序占用" + SystemReason(failure.systemError);
}

}  // namespace

std::string DescribeOpenFailure(const std::string& name, const serial::OpenFailure& failure,
                                std::int32_t baudRate, std::uint8_t byteSize) {
    const std::string port = NameAndDevice(name, failure);
    const std::string reason = SystemReason(failure.systemError);
    switch (failure.cause) {
        case OpenFailureCause::None:
            return {};
        case OpenFailureCause::NotAPortName: {
            std::string text = "“" + name +
                               "”不是端口名：应为 COM 加编号（如 COM3），"
                               "或以 / 开头的设备路径";
            if (name.ends_with("(used)")) text += "。列表中的“(used)”表示该端口正被占用或无权打开";
            return text;
        }
        case OpenFailureCause::NoSuchDevice:
            return "没有这个设备：" + port + reason;
        case OpenFailureCause::NotASerialLine:
            return port + " 不是串口" + reason;
        case OpenFailureCause::PermissionDenied:
            return "没有权限打开 " + port + reason +
                   "。请把用户加入 dialout 组（sudo adduser $USER dialout），"
                   "然后注销并重新登录";
        case OpenFailureCause::HeldByAnother:
            return HeldText(port, failure);
        case OpenFailureCause::SettingsRefused:
            return port + " 不接受波特率 " + std::to_string(baudRate) + " 或数据位 " +
                   std::to_string(byteSize) + reason;
        case OpenFailureCause::SystemError:
            return "无法打开 " + port + reason;
    }
    return {};
}

std::string AsToolTip(const std::string& description) {
    static constexpr std::string_view kFullStop = "。";
    std::string tip;
    std::size_t from = 0;
    for (std::size_t at = description.find(kFullStop); at != std::string::npos;
         at = description.find(kFullStop, from)) {
        tip.append(description, from, at + kFullStop.size() - from).append("\n");
        from = at + kFullStop.size();
    }
    return tip.append(description, from);
}

}  // namespace terminal
