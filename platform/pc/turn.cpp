// The machine's scheduler: one turn of the devices and the console under every keyboard
// test and every wait for a key or a line (machine.h).
#include "platform/pc/board.h"
#include "platform/pc/console/console.h"
#include "platform/pc/machine.h"
#include "platform/pc/services/transfer_log.h"

namespace pc {

bool machine_turn(Console& c, int max_ms) {
    // Turns in a row that moved no byte and found no key. The first after one that did
    // never blocks: the program may have taken those bytes from its ring since and not
    // answered them yet (a listing's pause reply, then its next name).
    static int quiet_turns = 0;
    check_break();
    if (const char* trouble = take_log_notice()) tell_user(trouble);
    const bool had_output = machine().output_waiting();
    const bool received = service_devices();
    // Output that went out whole is work done; output the host cannot take yet is a
    // wait for room, which the block below ends as soon as there is some.
    const bool sent = had_output && !machine().output_waiting();
    // A turn that brought bytes shows nothing: the program answers them first.
    if (!received) c.show(false);
    if (c.key_waiting()) {
        quiet_turns = 0;
        return true;
    }
    if (received || sent) {
        quiet_turns = 0;
        return false;
    }
    if (++quiet_turns < 2 || max_ms <= 0) return false;
    // What is due is shown now; the rest when it is due, not before every short sleep.
    const int due_ms = c.show_due_ms();
    if (due_ms == 0) {
        c.show(true);
    } else if (due_ms > 0 && due_ms < max_ms) {
        max_ms = due_ms;
    }
    wait_for_devices(c.input_fd(), max_ms);
    check_break();
    if (service_devices()) quiet_turns = 0;
    if (!c.key_waiting()) return false;
    quiet_turns = 0;
    return true;
}

}  // namespace pc
