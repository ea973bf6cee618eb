/*
 * Turns a failed open into Chinese text for the user. DescribeOpenFailure picks a sentence by the
 * failure's cause and fills it from small helpers, which supply the port's label, the system's
 * reason, the fault in a network name or the program holding the port. AsToolTip then breaks such
 * a text into lines. The functions keep no state, and an empty string stands for nothing to say.
 */
#include "terminal/open_failure_text.h"

#include <unistd.h>

#include <cstring>

namespace terminal {
namespace {

using serial::OpenFailureCause;

// A text supplied with the failure wins over the error number, and with neither the result is
// empty. The brackets are part of the result, so callers can append it without testing for a
// reason.
std::string SystemReason(const serial::OpenFailure& failure) {
    if (!failure.systemText.empty()) return "（系统：" + failure.systemText + "）";
    if (failure.systemError == 0) return {};
    return std::string("（系统：") + std::strerror(failure.systemError) + "）";
}

std::string NameProblem(serial::NetworkNameProblem problem) {
    switch (problem) {
        case serial::NetworkNameProblem::UnknownScheme:
            return "只认识 rfc2217:// 和 tcp://";
        case serial::NetworkNameProblem::NoHost:
            return "缺少主机名";
        case serial::NetworkNameProblem::BadHost:
            return "主机名不对（IPv6 地址要写在方括号里）";
        case serial::NetworkNameProblem::NoPort:
            return "缺少端口号";
        case serial::NetworkNameProblem::BadPort:
            return "端口号应为 1 到 65535 的整数";
        case serial::NetworkNameProblem::TrailingText:
            return "端口号后面有多余的文字";
        case serial::NetworkNameProblem::None:
            break;
    }
    // Reached for None, where the name has no problem to describe.
    return {};
}

// The host of a network name, for the lookup's failures.
std::string HostOf(const std::string& name) {
    // Parses the name again to show the host without scheme and port. A name that does not parse
    // is shown whole.
    const serial::ParsedNetworkName parsed = serial::ParseNetworkName(name);
    return parsed.address ? parsed.address->host : name;
}

// "COM3 (/dev/ttyUSB0)" when the name led to a device of another name.
std::string NameAndDevice(const std::string& name, const serial::OpenFailure& failure) {
    if (failure.device.empty() || failure.device == name) return name;
    return name + " (" + failure.device + ")";
}

// The order matters: the kernel's console comes first, whatever holder is recorded, and this
// process is recognised by its PID before the general case would call it another program. Without
// a known holder, only the system's reason can be added.
std::string HeldText(const std::string& port, const serial::OpenFailure& failure) {
    if (failure.kernelConsole) return port + " 是内核的控制台，由系统使用";
    if (failure.holder && failure.holder->pid == getpid()) return port + " 已由本程序打开";
    if (failure.holder) {
        const std::string program =
            failure.holder->program.empty() ? "未知程序" : failure.holder->program;
        return port + " 正被另一个程序占用：" + program + "（PID " +
               std::to_string(failure.holder->pid) + "）";
    }
    return port + " 正被另一个程序占用" + SystemReason(failure);
}

}  // namespace

std::string DescribeOpenFailure(const std::string& name, const serial::OpenFailure& failure,
                                std::int32_t baudRate, std::uint8_t byteSize) {
    // Causes about a device or a connection use this label. The two about a malformed name quote
    // the name as it was given, since it led to no device.
    const std::string port = NameAndDevice(name, failure);
    const std::string reason = SystemReason(failure);
    switch (failure.cause) {
        case OpenFailureCause::None:
            return {};
        case OpenFailureCause::NotAPortName: {
            std::string text = "“" + name +
                               "”不是端口名：应为 COM 加编号（如 COM3），"
                               "或以 / 开头的设备路径";
            // Names in the port list carry this suffix when the port cannot be opened, so a name
            // passed on with it gets an explanation of the mark.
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
        case OpenFailureCause::BadNetworkName:
            return "“" + name + "”不是网络地址：" + NameProblem(failure.nameProblem) +
                   "。应为 rfc2217://主机:端口 或 tcp://主机:端口，"
                   "如 rfc2217://192.168.1.20:2001、tcp://[::1]:2000";
        case OpenFailureCause::HostNotFound:
            return "找不到主机 " + HostOf(name) + reason;
        case OpenFailureCause::LookupTimedOut:
            return "查找主机 " + HostOf(name) + " 超时（5 秒内没有结果）";
        case OpenFailureCause::ConnectionRefused:
            return port + " 拒绝连接：该端口上没有服务在监听" + reason;
        case OpenFailureCause::HostUnreachable:
            return "无法到达 " + port + reason;
        case OpenFailureCause::ConnectTimedOut:
            return "连接 " + port + " 超时（5 秒内没有回应）" + reason;
        case OpenFailureCause::NoComPortOption:
            return port +
                   " 不支持 RFC 2217（telnet 串口控制选项）。"
                   "若它只转发数据，请用 tcp:// 连接";
    }
    // The switch has no default, which lets a compiler warn when a new cause is left without a
    // case. A value outside the enumeration ends here with an empty text.
    return {};
}

// "甲。乙。丙" becomes "甲。", "乙。" and "丙" on three lines. A text that ends in a full stop also ends in
// a line break, and one without any comes back unchanged.
std::string AsToolTip(const std::string& description) {
    static constexpr std::string_view kFullStop = "。";
    std::string tip;
    std::size_t from = 0;
    // The search is by bytes: the full stop takes three in UTF-8, so its size, not 1, is what
    // moves past it.
    for (std::size_t at = description.find(kFullStop); at != std::string::npos;
         at = description.find(kFullStop, from)) {
        tip.append(description, from, at + kFullStop.size() - from).append("\n");
        from = at + kFullStop.size();
    }
    return tip.append(description, from);
}

}  // namespace terminal
