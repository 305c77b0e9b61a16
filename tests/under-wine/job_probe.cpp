// A console program that holds what the dialog holds for the jobs: a CSerialPort, a
// CTransferWorker, five progress bars, the listening flag, and a window whose
// WM_SERIAL_DATA handler is the dialog's. It records every WM_XFER_ message with its
// lParam, copying a text lParam at once as the dialog does, and WM_SERIAL_LOST (LOST 0).
// Driven by commands on
// standard input (see probe_support.h); the native job tests run it under Wine in the
// directory they serve, with COM1 on a pty, and play the Apple II.
//
//   open PORT SPEED   Init (once) and Open; the flag follows the port, as after an
//                     exchange                        close    Close, the same
//   listen 0|1        set the listening flag
//   idle MS           pump messages until no job is pending, or MS passed: "idle"
//                     or "busy"; the job's messages are then all recorded
//   taken N MS        pump messages until N bytes received since the open have been
//                     taken from the ring (by the dialog or a job), or MS passed:
//                     "taken" or "busy"
//   stored N MS       pump messages until N bytes received since the open have been
//                     stored in the ring, or MS passed: "stored" or "busy"
//   unread N MS       pump messages until the ring holds N bytes not yet taken, or MS
//                     passed: "unread" or "busy"
//   noticed MS        pump messages until the WM_SERIAL_DATA notices handled since the
//                     open announce every byte stored since then, or MS passed:
//                     "noticed" or "busy"
//   messages          the recorded messages, one a line ("SENDING A.DSK",
//                     "PROGRESS 0"), then "end"; forgets them
//   reset             the dialog's Reset: Restart the worker
//   bars / setbars N  the five bars' positions / move them all to N
//   serial            post one WM_SERIAL_DATA (lParam 0) and handle it
//   cpu MS            pump messages for MS, then the process's CPU time in ms
//   crowd / uncrowd   reserve the free address space, so that no thread can get a
//                     stack / give it back
// Failures answer "fail TEXT". `job_probe serve PORT SPEED` instead opens the port at
// once and serves, as the dialog does, until it is ended or reads q on standard input;
// it reads no commands, and prints each result text (SENT, RECEIVED) as it comes, for
// the noise series.
#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/mfc/mfc.h"
#include "tests/under-wine/probe_support.h"
#include "windows/messages.h"
#include "windows/serial_port.h"
#include "windows/transfer_dlg.h"
#include "windows/transfer_worker.h"

namespace {

using probe::reply;

// As the dialog holds them: the port first, so the worker goes before it.
struct Dialog {
    CSerialPort port;
    CTransferWorker worker{&port};
    CProgressCtrl bars[protocol::PARTS];
    BOOL listening = FALSE;
    bool initialised = false;
};

std::unique_ptr<Dialog> g_dialog;
std::vector<std::string> g_messages;
std::vector<void*> g_crowd;

void crowd() {
    for (SIZE_T size = SIZE_T{1} << 30; size >= 0x10000; size /= 2) {
        while (void* p = ::VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS)) {
            g_crowd.push_back(p);
        }
    }
}

void uncrowd() {
    for (void* p : g_crowd) ::VirtualFree(p, 0, MEM_RELEASE);
    g_crowd.clear();
}

struct Named {
    UINT message;
    const char* name;
    bool text;
};

constexpr Named NOTICES[] = {
    {WM_XFER_CANT_OPEN, "CANT_OPEN", false},  {WM_XFER_NOT_IMAGE, "NOT_IMAGE", false},
    {WM_XFER_PROGRESS, "PROGRESS", false},    {WM_XFER_SENT, "SENT", true},
    {WM_XFER_BAD_CRC, "BAD_CRC", false},      {WM_XFER_RECEIVING, "RECEIVING", true},
    {WM_XFER_EXISTS, "EXISTS", false},        {WM_XFER_NO_ROOM, "NO_ROOM", false},
    {WM_XFER_RECEIVED, "RECEIVED", true},     {WM_XFER_BAD_HEADER, "BAD_HEADER", false},
    {WM_XFER_SENDING, "SENDING", true},       {WM_XFER_NAME_TOO_LONG, "NAME_TOO_LONG", false},
    {WM_XFER_NAME_CUT, "NAME_CUT", true},     {WM_XFER_REORDERED, "REORDERED", false},
    {WM_XFER_UNREADABLE, "UNREADABLE", true}, {WM_SERIAL_LOST, "LOST", false},
};

