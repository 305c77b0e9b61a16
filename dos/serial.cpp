/*
 * Moves bytes between the program and a UART, with an interrupt handler on the receiving side and
 * polling on the sending side. serial_open chooses the port's addresses, sets the speed and hooks
 * the interrupt; from then on serial_receive_handler fills receive_ring and serial_receive empties
 * it. The other calls work on the port_settings and saved_vector that serial_open leaves, so it
 * has to succeed before they are used. serial_close masks the line and puts the old vector back.
 */
#include "dos/serial.h"

#include "dos/abort.h"
#include "platform/pc_contract.h"

namespace {

constexpr std::uint16_t PIC_COMMAND = 0x20;
constexpr std::uint16_t PIC_MASK = 0x21;
constexpr std::uint8_t PIC_EOI = 0x20;

constexpr std::uint8_t LCR_8N1 = 0x03;
constexpr std::uint8_t LCR_DLAB = 0x80;
constexpr std::uint8_t MCR_DTR_RTS_OUT2 = 0x0B;
constexpr std::uint8_t IER_RECEIVED_DATA = 0x01;
constexpr std::uint8_t LSR_THR_EMPTY = 0x20;

// The last three values describe one interrupt line: for IRQ 4, vector 8 + 4 = 0x0C, bit 4 = 0x10
// to mask it, and the complement 0xEF to unmask it.
constexpr PortSettings COM1 = {0x3F8, 0x3FD, 0x3FB, 0x0C, 0x10, 0xEF};
constexpr PortSettings COM2 = {0x2F8, 0x2FD, 0x2FB, 0x0B, 0x08, 0xF7};

struct SpeedEntry {
    std::int32_t speed;
    std::uint16_t divisor;
};
// Each divisor is 115200 / speed: 9600 gives 12.
constexpr SpeedEntry SPEED_TABLE[] = {
    {300, 384}, {1200, 96}, {2400, 48}, {4800, 24},  {9600, 12},
    {19200, 6}, {38400, 3}, {57600, 2}, {115200, 1},
};

PortSettings port_settings;
pc::InterruptHandler saved_vector;
int open_port;
// Never zero, even before the first open, because serial_byte_time_us divides by it.
std::int32_t line_speed = 115200;
OpenRefusal refusal = OpenRefusal::none;

// Keys read while the line is not ready are used up; ESC abandons the operation.
void watch_keyboard() {
    if (pc::kbhit() && pc::getch() == KEY_ESC) raise_abort();
}

}  // namespace

// The count tells a full ring from an empty one; the two positions are equal in both cases.
ReceiveRing receive_ring;

bool serial_set_speed(std::int32_t speed) {
    for (const SpeedEntry& entry : SPEED_TABLE) {
        if (entry.speed != speed) continue;
        const std::uint8_t lcr = pc::inportb(port_settings.line_control);
        // While DLAB is set, the data register and the one after it hold the divisor: 300 bps, 384
        // or 0x180, goes out as 0x80 and then 0x01. Writing lcr back makes them the data and
        // interrupt enable registers again.
        pc::outportb(port_settings.line_control, lcr | LCR_DLAB);
        pc::outportb(port_settings.data, entry.divisor & 0xFF);
        pc::outportb(port_settings.data + 1, entry.divisor >> 8);
        pc::outportb(port_settings.line_control, lcr);
        line_speed = speed;
        return true;
    }
    return false;
}

bool serial_open(std::int16_t port, std::int32_t speed) {
    // Bits 9 to 11 of the BIOS equipment word count the serial ports.
    const unsigned installed = (pc::biosequip() >> 9) & 0x07;
    // Each reason is stored before its check, so any early return leaves the right one behind.
    refusal = OpenRefusal::not_counted;
    // The cast turns a negative port into a large number, refused here: -1 becomes 65535. Port 0
    // passes and is refused by the comparisons below.
    if (installed < static_cast<std::uint16_t>(port)) return false;
    refusal = OpenRefusal::not_com1_or_com2;
    if (port == 1) {
        port_settings = COM1;
    } else if (port == 2) {
        port_settings = COM2;
    } else {
        return false;
    }
    // The table lookup comes first inside: a refused speed writes no register.
    refusal = OpenRefusal::speed;
    if (!serial_set_speed(speed)) return false;
    pc::outportb(port_settings.line_control, LCR_8N1);
    // A port with no UART behind it reads FF.
    refusal = OpenRefusal::no_uart;
    if (pc::inportb(port_settings.line_control) != LCR_8N1) return false;
    refusal = OpenRefusal::none;
    open_port = port;

    // Emptied before the handler is hooked, while nothing else can touch the ring.
    receive_ring.write_position = 0;
    receive_ring.read_position = 0;
    receive_ring.count = 0;

    // The new vector goes in before the UART and then the interrupt controller let interrupts
    // through; the other way round, an early byte would run the old handler.
    saved_vector = pc::getvect(port_settings.vector);
    pc::setvect(port_settings.vector, serial_receive_handler);
    // On a PC, OUT2 connects the UART's interrupt output to the controller; without it no receive
    // interrupt arrives.
    pc::outportb(port_settings.line_control + 1, MCR_DTR_RTS_OUT2);
    (void)pc::inportb(port_settings.data);  // drop a byte left in the UART
    pc::outportb(port_settings.data + 1, IER_RECEIVED_DATA);
    pc::outportb(PIC_MASK, pc::inportb(PIC_MASK) & port_settings.enable_mask);
    return true;
}

