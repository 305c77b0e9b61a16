// STAND-IN for the transfer worker, until the worker and its jobs land: the interface
// the dialog calls (construction, Start, Stop, Restart, Dispatch, the pending job and
// the notify window) and the WM_SERIAL_DATA handler's body. It runs no jobs: every
// command byte is dropped, as an unknown byte is. Delete this file and
// worker_standin.cpp when the real worker is merged.
#pragma once

#include <windows.h>

#include <atomic>

#include "platform/mfc/mfc.h"
#include "protocol/protocol.h"
#include "windows/serial_port.h"

class CTransferWorker {
  public:
    using Job = void (CTransferWorker::*)();

    explicit CTransferWorker(CSerialPort* port) : m_pPort(port) { Start(); }
    ~CTransferWorker() { Stop(TRUE); }
    CTransferWorker(const CTransferWorker&) = delete;
    CTransferWorker& operator=(const CTransferWorker&) = delete;

    BOOL Start();
    void Stop(BOOL wait);
    BOOL Restart();
    BOOL Dispatch(BYTE command);

    CSerialPort* m_pPort;
    HWND m_hNotifyWnd = nullptr;
    std::atomic<Job> m_pfnJob{nullptr};
    std::atomic<BOOL> m_bRunning{FALSE};
};

// The dialog's WM_SERIAL_DATA handler over the dialog members it uses: while
// listening and with no job pending, resets the bars and dispatches one byte from the
// ring. Returns 0.
LRESULT TakeCommandByte(BOOL& listening, CProgressCtrl (&bars)[protocol::PARTS], CSerialPort& port,
                        CTransferWorker& worker);