bool g_serving = false;
// Bytes announced by the WM_SERIAL_DATA notices handled since the open.
long g_noticed = 0;

BOOL on_message(HWND, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_SERIAL_DATA) {
        g_noticed += static_cast<long>(lParam);
        TakeCommandByte(g_dialog->listening, g_dialog->bars, g_dialog->port, g_dialog->worker);
        return TRUE;
    }
    for (const Named& n : NOTICES) {
        if (n.message != message) continue;
        std::string entry = n.name;
        if (wParam != 0) entry += " wParam " + std::to_string(wParam);
        entry += " ";
        entry += n.text ? std::string(reinterpret_cast<const char*>(lParam))
                        : std::to_string(static_cast<long>(lParam));
        if (g_serving && (message == WM_XFER_SENT || message == WM_XFER_RECEIVED)) {
            std::printf("%s\r\n", entry.c_str());
            std::fflush(stdout);
        }
        g_messages.push_back(entry);
        return TRUE;
    }
    return FALSE;
}

bool job_pending() {
    return g_dialog->worker.HasJob();
}

// Handles messages for ms, or until stop() says so.
template <class Stop>
void pump_for(DWORD ms, Stop stop) {
    const DWORD start = ::GetTickCount();
    while (!stop() && ::GetTickCount() - start < ms) {
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
        probe::Pump();
    }
}

// Handles messages until done() or ms passed, then answers `word`, or "busy" if not done.
template <class Done>
void wait_then_say(int ms, Done done, const char* word) {
    pump_for(static_cast<DWORD>(ms), done);
    reply(done() ? word : "busy");
}

double process_cpu_ms() {
    FILETIME created, ended, kernel, user;
    ::GetProcessTimes(::GetCurrentProcess(), &created, &ended, &kernel, &user);
    const auto ms = [](const FILETIME& t) {
        return static_cast<double>((static_cast<ULONGLONG>(t.dwHighDateTime) << 32) |
                                   t.dwLowDateTime) /
               10000.0;
    };
    return ms(kernel) + ms(user);
}

void run(const char* line) {
    char word[32] = {};
    int a = 0, b = 0;
    std::sscanf(line, "%31s %d %d", word, &a, &b);
    const std::string command = word;
    Dialog& d = *g_dialog;
    if (command == "open") {
        if (!d.initialised) {
            d.port.Init(32768);
            d.port.m_hNotifyWnd = probe::g_window;
            d.port.m_nNotifyMsg = WM_SERIAL_DATA;
            d.initialised = true;
        }
        const BOOL ok = d.port.Open(a, b);
        d.listening = d.port.IsOpen();
        g_noticed = 0;
        reply(ok ? "ok" : "fail " + std::string(d.port.GetErrorText()));
    } else if (command == "close") {
        const BOOL ok = d.port.Close();
        d.listening = d.port.IsOpen();
        reply(ok ? "ok" : "fail " + std::string(d.port.GetErrorText()));
    } else if (command == "listen") {
        d.listening = a != 0;
        reply("ok");
    } else if (command == "idle") {
        pump_for(static_cast<DWORD>(a), [] { return !job_pending(); });
        // Everything the job posted is in the queue before it cleared the job.
        probe::Pump();
        reply(job_pending() ? "busy" : "idle");
    } else if (command == "taken") {
        wait_then_say(
            b, [&] { return d.port.m_rxBuffer.GetReadPos() >= a; }, "taken");
    } else if (command == "stored") {
        wait_then_say(
            b, [&] { return d.port.m_rxBuffer.GetWritePos() >= a; }, "stored");
    } else if (command == "unread") {
        wait_then_say(
            b, [&] { return d.port.m_rxBuffer.GetCount() >= a; }, "unread");
    } else if (command == "noticed") {
        wait_then_say(
            a, [&] { return g_noticed >= d.port.m_rxBuffer.GetWritePos(); }, "noticed");
    } else if (command == "messages") {
        probe::Pump();
        for (const std::string& m : g_messages) reply(m);
        g_messages.clear();
        reply("end");
    } else if (command == "reset") {
        reply(d.worker.Restart() ? "ok" : "fail " + std::string(d.worker.GetErrorText()));
    } else if (command == "bars") {
        std::string out = "bars";
        for (CProgressCtrl& bar : d.bars) {
            out += " " + std::to_string(::SendMessageA(bar.m_hWnd, PBM_GETPOS, 0, 0));
        }
        reply(out);
    } else if (command == "setbars") {
        for (CProgressCtrl& bar : d.bars) bar.SetPos(a);
        reply("ok");
    } else if (command == "serial") {
        ::PostMessageA(probe::g_window, WM_SERIAL_DATA, 0, 0);
        probe::Pump();
        reply("ok");
    } else if (command == "cpu") {
        pump_for(static_cast<DWORD>(a), [] { return false; });
        reply("cpu " + std::to_string(static_cast<long>(process_cpu_ms())));
    } else if (command == "crowd") {
        crowd();
        reply("ok");
    } else if (command == "uncrowd") {
        uncrowd();
        reply("ok");
    } else {
        reply("fail unknown command");
    }
}

