// Which kind of line a port name selects.
#include "serial/line.h"
#include "serial/local_line.h"

namespace serial {

std::unique_ptr<Line> MakeLine(std::string_view /*name*/) { return MakeLocalLine(); }

}  // namespace serial
