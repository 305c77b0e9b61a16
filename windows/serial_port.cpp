#include "windows/serial_port.h"

#include "windows/messages.h"
#include "windows/res/resource.h"
#include "windows/speed_table.h"
#include "windows/wait.h"

namespace {

constexpr DWORD QUEUE_SIZE = 4096;
constexpr DWORD PURGE_ALL = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;
// A line that fails every wait (device gone, far end closed) is looked at again after
// this long instead of at once.
constexpr DWORD DEAD_LINE_RETRY_MS = 100;
// A consumer that has just had bytes looks for more this long before it blocks (see
// SpinMicros).
constexpr DWORD SPIN_LEAST_US = 100;
constexpr DWORD SPIN_MOST_US = 400;
// The reader gathers a trickle of bytes (see GatherTrickle) on lines of at most this
// byte time, into reads of up to GATHER_BYTES, ending one when no byte has come for a
// byte time and a quarter.
constexpr std::uint64_t TRICKLE_MOST_US = 400;
constexpr DWORD GATHER_BYTES = 32;
constexpr std::uint64_t STREAM_GAP_MOST_US = 5000;
// How long Close lets the reader take to end before it ends its wait again.
constexpr DWORD READER_ROUND_MS = 20;

class SharedLock {
  public:
    explicit SharedLock(SRWLOCK* lock) : m_lock(lock) { ::AcquireSRWLockShared(m_lock); }
    ~SharedLock() { ::ReleaseSRWLockShared(m_lock); }
    SharedLock(const SharedLock&) = delete;
    SharedLock& operator=(const SharedLock&) = delete;

  private:
    SRWLOCK* m_lock;
};

class ExclusiveLock {
  public:
    explicit ExclusiveLock(SRWLOCK* lock) : m_lock(lock) { ::AcquireSRWLockExclusive(m_lock); }
    ~ExclusiveLock() { ::ReleaseSRWLockExclusive(m_lock); }
    ExclusiveLock(const ExclusiveLock&) = delete;
    ExclusiveLock& operator=(const ExclusiveLock&) = delete;

  private:
    SRWLOCK* m_lock;
};

// An event with its low bit set still signals the transfer's end, and keeps the
// completion from being queued for a completion port: the port has none, and under
// Wine the queueing is a round trip to its server on every read and write.
HANDLE Untracked(HANDLE event) {
    return reinterpret_cast<HANDLE>(reinterpret_cast<ULONG_PTR>(event) | 1);
}

class UntrackedEvent {
  public:
    explicit UntrackedEvent(OVERLAPPED& ov) : m_ov(ov), m_hEvent(ov.hEvent) {
        ov.hEvent = Untracked(m_hEvent);
    }
    ~UntrackedEvent() { m_ov.hEvent = m_hEvent; }
    UntrackedEvent(const UntrackedEvent&) = delete;
    UntrackedEvent& operator=(const UntrackedEvent&) = delete;

