// How a received byte travels from the line through UART, PIC and CPU flag into the
// handler in the vector table, on a scripted line.
#include "tests/native/pc/pc_fixture.h"

namespace pctest {
namespace {

using Trace = std::vector<pc::IoAccess>;
using Delivery = ScriptedTest;

TEST_F(Delivery, OpeningCom1At300GivesTheExactPortTraceAndSetsTheLine) {
    pc::start_io_trace();
    open_com1(384);
    const Trace expected = {
        {0x3FB, 0x00, false}, {0x3FB, 0x80, true}, {0x3F8, 0x80, true}, {0x3F9, 0x01, true},
        {0x3FB, 0x00, true},  {0x3FB, 0x03, true}, {0x3FC, 0x0B, true}, {0x3F8, 0x00, false},
        {0x3F9, 0x01, true},  {0x21, 0xB8, false}, {0x21, 0xA8, true},
    };
    EXPECT_EQ(pc::io_trace(), expected);
    ASSERT_EQ(line.opens, 1) << "opened once, at the first write";
    const pc::LineSettings at_300{300, 0x03, true, true};
    EXPECT_EQ(line.settings.back(), at_300);
}

TEST_F(Delivery, UnclaimedPortsReadFFAndIgnoreWrites) {
    pc::start_io_trace();
    pc::outportb(0x3E8, 0x12);
    EXPECT_EQ(pc::inportb(0x3E8), 0xFF);
    EXPECT_EQ(pc::inportb(0x2FF + 1), 0xFF);
    EXPECT_EQ(pc::io_trace().size(), 3u);
}

// Each case shuts one gate on the way to the handler after a normal open.
struct Gate {
    const char* name;
    std::function<void()> shut;
    std::function<void()> open;
};

class ClosedGate : public ScriptedTest, public ::testing::WithParamInterface<int> {};

const std::vector<Gate>& gates() {
    static const std::vector<Gate> all = {
        {"IER", [] { pc::outportb(COM1 + 1, 0x00); }, [] { pc::outportb(COM1 + 1, 0x01); }},
        {"OUT2", [] { pc::outportb(COM1 + 4, 0x03); }, [] { pc::outportb(COM1 + 4, 0x0B); }},
        {"PicMask", [] { pc::outportb(0x21, pc::inportb(0x21) | COM1_MASK_BIT); },
         [] { pc::outportb(0x21, pc::inportb(0x21) & ~COM1_MASK_BIT); }},
    };
    return all;
}

TEST_F(Delivery, AByteReachesTheHandlerWhenEveryGateIsOpen) {
    open_com1();
    line.arrive({0x5A, 0xFF});
    pc::service_devices();
    EXPECT_EQ(received.bytes, (std::vector<std::uint8_t>{0x5A, 0xFF}));
    EXPECT_FALSE(pc::inportb(COM1 + 5) & 0x02) << "no overrun";
}

// With the interrupt shut off at the UART or the PIC the chip keeps receiving: each
// byte overwrites the last, and only the last is there when the gate opens again.
TEST_P(ClosedGate, BytesOverwriteEachOtherAndOnlyTheLastSurvives) {
    const Gate& gate = gates()[GetParam()];
    SCOPED_TRACE(gate.name);
    open_com1();
    gate.shut();
    line.arrive({'a', 'b', 'c'});
    pc::service_devices();
    EXPECT_TRUE(received.bytes.empty());
    EXPECT_TRUE(pc::machine().uart(1).data_ready());
    EXPECT_EQ(pc::inportb(COM1 + 5) & 0x03, 0x03) << "DR and OE";
    gate.open();
    pc::service_devices();
    EXPECT_EQ(received.bytes, std::vector<std::uint8_t>{'c'});
}
INSTANTIATE_TEST_SUITE_P(Gates, ClosedGate, ::testing::Range(0, 3),
                         [](const auto& info) { return std::string(gates()[info.param].name); });

TEST_F(Delivery, WithInterruptsDisabledBytesWaitAndAllArriveAtEnable) {
    open_com1();
    pc::disable();
    line.arrive({1, 2, 3, 4});
    pc::service_devices();
    pc::service_devices();
    EXPECT_TRUE(pc::machine().uart(1).data_ready());
    EXPECT_TRUE(received.bytes.empty());
    pc::enable();
    EXPECT_EQ(received.bytes, (std::vector<std::uint8_t>{1, 2, 3, 4}));
    EXPECT_FALSE(pc::inportb(COM1 + 5) & 0x02) << "no overrun";
}

TEST_F(Delivery, TheLineDoesNotReenterItsHandlerBeforeEoi) {
    open_com1();
    received.send_eoi = false;
    line.arrive({7, 8});
    pc::service_devices();
    pc::service_devices();
    EXPECT_EQ(received.bytes, std::vector<std::uint8_t>{7});
    EXPECT_TRUE(pc::machine().pic().in_service(4));
    received.send_eoi = true;
    pc::outportb(0x20, 0x20);
    EXPECT_EQ(received.bytes, (std::vector<std::uint8_t>{7, 8}));
}

TEST_F(Delivery, ABurstIsDeliveredInOrderOneHandlerAtATime) {
    open_com1();
    std::vector<std::uint8_t> burst(6000);
    for (std::size_t i = 0; i < burst.size(); ++i)
        burst[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    line.arrive({burst.begin(), burst.begin() + 4096});
    line.arrive({burst.begin() + 4096, burst.end()});
    pc::service_devices();
    EXPECT_EQ(received.bytes, burst);
    EXPECT_EQ(received.deepest, 1);
}

// A handler that serves every source IIR names until it names none, as a driver that
// enables them all would.
std::vector<std::uint8_t> identified;
void identifying_handler() {
    for (std::uint8_t iir; (iir = pc::inportb(COM1 + 2)) != 0x01 && identified.size() < 8;) {
        identified.push_back(iir);
        if (iir == 0x06) (void)pc::inportb(COM1 + 5);
        if (iir == 0x04) (void)pc::inportb(COM1);
    }
    pc::outportb(0x20, 0x20);
}

TEST_F(Delivery, TheHandlerIsToldLineStatusThenDataThenThrEmpty) {
    open_com1();
    pc::setvect(COM1_VECTOR, identifying_handler);
    pc::outportb(COM1 + 1, 0x00);
    line.arrive({'a', 'b'});  // the second overruns the first
    pc::service_devices();
    identified.clear();
    pc::outportb(COM1 + 1, 0x07);  // THR is empty: enabling its interrupt raises it
    EXPECT_EQ(identified, (std::vector<std::uint8_t>{0x06, 0x04, 0x02}));
}

TEST_F(Delivery, ResetRestoresPowerOnState) {
    open_com1();
    pc::disable();
    pc::start_io_trace();
    pc::reset_machine();
    EXPECT_FALSE(line.live()) << "closed";
    EXPECT_NE(&pc::machine().line(1), &line) << "the host line is wired again";
    EXPECT_FALSE(pc::machine().line(1).live());
    EXPECT_NE(pc::getvect(COM1_VECTOR), &recording_handler);
    EXPECT_EQ(pc::inportb(0x21), 0xB8);
    EXPECT_EQ(pc::inportb(COM1 + 4), 0x00);
    EXPECT_TRUE(pc::machine().interrupts_enabled());
    EXPECT_TRUE(pc::io_trace().empty()) << "trace off";
}

}  // namespace
}  // namespace pctest
