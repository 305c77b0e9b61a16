// COMn's host device and whether it can be had; where the guide is.
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/com_device.h"
#include "platform/device_access.h"
#include "platform/pc/board.h"
#include "platform/pc/console/console.h"
#include "platform/pc_contract.h"
#include "platform/serial_latency.h"

namespace pc {

std::string com_device(int n) {
    return host::com_device(n);
}

// Must run before anything asks for COM1's device, since the path travels through the environment
// and replaces a value set there. With "/dev/ttyUSB0 9600" the program sees "1 9600".
void take_device_argument(int argc, char** argv) {
    static char com1[] = "1";
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] != '/' && argv[i][0] != '.') continue;
        ::setenv("SBL_COM1", argv[i], 1);
        // The text is static because argv goes on pointing at it after the return.
        argv[i] = com1;
        return;
    }
}

PortState probe_com(int n) {
    const std::string device = com_device(n);
    if (device.empty()) return PortState::missing;
    // COM1 and COM2 go through the machine, which knows a line it holds open itself; higher
    // numbers are probed directly on the host.
    if (n >= 1 && n <= Machine::COM_PORTS) return machine().probe(n, device);
    return HostLine::probe_device(device);
}

const char* port_state_text(PortState state) {
    // With no default label, a compiler can warn when a new state is left out. The last return
    // answers for values outside the enumeration.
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

// Why a device cannot be had, in plain words.
std::string cause_text(PortState state, const std::string& device) {
    switch (state) {
        case PortState::missing:
            return "no such device";
        case PortState::permission_denied: {
            // The advice names the group that host::access_group finds for the device, or stays
            // general when it finds none.
            const std::string group = host::access_group(device);
            return group.empty() ? "permission denied -- ask for access to it"
                                 : "permission denied -- join the " + group + " group";
        }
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

// Null means that no reason was found, or that n is below 1. The text lives in one static buffer,
// so the next call overwrites it.
const char* com_open_failure(int n) {
    static char text[600];
    if (n < 1) return nullptr;
    if (n > Machine::COM_PORTS) {
        std::snprintf(text, sizeof text,
                      "sbl knows COM1 and COM2 (SBL_COM1 and SBL_COM2 name them)");
        return text;
    }
    // The BIOS counts ports from COM1 on, so the first one that is not there is why.
    for (int k = 1; k <= n; ++k) {
        const std::string device = com_device(k);
        PortState state = probe_com(k);
        // A device can pass the probe and still have failed when it was opened, for example by
        // refusing the settings. Only port n is asked this; those before it need only be there.
        if (state == PortState::ready && k == n) state = machine().open_failure(n);
        if (state == PortState::ready) continue;
        char which[540];
        if (device.empty()) {
            std::snprintf(which, sizeof which, "COM%d has no device (SBL_COM%d is empty)", k, k);
        } else {
            std::snprintf(which, sizeof which, "COM%d is %s: %s", k, device.c_str(),
                          cause_text(state, device).c_str());
        }
        // With COM1 missing and COM2 asked for, the answer begins "COM2 works only when COM1 works
        // too" and then gives COM1's trouble.
        if (k == n) {
            std::snprintf(text, sizeof text, "%s", which);
        } else {
            std::snprintf(text, sizeof text, "COM%d works only when COM%d works too; %s", n, k,
                          which);
        }
        text[SCREEN_COLUMNS] = '\0';  // one row
        return text;
    }
    return nullptr;
}

namespace {

// A USB adapter's latency timer, where sysfs has one: what each reply may wait.
void show_latency_timer(const std::string& device) {
    // Adapters without a timer, and devices that are no adapters, print nothing. The hint on
    // lowering it follows only above LOW_LATENCY_MS.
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

#ifndef SBL_INSTALLED_GUIDE
// Taken relative to the program's own directory, so an installed tree can be moved as a whole. A
// build may define another place.
#define SBL_INSTALLED_GUIDE "../share/doc/sorbel/linux-guide.txt"
#endif

void show_guide() {
    // Stays as the answer when the program's path cannot be read or neither place holds the guide.
    std::string guide = "docs/linux-guide.txt in Sorbel's sources";
    char exe[PATH_MAX];
    // readlink writes no ending NUL, so one byte is kept free for it.
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        exe[n] = '\0';
        const std::string path = exe;
        const std::string here = path.substr(0, path.rfind('/'));
        for (const std::string& place :
             {here + "/linux-guide.txt", here + "/" SBL_INSTALLED_GUIDE}) {
            char real[PATH_MAX];
            // realpath fails for a file that does not exist, so it also serves as the test for it.
            // It tidies the path too: /usr/local/bin/../share is shown as /usr/local/share.
            if (::realpath(place.c_str(), real) != nullptr) {
                guide = real;
                break;
            }
        }
    }
    put_line("--headless (no terminal), --log FILE, ports, groups, low latency, cable check:");
    put_line(("  " + guide).c_str());
}

void show_com_ports(int count) {
    put_line("SBL_COMn names COMn's device; a path argument is COM1 (never at a prompt):");
    int first_unusable = 0;  // the BIOS counts ports from COM1: none past a gap opens
    for (int n = 1; n <= count; ++n) {
        const std::string device = com_device(n);
        const PortState state = probe_com(n);
        std::string said = port_state_text(state);
        // Tested before this port's own state is recorded, so the port named is always an earlier
        // one. With COM1 missing, a ready COM2 is shown as depending on COM1.
        if (state == PortState::ready && first_unusable != 0) {
            said = "ready, but COM" + std::to_string(n) + " works only when COM" +
                   std::to_string(first_unusable) + " works too";
        }
        // Only the first gap is kept, since that is the one that stops the count.
        if (state != PortState::ready && first_unusable == 0) first_unusable = n;
        char line[512];
        std::snprintf(line, sizeof line, "  COM%d  %-20s %s", n,
                      device.empty() ? "(none)" : device.c_str(), said.c_str());
        // The row is built first and then measured; when it is too wide, the path keeps the first
        // row and the state moves to a second.
        if (std::string(line).size() > SCREEN_COLUMNS) {  // a long path: the state below it
            std::snprintf(line, sizeof line, "  COM%d  %s", n, device.c_str());
            put_line(line);
            std::snprintf(line, sizeof line, "        %s", said.c_str());
        }
        put_line(line);
        show_latency_timer(device);
        // What follows is advice on getting access, which helps with no other state.
        if (state != PortState::permission_denied) continue;
        const std::string group = host::access_group(device);
        if (group.empty()) {
            put_line("        ask whoever runs this computer for access to it");
        } else {
            put_line(("        to join " + group + ": " + host::join_command(group) +
                      ", then log in again")
                         .c_str());
        }
    }
}

}  // namespace pc