  private:
    OVERLAPPED& m_ov;
    HANDLE m_hEvent;
};

HANDLE NewEvent(BOOL manualReset) {
    return ::CreateEventA(nullptr, manualReset, FALSE, nullptr);
}

class WaitCursor {
  public:
    WaitCursor() {
        if (CWinApp* app = AfxGetApp()) app->BeginWaitCursor();
    }
    ~WaitCursor() {
        if (CWinApp* app = AfxGetApp()) app->EndWaitCursor();
    }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

}  // namespace

CSerialPort::~CSerialPort() {
    if (m_bOpen.load(std::memory_order_acquire)) Close();
    for (HANDLE h : {m_ovRead.hEvent, m_ovWrite.hEvent, m_hReaderDone, m_hWake, m_hDataEvent}) {
        if (h != nullptr) ::CloseHandle(h);
    }
}

void CSerialPort::Record(const char* call) {
    m_dwLastError = ::GetLastError();
    m_strFailedCall = call;
}

BOOL CSerialPort::Init(int rxSize) {
    m_ovRead.Offset = m_ovRead.OffsetHigh = 0;
    m_ovWrite.Offset = m_ovWrite.OffsetHigh = 0;
    m_bReady = FALSE;
    if (!m_rxBuffer.Allocate(rxSize)) {
        Record("LocalAlloc");
        return FALSE;
    }
    m_ovRead.hEvent = NewEvent(TRUE);
    if (m_ovRead.hEvent == nullptr) {
        Record("CreateEvent");
        return FALSE;
    }
    m_ovWrite.hEvent = NewEvent(TRUE);
    if (m_ovWrite.hEvent == nullptr) {
        Record("CreateEvent");
        ::CloseHandle(m_ovRead.hEvent);
        m_ovRead.hEvent = nullptr;
        return FALSE;
    }
    m_hReaderDone = NewEvent(FALSE);
    m_hWake = NewEvent(FALSE);
    m_hDataEvent = NewEvent(FALSE);
    if (m_hReaderDone == nullptr || m_hWake == nullptr || m_hDataEvent == nullptr) {
        Record("CreateEvent");
        return FALSE;
    }
    m_bReady = TRUE;
    return TRUE;
}

BOOL CSerialPort::FailOpen() {
    ::CloseHandle(m_hComm);
    m_hComm = nullptr;
    return FALSE;
}

BOOL CSerialPort::Open(int port, int speed) {
    // A port without its ring and events cannot run; Init's failure stays recorded.
    if (!m_bReady) return FALSE;
    WaitCursor cursor;
    ExclusiveLock hold(&m_portLock);

    m_bLost.store(FALSE, std::memory_order_release);
    m_nPort = port;
    char name[5] = {'C', 'O', 'M', static_cast<char>('0' + port), '\0'};
    m_hComm = ::CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m_hComm == INVALID_HANDLE_VALUE) {
        Record("CreateFile");
        return FALSE;
    }
    // Under Wine the name of a port whose device is not there (yet) still opens, but as
    // no device at all: that is a port this system does not have, as the user sees it.
    if (::GetFileType(m_hComm) != FILE_TYPE_CHAR) {
        ::SetLastError(ERROR_FILE_NOT_FOUND);
        Record("CreateFile");
        return FailOpen();
    }
    if (!SetSpeed(speed)) return FailOpen();
    if (!::SetCommMask(m_hComm, EV_RXCHAR)) {
        Record("SetCommMask");
        return FailOpen();
    }
    if (!::SetupComm(m_hComm, QUEUE_SIZE, QUEUE_SIZE)) {
        Record("SetupComm");
        return FailOpen();
    }
    if (!::PurgeComm(m_hComm, PURGE_ALL)) {
        Record("PurgeComm");
        return FailOpen();
    }
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = 1000;
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = 1000;
    if (!::SetCommTimeouts(m_hComm, &timeouts)) {
        Record("SetCommTimeouts");
        return FailOpen();
    }
    if (!::EscapeCommFunction(m_hComm, SETDTR)) {
        Record("EscapeCommFunction");
        return FailOpen();
    }
    m_rxBuffer.Reset();

    ::ResetEvent(m_hReaderDone);
    ::ResetEvent(m_hWake);
    m_bOpen.store(TRUE, std::memory_order_release);
    // Started suspended: the field must hold the thread before the thread can clear it.
    CWinThread* thread = AfxBeginThread(ReaderThreadProc, this, THREAD_PRIORITY_ABOVE_NORMAL, 0,
                                        CREATE_SUSPENDED, nullptr);
    if (thread == nullptr) {
        Record("CreateThread");
        m_bOpen.store(FALSE, std::memory_order_release);
        return FailOpen();
    }
    m_pReaderThread.store(thread, std::memory_order_release);
    thread->ResumeThread();
    return TRUE;
}

BOOL CSerialPort::SetSpeed(int speed) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(m_hComm, &dcb)) {
        Record("GetCommState");
        return FALSE;
    }
    dcb.BaudRate = static_cast<DWORD>(SpeedToCode(speed));
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    if (!::SetCommState(m_hComm, &dcb)) {
        Record("SetCommState");
        return FALSE;
    }
    m_nSpeed.store(static_cast<int>(dcb.BaudRate), std::memory_order_release);
    return TRUE;
}

BOOL CSerialPort::Close() {
    m_bOpen.store(FALSE, std::memory_order_release);
    // A lost device fails every call but the handle's closing, and its reader has
    // ended: only the handle is left to give back.
    const BOOL lost = IsLost();
    if (!lost && !::SetCommMask(m_hComm, 0)) {
        Record("SetCommMask");
        return FALSE;
    }
    ::SetEvent(m_hWake);
    // The reader may be between its test of m_bOpen and its wait, or still arming its
    // mask, when the mask goes to 0: a wait it starts then is ended by the next round.
    while (!sbl_wait::UntilCleared(m_pReaderThread, m_hReaderDone, READER_ROUND_MS)) {
        ::SetCommMask(m_hComm, 0);
        ::SetEvent(m_hWake);
    }
    // A job waiting for bytes sees the port closed.
    ::SetEvent(m_hDataEvent);

    ExclusiveLock hold(&m_portLock);
    if (!lost && !::EscapeCommFunction(m_hComm, CLRDTR)) {
        Record("EscapeCommFunction");
        return FALSE;
    }
    if (!lost && !::PurgeComm(m_hComm, PURGE_ALL)) {
        Record("PurgeComm");
        return FALSE;
    }
    if (!::CloseHandle(m_hComm)) {
        Record("CloseHandle");
        return FALSE;
    }
    m_hComm = nullptr;
    m_bLost.store(FALSE, std::memory_order_release);
    return TRUE;
}

