// The master 8259A interrupt controller as a PC leaves it set up: IRQ 0-7 at vectors
// 0x08-0x0F, edge-triggered, fully nested (IRQ 0 highest). Ports: command (0x20) for
// EOI and OCW3, mask (0x21) for IMR. Initialisation words are not modelled; the chip
// starts as a PC's firmware leaves it.
//
// A request is latched in IRR on a rising edge of its line and, as on the chip, drops
// again if the line falls before it is acknowledged. Acknowledging moves it to ISR;
// while a line is in service neither it nor a lower-priority line is delivered, until
// an EOI clears its ISR bit.
#pragma once

#include <cstdint>

namespace pc {

class Pic8259 {
  public:
    static constexpr std::uint8_t VECTOR_BASE = 0x08;
    static constexpr std::uint8_t EOI = 0x20;           // non-specific end of interrupt
    static constexpr std::uint8_t SPECIFIC_EOI = 0x60;  // | level
    // Timer, keyboard, cascade and floppy open; the rest (COM lines among them) masked.
    static constexpr std::uint8_t POWER_ON_IMR = 0xB8;

    Pic8259() { reset(); }
    void reset();

    // offset 0: command port (writes EOI/OCW3, reads IRR or ISR as OCW3 selects);
    // offset 1: IMR.
    std::uint8_t read(int offset) const;
    void write(int offset, std::uint8_t value);

    void set_line(int irq, bool level);
    bool masked(int irq) const { return (imr_ >> irq) & 1; }
    bool in_service(int irq) const { return (isr_ >> irq) & 1; }

    // The line the CPU would be interrupted by now, or -1.
    int pending() const;
    // INTA: takes the pending line into service and gives its vector; -1 if none.
    int acknowledge();

    std::uint8_t imr() const { return imr_; }
    std::uint8_t irr() const { return irr_; }
    std::uint8_t isr() const { return isr_; }

  private:
    std::uint8_t imr_ = POWER_ON_IMR;
    std::uint8_t irr_ = 0;
    std::uint8_t isr_ = 0;
    std::uint8_t lines_ = 0;
    bool read_isr_ = false;
};

}  // namespace pc
