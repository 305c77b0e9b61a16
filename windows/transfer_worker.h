// CTransferWorker: runs the server's side of one command at a time on a thread of its
// own, so the dialog stays responsive while a disk image moves.
//
// While no job is pending, the dialog's WM_SERIAL_DATA handler (TakeCommandByte, in
// transfer_dlg.cpp) hands each byte in the ring to Dispatch until one starts a job; for
// D, R and S the worker wakes and runs SendDirectory, SendImage or ReceiveImage, which
// read the rest of the conversation with GetByte, answer with PutByte, and report with
// posted WM_XFER_ messages. Stop clears the
// run flag: every GetByte then gives 0 at once and the job leaves at its next check.
//
// Wake-up: a one-count semaphore and one lock object on it, locked by the worker and
// unlocked by the dialog's thread (Dispatch, Stop); each wake answers one release.
//
// Output is gathered: PutByte stores, and the bytes go to the port in one write before
// the job waits for a byte, posts a message, flushes or ends, so the wire carries the
// same bytes in the same order, a coded copy in one write instead of hundreds. Progress
// notices wait for the next write, so a reply is never held up by a post.
//
// Waits for bytes spin (yielding) where a byte is a moment away: just after a wait
// begins, while a stream is coming, and around the time the line will have carried our
// last bytes (when a reply can first come); elsewhere they block on the port's data
// event. Under Wine each block and its wake-up are round trips to the server.
//
// A port whose device goes away stops the job as Reset does, at the same checks, but
// the transfer ends with its own result: WITH ERRORS and "Line lost" where it was. Once
// that job is over the worker posts WM_SERIAL_LOST again, for the dialog to act on.
//
// Threads: the dialog's thread constructs, dispatches, stops and destroys; the worker
// thread runs the jobs and alone touches the buffers until the message that points to
// them has been posted. m_bRunning, m_pThread and m_pfnJob are atomic.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <ctime>

#include "platform/mfc/mfc.h"
#include "protocol/crc.h"
#include "protocol/file_name.h"
#include "protocol/protocol.h"
#include "windows/serial_port.h"

namespace protocol {
struct Verdict;
struct StepWatch;
}  // namespace protocol

class CTransferWorker {
  public:
    using Job = void (CTransferWorker::*)();

    // Builds the CRC table and starts the worker thread (see Start).
    explicit CTransferWorker(CSerialPort* port);
    // Stops the worker and waits for its thread to end.
    ~CTransferWorker();
    CTransferWorker(const CTransferWorker&) = delete;
    CTransferWorker& operator=(const CTransferWorker&) = delete;

    // Starts an idle worker thread. FALSE, with the failure recorded for GetErrorText,
    // when the system cannot start one; Dispatch then refuses every command.
    BOOL Start();
    // Clears the run flag and wakes the worker; with wait, returns once its thread ended.
    void Stop(BOOL wait);
    // Stop(TRUE), then Start: the dialog's Reset.
    BOOL Restart();
    // D, R or S (high bit ignored): makes the job pending, wakes the worker, TRUE. Any
    // other byte, or no worker thread: FALSE, and nothing happens.
    BOOL Dispatch(BYTE command);

    // The next received byte, waiting for it; 0 at once while stopped.
    BYTE GetByte();
    // Waits at most us microseconds for a received byte without taking it; TRUE when
    // GetByte would return at once, FALSE on timeout or while stopped.
    BOOL WaitForByte(DWORD us);
    // The same for at least count unread bytes.
    BOOL WaitForBytes(int count, DWORD us);
    // Microseconds on a monotonic clock.
    static std::uint64_t ClockMicros();
    // Gathered, see above. FlushPort returns when the port has sent everything.
    void PutByte(int value);
    void PutString(const char* s);
    void FlushPort();

    void BuildCrcTable();