BOOL CSerialPort::DeviceGone() {
    DWORD errors = 0;
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    return !::ClearCommError(m_hComm, &errors, nullptr) && !::GetCommState(m_hComm, &dcb);
}

void CSerialPort::MarkLost() {
    m_bLost.store(TRUE, std::memory_order_release);
    ::SetEvent(m_hDataEvent);  // a consumer blocked for bytes looks again, and sees it
    if (m_hNotifyWnd != nullptr) ::PostMessageA(m_hNotifyWnd, WM_SERIAL_LOST, 0, 0);
}

void CSerialPort::AnnounceLost() {
    if (IsLost() && m_hNotifyWnd != nullptr) ::PostMessageA(m_hNotifyWnd, WM_SERIAL_LOST, 0, 0);
}

// The reader waits for the line with an overlapped read of the first byte, which Wine
// completes the moment the byte arrives; Wine's WaitCommEvent polls the line a
// thousand times a second. Only with a full ring, where nothing may be read, does it
// wait in WaitCommEvent for the next character. What the reads store and announce is
// the same either way: each pass takes all that is queued, one notice per read. While
// bytes trickle in close together, the reader gathers them (GatherTrickle) into fewer
// reads; under Wine every read is several round trips to its server.
UINT __cdecl CSerialPort::ReaderThreadProc(LPVOID param) {
    CSerialPort* port = static_cast<CSerialPort*>(param);
    if (::SetCommMask(port->m_hComm, EV_RXCHAR)) {
        while (port->m_bOpen.load(std::memory_order_acquire)) {
            DWORD room = MAXDWORD;
            port->m_rxBuffer.GetWriteSpan(&room);
            if (room > 0) {
                if (port->GatherTrickle()) {
                    port->DrainInput(0);
                } else if (!port->WaitAndDrain()) {
                    break;
                }
                continue;
            }
            DWORD mask = 0;
            if (!::WaitCommEvent(port->m_hComm, &mask, nullptr)) {
                if (port->DeviceGone()) {
                    port->MarkLost();
                    break;
                }
                // A dead line fails every wait: look again later, or when Close says.
                ::WaitForSingleObject(port->m_hWake, DEAD_LINE_RETRY_MS);
                continue;
            }
            if (mask & EV_RXCHAR) port->DrainInput(0);
        }
    }
    ::SetEvent(port->m_hReaderDone);
    port->m_pReaderThread.store(nullptr, std::memory_order_release);
    return 0;
}

DWORD CSerialPort::SpinMicros() const {
    // Two byte times, so the rest of a copy coming byte by byte is caught; never long
    // enough to matter at a slow speed, where a byte takes milliseconds.
    const int speed = GetSpeed();
    const DWORD two_bytes = speed > 0 ? static_cast<DWORD>(20000000 / speed) : SPIN_MOST_US;
    return two_bytes < SPIN_LEAST_US ? SPIN_LEAST_US
                                     : (two_bytes > SPIN_MOST_US ? SPIN_MOST_US : two_bytes);
}

DWORD CSerialPort::StreamGapMicros() const {
    const int speed = GetSpeed();
    const DWORD least = SpinMicros();
    if (speed <= 0) return least;
    const std::uint64_t gap = (GATHER_BYTES + 4) * 10000000 / static_cast<std::uint64_t>(speed);
    return gap < least ? least
                       : static_cast<DWORD>(gap > STREAM_GAP_MOST_US ? STREAM_GAP_MOST_US : gap);
}

