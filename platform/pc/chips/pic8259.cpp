#include "platform/pc/chips/pic8259.h"

namespace pc {

namespace {
constexpr std::uint8_t OCW3 = 0x08;  // with bit 4 clear; bit 4 set is ICW1
constexpr std::uint8_t ICW1 = 0x10;
constexpr std::uint8_t OCW3_READ = 0x02;
constexpr std::uint8_t OCW3_READ_ISR = 0x01;
constexpr std::uint8_t OCW2_MASK = 0xE0;
}  // namespace

void Pic8259::reset() {
    imr_ = POWER_ON_IMR;
    irr_ = isr_ = lines_ = 0;
    read_isr_ = false;
}

std::uint8_t Pic8259::read(int offset) const {
    if (offset & 1) return imr_;
    return read_isr_ ? isr_ : irr_;
}

void Pic8259::write(int offset, std::uint8_t value) {
    if (offset & 1) {
        imr_ = value;
        return;
    }
    if (value & ICW1) return;
    if (value & OCW3) {
        if (value & OCW3_READ) read_isr_ = (value & OCW3_READ_ISR) != 0;
        return;
    }
    if ((value & OCW2_MASK) == EOI) {
        // Clears the highest-priority level in service.
        for (int irq = 0; irq < 8; ++irq) {
            if (in_service(irq)) {
                isr_ &= ~(1u << irq);
                break;
            }
        }
    } else if ((value & OCW2_MASK) == SPECIFIC_EOI) {
        isr_ &= ~(1u << (value & 7));
    }
}

void Pic8259::set_line(int irq, bool level) {
    const std::uint8_t bit = 1u << irq;
    if (level && !(lines_ & bit)) irr_ |= bit;
    if (!level) irr_ &= ~bit;
    lines_ = level ? (lines_ | bit) : (lines_ & ~bit);
}

int Pic8259::pending() const {
    if ((irr_ & ~imr_) == 0) return -1;  // the common case: nothing asks
    for (int irq = 0; irq < 8; ++irq) {
        if (in_service(irq)) return -1;  // it and every lower priority wait for its EOI
        if (((irr_ & ~imr_) >> irq) & 1) return irq;
    }
    return -1;
}

int Pic8259::acknowledge() {
    const int irq = pending();
    if (irq < 0) return -1;
    irr_ &= ~(1u << irq);
    isr_ |= 1u << irq;
    return VECTOR_BASE + irq;
}

}  // namespace pc