OpenRefusal serial_open_refusal() {
    return refusal;
}

void serial_close() {
    // Masked first, so that no byte from this port calls the restored handler.
    pc::outportb(PIC_MASK, pc::inportb(PIC_MASK) | port_settings.mask_bit);
    pc::setvect(port_settings.vector, saved_vector);
}

void serial_receive_handler() {
    // Read even when the ring is full: the read is what clears the UART's received-data interrupt.
    const std::uint8_t byte = pc::inportb(port_settings.data);
    // A full ring drops the newest byte, so the count never passes the ring's size.
    if (receive_ring.count < RING_SIZE) {
        receive_ring.data[receive_ring.write_position++] = byte;
        receive_ring.count = static_cast<std::int16_t>(receive_ring.count + 1);
    }
    pc::disable();
    if (receive_ring.write_position == RING_SIZE) receive_ring.write_position = 0;
    pc::enable();
    // Sent last: until then the controller holds back this same line, so the handler is not
    // entered again by its own port.
    pc::outportb(PIC_COMMAND, PIC_EOI);
}

void serial_send(std::uint8_t byte) {
    while ((pc::inportb(port_settings.line_status) & LSR_THR_EMPTY) == 0) watch_keyboard();
    pc::outportb(port_settings.data, byte);
}

std::uint8_t serial_receive() {
    while (receive_ring.count == 0) watch_keyboard();
    // Copied out before the count drops; with a full ring, the handler could otherwise reuse this
    // slot first.
    const std::uint8_t byte = receive_ring.data[receive_ring.read_position];
    const int next =
        receive_ring.read_position + 1 == RING_SIZE ? 0 : receive_ring.read_position + 1;
    // The handler changes count too. An interrupt between reading and storing it here would have
    // its increment lost, and a received byte with it.
    pc::disable();
    receive_ring.read_position = next;
    receive_ring.count = static_cast<std::int16_t>(receive_ring.count - 1);
    pc::enable();
    return byte;
}

int serial_waiting() {
    return receive_ring.count;
}

bool serial_wait(std::uint32_t us, bool watch_keys) {
    if (receive_ring.count != 0) return true;  // the common case: no clock read per byte
    const std::uint64_t start = pc::uclock();
    while (receive_ring.count == 0) {
        const std::uint64_t waited = pc::uclock() - start;
        // Checked before the subtraction below, which therefore stays above zero: with us 1000 and
        // 400 waited, 600 remain. A key that is not ESC does not restart the time.
        if (waited >= us) return false;
        // A key left waiting makes kbhit_within return at once: the wait then spins,
        // which only the short waits that leave keys alone do.
        if (pc::kbhit_within(static_cast<std::uint32_t>(us - waited)) && watch_keys &&
            pc::getch() == KEY_ESC) {
            raise_abort();
        }
    }
    return true;
}

std::uint32_t serial_byte_time_us() {
    // Rounded down: 9600 bps gives 1041 microseconds, 115200 gives 86.
    return static_cast<std::uint32_t>(10000000 / line_speed);  // 10 bits a byte
}

bool serial_paced() {
    return pc::com_has_wire(open_port);
}

void serial_flush() {
    // Interrupts stay off so the handler cannot store a byte between the three resets and leave
    // the count and positions disagreeing.
    pc::disable();
    receive_ring.read_position = 0;
    receive_ring.write_position = 0;
    receive_ring.count = 0;
    pc::enable();
}