BOOL CSerialPort::GatherTrickle() {
    // A line that brings a copy a byte at a time (a real line, a paced peer) would cost
    // a read and its round trips per byte. While bytes keep coming close together, the
    // reader looks at the driver's count instead (ClearCommError needs no round trip)
    // and reads once GATHER_BYTES are queued or the line pauses.
    // The first byte after a pause, and a burst, are read at once as before.
    const int speed = GetSpeed();
    if (speed <= 0) return FALSE;
    const std::uint64_t byte_us = 10000000 / static_cast<std::uint64_t>(speed);
    if (byte_us > TRICKLE_MOST_US) return FALSE;  // slow lines: a byte is worth its read
    const std::uint64_t start = MicrosNow();
    if (start - m_lastStoreUs > 2 * byte_us) return FALSE;
    // Written to since: what comes next answers that (a reply, a new copy), not more
    // of the same stream.
    const auto answered = [this] {
        return m_nWrites.load(std::memory_order_acquire) != m_nWritesAtStore;
    };
    std::uint64_t changed = m_lastStoreUs;
    DWORD seen = 0;
    for (;;) {
        DWORD errors = 0;
        COMSTAT status{};
        if (!::ClearCommError(m_hComm, &errors, &status)) return seen > 0;
        const std::uint64_t now = MicrosNow();
        if (status.cbInQue > seen) {
            seen = status.cbInQue;
            changed = now;
        }
        if (seen >= GATHER_BYTES || !m_bOpen.load(std::memory_order_acquire)) return seen > 0;
        if (seen == 0 && answered()) return FALSE;
        // No byte yet: the trickle has ended; a pause after some: read them.
        if (now - changed > (seen > 0 ? byte_us + byte_us / 4 : 2 * byte_us)) return seen > 0;
        ::SwitchToThread();
    }
}

std::uint64_t CSerialPort::MicrosNow() {
    static const std::uint64_t frequency = [] {
        LARGE_INTEGER f;
        ::QueryPerformanceFrequency(&f);
        return static_cast<std::uint64_t>(f.QuadPart);
    }();
    LARGE_INTEGER now;
    ::QueryPerformanceCounter(&now);
    const std::uint64_t ticks = static_cast<std::uint64_t>(now.QuadPart);
    return ticks / frequency * 1000000 + ticks % frequency * 1000000 / frequency;
}

BOOL CSerialPort::WaitAndDrain() {
    DWORD room = MAXDWORD;
    BYTE* place = m_rxBuffer.GetWriteSpan(&room);
    const DWORD started = ::GetTickCount();
    DWORD got = 0;
    if (!::ReadFile(m_hComm, place, 1, &got, &m_ovRead)) {
        if (::GetLastError() != ERROR_IO_PENDING) {
            if (DeviceGone()) {
                MarkLost();
                return FALSE;
            }
            DWORD errors = 0;
            ::ClearCommError(m_hComm, &errors, nullptr);
            ::WaitForSingleObject(m_hWake, DEAD_LINE_RETRY_MS);
            return TRUE;
        }
        const HANDLE wake[2] = {m_ovRead.hEvent, m_hWake};
        if (::WaitForMultipleObjects(2, wake, FALSE, INFINITE) != WAIT_OBJECT_0) {
            ::CancelIoEx(m_hComm, &m_ovRead);  // Close: end the wait, keep a byte it got
        }
        if (!::GetOverlappedResult(m_hComm, &m_ovRead, &got, TRUE)) got = 0;
    }
    if (got == 0) {
        // The read time-out ends an idle wait once a second; a line that answers every
        // read at once with nothing is dead, and is looked at again later.
        if (::GetTickCount() - started < 500) {
            if (DeviceGone()) {
                MarkLost();
                return FALSE;
            }
            ::WaitForSingleObject(m_hWake, DEAD_LINE_RETRY_MS);
        }
        return TRUE;
    }
    DrainInput(got);
    return TRUE;
}

void CSerialPort::DrainInput(DWORD waiting) {
    DWORD stored = 0;
    do {
        DWORD errors = 0;
        COMSTAT status{};
        ::ClearCommError(m_hComm, &errors, &status);
        if (status.cbInQue == 0 && waiting == 0) return;
        // `waiting` bytes already lie at the span's start: the read that ended the wait.
        DWORD n = status.cbInQue + waiting;
        BYTE* place = m_rxBuffer.GetWriteSpan(&n) + waiting;
        n -= waiting;
        if (n > 0 && !::ReadFile(m_hComm, place, n, &n, &m_ovRead)) {
            if (::GetLastError() == ERROR_IO_PENDING) {
                ::OutputDebugStringA("\n\rIO Pending");
                while (!::GetOverlappedResult(m_hComm, &m_ovRead, &n, TRUE)) {
                    if (::GetLastError() != ERROR_IO_INCOMPLETE) {
                        ::ClearCommError(m_hComm, &errors, &status);
                        break;
                    }
                }
            } else {
                n = 0;
                ::ClearCommError(m_hComm, &errors, &status);
            }
        }
        n += waiting;
        waiting = 0;
        m_rxBuffer.CommitWrite(static_cast<int>(n));
        if (n > 0) {
            m_lastStoreUs = MicrosNow();
            m_lastArrivalUs.store(m_lastStoreUs, std::memory_order_release);
            m_nWritesAtStore = m_nWrites.load(std::memory_order_acquire);
        }
        // Paired with BeginWait: either the waiter sees these bytes, or this sees it.
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (n > 0 && m_nWaiters.load(std::memory_order_seq_cst) > 0) ::SetEvent(m_hDataEvent);
        if (m_hNotifyWnd != nullptr) {
            ::PostMessageA(m_hNotifyWnd, m_nNotifyMsg, 0, static_cast<LPARAM>(n));
        }
        stored = n;
    } while (stored > 0);
}

