// COMn's host device and whether it can be had.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/com_device.h"
#include "platform/pc/board.h"
#include "platform/pc/conio.h"
#include "platform/pc/console.h"
#include "platform/serial_latency.h"

namespace pc {

std::string com_device(int n) {
    return host::com_device(n);
}

void take_device_argument(int argc, char** argv) {
    static char com1[] = "1";
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] != '/' && argv[i][0] != '.') continue;
        ::setenv("SBL_COM1", argv[i], 1);
        argv[i] = com1;
        return;
    }
}

PortState probe_com(int n) {
    const std::string device = com_device(n);
    if (device.empty()) return PortState::missing;
    if (n >= 1 && n <= Machine::COM_PORTS) return machine().probe(n, device);
    return HostLine::probe_device(device);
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
        case PortState::not_serial:
            return "not a serial device";
        case PortState::refused:
            return "settings refused";
    }
    return "missing";
}

namespace {

const char* cause_text(PortState state) {
    switch (state) {
        case PortState::missing:
            return "no such device";
        case PortState::permission_denied:
            return "permission denied -- join the dialout group";
        case PortState::in_use:
            return "in use by another program";
        case PortState::not_serial:
            return "not a serial device";
        case PortState::refused:
            return "the device did not keep the line settings";
        case PortState::ready:
            break;
    }
    return "ready";
}

}  // namespace

const char* com_open_failure(int n) {
    static char text[600];
    if (n < 1) return nullptr;
    // The BIOS counts ports from COM1 on, so the first one that is not there is why.
    for (int k = 1; k <= n; ++k) {
        const std::string device = com_device(k);
        PortState state = probe_com(k);
        if (state == PortState::ready && k == n && n <= Machine::COM_PORTS) {
            state = machine().open_failure(n);
        }
        if (state == PortState::ready) continue;
        char which[540];
        if (device.empty()) {
            std::snprintf(which, sizeof which, "COM%d has no device (SBL_COM%d is empty)", k, k);
        } else {
            std::snprintf(which, sizeof which, "COM%d is %s: %s", k, device.c_str(),
                          cause_text(state));
        }
        if (k == n) {
            std::snprintf(text, sizeof text, "%s", which);
        } else {
            std::snprintf(text, sizeof text, "COM%d counts only after COM%d; %s", n, k, which);
        }
        text[SCREEN_COLUMNS] = '\0';  // one row
        return text;
    }
    if (n > Machine::COM_PORTS) {
        std::snprintf(text, sizeof text, "COM%d is %s, but this PC has only COM1 and COM2", n,
                      com_device(n).c_str());
        text[SCREEN_COLUMNS] = '\0';
        return text;
    }
    return nullptr;
}

namespace {

// A USB adapter's latency timer, where sysfs has one: what each reply may wait.
void show_latency_timer(const std::string& device) {
    const auto timer = host::latency_timer(device);
    if (!timer) return;
    char line[512];
    std::snprintf(
        line, sizeof line, "        adapter latency timer %d ms%s", timer->ms,
        timer->ms > host::LOW_LATENCY_MS ? " (sbl asks for low-latency mode at open)" : "");
    put_line(line);
    if (timer->ms > host::LOW_LATENCY_MS) put_line(("        " + lowering_hint(*timer)).c_str());
}

}  // namespace

void show_com_ports(int count) {
    put_line("Serial ports (SBL_COM1 and SBL_COM2 name their devices; a device path as an");
    put_line("argument is COM1 for that run, e.g. sbl /dev/ttyUSB0 115200):");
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
        show_latency_timer(device);
    }
}

}  // namespace pc
