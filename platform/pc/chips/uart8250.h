// One 8250-family UART as the console edition programs it: the eight registers at
// offsets 0-7 of its I/O base, the divisor latch behind LCR's DLAB, a single received
// byte and a single transmit byte. The chip knows nothing of the bus or the host: the
// board feeds it received bytes, takes its transmit byte, and reads its interrupt
// output. Line settings that the board must carry to the host line are reported as
// change flags, taken with take_changes().
//
// Not modelled (our program never uses them): the 16550 FIFO, loopback (MCR bit 4),
// break (LCR bit 6), stick parity, modem-status interrupts. MSR reports CTS, DSR and
// DCD on, as a connected line.
#pragma once

#include <cstdint>

namespace pc {

class Uart8250 {
  public:
    // Register offsets from the I/O base.
    static constexpr int RBR = 0, THR = 0, DLL = 0;
    static constexpr int IER = 1, DLM = 1;
    static constexpr int IIR = 2;
    static constexpr int LCR = 3;
    static constexpr int MCR = 4;
    static constexpr int LSR = 5;
    static constexpr int MSR = 6;
    static constexpr int SCR = 7;

    // IER bits.
    static constexpr std::uint8_t IER_RDA = 0x01, IER_THRE = 0x02, IER_RLS = 0x04;
    // LCR bits.
    static constexpr std::uint8_t LCR_DLAB = 0x80;
    // MCR bits.
    static constexpr std::uint8_t MCR_DTR = 0x01, MCR_RTS = 0x02, MCR_OUT2 = 0x08;
    // LSR bits.
    static constexpr std::uint8_t LSR_DR = 0x01, LSR_OE = 0x02, LSR_THRE = 0x20, LSR_TEMT = 0x40;
    // IIR values.
    static constexpr std::uint8_t IIR_NONE = 0x01, IIR_THRE = 0x02, IIR_RDA = 0x04, IIR_RLS = 0x06;

    // take_changes() flags.
    static constexpr unsigned CHANGE_SPEED = 1;  // divisor written, then DLAB cleared
    static constexpr unsigned CHANGE_FRAME = 2;  // word length, stop bits or parity
    static constexpr unsigned CHANGE_MODEM = 4;  // DTR or RTS

    Uart8250() { reset(); }
    void reset();

    // Register access with the chip's side effects (reading RBR clears DR, reading
    // LSR clears OE, reading IIR clears a THRE interrupt it reports).
    std::uint8_t read(int offset);
    void write(int offset, std::uint8_t value);

    // A byte from the line. While DR is still set it overwrites RBR and sets OE.
    void receive(std::uint8_t byte);
    bool data_ready() const { return (lsr_ & LSR_DR) != 0; }

    // The transmit byte waiting for the line, and the line taking it.
    bool transmit_pending() const { return (lsr_ & LSR_THRE) == 0; }
    std::uint8_t transmit_byte() const { return thr_; }
    void transmitted();

    // The chip's INTRPT output: some source is identified.
    bool interrupt() const { return iir_ != IIR_NONE; }
    // What reaches the PIC: on the PC board OUT2 gates INTRPT onto the IRQ line.
    bool irq() const { return interrupt() && (mcr_ & MCR_OUT2) != 0; }
    // A received-data interrupt could reach the PIC once DR is set.
    bool receive_irq_armed() const { return (ier_ & IER_RDA) && (mcr_ & MCR_OUT2); }

    std::uint16_t divisor() const { return divisor_; }
    std::uint8_t lcr() const { return lcr_; }
    // LCR's frame bits have been written since reset (power-on holds 5 bits).
    bool frame_written() const { return frame_written_; }
    std::uint8_t mcr() const { return mcr_; }
    unsigned take_changes();

  private:
    // Works out IIR from the enabled sources, highest first: receiver line status,
    // received data, THR empty. Called after every change; IIR reads return it.
    void update_interrupt();

    std::uint8_t rbr_ = 0;
    std::uint8_t thr_ = 0;
    std::uint8_t ier_ = 0;
    std::uint8_t lcr_ = 0;
    std::uint8_t mcr_ = 0;
    std::uint8_t lsr_ = 0;
    std::uint8_t scr_ = 0;
    std::uint16_t divisor_ = 0;  // 0: never programmed
    bool thre_interrupt_ = false;
    bool divisor_written_ = false;
    bool frame_written_ = false;
    std::uint8_t iir_ = IIR_NONE;
    unsigned changes_ = 0;
};

}  // namespace pc
