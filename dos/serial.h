// The serial link: one 8250-family UART on COM1 or COM2, programmed through its
// registers, receiving through an interrupt handler into a 5,000-byte ring.
// The waits of serial_send and serial_receive watch the keyboard; ESC raises the abort.
#pragma once

#include <cstdint>

// The port's addresses and its line at the interrupt controller.
struct PortSettings {
    std::uint16_t data;          // RBR/THR; divisor low byte behind DLAB; +1 is IER
    std::uint16_t line_status;   // LSR
    std::uint16_t line_control;  // LCR; +1 is MCR
    int vector;                  // 0x0C (IRQ 4) or 0x0B (IRQ 3)
    std::uint8_t mask_bit;       // ORed into the PIC mask to shut the line off
    std::uint8_t enable_mask;    // ANDed into it to let the line through
};

inline constexpr int RING_SIZE = 5000;

struct ReceiveRing {
    std::uint8_t data[RING_SIZE];
    int write_position;  // only the handler moves it
    int read_position;   // only serial_receive moves it
    volatile std::int16_t count;
};

bool serial_open(std::int16_t port, std::int32_t speed);
// Why the last serial_open refused, in the order it checks: a port the BIOS does not
// count, a port other than COM1 and COM2, a speed not in the table, no UART answering.
enum class OpenRefusal { none, not_counted, not_com1_or_com2, speed, no_uart };
OpenRefusal serial_open_refusal();
void serial_close();
void serial_send(std::uint8_t byte);
std::uint8_t serial_receive();
int serial_waiting();
void serial_flush();

// For the line-fault guards: waits at most us for an unread byte (true when one is
// there). With watch_keys it reads keys as the other waits do (ESC raises the abort,
// others are lost); without, it leaves them for the command loop. Then one byte's time
// at the open speed, and whether the port is wired to a line whose bytes take that time
// to cross.
bool serial_wait(std::uint32_t us, bool watch_keys);
std::uint32_t serial_byte_time_us();
bool serial_paced();

// Inside the driver; visible for tests.
bool serial_set_speed(std::int32_t speed);
void serial_receive_handler();
extern ReceiveRing receive_ring;
