#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace terminal {

// A port name as the port box shows it, and back. A device path need not be UTF-8 (a name made
// under another encoding): each byte that is not part of a UTF-8 character is kept as a
// character of its own (U+DC80 to U+DCFF, which no UTF-8 text holds), so that the box gives
// back exactly the bytes it was given.
QString PortNameText(std::string_view name);
std::string PortNameBytes(const QString& text);

}  // namespace terminal
