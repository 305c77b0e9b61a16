// A console program that drives one CSerialPort by commands on standard input, one
// per line, and answers each on standard output. The native port tests run it under
// Wine with COM ports mapped to ptys and play the far end of the line themselves.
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
//   notices            the notices so far, then forgets them
//   stamps             for each notice so far, the performance counter when it was
//                      handled (100 ns ticks under Wine), then forgets them
//   now                the performance counter now
// Failures answer "fail TEXT" with the port's error text.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/mfc/mfc.h"
#include "windows/serial_port.h"

namespace {

constexpr UINT WM_SERIAL_DATA = WM_USER + 100;
constexpr UINT WM_COMMAND_LINE = WM_APP + 1;

CSerialPort g_port;
std::vector<long> g_notices;
std::vector<long long> g_stamps;
HWND g_window = nullptr;
DWORD g_mainThread = 0;

void reply(const std::string& text) {
    std::fputs((text + "\n").c_str(), stdout);
    std::fflush(stdout);
}

std::string hex(const BYTE* data, std::size_t n) {
    std::string out;
    char buf[4];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", data[i]);
        out += buf;
    }
    return out;
}

std::vector<BYTE> unhex(const char* text) {
    std::vector<BYTE> out;
    for (; text[0] != '\0' && text[1] != '\0'; text += 2) {
        char pair[3] = {text[0], text[1], '\0'};
        out.push_back(static_cast<BYTE>(std::strtoul(pair, nullptr, 16)));
    }
    return out;
}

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

void pump_until(long bytes, DWORD ms) {
    const DWORD start = ::GetTickCount();
    while (announced() < bytes && ::GetTickCount() - start < ms) {
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        MSG msg;
        while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageA(&msg);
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
        g_port.m_hNotifyWnd = g_window;
        g_port.m_nNotifyMsg = WM_SERIAL_DATA;
        result(ok);
    } else if (command == "open") {
        result(g_port.Open(a, b));
    } else if (command == "close") {
        result(g_port.Close());
    } else if (command == "write") {
        const std::vector<BYTE> bytes = unhex(line + 6);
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
        pump_until(a, static_cast<DWORD>(b));
        reply(notices_text());
    } else if (command == "notices") {
        MSG msg;
        while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageA(&msg);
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
    } else {
        reply("fail unknown command");
    }
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_SERIAL_DATA) {
        LARGE_INTEGER now;
        ::QueryPerformanceCounter(&now);
        g_stamps.push_back(now.QuadPart);
        g_notices.push_back(static_cast<long>(lParam));
        return 0;
    }
    if (message == WM_COMMAND_LINE) {
        run(reinterpret_cast<const char*>(lParam));
        return 0;
    }
    return ::DefWindowProcA(window, message, wParam, lParam);
}

// Reads standard input on its own thread and hands each line to the window's thread,
// which owns the port as the dialog does.
DWORD WINAPI ReadCommands(LPVOID) {
    char line[65536];
    while (std::fgets(line, sizeof line, stdin) != nullptr) {
        line[std::strcspn(line, "\r\n")] = '\0';
        if (std::strcmp(line, "quit") == 0) break;
        ::SendMessageA(g_window, WM_COMMAND_LINE, 0, reinterpret_cast<LPARAM>(line));
    }
    ::PostThreadMessageA(g_mainThread, WM_QUIT, 0, 0);
    return 0;
}

}  // namespace

int main() {
    WNDCLASSA wc{};
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = ::GetModuleHandleA(nullptr);
    wc.lpszClassName = "SblPortProbe";
    ::RegisterClassA(&wc);
    g_window = ::CreateWindowExA(0, wc.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 wc.hInstance, nullptr);
    if (g_window == nullptr) {
        reply("fail no window");
        return 1;
    }
    g_mainThread = ::GetCurrentThreadId();
    reply("ready");
    ::CreateThread(nullptr, 0, ReadCommands, nullptr, 0, nullptr);
    MSG msg;
    while (::GetMessageA(&msg, nullptr, 0, 0) > 0) ::DispatchMessageA(&msg);
    if (g_port.m_bOpen) g_port.Close();
    return 0;
}
