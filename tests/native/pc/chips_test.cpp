// The UART and PIC on their own, without bus or host.
#include <gtest/gtest.h>

#include <vector>

#include "platform/pc/chips/pic8259.h"
#include "platform/pc/chips/uart8250.h"

namespace {

using pc::Pic8259;
using pc::Uart8250;

// Bytes 0x01 and 0x80 make the divisor 0x0180, which is 384. While DLAB (bit 7 of LCR) is set,
// offsets 0 and 1 reach the divisor latch instead of THR and IER, so the test also checks that
// neither of those was touched.
TEST(Uart8250, DivisorLatchSitsBehindDlabAndCommitsWhenDlabClears) {
    Uart8250 u;
    u.write(Uart8250::LCR, 0x03);
    // Drops whatever the first LCR write recorded, so the checks below see just the effect of the
    // divisor writes.
    u.take_changes();
    u.write(Uart8250::LCR, 0x83);
    u.write(Uart8250::DLL, 0x80);
    u.write(Uart8250::DLM, 0x01);
    EXPECT_EQ(u.read(Uart8250::DLL), 0x80);
    EXPECT_EQ(u.read(Uart8250::DLM), 0x01);
    EXPECT_FALSE(u.transmit_pending()) << "DLL write is not a THR write";
    EXPECT_EQ(u.take_changes(), 0u) << "nothing to commit while DLAB is set";
    u.write(Uart8250::LCR, 0x03);
    EXPECT_EQ(u.take_changes(), Uart8250::CHANGE_SPEED);
    EXPECT_EQ(u.divisor(), 384);
    EXPECT_EQ(u.read(Uart8250::IER), 0x00) << "DLM write left IER alone";
    // DLAB toggled without a divisor write commits nothing.
    u.write(Uart8250::LCR, 0x83);
    u.write(Uart8250::LCR, 0x03);
    EXPECT_EQ(u.take_changes(), 0u);
}

// The first LSR read shows DR and OE together and clears OE as a side effect, so the order of the
// reads is part of the test.
TEST(Uart8250, ASecondByteBeforeRbrIsReadOverrunsAndOnlyTheLastRemains) {
    Uart8250 u;
    u.receive('a');
    u.receive('b');
    EXPECT_EQ(u.read(Uart8250::LSR) & 0x03, 0x03);
    EXPECT_EQ(u.read(Uart8250::LSR) & 0x02, 0x00) << "reading LSR clears OE";
    EXPECT_EQ(u.read(Uart8250::RBR), 'b');
    EXPECT_EQ(u.read(Uart8250::LSR) & 0x01, 0x00) << "reading RBR clears DR";
}

TEST(Uart8250, ReceiveInterruptNeedsIerAndDataAndReachesThePicOnlyWithOut2) {
    struct Case {
        std::uint8_t ier, mcr;
        bool data, interrupt, irq;
    };
    // IER 0x01 enables the received-data interrupt. MCR 0x08 is OUT2, while 0x03 sets DTR and RTS
    // without it, so the second row has an interrupt inside the chip that never reaches the IRQ
    // line.
    const Case cases[] = {
        {0x01, 0x08, true, true, true},
        {0x01, 0x03, true, true, false},
        {0x00, 0x08, true, false, false},
        {0x01, 0x08, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "IER " << int(c.ier) << " MCR " << int(c.mcr) << " data " << c.data);
        Uart8250 u;
        u.write(Uart8250::IER, c.ier);
        u.write(Uart8250::MCR, c.mcr);
        if (c.data) u.receive(0x42);
        EXPECT_EQ(u.interrupt(), c.interrupt);
        EXPECT_EQ(u.irq(), c.irq);
        // Reading IIR does not drop a received-data request; it takes the RBR read on the next
        // line.
        EXPECT_EQ(u.read(Uart8250::IIR), c.interrupt ? 0x04 : 0x01);
        u.read(Uart8250::RBR);
        EXPECT_FALSE(u.interrupt()) << "reading RBR drops the request";
    }
}

// Mask 0x60 covers THR empty and transmitter empty. Both bits stay clear from the THR write until
// transmitted() reports that the line took the byte.
TEST(Uart8250, ThrHoldsTheByteUntilTheLineTakesIt) {
    Uart8250 u;
    EXPECT_EQ(u.read(Uart8250::LSR) & 0x60, 0x60);
    u.write(Uart8250::THR, 0x99);
    EXPECT_TRUE(u.transmit_pending());
    EXPECT_EQ(u.transmit_byte(), 0x99);
    EXPECT_EQ(u.read(Uart8250::LSR) & 0x60, 0x00);
    u.transmitted();
    EXPECT_EQ(u.read(Uart8250::LSR) & 0x60, 0x60);
}

// IIR names the highest enabled source: line status, then received data, then THR empty.
TEST(Uart8250, IirNamesTheHighestSourceAndEachClearsAsItsCauseIsServed) {
    struct Step {
        const char* what;
        // A plain function pointer, so the lambdas below must stay without captures to convert to
        // it.
        void (*act)(Uart8250&);
        std::uint8_t iir_after;
    };
    struct Case {
        const char* name;
        std::uint8_t ier;
        std::vector<Step> steps;
    };
    const auto overrun = [](Uart8250& u) {
        u.receive('a');
        u.receive('b');
    };
    const auto read_lsr = [](Uart8250& u) { u.read(Uart8250::LSR); };
    const auto read_rbr = [](Uart8250& u) { u.read(Uart8250::RBR); };
    const auto read_iir = [](Uart8250& u) { u.read(Uart8250::IIR); };
    const auto one_byte = [](Uart8250& u) { u.receive('a'); };
    // IER 0x05 enables line status and received data, 0x03 received data and THR empty. In the
    // second case the THR-empty request is raised by the IER write itself, waits behind the byte,
    // and shows as 0x02 once RBR is read.
    const Case cases[] = {
        {"line status before received data",
         0x05,
         {{"overrun", overrun, 0x06}, {"LSR read", read_lsr, 0x04}, {"RBR read", read_rbr, 0x01}}},
        {"received data before THR empty",
         0x03,
         {{"byte", one_byte, 0x04}, {"RBR read", read_rbr, 0x02}, {"IIR read", read_iir, 0x01}}},
        {"a line status interrupt needs its enable", 0x01, {{"overrun", overrun, 0x04}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Uart8250 u;
        u.write(Uart8250::IER, c.ier);
        for (const Step& step : c.steps) {
            step.act(u);
            // interrupt() has to be checked before IIR is read, because an IIR read that reports
            // THR empty also clears that request.
            EXPECT_EQ(u.interrupt(), step.iir_after != Uart8250::IIR_NONE) << "after " << step.what;
            EXPECT_EQ(u.read(Uart8250::IIR), step.iir_after) << "after " << step.what;
        }
    }
}

// Enabling the THRE interrupt while THR is empty raises it at once (datasheet); with THR
// full it waits until the line takes the byte.
TEST(Uart8250, EnablingTheThreInterruptWithThrEmptyRaisesIt) {
    Uart8250 empty;
    empty.write(Uart8250::IER, Uart8250::IER_THRE);
    EXPECT_TRUE(empty.interrupt());
    EXPECT_EQ(empty.read(Uart8250::IIR), Uart8250::IIR_THRE);
    EXPECT_FALSE(empty.interrupt()) << "identified by the IIR read, it is cleared";
    EXPECT_EQ(empty.read(Uart8250::IIR), Uart8250::IIR_NONE);

    Uart8250 full;
    full.write(Uart8250::THR, 0x41);
    full.write(Uart8250::IER, Uart8250::IER_THRE);
    EXPECT_FALSE(full.interrupt());
    full.transmitted();
    EXPECT_EQ(full.read(Uart8250::IIR), Uart8250::IIR_THRE);
}

// The vector is 8 plus the line number: IRQ 4 gives 0x0C and IRQ 3 gives 0x0B.
TEST(Pic8259, ComLinesMapToTheirVectorsAndAMaskedRequestWaitsWhileItsLineStaysUp) {
    Pic8259 p;
    p.set_line(4, true);
    EXPECT_EQ(p.pending(), -1) << "IRQ 4 is masked at power-on";
    // 0xEF clears bit 4 of the mask and leaves the other lines as they were.
    p.write(1, p.imr() & 0xEF);
    EXPECT_EQ(p.acknowledge(), 0x0C);
    p.write(0, Pic8259::EOI);
    p.set_line(4, false);
    p.write(1, 0xFF);
    // IRQ 3 rises and falls while masked, so unmasking it afterwards must find nothing to deliver.
    p.set_line(3, true);
    p.set_line(3, false);
    p.write(1, 0x00);
    EXPECT_EQ(p.pending(), -1) << "a request gone before acknowledge is not delivered";
    p.set_line(3, true);
    EXPECT_EQ(p.acknowledge(), 0x0B);
}

TEST(Pic8259, InServiceBlocksItsOwnAndLowerLinesUntilEoi) {
    Pic8259 p;
    p.write(1, 0x00);
    p.set_line(4, true);
    EXPECT_EQ(p.acknowledge(), 0x0C);
    // The line must drop and rise again to make a new request; this one is kept while IRQ 4 is in
    // service.
    p.set_line(4, false);
    p.set_line(4, true);  // the next byte while the handler still runs
    p.set_line(5, true);
    EXPECT_EQ(p.pending(), -1);
    p.set_line(3, true);
    EXPECT_EQ(p.pending(), 3) << "a higher-priority line still gets through";
    EXPECT_EQ(p.acknowledge(), 0x0B);
    p.write(0, Pic8259::EOI);  // ends IRQ 3, the highest in service
    EXPECT_TRUE(p.in_service(4));
    EXPECT_EQ(p.pending(), -1);
    // With nothing left in service, both 4 and 5 are waiting, and 4 wins by priority.
    p.write(0, Pic8259::EOI);
    EXPECT_EQ(p.pending(), 4);
}

}  // namespace
