// COMn's host device and whether it can be had.
#include <cstdlib>
#include <string>

#include "platform/pc/board.h"

namespace pc {

namespace {
std::string default_device(int n) {
#if defined(__linux__)
    return "/dev/ttyS" + std::to_string(n - 1);
#else
    (void)n;  // no fixed naming to rely on: only SBL_COMn names a port
    return "";
#endif
}
}  // namespace

std::string com_device(int n) {
    const std::string variable = "SBL_COM" + std::to_string(n);
    if (const char* value = std::getenv(variable.c_str())) return value;
    return default_device(n);
}

PortState probe_com(int n) {
    const std::string device = com_device(n);
    if (device.empty()) return PortState::missing;
    if (machine().holds(n, device)) return PortState::ready;
    return HostLine::probe(device);
}

const char* port_state_text(PortState state) {
    switch (state) {
        case PortState::ready:
            return "ready";
        case PortState::missing:
            return "missing";
        case PortState::permission_denied:
            return "permission denied";
        case PortState::in_use:
            return "in use";
    }
    return "missing";
}

}  // namespace pc
