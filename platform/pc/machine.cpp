/*
 * Steps two serial ports, an interrupt controller and a table of handlers in software, so that a
 * program's port reads and writes reach real serial lines. Each port access calls run before and
 * after it, and run sends waiting bytes, calls handlers and feeds received bytes until nothing
 * moves. Handlers do port I/O themselves, so a depth count keeps run from starting inside itself.
 * Signals are only noted when they arrive and are acted on at the next check_break. A port's line
 * is opened by the program's first write to it, and watch_lines tries it again after the device
 * goes away.
 */
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>

#include "platform/pc/board.h"
#include "platform/pc/console/console.h"
#include "platform/pc_contract.h"

namespace pc {

namespace {

// Fills unused slots of the table, so deliver_one can call through a vector without testing it for
// null.
void default_handler() {}

// Zero means no break is pending. The handler writes it and ordinary code reads it, hence the
// volatile sig_atomic_t.
volatile std::sig_atomic_t break_signal = 0;
// Self-pipe: the handler makes it readable, so a wait that began just before the
// signal still ends at once.
int break_pipe[2] = {-1, -1};

// Runs in signal context, so it does no more than set a flag and write to the pipe. errno is put
// back because the interrupted code may be about to read it.
void note_break(int signal) {
    // The first signal wins until check_break clears it: SIGINT (2) and then SIGTERM (15) still
    // end with status 130.
    if (break_signal == 0) break_signal = signal;
    const int saved = errno;
    // A full pipe makes this fail, which loses nothing: the pipe is readable already, and the
    // byte's value is not looked at.
    if (break_pipe[1] >= 0) (void)!::write(break_pipe[1], "", 1);
    errno = saved;
}

constexpr int BREAK_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The program's, not the machine's: a reset keeps it.
LineNoticeSink notice_sink = nullptr;

}  // namespace

// Each entry gives the COM number, the first port and the IRQ. The order matters, because other
// methods find COMn at index n - 1.
Machine::Machine() : coms_{Com{1, 0x3F8, 4, {}, {}}, Com{2, 0x2F8, 3, {}, {}}} {
    vectors_.fill(default_handler);
}

void Machine::reset() {
    for (Com& com : coms_) {
        // The attached line is closed through the pointer before the pointer goes back to the host
        // line, so it must still exist when reset runs.
        com.line->close();
        com.host.close();
        com.line = &com.host;
        com.uart.reset();
        com.programmed = com.absent = com.away = false;
        com.failure = PortState::ready;
    }
    pic_.reset();
    vectors_.fill(default_handler);
    interrupts_enabled_ = true;
    tracing_ = false;
    trace_.clear();
}

Machine::Com* Machine::com_at(std::uint16_t port) {
    for (Com& com : coms_) {
        // A UART takes eight ports from its base: 0x3FD is COM1's register 5, and 0x400 belongs to
        // neither port.
        if (port >= com.base && port < com.base + 8) return &com;
    }
    return nullptr;
}

// The first run lets the register show what has already arrived; the second lets the effects of
// the read, such as room for another byte, take hold before the program goes on.
std::uint8_t Machine::in(std::uint16_t port) {
    run(false);
    std::uint8_t value = 0xFF;
    if (Com* com = com_at(port)) {
        if (!com->absent) {  // else no card answers and the bus reads FF
            value = com->uart.read(port - com->base);
            // Reading a register can take away the cause of an interrupt, so the request line is
            // worked out again.
            update_irq(*com);
        }
    } else if (port == PIC_COMMAND || port == PIC_MASK) {
        value = pic_.read(port - PIC_COMMAND);
    }
    if (tracing_) trace_.push_back({port, value, false});
    run(false);
    return value;
}

void Machine::out(std::uint16_t port, std::uint8_t value) {
    run(false);
    // Recorded before the write, so accesses made by handlers in the last run come after it in the
    // trace.
    if (tracing_) trace_.push_back({port, value, true});
    if (Com* com = com_at(port)) {
        com->uart.write(port - com->base, value);
        after_write(*com);
    } else if (port == PIC_COMMAND || port == PIC_MASK) {
        pic_.write(port - PIC_COMMAND, value);
    }
    run(false);
}

// Inside a handler, run returns at once, so interrupts do not nest: the outer loop takes the next
// one when the handler returns.
void Machine::sti() {
    interrupts_enabled_ = true;
    run(false);
}

void Machine::set_vector(int number, InterruptHandler handler) {
    // The mask keeps the index within 0 to 255, and a null handler puts the default back.
    vectors_[number & 0xFF] = handler ? handler : default_handler;
}

// com counts from 1 and is not checked. The line stays the caller's and must live as long as it is
// attached; null returns the port to its host line. Nothing is opened here.
void Machine::attach_line(int com, Line* line) {
    Com& c = coms_[com - 1];
    c.line->close();
    c.line = line ? line : &c.host;
}

LineSettings Machine::settings(const Com& com) const {
    LineSettings s;
    // A divisor of zero gives no speed, so the default in LineSettings stands.
    if (com.uart.divisor() != 0) s.bits_per_second = line_speed_for_divisor(com.uart.divisor());
    // Keeps word length, stop bits and parity, and drops the break and divisor-latch bits: 0x83
    // becomes 0x03, 8 data bits without parity.
    if (com.uart.frame_written()) s.frame = com.uart.lcr() & 0x3F;
    s.dtr = (com.uart.mcr() & Uart8250::MCR_DTR) != 0;
    s.rts = (com.uart.mcr() & Uart8250::MCR_RTS) != 0;
    return s;
}

void Machine::after_write(Com& com) {
    const unsigned changes = com.uart.take_changes();
    if (!com.programmed || com.absent ||
        (!com.line->live() && (changes & Uart8250::CHANGE_SPEED))) {
        // The first write, any write to a port without a card, or a new divisor for a
        // device that went away: the program opens its port.
        com.programmed = true;
        open_line(com, true);
    } else if (com.line->live() && changes != 0) {
        const PortState state = com.line->configure(settings(com));
        if (state != PortState::ready) {
            // From here on reads give FF, and the next write goes to open_line again.
            com.failure = state;
            com.absent = true;
        } else if (changes & Uart8250::CHANGE_SPEED) {
            // A new divisor: the program opens its port again (C, Ctrl-L, a restart);
            // what came while it was closed is not for it.
            com.line->drop_input();
        }
    }
    // Comes after the line is opened or configured, so a byte written by this same access goes out
    // with the new settings.
    transmit(com);
    update_irq(com);
}

// When the program's own open fails, the port counts as absent and watch_lines stops looking for
// it. When a retry from watch_lines fails, the port stays away and is tried again later.
void Machine::open_line(Com& com, bool by_program) {
    const PortState before = com.failure;
    com.failure = com.line->open(com_device(com.number), settings(com));
    if (com.failure == PortState::ready) {
        com.absent = false;
        if (com.away) notice(com, "is back");
        com.away = false;
        return;
    }
    if (by_program) {
        com.absent = true;
        com.away = false;
    } else if (com.failure != before && com.failure != PortState::missing) {
        // Told only when the reason changes: missing and then permission denied gives one notice,
        // and further denials give none.
        char what[96];
        std::snprintf(what, sizeof what, "is back but %s; trying again",
                      port_state_text(com.failure));
        notice(com, what);
    }
}

void Machine::watch_lines() {
    const Clock::time_point now = Clock::now();
    for (Com& com : coms_) {
        if (!com.away && com.line->silent()) {
            com.away = true;
            // Gives open_line a reason to compare with, so the first different failure is
            // reported.
            com.failure = PortState::missing;
            com.next_look = now + std::chrono::milliseconds(LOOK_MS);
            notice(com, "went away; waiting for it to come back");
        } else if (com.away && now >= com.next_look) {
            com.next_look = now + std::chrono::milliseconds(LOOK_MS);
            open_line(com, false);
        }
    }
}

// Output can wait in two places: the UART's transmit register and the line's own queue.
bool Machine::output_waiting() const {
    for (const Com& com : coms_) {
        if (com.uart.transmit_pending() || com.line->output_pending()) return true;
    }
    return false;
}

void set_line_notice_sink(LineNoticeSink sink) {
    notice_sink = sink;
}

void tell_user(const char* text) {
    if (notice_sink != nullptr) notice_sink(text);
}

void Machine::notice(const Com& com, const char* what) {
    if (notice_sink == nullptr) return;
    char text[512];
    std::snprintf(text, sizeof text, "COM%d: %s %s.", com.number, com.line->device().c_str(), what);
    // Cuts long texts; a shorter one has ended before this point. NOTICE_LENGTH must be less than
    // the buffer's size.
    text[NOTICE_LENGTH] = '\0';
    notice_sink(text);
}

void Machine::transmit(Com& com) {
    // The byte stays in the UART until the line accepts it, so a full line delays it and does not
    // lose it.
    if (com.uart.transmit_pending() && com.line->send(com.uart.transmit_byte())) {
        com.uart.transmitted();
        update_irq(com);
    }
}

// True while a handler has still to collect the last byte, so the next one waits outside the UART.
// A program that polls, with the interrupt unarmed or masked, gets no such hold.
bool Machine::holding(const Com& com) const {
    return com.uart.data_ready() && com.uart.receive_irq_armed() && !pic_.masked(com.irq);
}

bool Machine::feed_one(Com& com, bool read_host) {
    if (holding(com)) return false;
    // A port access takes only bytes the line has already buffered; reading the host is left to
    // run(true).
    if (!read_host && !com.line->has_buffered()) return false;
    const int byte = com.line->next_byte();
    if (byte < 0) return false;
    com.uart.receive(static_cast<std::uint8_t>(byte));
    update_irq(com);
    return true;
}

// The flag was set on entry, so setting it again afterwards is right whatever the handler did to
// it.
bool Machine::deliver_one() {
    if (!interrupts_enabled_) return false;
    const int vector = pic_.acknowledge();
    if (vector < 0) return false;
    interrupts_enabled_ = false;  // entered through an interrupt gate
    vectors_[vector]();
    interrupts_enabled_ = true;  // IRET restores FLAGS
    return true;
}

// The break check comes before the depth test, so a handler's port I/O notices a break too. The
// result tells of bytes received and interrupts run, not of bytes sent.
bool Machine::run(bool host_io) {
    check_break();
    if (depth_ > 0) return false;
    ++depth_;
    bool progressed = false;
    for (;;) {
        for (Com& com : coms_) {
            transmit(com);
            if (host_io && com.line->output_pending()) {
                com.line->flush();
                transmit(com);  // THR may have waited for room
            }
        }
        // One interrupt, then round again: what the handler wrote is sent, and further interrupts
        // are served, before new bytes are fed.
        if (deliver_one()) {
            progressed = true;
            continue;
        }
        bool fed = false;
        // feed_one stands on the left so that it runs for both ports; the other way round, a byte
        // for COM1 would skip COM2.
        for (Com& com : coms_) fed = feed_one(com, host_io) || fed;
        if (!fed) break;
        progressed = true;
    }
    --depth_;
    if (host_io) watch_lines();
    return progressed;
}

std::vector<pollfd> Machine::wait_set(int extra_fd) const {
    std::vector<pollfd> fds;
    for (const Com& com : coms_) {
        if (com.line->descriptor() < 0) continue;
        // A held port does not ask for input, since poll would return at once for bytes that
        // feed_one refuses.
        short events = holding(com) ? 0 : POLLIN;
        if (com.uart.transmit_pending() || com.line->output_pending()) events |= POLLOUT;
        if (events) fds.push_back({com.line->descriptor(), events, 0});
    }
    if (extra_fd >= 0) fds.push_back({extra_fd, POLLIN, 0});
    return fds;
}

void Machine::wait(int extra_fd, int timeout_ms) {
    if (break_signal != 0) return;
    std::vector<pollfd> fds = wait_set(extra_fd);
    if (break_pipe[0] >= 0) fds.push_back({break_pipe[0], POLLIN, 0});
    const Clock::time_point now = Clock::now();
    for (const Com& com : coms_) {
        // Bytes already buffered no longer show on the descriptor, so poll must not sleep on them.
        if (!holding(com) && (com.line->has_buffered() || com.line->input_ready())) timeout_ms = 0;
        if (com.away) {
            // Back in time for the next look at a device that went away.
            const auto until =
                std::chrono::duration_cast<std::chrono::milliseconds>(com.next_look - now).count();
            // The cast drops part of a millisecond, so one is added: 0.6 ms left waits 1 ms
            // instead of spinning at 0.
            const int look_ms = static_cast<int>(std::max<long long>(until, 0) + 1);
            // A negative time-out means no limit, and std::min would wrongly prefer it: -1 and 251
            // must give 251.
            timeout_ms = timeout_ms < 0 ? look_ms : std::min(timeout_ms, look_ms);
        }
    }
    if (poll(fds.data(), fds.size(), timeout_ms) > 0) {
        for (const pollfd& p : fds) {
            for (Com& com : coms_) {
                if (com.line->descriptor() != p.fd) continue;
                // With input still there, reading it finds the end and hangs up.
                if (!(p.revents & POLLIN) && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
                    com.line->hang_up();
                }
            }
        }
    }
    watch_lines();
}

void Machine::close_link() {
    // Sets only these two mask bits: IRQ 4 and IRQ 3 add 0x18 to the mask. Masking comes before
    // the vectors change and the lines close.
    for (const Com& com : coms_) pic_.write(1, pic_.imr() | (1u << com.irq));
    vectors_.fill(default_handler);
    for (Com& com : coms_) com.line->close();
}

PortState Machine::probe(int n, const std::string& device) const {
    const Com& com = coms_[n - 1];
    // A line the program has open itself is ready, and is not probed a second time.
    if (com.line->live() && com.line->device() == device) return PortState::ready;
    return com.line->probe(device);
}

PortState Machine::open_failure(int n) const {
    const Com& com = coms_[n - 1];
    // A live line overrides a failure left from an earlier attempt.
    return com.line->live() ? PortState::ready : com.failure;
}

bool Machine::port_exists(int n) {
    return probe_com(n) == PortState::ready;
}

void Machine::start_trace() {
    tracing_ = true;
    trace_.clear();
}

Machine& machine() {
    static Machine instance;
    return instance;
}

void reset_machine() {
    machine().reset();
}
void start_io_trace() {
    machine().start_trace();
}
std::vector<IoAccess> io_trace() {
    return machine().trace();
}
bool service_devices() {
    return machine().service();
}
void wait_for_devices(int extra_fd, int timeout_ms) {
    machine().wait(extra_fd, timeout_ms);
}

void install_break_handling() {
    struct sigaction action {};
    action.sa_handler = note_break;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocking wait returns with EINTR
    // The pipe is made once and kept by later calls. Non-blocking ends keep the handler from
    // stalling on a full pipe and let the drain in check_break stop at an empty one.
    if (break_pipe[0] < 0 && pipe2(break_pipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        break_pipe[0] = break_pipe[1] = -1;  // waits then end at their time-out
    }
    for (int s : BREAK_SIGNALS) sigaction(s, &action, nullptr);
}

void check_break() {
    const int signal = break_signal;
    if (signal == 0) return;
    // The flag is cleared before the drain. A signal landing in between may lose its byte but not
    // its number, which wait tests before it blocks.
    if (console().take_break(signal)) {
        // Taken as keys: the program ends its own way, and a later break ends it at once.
        break_signal = 0;
        char drained[16];
        while (break_pipe[0] >= 0 && ::read(break_pipe[0], drained, sizeof drained) > 0) {
        }
        return;
    }
    end_program(128 + signal);
}

std::uint8_t inportb(std::uint16_t port) {
    return machine().in(port);
}
void outportb(std::uint16_t port, std::uint8_t value) {
    machine().out(port, value);
}
void disable() {
    check_break();
    machine().cli();
}
void enable() {
    machine().sti();
}
InterruptHandler getvect(int vector) {
    return machine().vector(vector);
}
void setvect(int vector, InterruptHandler handler) {
    machine().set_vector(vector, handler);
}

bool com_has_wire(int n) {
    // The range test comes first, so a number outside it never reaches line(n).
    return n >= 1 && n <= Machine::COM_PORTS && machine().line(n).wire();
}

// The count sits in bits 9 to 11, hence the limit of 7. It stops at the first gap: two ports give
// 0x400, but COM2 without COM1 gives 0.
std::uint16_t biosequip() {
    check_break();
    int count = 0;
    while (count < 7 && machine().port_exists(count + 1)) ++count;
    return static_cast<std::uint16_t>(count << 9);
}

}  // namespace pc
