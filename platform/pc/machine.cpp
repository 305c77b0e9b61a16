#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/pc/board.h"
#include "platform/pc/console.h"

namespace pc {

namespace {

void default_handler() {}

volatile std::sig_atomic_t break_signal = 0;
// Self-pipe: the handler makes it readable, so a wait that began just before the
// signal still ends at once.
int break_pipe[2] = {-1, -1};

void note_break(int signal) {
    if (break_signal == 0) break_signal = signal;
    const int saved = errno;
    if (break_pipe[1] >= 0) (void)!::write(break_pipe[1], "", 1);
    errno = saved;
}

constexpr int BREAK_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

}  // namespace

Machine::Machine() : coms_{Com{1, 0x3F8, 4, {}, {}}, Com{2, 0x2F8, 3, {}, {}}} {
    vectors_.fill(default_handler);
}

void Machine::reset() {
    for (Com& com : coms_) {
        com.line.close();
        com.uart.reset();
        com.programmed = false;
    }
    pic_.reset();
    vectors_.fill(default_handler);
    interrupts_enabled_ = true;
    tracing_ = false;
    trace_.clear();
}

Machine::Com* Machine::com_at(std::uint16_t port) {
    for (Com& com : coms_) {
        if (port >= com.base && port < com.base + 8) return &com;
    }
    return nullptr;
}

std::uint8_t Machine::in(std::uint16_t port) {
    run(false);
    std::uint8_t value = 0xFF;
    if (Com* com = com_at(port)) {
        value = com->uart.read(port - com->base);
        update_irq(*com);
    } else if (port == PIC_COMMAND || port == PIC_MASK) {
        value = pic_.read(port - PIC_COMMAND);
    }
    if (tracing_) trace_.push_back({port, value, false});
    run(false);
    return value;
}

void Machine::out(std::uint16_t port, std::uint8_t value) {
    run(false);
    if (tracing_) trace_.push_back({port, value, true});
    if (Com* com = com_at(port)) {
        com->uart.write(port - com->base, value);
        after_write(*com);
    } else if (port == PIC_COMMAND || port == PIC_MASK) {
        pic_.write(port - PIC_COMMAND, value);
    }
    run(false);
}

void Machine::sti() {
    interrupts_enabled_ = true;
    run(false);
}

void Machine::set_vector(int number, InterruptHandler handler) {
    vectors_[number & 0xFF] = handler ? handler : default_handler;
}

void Machine::after_write(Com& com) {
    if (!com.programmed) {
        com.programmed = true;
        open_line(com);
        com.uart.take_changes();
    }
    const unsigned changes = com.uart.take_changes();
    if ((changes & Uart8250::CHANGE_SPEED) && !com.line.live()) {
        open_line(com);  // a new divisor is where a vanished device comes back
    } else if (com.line.live()) {
        if (changes & Uart8250::CHANGE_SPEED) {
            com.line.set_speed(line_speed_for_divisor(com.uart.divisor()));
        }
        if (changes & Uart8250::CHANGE_FRAME) com.line.set_frame(com.uart.lcr());
        if (changes & Uart8250::CHANGE_MODEM) {
            com.line.set_modem_lines(com.uart.mcr() & Uart8250::MCR_DTR,
                                     com.uart.mcr() & Uart8250::MCR_RTS);
        }
    }
    transmit(com);
    update_irq(com);
}

void Machine::open_line(Com& com) {
    if (com.line.open(com_device(com.number)) != PortState::ready) return;
    if (com.uart.divisor() != 0) com.line.set_speed(line_speed_for_divisor(com.uart.divisor()));
    com.line.set_frame(com.uart.lcr());
    com.line.set_modem_lines(com.uart.mcr() & Uart8250::MCR_DTR,
                             com.uart.mcr() & Uart8250::MCR_RTS);
}

void Machine::transmit(Com& com) {
    if (com.uart.transmit_pending() && com.line.send(com.uart.transmit_byte())) {
        com.uart.transmitted();
        update_irq(com);
    }
}

bool Machine::holding(const Com& com) const {
    return com.uart.data_ready() && com.uart.receive_irq_armed() && !pic_.masked(com.irq);
}

bool Machine::feed_one(Com& com, bool read_host) {
    if (holding(com)) return false;
    if (!read_host && !com.line.has_buffered()) return false;
    const int byte = com.line.next_byte();
    if (byte < 0) return false;
    com.uart.receive(static_cast<std::uint8_t>(byte));
    update_irq(com);
    return true;
}

bool Machine::deliver_one() {
    if (!interrupts_enabled_) return false;
    const int vector = pic_.acknowledge();
    if (vector < 0) return false;
    interrupts_enabled_ = false;  // entered through an interrupt gate
    vectors_[vector]();
    interrupts_enabled_ = true;  // IRET restores FLAGS
    return true;
}

bool Machine::run(bool host_io) {
    check_break();
    if (depth_ > 0) return false;
    ++depth_;
    bool progressed = false;
    for (;;) {
        for (Com& com : coms_) {
            transmit(com);
            if (host_io && com.line.output_pending()) {
                com.line.flush();
                transmit(com);  // THR may have waited for room
            }
        }
        if (deliver_one()) {
            progressed = true;
            continue;
        }
        bool fed = false;
        for (Com& com : coms_) fed = feed_one(com, host_io) || fed;
        if (!fed) break;
        progressed = true;
    }
    --depth_;
    return progressed;
}

std::vector<pollfd> Machine::wait_set(int extra_fd) const {
    std::vector<pollfd> fds;
    for (const Com& com : coms_) {
        if (!com.line.live()) continue;
        short events = holding(com) ? 0 : POLLIN;
        if (com.uart.transmit_pending() || com.line.output_pending()) events |= POLLOUT;
        if (events) fds.push_back({com.line.fd(), events, 0});
    }
    if (extra_fd >= 0) fds.push_back({extra_fd, POLLIN, 0});
    return fds;
}

void Machine::wait(int extra_fd, int timeout_ms) {
    if (break_signal != 0) return;
    std::vector<pollfd> fds = wait_set(extra_fd);
    if (break_pipe[0] >= 0) fds.push_back({break_pipe[0], POLLIN, 0});
    for (const Com& com : coms_) {
        if (com.line.has_buffered() && !holding(com)) timeout_ms = 0;
    }
    if (poll(fds.data(), fds.size(), timeout_ms) <= 0) return;
    for (const pollfd& p : fds) {
        for (Com& com : coms_) {
            if (com.line.fd() != p.fd) continue;
            // With input still there, reading it finds the end and hangs up.
            if (!(p.revents & POLLIN) && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
                com.line.hang_up();
            }
        }
    }
}

void Machine::close_link() {
    for (const Com& com : coms_) pic_.write(1, pic_.imr() | (1u << com.irq));
    vectors_.fill(default_handler);
    for (Com& com : coms_) com.line.close();
}

bool Machine::holds(int n, const std::string& device) const {
    return n >= 1 && n <= COM_PORTS && coms_[n - 1].line.live() &&
           coms_[n - 1].line.device() == device;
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
    if (break_pipe[0] < 0 && pipe2(break_pipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        break_pipe[0] = break_pipe[1] = -1;  // waits then end at their time-out
    }
    for (int s : BREAK_SIGNALS) sigaction(s, &action, nullptr);
}

void check_break() {
    const int signal = break_signal;
    if (signal == 0) return;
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
    return n >= 1 && n <= Machine::COM_PORTS && machine().line(n).wire();
}

std::uint16_t biosequip() {
    check_break();
    int count = 0;
    while (count < 7 && machine().port_exists(count + 1)) ++count;
    return static_cast<std::uint16_t>(count << 9);
}

}  // namespace pc