    // The jobs, run by the worker thread through m_pfnJob.
    void SendDirectory();
    void SendImage();
    void ReceiveImage();
    // After Reset: drops what is still coming of an abandoned transfer until the line
    // is quiet, so none of it is taken for a command.
    void DiscardAbandoned();
    // Reads the file-name field (up to 256 bytes) into m_szFileName, and into
    // m_szShownName the name as it came (protocol/file_name.h). A longer name, read to
    // its end, cannot be opened; a cut one (Reset, or no byte for a while before its
    // end) is no name: the job then answers nothing.
    protocol::NameEnd ReadFileName();
    // Whether the job may go on with the name it read: a longer name is refused, a cut
    // one dropped, each said to the dialog.
    BOOL TakeFileName(protocol::NameEnd end, UINT announce);

    // The recorded failure to start the worker thread, for the dialog's message box.
    CString GetErrorText() const;

    static constexpr std::size_t SHOWN_NAME_BYTES =
        protocol::WINDOWS_NAME_LIMIT + 3 + protocol::NameOverflow::TAIL + 1;
    // Room for a 256-character name with the longest result's words and numbers.
    static constexpr int RESULT_TEXT_BYTES = 384;

    // Where the last image job stood once it had sent STATUS_OK, so that the dialog can
    // say after a Reset what became of it: the stream index of the sector in flight
    // (STREAM_SECTORS once all had gone) and, for a put, the parts on disk. A job that
    // ends with its result resets it; sector -1: nothing to tell. Written by the worker
    // thread, asked by the dialog's (TakePlace) only once that thread has ended.
    struct JobPlace {
        BOOL receiving = FALSE;
        int sector = -1;
        int parts = 0;
    };

    // What the dialog's thread asks, rather than read the worker's fields itself:
    // the job pending or running, null while idle (m_pfnJob);
    Job GetJob() const { return m_pfnJob.load(std::memory_order_acquire); }
    BOOL HasJob() const { return GetJob() != nullptr; }
    // whether the worker thread is up (m_pThread: started, and not ended since);
    BOOL HasThread() const { return m_pThread.load(std::memory_order_acquire) != nullptr; }
    // where the last image job stood (m_place), told once, and only once the thread
    // that ran it has ended (Restart);
    JobPlace TakePlace();
    // whether the last job ended because the port's device went away, its result then
    // saying so; told once, and only while no job is pending.
    BOOL TakeLineLost();

    protocol::CrcTable m_crcTable{};  // only 16 bits of an entry are ever used
    BYTE m_part[protocol::PART_BYTES] = {};
    char m_szFileName[protocol::WINDOWS_NAME_LIMIT + 1] = {};
    // The name as it came, a longer one with its end (its middle left out when it is too
    // long to keep), for the notices that refuse or drop it.
    char m_szShownName[SHOWN_NAME_BYTES] = {};
    char m_szResult[RESULT_TEXT_BYTES] = {};
    CSerialPort* m_pPort;
    HWND m_hNotifyWnd = nullptr;
    std::atomic<BOOL> m_bRunning{FALSE};
    std::atomic<CWinThread*> m_pThread{nullptr};
    CSemaphore m_semJob{1, 1};
    CSingleLock m_lockJob{&m_semJob, TRUE};
    std::atomic<Job> m_pfnJob{nullptr};
    JobPlace m_place;

