// Network port names as typed into the port box or given by --port.
#include <cstdint>
#include <string_view>

#include "serial/network_address.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view name(reinterpret_cast<const char*>(data), size);
    const serial::ParsedNetworkName parsed = serial::ParseNetworkName(name);
    FUZZ_CHECK(parsed.address.has_value() == (parsed.problem == serial::NetworkNameProblem::None));
    if (parsed.address) {
        // The name shown for an address leads back to the same address.
        const serial::ParsedNetworkName again = serial::ParseNetworkName(parsed.address->Name());
        FUZZ_CHECK(again.address && again.address->Name() == parsed.address->Name());
        FUZZ_CHECK(again.address->host == parsed.address->host);
        FUZZ_CHECK(parsed.address->port != 0);
    }
    return 0;
}
