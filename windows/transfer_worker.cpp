#include "windows/transfer_worker.h"

#include <algorithm>

#include "protocol/abandoned.h"
#include "protocol/step_watch.h"
#include "windows/messages.h"
#include "windows/wait.h"

static_assert(std::atomic<CTransferWorker::Job>::is_always_lock_free);
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

CTransferWorker::CTransferWorker(CSerialPort* port) : m_pPort(port) {
    m_hStop = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    m_hThreadDone = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    BuildCrcTable();  // before the thread that reads it
    Start();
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
    // What is left of the abandoned job goes now; a line that has been quiet long
    // enough is listened to at once, as the Apple II may send its next command at once.
    // Otherwise the job is pending until the line is quiet: the dialog takes no command
    // byte meanwhile. (No job runs yet, so the ring is this thread's to read.)
    Link link{*this};
    if (protocol::drop_stale(link, protocol::abandoned_quiet_us(link))) return TRUE;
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
            worker->m_bLineLost = FALSE;
            (worker->*job)();
            worker->SendPending();
            worker->PostHeld();
        }
        worker->m_pfnJob.store(nullptr, std::memory_order_release);
        // A command that came in the same read as the job's last byte was announced
        // while the job owned the ring; without a new notice it would wait for bytes
        // the Apple II sends only after its answer. (After a Reset, bytes wait as ever.)
        if (job != nullptr && worker->Running()) worker->m_pPort->AnnounceWaiting();
        // The dialog passes over a lost port while a job runs; now it is over.
        if (job != nullptr) worker->m_pPort->AnnounceLost();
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
    const std::uint64_t start = ClockMicros();
    while (Running()) {
        if (m_pPort->ReadByte(&b)) {
            m_lastTakenAt = ClockMicros();
            return b;
        }
        AwaitData(start, UINT64_MAX);
    }
    return 0;
}

BOOL CTransferWorker::WaitForByte(DWORD us) {
    return WaitForBytes(1, us);
}

BOOL CTransferWorker::WaitForBytes(int count, DWORD us) {
    SendPending();  // whatever the peer needs before it answers
    const std::uint64_t start = ClockMicros();
    const std::uint64_t end = start + us;
    for (;;) {
        if (HasBytes(count)) return TRUE;
        if (!Running() || ClockMicros() >= end) return FALSE;
        AwaitData(start, end, count);
    }
}

BOOL CTransferWorker::HasBytes(int count) const {
    return count == 1 ? m_pPort->HasData() : m_pPort->m_rxBuffer.GetCount() >= count;
}

void CTransferWorker::AwaitData(std::uint64_t start, std::uint64_t end, int count) {
    // Spins where a byte is a moment away: just after the wait began (unless a reply to
    // a long copy is awaited, which cannot be that soon), while a stream of
    // bytes is coming (the reader hands a trickle on in gathered reads, a few byte times
    // apart), and around the time our last bytes are through the line (the earliest a
    // reply can come). Then the reader need not wake this thread, and its wake-up (round
    // trips to Wine's server) is not paid on every reply. Everywhere else it blocks.
    const std::uint64_t now = ClockMicros();
    const std::uint64_t replyFrom = m_lineFreeAt > REPLY_LEAD_US ? m_lineFreeAt - REPLY_LEAD_US : 0;
    // A stream is one we have not answered yet; a reply is awaited after a copy long
    // enough for a block before it (after a one-byte answer, the next copy's first
    // byte is not worth a spin: only the end of a copy holds up the exchange).
    const bool streaming = m_lastTakenAt > m_lastWriteAt;
    const bool replying = m_lineFreeAt >= m_lastWriteAt + REPLY_LEAD_US;
    if ((!replying && now < start + m_pPort->SpinMicros()) ||
        (streaming && now < m_lastTakenAt + m_pPort->StreamGapMicros()) ||
        (replying && now >= replyFrom && now < m_lineFreeAt + REPLY_SPIN_US)) {
        ::SwitchToThread();
        return;
    }
    std::uint64_t until = end;
    if (replying && now < replyFrom && replyFrom < until) until = replyFrom;
    // Rounded down before the reply's time (the spin takes over), up otherwise: a wait
    // that ends early would only look again.
    const std::uint64_t left = until - now;
    const DWORD ms = until == UINT64_MAX  ? INFINITE
                     : until == replyFrom ? static_cast<DWORD>(left / 1000)
                                          : static_cast<DWORD>((left + 999) / 1000);
    if (ms == 0) {
        ::SwitchToThread();
        return;
    }
    BlockForData(ms, count);
}

