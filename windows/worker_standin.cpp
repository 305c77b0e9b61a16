// STAND-IN for the transfer worker (see transfer_worker.h); delete on its arrival.
#include "windows/transfer_worker.h"

// Keeps the run flag and job pointer without starting a thread; Dispatch refuses each byte, so
// TakeCommandByte drops what it reads.
BOOL CTransferWorker::Start() {
    m_bRunning.store(TRUE, std::memory_order_release);
    m_pfnJob.store(nullptr, std::memory_order_release);
    return TRUE;
}

void CTransferWorker::Stop(BOOL) {
    m_bRunning.store(FALSE, std::memory_order_release);
}

BOOL CTransferWorker::Restart() {
    Stop(TRUE);
    return Start();
}

BOOL CTransferWorker::Dispatch(BYTE) {
    return FALSE;
}

LRESULT TakeCommandByte(BOOL& listening, CProgressCtrl (&bars)[protocol::PARTS], CSerialPort& port,
                        CTransferWorker& worker) {
    if (!listening) return 0;
    // While a job is pending the ring's bytes are its own; one taken here would be lost to it.
    if (worker.m_pfnJob.load(std::memory_order_acquire) != nullptr) return 0;
    // Down until the byte is handled, so a nested call returns at the first test.
    listening = FALSE;
    for (CProgressCtrl& bar : bars) bar.SetPos(0);
    BYTE b;
    if (port.ReadByte(&b)) worker.Dispatch(b);
    // A closed port leaves this FALSE, and later calls return at once.
    listening = port.m_bOpen.load(std::memory_order_acquire);
    return 0;
}
