// The modelled PC's board: COM1 and COM2 (an 8250 each, wired to a line), the
// master PIC, the vector table and the CPU interrupt flag, with the 8-bit port bus
// between them. The contract (platform/pc_contract.h) and machine.h act on the one instance
// machine() returns; tests may include this header to look at the parts.
//
// Interrupts are delivered only inside run(), which every platform call enters. run()
// is not recursive: platform calls made by a handler only touch registers, and the
// outermost run() goes on taking one interrupt after another, as a CPU takes the next
// interrupt after IRET. Only service() and the waits touch the host (read() and
// write()); port accesses and enable() work on what is already buffered, so a byte
// costs no system call of its own.
//
// Host bytes are fed into a UART one at a time. If the byte in RBR is waiting for an
// interrupt that is held back only by the CPU flag or by its line being in service,
// feeding stops (later bytes stay with the host, nothing is lost) until the handler
// has taken it. If the interrupt cannot come at all (IER, OUT2 or the PIC mask),
// bytes keep coming and overwrite RBR, as on the chip.
//
// Each COM's line is its host line unless a test attaches another (attach_line). The
// host device is opened at the program's first register write. An open that fails
// leaves the port without a card: its registers read FF, com_open_failure() says why,
// and every later write tries again. A device that goes away after opening is looked for every
// LOOK_MS and opened again at the UART's settings when it is back (or at once when the program
// writes a divisor); a notice to the sink the program gave (set_line_notice_sink) says
// which device went and when it came back.
#pragma once

#include <poll.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <vector>

#include "platform/pc/chips/host_line.h"
#include "platform/pc/chips/pic8259.h"
#include "platform/pc/chips/uart8250.h"
#include "platform/pc/machine.h"
#include "platform/pc_contract.h"

namespace pc {

class Machine {
  public:
    static constexpr int COM_PORTS = 2;
    static constexpr std::uint16_t PIC_COMMAND = 0x20, PIC_MASK = 0x21;
    static constexpr int LOOK_MS = 250;
    static constexpr int NOTICE_LENGTH = 80;  // one screen row

    Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    void reset();

    std::uint8_t in(std::uint16_t port);
    void out(std::uint16_t port, std::uint8_t value);
    void cli() { interrupts_enabled_ = false; }
    void sti();
    bool interrupts_enabled() const { return interrupts_enabled_; }
    InterruptHandler vector(int number) const { return vectors_[number & 0xFF]; }
    void set_vector(int number, InterruptHandler handler);

    bool service() { return run(true); }
    void wait(int extra_fd, int timeout_ms);
    // The descriptors wait() would poll now.
    std::vector<pollfd> wait_set(int extra_fd) const;
    // Bytes the program has handed a UART that have not yet gone to the host.
    bool output_waiting() const;

    // Break exit: COM lines masked at the PIC, default vectors, host lines released.
    void close_link();
    // COMn (1..9) counts as existing: our own open line, or a device we could open.
    bool port_exists(int n);
    // COMn's (1..COM_PORTS) device state: ready while our line holds it, else what
    // its line finds without opening it.
    PortState probe(int n, const std::string& device) const;
    // Why the program's last open of COMn failed; ready when it did not.
    PortState open_failure(int n) const;

    void start_trace();
    const std::vector<IoAccess>& trace() const { return trace_; }

    Uart8250& uart(int com) { return coms_[com - 1].uart; }
    Line& line(int com) { return *coms_[com - 1].line; }
    // Wires COMn to another line until reset (nullptr: its host line again).
    void attach_line(int com, Line* line);
    Pic8259& pic() { return pic_; }

  private:
    using Clock = std::chrono::steady_clock;
    struct Com {
        int number;
        std::uint16_t base;
        int irq;
        Uart8250 uart;
        HostLine host;
        Line* line = &host;
        bool programmed = false;               // the program has written one of its registers
        bool absent = false;                   // the program's open failed: no card answers
        bool away = false;                     // went away after opening; looked for again
        PortState failure = PortState::ready;  // of the last open
        Clock::time_point next_look{};
    };

    bool run(bool host_io);
    bool deliver_one();
    bool feed_one(Com& com, bool read_host);
    // RBR holds a byte whose interrupt is only held back (CPU flag, in service).
    bool holding(const Com& com) const;
    void after_write(Com& com);
    LineSettings settings(const Com& com) const;
    // by_program: the program's own open (its failure leaves no card), else a look
    // for a device that went away.
    void open_line(Com& com, bool by_program);
    // Notices lines that went away, and looks again for those that did.
    void watch_lines();
    void notice(const Com& com, const char* what);
    void transmit(Com& com);
    void update_irq(Com& com) { pic_.set_line(com.irq, com.uart.irq()); }
    Com* com_at(std::uint16_t port);

    std::array<Com, COM_PORTS> coms_;
    Pic8259 pic_;
    std::array<InterruptHandler, 256> vectors_;
    bool interrupts_enabled_ = true;
    int depth_ = 0;  // inside run(); a handler runs at depth 1
    bool tracing_ = false;
    std::vector<IoAccess> trace_;
};

}  // namespace pc