  private:
    // The protocol core's view of the worker: the byte primitives, the run flag, and the
    // timed waits of the line-fault guards. Not paced: behind Wine's COM port the line
    // may be a pty, whose bytes arrive at once, so a reply's timing is no sign of
    // anything; the guards' other signs hold on any line.
    struct Link {
        CTransferWorker& worker;
        void send(std::uint8_t b) { worker.PutByte(b); }
        std::uint8_t receive() { return worker.GetByte(); }
        bool stopped() const { return !worker.Running(); }
        std::uint32_t byte_time_us() const;
        bool paced() const { return false; }
        std::uint64_t clock_us() const { return ClockMicros(); }
        bool wait_byte(std::uint32_t us) { return worker.WaitForByte(us) != FALSE; }
        std::uint64_t last_arrival_us() const { return worker.m_pPort->LastArrivalMicros(); }
        // What follows the completion byte is looked at in the ring and, when it is a
        // command, left there for the next dispatch.
        std::size_t waiting() const {
            return static_cast<std::size_t>(worker.m_pPort->m_rxBuffer.GetCount());
        }
        std::uint8_t peek(std::size_t i) const {
            return worker.m_pPort->m_rxBuffer.Peek(static_cast<int>(i));
        }
        bool wait_more(std::size_t n, std::uint32_t us) {
            return worker.WaitForBytes(static_cast<int>(n) + 1, us) != FALSE;
        }
        void send_string(const char* text) { worker.PutString(text); }
    };
    // The image jobs' sides of the transfer flow (transfer_jobs.cpp).
    struct ImageReport;
    struct GetFile;
    struct PutFile;

    static UINT __cdecl ThreadProc(LPVOID param);
    // Whether the job may go on: neither stopped nor on a port whose device has gone.
    BOOL Running() const {
        return m_bRunning.load(std::memory_order_acquire) && !m_pPort->IsLost();
    }
    // Whether Stop (Reset) has ended the job; a lost port has not.
    BOOL Abandoned() const { return !m_bRunning.load(std::memory_order_acquire); }
    // If the port's device went away under a transfer that Reset has not ended: the
    // line counts as lost at the sector in flight, said in the result.
    void NoteLostPort(protocol::StepWatch& watch);
    // One step of a wait for received bytes that began at start and gives up at end
    // (microseconds), for count bytes in the ring: a brief spin or a block (see the
    // .cpp); the caller looks again.
    void AwaitData(std::uint64_t start, std::uint64_t end, int count = 1);
    // Blocks until the reader stores bytes, Stop, or ms pass (the ring looked at first).
    void BlockForData(DWORD ms, int count);
    BOOL HasBytes(int count) const;
    // Writes the gathered bytes to the port.
    void SendPending();
    // Sends what is gathered, then posts to the dialog (if it has said where). Progress
    // notices are held until the next bytes have been written or the worker blocks.
    void Post(UINT message, LPARAM lParam = 0);
    // Posts the held progress notices, in order.
    void PostHeld();
    static constexpr DWORD MAX_HELD_NOTICES = 4;
    // The result text of a transfer that started at start, and its message.
    void Finish(BOOL sending, const protocol::Verdict& verdict, time_t start);

    BYTE m_out[512] = {};  // more than the longest coded sector with its CRC
    DWORD m_nOut = 0;
    // When the bytes written so far will have crossed the line (ClockMicros); a reply
    // cannot come before. The waits spin from REPLY_LEAD_US before it to REPLY_SPIN_US
    // after it: a block's timer is a millisecond coarse, and the peer takes a moment.
    std::uint64_t m_lineFreeAt = 0;
    std::uint64_t m_lastTakenAt = 0;  // when GetByte last took a byte
    std::uint64_t m_lastWriteAt = 0;  // when SendPending last wrote
    LPARAM m_progressHeld[MAX_HELD_NOTICES] = {};
    DWORD m_nProgress = 0;
    static constexpr std::uint64_t REPLY_LEAD_US = 1500;
    static constexpr std::uint64_t REPLY_SPIN_US = 1500;
    static constexpr std::uint64_t LINE_AHEAD_MOST_US = 1000000;
    HANDLE m_hStop = nullptr;        // set by Stop: ends a GetByte that blocks
    HANDLE m_hThreadDone = nullptr;  // set by the worker thread just before it ends
    DWORD m_dwLastError = 0;
    BOOL m_bLineLost = FALSE;  // the last job ended by a lost port (see TakeLineLost)
};
