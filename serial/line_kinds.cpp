// Which kind of line a port name selects.
#include "serial/line.h"
#include "serial/local_line.h"
#include "serial/network_address.h"
#include "serial/network_line.h"

namespace serial {

// "scheme://..." is a network line, whether or not the rest is a good address (its open says
// what is wrong); everything else a local serial line.
std::unique_ptr<Line> MakeLine(std::string_view name) {
    if (HasNetworkScheme(name)) return std::make_unique<NetworkLine>();
    return MakeLocalLine();
}

}  // namespace serial