// A bar that keeps the position PBM_SETPOS gives it and tells it on PBM_GETPOS: real
// progress controls need a display, which these tests do without.
LRESULT CALLBACK BarProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == PBM_SETPOS) {
        const LONG_PTR old = ::GetWindowLongPtrA(window, GWLP_USERDATA);
        ::SetWindowLongPtrA(window, GWLP_USERDATA, static_cast<LONG_PTR>(wParam));
        return old;
    }
    if (message == PBM_GETPOS) return ::GetWindowLongPtrA(window, GWLP_USERDATA);
    return ::DefWindowProcA(window, message, wParam, lParam);
}

void make_bars() {
    WNDCLASSA wc{};
    wc.lpfnWndProc = BarProc;
    wc.hInstance = ::GetModuleHandleA(nullptr);
    wc.lpszClassName = "SblTestBar";
    ::RegisterClassA(&wc);
    for (CProgressCtrl& bar : g_dialog->bars) {
        bar.m_hWnd = ::CreateWindowExA(0, wc.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                       nullptr, wc.hInstance, nullptr);
    }
    g_dialog->worker.m_hNotifyWnd = probe::g_window;
}

// A job still finishing (a put flushing its file) first posts its result, and the
// window prints it before the loop ends; a job stuck for a minute is cut off.
DWORD WINAPI QuitOnQ(LPVOID) {
    char c = 0;
    DWORD n = 0;
    while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), &c, 1, &n, nullptr) && n == 1) {
        if (c != 'q') continue;
        for (int waited = 0; waited < 60000 && job_pending(); waited += 20) ::Sleep(20);
        // Behind every notice the job posted: the window prints them all, then ends.
        ::PostThreadMessageA(probe::g_mainThread, WM_QUIT, 0, 0);
        return 0;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    g_dialog = std::make_unique<Dialog>();
    if (argc == 4 && std::string(argv[1]) == "serve") {
        g_serving = true;
        // q on the terminal ends it, as it ends the console edition.
        ::CreateThread(nullptr, 0, QuitOnQ, nullptr, 0, nullptr);
        static std::string open = std::string("open ") + argv[2] + " " + argv[3];
        const auto serve = [] {
            make_bars();
            run(open.c_str());
        };
        const int status = probe::Run("SblJobProbe", {run, on_message}, serve, false);
        g_dialog.reset();
        return status;
    }
    const int status = probe::Run("SblJobProbe", {run, on_message}, make_bars);
    g_dialog.reset();
    return status;
}
