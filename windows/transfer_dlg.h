// CTransferDlg: the main window, a modeless dialog from template IDD_TRANSFER_DIALOG.
//
// It owns the serial port and the transfer worker. Connect opens or closes the port;
// a new port or speed while connected reopens it; Reset (the Cancel command: the
// button or ESC) abandons a running job and restarts the worker, and closing the port
// ends a job the same way (a job never outlives its line); after either, the status
// line says what an abandoned transfer left (what a put kept, where a get stopped);
// closing the window during a transfer asks first. A port whose device went away is
// closed once its job has ended (with its lost-line result), and a box says so: the
// window is then disconnected, and Connect opens the device again once it is back.
// The worker's notices
// become the status line, the five bars (one per part) and the title. Every change
// ends in a load exchange, which also shows the connection state: the caption of the
// Connect button and the window's height (10 pixels below the Connect button, or
// below the last bar while connected), and, when no job is pending, the plain title.
//
// The object lives on the heap and deletes itself when its window is gone; closing
// the window destroys it (the Cancel and OK commands do so only while closing, since
// ending a modeless dialog would merely hide it).
#pragma once

#include "platform/mfc/mfc.h"
#include "protocol/protocol.h"
#include "windows/command_line.h"
#include "windows/serial_port.h"
#include "windows/transfer_worker.h"

class CTransferDlg : public CDialog {
  public:
    CTransferDlg();
    ~CTransferDlg() override;

    // Takes the port and speed of the command line, then creates the window.
    BOOL Create(UINT templateId, CTransferCommandLineInfo& info);

    CButton m_btnConnect;
    CString m_strStatus;
    CString m_strPort;
    CString m_strSpeed;
    CProgressCtrl m_progress[protocol::PARTS];  // bar k shows part k, positions 0 to 111
    HICON m_hIcon;
    BOOL m_bClosing;
    CSerialPort m_serialPort;
    CTransferWorker m_worker;
    BOOL m_bListening;
    CString m_strFileName;
    BOOL m_bPortEdited;
    // Set for the exchange that shows what a Reset abandoned: the title keeps the
    // abandoned job's name, as the exchange before the Reset left it.
    BOOL m_bKeepTitle = FALSE;

  protected:
    void DoDataExchange(CDataExchange* dx) override;
    void PostNcDestroy() override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;

    void OnSysCommand(UINT id, LPARAM lParam);
    void OnPaint();
    HCURSOR OnQueryDragIcon();
    void OnConnect();
    void OnClose();
    void OnSelChangeSpeed();
    void OnKillFocusPort();
    void OnEditChangePort();
    void OnSelChangePort();
    LRESULT OnSerialData(WPARAM, LPARAM);
    LRESULT OnSerialLost(WPARAM, LPARAM);
    LRESULT OnXferSending(WPARAM, LPARAM name);
    LRESULT OnXferCantOpen(WPARAM, LPARAM);
    LRESULT OnXferNotImage(WPARAM, LPARAM);
    LRESULT OnXferProgress(WPARAM, LPARAM position);
    LRESULT OnXferSent(WPARAM, LPARAM result);
    LRESULT OnXferBadCrc(WPARAM, LPARAM sector);
    LRESULT OnXferReceiving(WPARAM, LPARAM name);
    LRESULT OnXferExists(WPARAM, LPARAM);
    LRESULT OnXferNoRoom(WPARAM, LPARAM);
    LRESULT OnXferReceived(WPARAM, LPARAM result);
    LRESULT OnXferBadHeader(WPARAM, LPARAM);
    LRESULT OnXferNameTooLong(WPARAM, LPARAM);
    LRESULT OnXferNameCut(WPARAM, LPARAM);
    LRESULT OnXferReordered(WPARAM, LPARAM);
    LRESULT OnXferUnreadable(WPARAM, LPARAM);

    // Reopens a connected port with the members' port and speed; then a load exchange.
    void ApplyPortSettings();
    void Reset();
    // Ends a pending or running job (Restart) and drops its queued notices; TRUE when
    // it was a transfer cut short, with the status line then saying what became of it
    // (what a put kept, where a get stopped). No exchange.
    BOOL AbandonJob();
    // Before the port closes: a pending or running job ends as with Reset.
    void EndJobForClose();

    DECLARE_MESSAGE_MAP()

  private:
    // The status line: string `id` formatted with the file name; then a load exchange.
    void ShowWithName(UINT id);
    // A new transfer's name: in the status line (string `id`) and in the title.
    void ShowTransfer(UINT id, LPARAM name);
    // A worker's notice as its row in the table of notices (transfer_dlg.cpp) says.
    LRESULT ShowNotice(UINT message, LPARAM lParam);
    // A box saying why the worker thread could not start (commands are refused then).
    void ReportWorkerError();
};

// Save: as DDX_CBString. Load: selects the first item whose number is not below the
// value's, else the last item (none if the list is empty).
void DDX_SpeedCombo(CDataExchange* dx, int id, CString& value);

// The WM_SERIAL_DATA handler (OnSerialData), over the dialog members it uses, so that the
// job probe can run it beside a worker without the window: while listening and with no
// job pending, takes the bytes in the ring one by one, resetting the five bars and
// dispatching each, until one starts a job or the ring is empty; an empty ring changes
// nothing. Returns 0.
LRESULT TakeCommandByte(BOOL& listening, CProgressCtrl (&bars)[protocol::PARTS], CSerialPort& port,
                        CTransferWorker& worker);