void CTransferWorker::BlockForData(DWORD ms, int count) {
    // The reader signals the data event only while someone says it waits, so a job
    // that finds its bytes without blocking costs the reader no signal.
    PostHeld();  // a long wait shows the bars where they are
    m_pPort->BeginWait();
    if (!HasBytes(count) && Running()) {
        const HANDLE events[2] = {m_pPort->GetDataEvent(), m_hStop};
        if (::WaitForMultipleObjects(2, events, FALSE, ms) == WAIT_FAILED) ::Sleep(1);
    }
    m_pPort->EndWait();
}

std::uint64_t CTransferWorker::ClockMicros() {
    return CSerialPort::MicrosNow();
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
    // Held notices wait for bytes that go out, or for a block.
    if (m_nOut == 0) return;
    // The port's writes end after 1000 ms whether or not the line has taken the bytes,
    // so no single write asks for more than half a second of the line.
    const DWORD most = std::max<DWORD>(1, static_cast<DWORD>(m_pPort->GetSpeed()) / 20);
    for (DWORD done = 0; done < m_nOut;) {
        const DWORD n = std::min(most, m_nOut - done);
        m_pPort->Write(m_out + done, n);
        done += n;
    }
    // When the line will have carried them, at 10 bits a byte.
    const int speed = m_pPort->GetSpeed();
    const std::uint64_t now = ClockMicros();
    // Bytes queue behind those still crossing; a pty takes them at once, so an estimate
    // that ran far ahead says nothing and starts again.
    std::uint64_t from = m_lineFreeAt > now ? m_lineFreeAt : now;
    if (from > now + LINE_AHEAD_MOST_US) from = now;
    m_lineFreeAt = speed > 0 ? from + static_cast<std::uint64_t>(m_nOut) * 10000000 / speed : now;
    m_lastWriteAt = now;
    m_nOut = 0;
    PostHeld();  // notices in the order posted, after the bytes that followed them
}

void CTransferWorker::Post(UINT message, LPARAM lParam) {
    if (message == WM_XFER_PROGRESS && m_nProgress < MAX_HELD_NOTICES) {
        // Held until the next sector's bytes are out (SendPending): posting is a round
        // trip to Wine's server, and the Apple II waits for the bytes, not the bar.
        m_progressHeld[m_nProgress++] = lParam;
        return;
    }
    SendPending();
    PostHeld();  // the bars before what follows them
    if (m_hNotifyWnd != nullptr) ::PostMessageA(m_hNotifyWnd, message, 0, lParam);
}

void CTransferWorker::PostHeld() {
    for (DWORD i = 0; i < m_nProgress; ++i) {
        if (m_hNotifyWnd != nullptr) {
            ::PostMessageA(m_hNotifyWnd, WM_XFER_PROGRESS, 0, m_progressHeld[i]);
        }
    }
    m_nProgress = 0;
}

void CTransferWorker::BuildCrcTable() {
    protocol::build_crc_table(m_crcTable);
}

void CTransferWorker::NoteLostPort(protocol::StepWatch& watch) {
    if (Abandoned() || !m_pPort->IsLost() || m_place.sector < 0) return;
    // All sectors out: only the completion byte was still to come, after the last one.
    const protocol::StreamPlace at =
        protocol::stream_place(std::min(m_place.sector, protocol::STREAM_SECTORS - 1));
    if (watch.lost_track < 0) watch.line_lost(at.absolute_track, at.sector);
    m_bLineLost = TRUE;
}

CTransferWorker::JobPlace CTransferWorker::TakePlace() {
    const JobPlace place = m_place;
    m_place = {};
    return place;
}

BOOL CTransferWorker::TakeLineLost() {
    const BOOL lost = m_bLineLost;
    m_bLineLost = FALSE;
    return lost;
}

CString CTransferWorker::GetErrorText() const {
    CString text;
    text.Format("ERROR 0x%08x from CreateThread", static_cast<unsigned>(m_dwLastError));
    return text;
}
