// The UART driver over the modelled PC, with a pty as COM1.
#include "dos/serial.h"

#include <gtest/gtest.h>

#include "platform/pc_contract.h"
#include "tests/native/dos/session.h"

namespace {

using test::DosSession;

// Drives the serial driver from both ends: the tests call serial_open, serial_send and
// serial_receive while session.com1() plays the peer on the other side of the line. A byte written
// there gets into receive_ring when the devices are serviced, through the handler that serial_open
// puts on vector 0x0C; serial_receive then takes it out in order. Tests that count waiting bytes
// must therefore service the devices first, with deliver or by hand. A test that opens the port
// closes it again, since ring, vector and UART are shared state.
void deliver() {
    // Interrupts arrive inside platform calls; give the pty a moment first.
    for (int i = 0; i < 50; ++i) {
        usleep(1000);
        pc::service_devices();
    }
}

TEST(SerialOpen, RefusedPortsAndSpeedsWriteNothing) {
    DosSession session;
    const pc::InterruptHandler before = pc::getvect(0x0C);
    struct Case {
        std::int16_t port;
        std::int32_t speed;
    };
    // Each case has one fault: a refused speed on port 1, or 9600, which port 1 accepts, on
    // another port.
    for (const Case c : {Case{1, 600}, Case{1, 14400}, Case{1, 0}, Case{3, 9600}, Case{2, 9600},
                         Case{0, 9600}, Case{-1, 9600}}) {
        pc::start_io_trace();
        EXPECT_FALSE(serial_open(c.port, c.speed)) << c.port << " " << c.speed;
        for (const pc::IoAccess& a : pc::io_trace()) {
            EXPECT_FALSE(a.write) << "port " << c.port << " speed " << c.speed << " wrote "
                                  << std::hex << a.port;
        }
        EXPECT_EQ(pc::getvect(0x0C), before);
    }
}

TEST(SerialOpen, ProgramsTheUartInOrder) {
    DosSession session;
    pc::start_io_trace();
    ASSERT_TRUE(serial_open(1, 300));
    std::vector<pc::IoAccess> writes;
    for (const pc::IoAccess& a : pc::io_trace()) {
        if (a.write) writes.push_back(a);
    }
    // The test does not fix this value: it is taken from the first write with bit 7, the divisor
    // latch bit, cleared, and the fourth write must then repeat it.
    const std::uint8_t lcr = writes.at(0).value & 0x7F;
    // 115200 / 300 = 384 = 0x180, so the divisor goes out as 0x80 to 0x3F8 and 0x01 to 0x3F9. That
    // works only while bit 7 of 0x3FB is set; the later 0x01 to 0x3F9 reaches the interrupt enable
    // register instead.
    const std::vector<pc::IoAccess> expected = {
        {0x3FB, static_cast<std::uint8_t>(lcr | 0x80), true},
        {0x3F8, 0x80, true},
        {0x3F9, 0x01, true},
        {0x3FB, lcr, true},
        {0x3FB, 0x03, true},
        {0x3FC, 0x0B, true},
        {0x3F9, 0x01, true},
        {0x21, static_cast<std::uint8_t>(writes.back().value), true},
    };
    EXPECT_EQ(writes, expected);
    EXPECT_EQ(writes.back().value & 0x10, 0) << "IRQ 4 unmasked";
    serial_close();
}

TEST(SerialClose, GivesTheOriginalVectorBackAcrossReopens) {
    DosSession session;
    const pc::InterruptHandler original = pc::getvect(0x0C);
    ASSERT_TRUE(serial_open(1, 9600));
    EXPECT_EQ(pc::getvect(0x0C), &serial_receive_handler);
    serial_close();
    ASSERT_TRUE(serial_open(1, 19200));
    serial_close();
    EXPECT_EQ(pc::getvect(0x0C), original);
    EXPECT_EQ(pc::inportb(0x21) & 0x10, 0x10) << "IRQ 4 masked again";
}

TEST(SerialReceive, BytesArriveInOrderAndTheRingWraps) {
    DosSession session;
    ASSERT_TRUE(serial_open(1, 115200));
    // Fill to index 4,999 and one more: the 5,001st byte lands at index 0.
    test::Bytes first(RING_SIZE - 10);
    for (std::size_t i = 0; i < first.size(); ++i) first[i] = static_cast<std::uint8_t>(i);
    session.com1().write(first);
    while (serial_waiting() < static_cast<int>(first.size())) deliver();
    for (std::size_t i = 0; i < first.size(); ++i) ASSERT_EQ(serial_receive(), first[i]);
    session.com1().write({0xFF, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
    while (serial_waiting() < 12) deliver();
    // 4,990 bytes and then 12 make 5,002, two more than the ring holds, so the next byte goes to
    // index 2.
    EXPECT_EQ(receive_ring.write_position, 2);
    EXPECT_EQ(serial_receive(), 255) << "0xFF comes back as 255";
    for (int i = 1; i <= 11; ++i) EXPECT_EQ(serial_receive(), i);
    serial_close();
}

TEST(SerialReceive, AFullRingDropsTheNewestBytes) {
    DosSession session;
    ASSERT_TRUE(serial_open(1, 115200));
    test::Bytes burst(RING_SIZE + 300);
    // 5,000 % 251 is 231, so a late byte written over index 0 would show as 231 in place of 0.
    for (std::size_t i = 0; i < burst.size(); ++i) burst[i] = static_cast<std::uint8_t>(i % 251);
    pc::start_io_trace();
    session.com1().write(burst);
    // Every byte of the burst has reached the handler once it has read the data port
    // that many times.
    const auto handled = [] {
        std::size_t n = 0;
        for (const pc::IoAccess& a : pc::io_trace()) n += a.port == 0x3F8 && !a.write ? 1 : 0;
        return n;
    };
    while (handled() < burst.size()) {
        pc::wait_for_devices(-1, 100);
        pc::service_devices();
    }
    EXPECT_EQ(handled(), burst.size());
    // The count reaches RING_SIZE itself, not one less as in a ring that keeps a slot free.
    EXPECT_EQ(serial_waiting(), RING_SIZE);
    for (int i = 0; i < RING_SIZE; ++i) ASSERT_EQ(serial_receive(), burst[i]) << i;
    serial_close();
}

TEST(SerialFlush, ForgetsUnreadBytes) {
    DosSession session;
    ASSERT_TRUE(serial_open(1, 115200));
    session.com1().write({1, 2, 3});
    while (serial_waiting() < 3) deliver();
    serial_flush();
    EXPECT_EQ(serial_waiting(), 0);
    session.com1().write({9});
    // There is no deliver before this call: serial_receive has to bring the byte in while it
    // waits.
    EXPECT_EQ(serial_receive(), 9);
    serial_close();
}

// True when body ended in the abort, which jumps back here. The abort point is put
// back as it was on both ways out, never left at this frame once it has returned.
template <class Body>
bool aborts(Body body) {
    std::jmp_buf here;
    std::jmp_buf* const outer = abort_point;
    abort_point = &here;
    if (setjmp(here) != 0) {
        abort_point = outer;
        return true;
    }
    // A jump out of body runs no destructors, so body must hold no object that needs one.
    body();
    abort_point = outer;
    return false;
}

TEST(SerialWaits, OtherKeysAreUsedUpAndEscAborts) {
    DosSession session;
    ASSERT_TRUE(serial_open(1, 115200));
    session.console().push_keys("ab");
    session.com1().write({0x42});
    EXPECT_EQ(serial_receive(), 0x42);
    session.console().push_keys("x\x1b");
    EXPECT_TRUE(aborts([] { serial_receive(); }));
    EXPECT_FALSE(pc::kbhit()) << "both keys were read by the wait";
    serial_close();
}

TEST(SerialSend, BytesReachThePeer) {
    DosSession session;
    ASSERT_TRUE(serial_open(1, 115200));
    for (std::uint8_t b : {0x00, 0x7F, 0x80, 0xFF}) serial_send(b);
    pc::service_devices();  // the program's next wait does this
    EXPECT_EQ(session.com1().read_bytes(4), (test::Bytes{0x00, 0x7F, 0x80, 0xFF}));
    serial_close();
}

}  // namespace
