#include "windows/transfer_worker.h"

#include <algorithm>

#include "windows/wait.h"

static_assert(std::atomic<CTransferWorker::Job>::is_always_lock_free);

CTransferWorker::CTransferWorker(CSerialPort* port) : m_pPort(port) {
    m_hStop = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    m_hThreadDone = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    Start();
    BuildCrcTable();
}

CTransferWorker::~CTransferWorker() {
    Stop(TRUE);
    for (HANDLE h : {m_hStop, m_hThreadDone}) {
        if (h != nullptr) ::CloseHandle(h);
    }
}

BOOL CTransferWorker::Start() {
    m_bRunning.store(TRUE, std::memory_order_seq_cst);
    m_pfnJob.store(nullptr, std::memory_order_release);
    ::ResetEvent(m_hStop);
    ::ResetEvent(m_hThreadDone);
    // Started suspended: the field must hold the thread before the thread can clear it.
    CWinThread* thread =
        AfxBeginThread(ThreadProc, this, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED, nullptr);
    if (thread == nullptr) {
        m_dwLastError = ::GetLastError();
        return FALSE;
    }
    m_pThread.store(thread, std::memory_order_release);
    thread->ResumeThread();
    return TRUE;
}

void CTransferWorker::Stop(BOOL wait) {
    // Sequentially consistent with the worker's test after its Lock: either it sees the
    // flag down, or this Unlock sees the mark its Lock set and wakes it again.
    m_bRunning.store(FALSE, std::memory_order_seq_cst);
    ::SetEvent(m_hStop);
    m_lockJob.Unlock();
    if (wait) sbl_wait::UntilCleared(m_pThread, m_hThreadDone);
}

BOOL CTransferWorker::Restart() {
    Stop(TRUE);
    if (!Start()) return FALSE;
    // Pending until the line is quiet: the dialog takes no command byte meanwhile.
    m_pfnJob.store(&CTransferWorker::DiscardAbandoned, std::memory_order_release);
    m_lockJob.Unlock();
    return TRUE;
}

UINT __cdecl CTransferWorker::ThreadProc(LPVOID param) {
    CTransferWorker* worker = static_cast<CTransferWorker*>(param);
    worker->m_lockJob.Lock();
    while (worker->m_bRunning.load(std::memory_order_seq_cst)) {
        const Job job = worker->m_pfnJob.load(std::memory_order_acquire);
        if (job != nullptr) {
            (worker->*job)();
            worker->SendPending();
        }
        worker->m_pfnJob.store(nullptr, std::memory_order_release);
        // A command that came in the same read as the job's last byte was announced
        // while the job owned the ring; without a new notice it would wait for bytes
        // the Apple II sends only after its answer. (After a Reset, bytes wait as ever.)
        if (job != nullptr && worker->Running()) worker->m_pPort->AnnounceWaiting();
        worker->m_lockJob.Lock();
    }
    ::SetEvent(worker->m_hThreadDone);
    worker->m_pThread.store(nullptr, std::memory_order_release);
    return 0;
}

BOOL CTransferWorker::Dispatch(BYTE command) {
    Job job = nullptr;
    switch (command & protocol::COMMAND_MASK) {
        case protocol::CMD_DIR:
            job = &CTransferWorker::SendDirectory;
            break;
        case protocol::CMD_GET_IMAGE:
            job = &CTransferWorker::SendImage;
            break;
        case protocol::CMD_PUT_IMAGE:
            job = &CTransferWorker::ReceiveImage;
            break;
        default:
            return FALSE;
    }
    // Without a thread the job would stay pending for good, and the dialog deaf.
    if (m_pThread.load(std::memory_order_acquire) == nullptr) return FALSE;
    m_pfnJob.store(job, std::memory_order_release);
    m_lockJob.Unlock();
    return TRUE;
}

