// COMn's host device and whether it can be had.
#include <cstdio>
#include <string>

#include "platform/com_device.h"
#include "platform/pc/board.h"
#include "platform/pc/conio.h"

namespace pc {

std::string com_device(int n) {
    return host::com_device(n);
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

void show_com_ports(int count) {
    put_line("Serial ports (set SBL_COM1 or SBL_COM2 to a device path to change them):");
    for (int n = 1; n <= count; ++n) {
        const std::string device = com_device(n);
        const PortState state = probe_com(n);
        char line[512];
        std::snprintf(
            line, sizeof line, "  COM%d  %-20s %s%s", n, device.empty() ? "(none)" : device.c_str(),
            port_state_text(state),
            state == PortState::permission_denied
                ? " (join the dialout group: sudo usermod -aG dialout $USER, then log in again)"
                : "");
        put_line(line);
    }
}

}  // namespace pc
