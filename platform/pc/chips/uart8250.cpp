#include "platform/pc/chips/uart8250.h"

namespace pc {

namespace {
constexpr std::uint8_t MSR_CONNECTED = 0xB0;  // DCD, DSR, CTS
constexpr std::uint8_t LCR_FRAME_BITS = 0x3F;
constexpr std::uint8_t MCR_MODEM_BITS = Uart8250::MCR_DTR | Uart8250::MCR_RTS;
}  // namespace

void Uart8250::reset() {
    rbr_ = thr_ = ier_ = lcr_ = mcr_ = scr_ = 0;
    lsr_ = LSR_THRE | LSR_TEMT;
    divisor_ = 0;
    thre_interrupt_ = false;
    divisor_written_ = false;
    frame_written_ = false;
    changes_ = 0;
    update_interrupt();
}

std::uint8_t Uart8250::read(int offset) {
    const bool dlab = (lcr_ & LCR_DLAB) != 0;
    std::uint8_t value = 0xFF;
    switch (offset & 7) {
        case RBR:
            if (dlab) return static_cast<std::uint8_t>(divisor_);
            value = rbr_;
            lsr_ &= ~LSR_DR;
            break;
        case IER:
            if (dlab) return static_cast<std::uint8_t>(divisor_ >> 8);
            return ier_;
        case IIR:
            value = iir_;
            if (iir_ == IIR_THRE) thre_interrupt_ = false;  // identified: the source clears
            break;
        case LCR:
            return lcr_;
        case MCR:
            return mcr_;
        case LSR:
            value = lsr_;
            lsr_ &= ~LSR_OE;
            break;
        case MSR:
            return MSR_CONNECTED;
        case SCR:
            return scr_;
    }
    update_interrupt();
    return value;
}

void Uart8250::write(int offset, std::uint8_t value) {
    const bool dlab = (lcr_ & LCR_DLAB) != 0;
    switch (offset & 7) {
        case THR:
            if (dlab) {
                divisor_ = static_cast<std::uint16_t>((divisor_ & 0xFF00) | value);
                divisor_written_ = true;
                break;
            }
            thr_ = value;
            lsr_ &= ~(LSR_THRE | LSR_TEMT);
            thre_interrupt_ = false;
            break;
        case IER:
            if (dlab) {
                divisor_ = static_cast<std::uint16_t>((divisor_ & 0x00FF) | (value << 8));
                divisor_written_ = true;
                break;
            }
            // Enabling the THRE interrupt with THR empty raises it at once.
            if ((value & IER_THRE) && !(ier_ & IER_THRE) && (lsr_ & LSR_THRE)) {
                thre_interrupt_ = true;
            }
            ier_ = value & 0x0F;
            break;
        case IIR:
            break;  // FIFO control on a 16550; read-only on an 8250
        case LCR:
            if ((value ^ lcr_) & LCR_FRAME_BITS) {
                changes_ |= CHANGE_FRAME;
                frame_written_ = true;
            }
            if ((lcr_ & LCR_DLAB) && !(value & LCR_DLAB) && divisor_written_) {
                changes_ |= CHANGE_SPEED;
                divisor_written_ = false;
            }
            lcr_ = value;
            break;
        case MCR:
            if ((value ^ mcr_) & MCR_MODEM_BITS) changes_ |= CHANGE_MODEM;
            mcr_ = value & 0x1F;
            break;
        case LSR:
        case MSR:
            break;  // factory test registers
        case SCR:
            scr_ = value;
            break;
    }
    update_interrupt();
}

void Uart8250::receive(std::uint8_t byte) {
    if (lsr_ & LSR_DR) lsr_ |= LSR_OE;
    rbr_ = byte;
    lsr_ |= LSR_DR;
    update_interrupt();
}

void Uart8250::transmitted() {
    lsr_ |= LSR_THRE | LSR_TEMT;
    if (ier_ & IER_THRE) thre_interrupt_ = true;
    update_interrupt();
}

unsigned Uart8250::take_changes() {
    const unsigned changes = changes_;
    changes_ = 0;
    return changes;
}

void Uart8250::update_interrupt() {
    if ((ier_ & IER_RLS) && (lsr_ & LSR_OE)) {
        iir_ = IIR_RLS;
    } else if ((ier_ & IER_RDA) && (lsr_ & LSR_DR)) {
        iir_ = IIR_RDA;
    } else if ((ier_ & IER_THRE) && thre_interrupt_) {
        iir_ = IIR_THRE;
    } else {
        iir_ = IIR_NONE;
    }
}

}  // namespace pc
