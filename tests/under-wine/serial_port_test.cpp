// What needs no line: the error texts and the port's state before and around Open.
// Everything over a real line is in the native port tests.
#include "windows/serial_port.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Failure {
    DWORD error;
    const char* call;
    const char* text;
};

class ErrorText : public ::testing::TestWithParam<Failure> {};

TEST_P(ErrorText, DependsOnTheCodeAlone) {
    CSerialPort port;
    port.m_dwLastError = GetParam().error;
    port.m_strFailedCall = GetParam().call;
    EXPECT_STREQ(port.GetErrorText(), GetParam().text);
}

// Codes 2 and 5 have fixed sentences, and each is paired with two calls to show that the call's
// name doesn't alter them. Other codes print as eight hex digits plus the call: 87 is 0x57, hence
// "0x00000057 from SetCommState".
INSTANTIATE_TEST_SUITE_P(
    Texts, ErrorText,
    ::testing::Values(Failure{2, "CreateFile", "No such COM port on this system."},
                      Failure{2, "CloseHandle", "No such COM port on this system."},
                      Failure{5, "CreateFile", "COM port is in use by another application."},
                      Failure{5, "SetCommState", "COM port is in use by another application."},
                      Failure{87, "SetCommState", "ERROR 0x00000057 from SetCommState"},
                      Failure{0xC0000001, "GetCommState", "ERROR 0xc0000001 from GetCommState"},
                      Failure{6, "CloseHandle", "ERROR 0x00000006 from CloseHandle"}),
    [](const ::testing::TestParamInfo<Failure>& info) {
        // The call is part of the name because codes 2 and 5 occur twice and gtest needs unique
        // names: "error2_from_CreateFile" and "error2_from_CloseHandle".
        return "error" + std::to_string(info.param.error) + "_from_" + info.param.call;
    });

TEST(SerialPort, StartsClosedAndEmpty) {
    CSerialPort port;
    EXPECT_FALSE(port.m_bOpen);
    EXPECT_EQ(port.m_hComm, nullptr);
    EXPECT_EQ(port.m_hNotifyWnd, nullptr);
    EXPECT_EQ(port.m_pReaderThread.load(), nullptr);
    EXPECT_TRUE(port.m_strFailedCall.IsEmpty());
    ASSERT_TRUE(port.Init(32768));
    EXPECT_EQ(port.m_rxBuffer.GetSize(), 32768);
    // A marker value: reading the empty ring must fail and leave the caller's byte as it was.
    BYTE b = 0x77;
    EXPECT_FALSE(port.ReadByte(&b));
    EXPECT_EQ(b, 0x77);
}

// Without its ring the port must not open: the Init failure stays what Open reports.
TEST(SerialPort, AFailedInitIsRecordedAndKeepsOpenRefusing) {
    CSerialPort port;
    ASSERT_FALSE(port.Init(0x7FFFFFFF));
    // Copied before Open runs, so the last check compares with the text as Init left it.
    const std::string text(port.GetErrorText());
    // With position 0, rfind matches only at the very start. The digits of the code are left open.
    EXPECT_EQ(text.rfind("ERROR 0x", 0), 0u) << text;
    EXPECT_NE(text.find(" from LocalAlloc"), std::string::npos) << text;
    EXPECT_FALSE(port.Open(1, 19200));
    EXPECT_FALSE(port.m_bOpen);
    EXPECT_EQ(std::string(port.GetErrorText()), text);
}

TEST(SerialPort, PortsOutsideOneToNineNameNoDevice) {
    CSerialPort port;
    ASSERT_TRUE(port.Init(64));
    // 0 and 10 lie just outside the range. Init has succeeded, so the refusal comes from the port
    // number and not from a missing ring.
    for (int n : {0, 10, -1}) {
        EXPECT_FALSE(port.Open(n, 19200)) << n;
        EXPECT_EQ(port.m_strFailedCall, "CreateFile");
        EXPECT_FALSE(port.m_bOpen);
    }
}

TEST(SerialPort, WritesWhileClosedAreDropped) {
    CSerialPort port;
    ASSERT_TRUE(port.Init(64));
    EXPECT_FALSE(port.WriteString("R"));
    EXPECT_FALSE(port.WriteByte(0x06));
    EXPECT_FALSE(port.Flush());
}

}  // namespace
