// What one hand-off between two threads costs under Wine: an event set by one thread and
// waited for by the other, and a message posted by one and taken by the other, each
// there and back N times. Prints the program's CPU and wall time per round; the
// wineserver's share is measured from outside (bench/wine_hops.sh).
#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace {

HANDLE ping, pong;
DWORD main_id, worker_id;
int rounds = 20000;

double cpu_us() {
    FILETIME created, ended, kernel, user;
    ::GetProcessTimes(::GetCurrentProcess(), &created, &ended, &kernel, &user);
    ULARGE_INTEGER k{{kernel.dwLowDateTime, kernel.dwHighDateTime}};
    ULARGE_INTEGER u{{user.dwLowDateTime, user.dwHighDateTime}};
    return static_cast<double>(k.QuadPart + u.QuadPart) / 10.0;
}

DWORD WINAPI EventPartner(LPVOID) {
    for (int i = 0; i < rounds; ++i) {
        ::WaitForSingleObject(ping, INFINITE);
        ::SetEvent(pong);
    }
    return 0;
}

DWORD WINAPI MessagePartner(LPVOID) {
    MSG m;
    ::PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue exists from here
    ::SetEvent(pong);
    for (int i = 0; i < rounds; ++i) {
        ::GetMessageA(&m, nullptr, 0, 0);
        ::PostThreadMessageA(main_id, WM_APP, 0, 0);
    }
    return 0;
}

}  // namespace

// hops.exe e|m [rounds]
int main(int argc, char** argv) {
    const bool events = argc < 2 || argv[1][0] == 'e';
    if (argc > 2) rounds = std::atoi(argv[2]);
    ping = ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
    pong = ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
    main_id = ::GetCurrentThreadId();
    MSG m;
    ::PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE);
    HANDLE partner = nullptr;
    if (!events) {
        partner = ::CreateThread(nullptr, 0, MessagePartner, nullptr, 0, &worker_id);
        ::WaitForSingleObject(pong, INFINITE);
    }
    const double cpu0 = cpu_us();
    const DWORD wall0 = ::GetTickCount();
    if (events) {
        partner = ::CreateThread(nullptr, 0, EventPartner, nullptr, 0, nullptr);
        for (int i = 0; i < rounds; ++i) {
            ::SetEvent(ping);
            ::WaitForSingleObject(pong, INFINITE);
        }
    } else {
        for (int i = 0; i < rounds; ++i) {
            ::PostThreadMessageA(worker_id, WM_APP, 0, 0);
            ::GetMessageA(&m, nullptr, 0, 0);
        }
    }
    ::WaitForSingleObject(partner, INFINITE);
    std::printf("%s round trip: program %.1f us CPU, %.1f us wall\n",
                events ? "event  " : "message", (cpu_us() - cpu0) / rounds,
                (::GetTickCount() - wall0) * 1000.0 / rounds);
    std::fflush(stdout);
    return 0;
}