BYTE CTransferWorker::GetByte() {
    SendPending();  // whatever the peer needs before it answers
    BYTE b = 0;
    for (int tries = 0; Running(); ++tries) {
        if (m_pPort->ReadByte(&b)) return b;
        if (tries < sbl_wait::SPIN_TRIES) {
            ::SwitchToThread();
            continue;
        }
        BlockForData(INFINITE);
    }
    return 0;
}

void CTransferWorker::BlockForData(DWORD ms) {
    // The reader signals the data event only while someone says it waits, so a job
    // that finds its bytes without blocking costs the reader no signal.
    m_pPort->BeginWait();
    if (!m_pPort->HasData() && Running()) {
        const HANDLE events[2] = {m_pPort->GetDataEvent(), m_hStop};
        if (::WaitForMultipleObjects(2, events, FALSE, ms) == WAIT_FAILED) ::Sleep(1);
    }
    m_pPort->EndWait();
}

BOOL CTransferWorker::WaitForByte(DWORD us) {
    SendPending();  // whatever the peer needs before it answers
    const std::uint64_t end = ClockMicros() + us;
    for (;;) {
        if (m_pPort->HasData()) return TRUE;
        if (!Running()) return FALSE;
        const std::uint64_t now = ClockMicros();
        if (now >= end) return FALSE;
        // Rounded up: a wait that ends early would only look again.
        BlockForData(static_cast<DWORD>((end - now + 999) / 1000));
    }
}

std::uint64_t CTransferWorker::ClockMicros() {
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

std::uint32_t CTransferWorker::Link::byte_time_us() const {
    const int speed = worker.m_pPort->GetSpeed();
    return speed > 0 ? static_cast<std::uint32_t>(10000000 / speed) : 1;  // 10 bits a byte
}

void CTransferWorker::PutByte(int value) {
    m_out[m_nOut++] = static_cast<BYTE>(value);
    if (m_nOut == sizeof m_out) SendPending();
}

void CTransferWorker::PutString(const char* s) {
    for (; *s != '\0'; ++s) PutByte(static_cast<BYTE>(*s));
}

void CTransferWorker::FlushPort() {
    SendPending();
    m_pPort->Flush();
}

void CTransferWorker::SendPending() {
    // The port's writes end after 1000 ms whether or not the line has taken the bytes,
    // so no single write asks for more than half a second of the line.
    const DWORD most = std::max<DWORD>(1, static_cast<DWORD>(m_pPort->GetSpeed()) / 20);
    for (DWORD done = 0; done < m_nOut;) {
        const DWORD n = std::min(most, m_nOut - done);
        m_pPort->Write(m_out + done, n);
        done += n;
    }
    m_nOut = 0;
}

void CTransferWorker::Post(UINT message, LPARAM lParam) {
    SendPending();
    if (m_hNotifyWnd != nullptr) ::PostMessageA(m_hNotifyWnd, message, 0, lParam);
}

void CTransferWorker::BuildCrcTable() {
    protocol::build_crc_table(m_crcTable);
}

WORD CTransferWorker::Crc16(const BYTE* data, int length) const {
    return protocol::crc16(m_crcTable, data, static_cast<std::size_t>(length));
}

CString CTransferWorker::GetErrorText() const {
    CString text;
    text.Format("ERROR 0x%08x from CreateThread", static_cast<unsigned>(m_dwLastError));
    return text;
}

LRESULT TakeCommandByte(BOOL& listening, CProgressCtrl (&bars)[protocol::PARTS], CSerialPort& port,
                        CTransferWorker& worker) {
    if (!listening) return 0;
    // A pending or running job owns the received bytes.
    if (worker.m_pfnJob.load(std::memory_order_acquire) != nullptr) return 0;
    listening = FALSE;
    // Only a byte taken clears the bars: the notice of a job's last bytes, handled
    // after the job has ended, finds the ring empty and leaves its bars full.
    BYTE command;
    if (port.ReadByte(&command)) {
        for (CProgressCtrl& bar : bars) bar.SetPos(0);
        worker.Dispatch(command);
    }
    listening = port.m_bOpen.load(std::memory_order_acquire);
    return 0;
}
