// What the probes share: console programs that take commands on standard input, one
// per line, answer on standard output, and own a message-only window whose thread runs
// every command, as the dialog's thread would. The native tests drive them under Wine.
#pragma once

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace probe {

inline void reply(const std::string& text) {
    std::fputs((text + "\n").c_str(), stdout);
    std::fflush(stdout);
}

inline std::string hex(const BYTE* data, std::size_t n) {
    std::string out;
    char buf[4];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", data[i]);
        out += buf;
    }
    return out;
}

inline std::vector<BYTE> unhex(const char* text) {
    std::vector<BYTE> out;
    for (; text[0] != '\0' && text[1] != '\0'; text += 2) {
        char pair[3] = {text[0], text[1], '\0'};
        out.push_back(static_cast<BYTE>(std::strtoul(pair, nullptr, 16)));
    }
    return out;
}

// Hands every message of the window to these; run() gets each command line.
struct Handlers {
    void (*run)(const char* line);
    // TRUE when it handled the message.
    BOOL (*message)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
};

inline Handlers g_handlers{};
inline HWND g_window = nullptr;
inline DWORD g_mainThread = 0;
constexpr UINT WM_COMMAND_LINE = WM_APP + 1;

inline LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COMMAND_LINE) {
        g_handlers.run(reinterpret_cast<const char*>(lParam));
        return 0;
    }
    if (g_handlers.message(window, message, wParam, lParam)) return 0;
    return ::DefWindowProcA(window, message, wParam, lParam);
}

// Reads standard input on its own thread and hands each line to the window's thread.
inline DWORD WINAPI ReadCommands(LPVOID) {
    static char line[65536];
    while (std::fgets(line, sizeof line, stdin) != nullptr) {
        line[std::strcspn(line, "\r\n")] = '\0';
        if (std::strcmp(line, "quit") == 0) break;
        ::SendMessageA(g_window, WM_COMMAND_LINE, 0, reinterpret_cast<LPARAM>(line));
    }
    ::PostThreadMessageA(g_mainThread, WM_QUIT, 0, 0);
    return 0;
}

// Makes the window (ready() may add to it), says "ready", runs the loop until "quit",
// or, without commands, until the process is ended.
inline int Run(const char* className, Handlers handlers, void (*ready)() = nullptr,
               bool commands = true) {
    g_handlers = handlers;
    WNDCLASSA wc{};
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = ::GetModuleHandleA(nullptr);
    wc.lpszClassName = className;
    ::RegisterClassA(&wc);
    g_window = ::CreateWindowExA(0, wc.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 wc.hInstance, nullptr);
    if (g_window == nullptr) {
        reply("fail no window");
        return 1;
    }
    if (ready != nullptr) ready();
    g_mainThread = ::GetCurrentThreadId();
    reply("ready");
    if (commands) ::CreateThread(nullptr, 0, ReadCommands, nullptr, 0, nullptr);
    MSG msg;
    while (::GetMessageA(&msg, nullptr, 0, 0) > 0) ::DispatchMessageA(&msg);
    return 0;
}

// Hands queued messages to the window until none is left.
inline void Pump() {
    MSG msg;
    while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageA(&msg);
}

}  // namespace probe