BOOL CSerialPort::Write(const void* data, DWORD length) {
    SharedLock hold(&m_portLock);
    if (!m_bOpen.load(std::memory_order_acquire) || m_hComm == nullptr || IsLost()) return FALSE;
    m_nWrites.fetch_add(1, std::memory_order_release);
    DWORD written = 0;
    UntrackedEvent untracked(m_ovWrite);
    if (::WriteFile(m_hComm, data, length, &written, &m_ovWrite)) return TRUE;
    if (::GetLastError() == ERROR_IO_PENDING) {
        while (!::GetOverlappedResult(m_hComm, &m_ovWrite, &written, TRUE)) {
            if (::GetLastError() != ERROR_IO_INCOMPLETE) {
                DWORD errors = 0;
                ::ClearCommError(m_hComm, &errors, nullptr);
                break;
            }
        }
        return TRUE;
    }
    DWORD errors = 0;
    ::ClearCommError(m_hComm, &errors, nullptr);
    return FALSE;
}

BOOL CSerialPort::WriteByte(BYTE b) {
    return Write(&b, 1);
}

BOOL CSerialPort::WriteString(const char* s) {
    return Write(s, static_cast<DWORD>(lstrlenA(s)));
}

BOOL CSerialPort::Flush() {
    SharedLock hold(&m_portLock);
    if (!m_bOpen.load(std::memory_order_acquire) || m_hComm == nullptr) return FALSE;
    return ::FlushFileBuffers(m_hComm);
}

std::uint64_t CSerialPort::LastArrivalMicros() {
    {
        SharedLock hold(&m_portLock);
        DWORD errors = 0;
        COMSTAT status{};
        if (m_bOpen.load(std::memory_order_acquire) && m_hComm != nullptr &&
            ::ClearCommError(m_hComm, &errors, &status) && status.cbInQue > 0) {
            return MicrosNow();
        }
    }
    return m_lastArrivalUs.load(std::memory_order_acquire);
}

BOOL CSerialPort::ReadByte(BYTE* out) {
    SharedLock hold(&m_portLock);
    DWORD count = 1;
    const BYTE* place = m_rxBuffer.GetReadSpan(&count);
    const BOOL taken = count == 1;
    if (taken) *out = *place;
    m_rxBuffer.CommitRead(static_cast<int>(count));
    return taken;
}

void CSerialPort::BeginWait() {
    m_nWaiters.fetch_add(1, std::memory_order_seq_cst);
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

void CSerialPort::AnnounceWaiting() {
    if (m_hNotifyWnd != nullptr && m_rxBuffer.GetReadPos() != m_rxBuffer.GetWritePos()) {
        ::PostMessageA(m_hNotifyWnd, m_nNotifyMsg, 0, 0);
    }
}

CString CSerialPort::GetErrorText() const {
    CString text;
    if (m_dwLastError == ERROR_FILE_NOT_FOUND) {
        text.LoadString(IDS_NO_SUCH_PORT);
    } else if (m_dwLastError == ERROR_ACCESS_DENIED) {
        text.LoadString(IDS_PORT_IN_USE);
    } else {
        text.Format("ERROR 0x%08x from ", static_cast<unsigned>(m_dwLastError));
        text += m_strFailedCall;
    }
    return text;
}

void CSerialPort::ReportError(CWnd* owner) {
    const CString text = GetErrorText();
    if (owner != nullptr) {
        owner->MessageBox(text, nullptr, MB_OK);
    } else {
        ::MessageBoxA(nullptr, text, AfxGetAppName(), MB_OK);
    }
}
