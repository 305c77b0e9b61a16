// CSerialPort: the one COM port of the dialog edition.
//
// Open configures the port for overlapped I/O (8N1, 4 KiB driver queues, time-outs,
// DTR) and starts the reader thread, which moves every received byte into the ring
// and posts the notify message with the count each read stored. Consumers take bytes
// with ReadByte, which never waits; writers wait until the driver has the data.
// Every failing call of Open, SetSpeed and Close is recorded (error code and call
// name) for ReportError; read and write errors are cleared and never reported.
//
// Threads: the dialog's thread opens and closes; the reader thread alone moves the
// ring's write position; one consumer at a time moves its read position. A job may go
// on writing and reading across a Close and Open: writes while closed are dropped,
// never sent to a closed or reused handle, and Open's emptying of the ring never races
// a read (a shared/exclusive lock orders them). Waits block after a brief spin.
//
// A device that goes away while open (a USB adapter pulled: every call on the handle
// fails from then on, and no later call brings it back) makes the port lost: the
// reader ends, a consumer waiting for bytes is woken, and WM_SERIAL_LOST is posted.
// The port stays open, holding nothing, until Close; a new Open finds the device
// again once it is back.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

#include "platform/mfc/mfc.h"
#include "windows/ring_buffer.h"

class CSerialPort {
  public:
    CSerialPort() = default;
    ~CSerialPort();
    CSerialPort(const CSerialPort&) = delete;
    CSerialPort& operator=(const CSerialPort&) = delete;

    // Ring storage and the events; once, before any Open. FALSE with the failing call
    // recorded.
    BOOL Init(int rxSize);
    // Opens COM<port> at `speed` (rounded up to the speed table). FALSE with the
    // failure recorded; no handle stays open then. Refused until Init has succeeded,
    // leaving Init's record (or none) as it is.
    BOOL Open(int port, int speed);
    // Ends the reader thread, drops DTR, purges and closes. m_bOpen is 0 afterwards
    // even when a step fails (that step's failure is recorded).
    BOOL Close();
    BOOL SetSpeed(int speed);

    // One byte from the ring if there is one; never waits. *out untouched otherwise.
    BOOL ReadByte(BYTE* out);
    // TRUE when ReadByte would return a byte now.
    BOOL HasData() const { return m_rxBuffer.GetReadPos() != m_rxBuffer.GetWritePos(); }
    // Wait until the driver has taken the data; dropped (FALSE) while closed or lost.
    BOOL Write(const void* data, DWORD length);
    BOOL WriteByte(BYTE b);
    BOOL WriteString(const char* s);
    // Returns when the driver has sent all queued output.
    BOOL Flush();

    // Posts the notify message (lParam 0) if the ring holds bytes: for a consumer that
    // ends and leaves bytes that came with its last ones, which no later read announces.
    void AnnounceWaiting();

    // A message box with the last recorded failure, owned by `owner`.
    void ReportError(CWnd* owner);
    // The text ReportError shows.
    CString GetErrorText() const;

    // For a consumer that wants to sleep until bytes arrive: signalled after a read
    // that stored bytes while a consumer said it waits, and by Close. Each signal is a
    // round trip to the system (the wineserver under Wine), so a consumer that spins
    // or works costs the reader none.
    HANDLE GetDataEvent() const { return m_hDataEvent; }
    // Around a wait on the data event: after BeginWait, look at the ring once more
    // before blocking; a read that stores bytes from then on signals the event.
    void BeginWait();
    void EndWait() { m_nWaiters.fetch_sub(1, std::memory_order_seq_cst); }
    // How long a consumer that has just had bytes looks for more before it blocks: two
    // byte times at the line's speed, within 100 to 400 us.
    DWORD SpinMicros() const;
    // The longest gap between the reads of a stream of bytes: a gathered read's worth
    // of byte times and its pause (see GatherTrickle), within SpinMicros and 5 ms.
    DWORD StreamGapMicros() const;
    // Microseconds on a monotonic clock.
    static std::uint64_t MicrosNow();
    // When the line last brought bytes (MicrosNow; 0: never), or now while the driver
    // holds bytes the reader has not stored yet.
    std::uint64_t LastArrivalMicros();
    // The line's speed in bits per second as last set, 0 before the first Open.
    int GetSpeed() const { return m_nSpeed.load(std::memory_order_acquire); }
    // Whether the port is open (any thread).
    BOOL IsOpen() const { return m_bOpen.load(std::memory_order_acquire); }
    // Whether the open port's device went away; cleared by Close and Open (any thread).
    BOOL IsLost() const { return m_bLost.load(std::memory_order_acquire); }
    // The number of the COM port last opened, 0 before the first Open.
    int GetPortNumber() const { return m_nPort; }
    // Posts WM_SERIAL_LOST again while the port is lost: for a consumer that ends after
    // the reader's notice was passed over, since no later read will say it.
    void AnnounceLost();

    std::atomic<BOOL> m_bOpen{FALSE};
    HANDLE m_hComm = nullptr;
    HWND m_hNotifyWnd = nullptr;
    UINT m_nNotifyMsg = 0;
    std::atomic<CWinThread*> m_pReaderThread{nullptr};
    OVERLAPPED m_ovRead{};
    OVERLAPPED m_ovWrite{};
    CString m_strFailedCall;
    DWORD m_dwLastError = 0;
    CRingBuffer m_rxBuffer;

  private:
    static UINT __cdecl ReaderThreadProc(LPVOID param);
    // One drain pass: reads of all that is queued, each into one contiguous stretch of
    // the ring and each announced; `waiting` bytes are already at the write position.
    void DrainInput(DWORD waiting);
    // TRUE when bytes trickling in have been gathered and are queued for a read.
    BOOL GatherTrickle();
    // Waits for the line's next byte, then drains. FALSE once the device has gone.
    BOOL WaitAndDrain();
    void Record(const char* call);
    // TRUE when the device no longer answers at all: its state can be neither cleared
    // nor read. A line that is only quiet, or whose modem lines dropped, still answers.
    BOOL DeviceGone();
    // Makes the port lost, wakes a waiting consumer and says so; reader thread only.
    void MarkLost();
    // Closes the handle after a failed step of Open.
    BOOL FailOpen();

    BOOL m_bReady = FALSE;              // Init has succeeded
    SRWLOCK m_portLock = SRWLOCK_INIT;  // shared: ReadByte, writes; exclusive: Open, Close
    HANDLE m_hReaderDone = nullptr;     // set by the reader thread just before it ends
    HANDLE m_hWake = nullptr;           // ends the reader's back-off on a dead line
    HANDLE m_hDataEvent = nullptr;
    std::atomic<int> m_nSpeed{0};
    std::atomic<BOOL> m_bLost{FALSE};
    int m_nPort = 0;
    std::atomic<int> m_nWaiters{0};   // consumers between BeginWait and EndWait
    std::uint64_t m_lastStoreUs = 0;  // when the reader last stored bytes (reader only)
    std::atomic<std::uint64_t> m_lastArrivalUs{0};  // the same, for the consumers
    std::atomic<unsigned> m_nWrites{0};             // writes begun, for the reader's GatherTrickle
    unsigned m_nWritesAtStore = 0;                  // m_nWrites at the last store (reader only)
};
