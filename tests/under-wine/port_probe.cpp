// A console program that drives one CSerialPort by commands on standard input (see
// probe_support.h). The native port tests run it under Wine with COM ports mapped to
// ptys and play the far end of the line themselves.
//
//   init [SIZE]        Init (ring of SIZE bytes, default 32768)
//   open PORT SPEED    Open              close    Close
//   write HEX          Write the bytes: "ok", or "dropped" while closed
//   flush              Flush
//   read               ReadByte once: "byte XX" or "none ZZ" (the untouched output)
//   drain              every byte the ring holds, as hex
//   dcb                the port's speed, data bits, parity and stop bits
//   wait BYTES MS      pump messages until the WM_SERIAL_DATA notices have announced
//                      BYTES bytes, or MS passed; "notices N1 N2 ..." (each lParam)
//   wait-empty MS      pump messages until a notice has announced 0 bytes (a pass that
//                      met a full ring), or MS passed; "notices N1 N2 ..."
//   notices            the notices so far, then forgets them
//   lost MS            pump messages until WM_SERIAL_LOST has come, or MS passed:
//                      "lost" (IsLost then too) or "open"
//   stamps             for each notice so far, the performance counter when it was
//                      handled (100 ns ticks under Wine), then forgets them
//   now                the performance counter now
//   exit STATUS        ends the program with that exit status
//   args               "args" and the program's arguments as it got them
// Failures answer "fail TEXT" with the port's error text.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/mfc/mfc.h"
#include "tests/under-wine/probe_support.h"
#include "windows/messages.h"
#include "windows/serial_port.h"

namespace {

using probe::hex;
using probe::reply;

CSerialPort g_port;
std::vector<long> g_notices;
std::vector<long long> g_stamps;
bool g_lost = false;  // WM_SERIAL_LOST came

std::string notices_text() {
    std::string out = "notices";
    for (long n : g_notices) out += " " + std::to_string(n);
    return out;
}

long announced() {
    long total = 0;
    for (long n : g_notices) total += n;
    return total;
}

template <class Done>
void pump_until(Done done, DWORD ms) {
    const DWORD start = ::GetTickCount();
    while (!done() && ::GetTickCount() - start < ms) {
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        probe::Pump();
    }
}

void run(const char* line) {
    char word[32] = {};
    int a = 0, b = 0;
    std::sscanf(line, "%31s %d %d", word, &a, &b);
    const std::string command = word;
    auto result = [](BOOL ok) { reply(ok ? "ok" : "fail " + std::string(g_port.GetErrorText())); };
    if (command == "init") {
        const BOOL ok = g_port.Init(a > 0 ? a : 32768);
        g_port.m_hNotifyWnd = probe::g_window;
        g_port.m_nNotifyMsg = WM_SERIAL_DATA;
        result(ok);
    } else if (command == "open") {
        result(g_port.Open(a, b));
    } else if (command == "close") {
        result(g_port.Close());
    } else if (command == "write") {
        const std::vector<BYTE> bytes = probe::unhex(line + 6);
        reply(g_port.Write(bytes.data(), static_cast<DWORD>(bytes.size())) ? "ok" : "dropped");
    } else if (command == "flush") {
        result(g_port.Flush());
    } else if (command == "read") {
        BYTE byte = 0x5A;
        const BOOL got = g_port.ReadByte(&byte);
        reply(std::string(got ? "byte " : "none ") + hex(&byte, 1));
    } else if (command == "drain") {
        std::vector<BYTE> bytes;
        BYTE byte;
        while (g_port.ReadByte(&byte)) bytes.push_back(byte);
        reply("bytes " + hex(bytes.data(), bytes.size()));
    } else if (command == "dcb") {
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        if (!::GetCommState(g_port.m_hComm, &dcb)) return reply("fail GetCommState");
        reply("dcb " + std::to_string(dcb.BaudRate) + " " + std::to_string(dcb.ByteSize) + " " +
              std::to_string(dcb.Parity) + " " + std::to_string(dcb.StopBits));
    } else if (command == "wait") {
        pump_until([a] { return announced() >= a; }, static_cast<DWORD>(b));
        reply(notices_text());
    } else if (command == "wait-empty") {
        pump_until(
            [] { return std::find(g_notices.begin(), g_notices.end(), 0) != g_notices.end(); },
            static_cast<DWORD>(a));
        reply(notices_text());
    } else if (command == "lost") {
        pump_until([] { return g_lost; }, static_cast<DWORD>(a));
        reply(g_lost && g_port.IsLost() ? "lost" : "open");
        g_lost = false;
    } else if (command == "notices") {
        probe::Pump();
        reply(notices_text());
        g_notices.clear();
    } else if (command == "now") {
        LARGE_INTEGER now;
        ::QueryPerformanceCounter(&now);
        reply("now " + std::to_string(now.QuadPart));
    } else if (command == "stamps") {
        std::string out = "stamps";
        for (long long t : g_stamps) out += " " + std::to_string(t);
        reply(out);
        g_stamps.clear();
        g_notices.clear();
    } else if (command == "exit") {
        std::exit(a);
    } else if (command == "args") {
        std::string out = "args";
        for (int i = 1; i < __argc; ++i) out += std::string(" ") + __argv[i];
        reply(out);
    } else {
        reply("fail unknown command");
    }
}

BOOL on_message(HWND, UINT message, WPARAM, LPARAM lParam) {
    if (message == WM_SERIAL_LOST) {
        g_lost = true;
        return TRUE;
    }
    if (message != WM_SERIAL_DATA) return FALSE;
    LARGE_INTEGER now;
    ::QueryPerformanceCounter(&now);
    g_stamps.push_back(now.QuadPart);
    g_notices.push_back(static_cast<long>(lParam));
    return TRUE;
}

}  // namespace

int main() {
    const int status = probe::Run("SblPortProbe", {run, on_message});
    if (g_port.IsOpen()) g_port.Close();
    return status;
}
