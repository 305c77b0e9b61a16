#include "windows/transfer_dlg.h"

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "windows/about_dlg.h"
#include "windows/messages.h"
#include "windows/res/resource.h"
#include "windows/speed_table.h"

namespace {

constexpr int RX_BUFFER_SIZE = 32768;
constexpr int BAR_TOP = protocol::SECTORS_PER_PART - 1;  // 111
// The window ends this many pixels below its lowest visible control.
constexpr int BOTTOM_MARGIN = 10;

CString Loaded(UINT id) {
    CString text;
    text.LoadString(id);
    return text;
}

// The status line shows a name of up to this many characters whole and a longer one
// shortened in its middle, so that what follows the name (a verdict and its cause)
// always fits the line's room.
constexpr std::size_t SHOWN_NAME_CHARS = 30;
constexpr std::size_t SHOWN_NAME_TAIL = 13;  // keeps the extension and the name's end

CString ShownName(const char* name) {
    const std::string full(name);
    if (full.size() <= SHOWN_NAME_CHARS) return CString(name);
    const std::string shown = full.substr(0, SHOWN_NAME_CHARS - 3 - SHOWN_NAME_TAIL) + "..." +
                              full.substr(full.size() - SHOWN_NAME_TAIL);
    return CString(shown.c_str());
}

// A result text (which begins with the file name) with the name as the status line
// shows it.
CString ShownResult(const char* result, const char* name) {
    const std::size_t length = std::strlen(name);
    if (length <= SHOWN_NAME_CHARS || std::strncmp(result, name, length) != 0) {
        return CString(result);
    }
    return ShownName(name) + (result + length);
}

// A Windows system menu holds only the window commands (SC_ values, whose low 4 bits
// are clear); Wine adds an item of its own, and a separator before it. Both go, so the
// menu reads as on Windows; on Windows nothing is removed.
bool IsWindowCommand(UINT id) {
    return (id & 0xF) == 0 && id >= SC_SIZE && id <= SC_CONTEXTHELP;
}

void KeepWindowCommandsOnly(HMENU menu) {
    for (int i = ::GetMenuItemCount(menu) - 1; i >= 0; --i) {
        const UINT id = ::GetMenuItemID(menu, i);
        const bool separator =
            (::GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION) & MF_SEPARATOR) != 0;
        if (!separator && !IsWindowCommand(id)) {
            ::DeleteMenu(menu, static_cast<UINT>(i), MF_BYPOSITION);
        }
    }
    // A separator left last, or next to another, separates nothing.
    for (int i = ::GetMenuItemCount(menu) - 1; i >= 0; --i) {
        const auto is_separator = [&](int k) {
            return (::GetMenuState(menu, static_cast<UINT>(k), MF_BYPOSITION) & MF_SEPARATOR) != 0;
        };
        const int last = ::GetMenuItemCount(menu) - 1;
        if (is_separator(i) && (i == last || i == 0 || is_separator(i + 1))) {
            ::DeleteMenu(menu, static_cast<UINT>(i), MF_BYPOSITION);
        }
    }
}

// What a worker's notice shows, by what its lParam holds. Each ends in a load exchange.
enum class Shows {
    NewTransfer,   // the file name: the text with the name, and the name in the title
    TextWithName,  // 0: the text with the transfer's name
    TextWithText,  // a name that names no transfer: the text with it
    Text,          // 0: the text
    TrackSector,   // absolute track * 16 + sector: the text with the two
    Bar,           // a stream index: the bar of its part; the status line stays
    Result,        // the result text, with its name as the status line shows it
    Given,         // a text: shown as it is
};

struct Notice {
    UINT message;
    Shows shows;
    UINT text;  // the string it shows in the status line, where it has one
};

constexpr Notice NOTICES[] = {
    {WM_XFER_SENDING, Shows::NewTransfer, IDS_SENDING},
    {WM_XFER_RECEIVING, Shows::NewTransfer, IDS_RECEIVING},
    {WM_XFER_CANT_OPEN, Shows::TextWithName, IDS_CANT_OPEN},
    {WM_XFER_NOT_IMAGE, Shows::TextWithName, IDS_NOT_IMAGE},
    {WM_XFER_REORDERED, Shows::TextWithName, IDS_REORDERED},
    {WM_XFER_UNREADABLE, Shows::Given, 0},
    {WM_XFER_EXISTS, Shows::TextWithName, IDS_EXISTS},
    {WM_XFER_NO_ROOM, Shows::TextWithName, IDS_NO_ROOM},
    {WM_XFER_BAD_HEADER, Shows::Text, IDS_BAD_HEADER},
    {WM_XFER_BAD_CRC, Shows::TrackSector, IDS_BAD_CRC},
    {WM_XFER_PROGRESS, Shows::Bar, 0},
    {WM_XFER_SENT, Shows::Result, 0},
    {WM_XFER_RECEIVED, Shows::Result, 0},
    {WM_XFER_NAME_TOO_LONG, Shows::TextWithName, IDS_NAME_TOO_LONG},
    {WM_XFER_NAME_CUT, Shows::TextWithText, IDS_NAME_CUT},
};

constexpr const Notice* FindNotice(UINT message) {
    for (const Notice& notice : NOTICES) {
        if (notice.message == message) return &notice;
    }
    return nullptr;
}

// Every WM_XFER_ message has its row, and only one.
constexpr bool EachNoticeOnce() {
    for (UINT message = WM_XFER_FIRST; message <= WM_XFER_LAST; ++message) {
        int rows = 0;
        for (const Notice& notice : NOTICES) rows += notice.message == message ? 1 : 0;
        if (rows != 1) return false;
    }
    return std::size(NOTICES) == WM_XFER_LAST - WM_XFER_FIRST + 1;
}
static_assert(EachNoticeOnce());

}  // namespace

BEGIN_MESSAGE_MAP(CTransferDlg, CDialog)
ON_WM_SYSCOMMAND()
ON_WM_PAINT()
ON_WM_QUERYDRAGICON()
ON_BN_CLICKED(IDC_CONNECT, OnConnect)
ON_WM_CLOSE()
ON_CBN_SELCHANGE(IDC_SPEED, OnSelChangeSpeed)
ON_CBN_KILLFOCUS(IDC_PORT, OnKillFocusPort)
ON_CBN_EDITCHANGE(IDC_PORT, OnEditChangePort)
ON_WM_DESTROY()
ON_CBN_SELCHANGE(IDC_PORT, OnSelChangePort)
ON_MESSAGE(WM_SERIAL_DATA, OnSerialData)
ON_MESSAGE(WM_SERIAL_LOST, OnSerialLost)
ON_MESSAGE(WM_XFER_SENDING, OnXferSending)
ON_MESSAGE(WM_XFER_CANT_OPEN, OnXferCantOpen)
ON_MESSAGE(WM_XFER_NOT_IMAGE, OnXferNotImage)
ON_MESSAGE(WM_XFER_REORDERED, OnXferReordered)
ON_MESSAGE(WM_XFER_UNREADABLE, OnXferUnreadable)
ON_MESSAGE(WM_XFER_PROGRESS, OnXferProgress)
ON_MESSAGE(WM_XFER_SENT, OnXferSent)
ON_MESSAGE(WM_XFER_BAD_CRC, OnXferBadCrc)
ON_MESSAGE(WM_XFER_RECEIVING, OnXferReceiving)
ON_MESSAGE(WM_XFER_EXISTS, OnXferExists)
ON_MESSAGE(WM_XFER_NO_ROOM, OnXferNoRoom)
ON_MESSAGE(WM_XFER_RECEIVED, OnXferReceived)
ON_MESSAGE(WM_XFER_BAD_HEADER, OnXferBadHeader)
ON_MESSAGE(WM_XFER_NAME_TOO_LONG, OnXferNameTooLong)
ON_MESSAGE(WM_XFER_NAME_CUT, OnXferNameCut)
END_MESSAGE_MAP()

CTransferDlg::CTransferDlg() : m_worker(&m_serialPort) {
    m_strStatus = "";
    m_strPort = "";
    m_strSpeed = "";
    m_hIcon = ::LoadIconA(AfxGetResourceHandle(), MAKEINTRESOURCEA(IDR_MAINFRAME));
    m_bClosing = FALSE;
    m_bListening = FALSE;
    m_bPortEdited = FALSE;
}

CTransferDlg::~CTransferDlg() = default;

BOOL CTransferDlg::Create(UINT templateId, CTransferCommandLineInfo& info) {
    m_strPort = info.m_strPort;
    m_strSpeed = info.m_strSpeed;
    return CDialog::Create(templateId, nullptr);
}

BOOL CTransferDlg::OnInitDialog() {
    CDialog::OnInitDialog();

    if (CMenu* menu = GetSystemMenu(FALSE)) KeepWindowCommandsOnly(menu->m_hMenu);
    const CString about = Loaded(IDS_ABOUTBOX);
    if (!about.IsEmpty()) {
        if (CMenu* menu = GetSystemMenu(FALSE)) {
            menu->AppendMenu(MF_SEPARATOR);
            menu->AppendMenu(MF_STRING, IDM_ABOUTBOX, about);
        }
    }
    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);
    for (CProgressCtrl& bar : m_progress) bar.SetRange(0, BAR_TOP);

    m_strStatus = Loaded(IDS_READY);
    UpdateData(FALSE);

    // Without its ring and events the port cannot work: say why once; Open then
    // refuses with the same record, so Connect never opens a port without a ring.
    if (!m_serialPort.Init(RX_BUFFER_SIZE)) m_serialPort.ReportError(this);
    m_serialPort.m_hNotifyWnd = m_hWnd;
    m_serialPort.m_nNotifyMsg = WM_SERIAL_DATA;
    m_worker.m_hNotifyWnd = m_hWnd;
    // The constructor started the worker; without its thread no command would run.
    if (!m_worker.HasThread()) ReportWorkerError();
    return TRUE;
}

void CTransferDlg::ReportWorkerError() {
    MessageBox(m_worker.GetErrorText(), nullptr, MB_OK);
}

void CTransferDlg::DoDataExchange(CDataExchange* dx) {
    CDialog::DoDataExchange(dx);
    if (!dx->m_bSaveAndValidate) {
        m_strSpeed.Format("%d", CodeToSpeed(SpeedToCode(static_cast<int>(std::atol(m_strSpeed)))));
    }
    DDX_Control(dx, IDC_CONNECT, m_btnConnect);
    DDX_Text(dx, IDC_STATUS, m_strStatus);
    DDX_CBString(dx, IDC_PORT, m_strPort);
    DDX_SpeedCombo(dx, IDC_SPEED, m_strSpeed);
    DDX_Control(dx, IDC_PROGRESS5, m_progress[4]);
    DDX_Control(dx, IDC_PROGRESS4, m_progress[3]);
    DDX_Control(dx, IDC_PROGRESS3, m_progress[2]);
    DDX_Control(dx, IDC_PROGRESS2, m_progress[1]);
    DDX_Control(dx, IDC_PROGRESS1, m_progress[0]);
    if (dx->m_bSaveAndValidate) return;

    const BOOL open = m_serialPort.IsOpen();
    m_bListening = open;
    m_btnConnect.SetWindowText(Loaded(open ? IDS_DISCONNECT : IDS_CONNECT));
    RECT reference, window;
    GetDlgItem(open ? IDC_PROGRESS5 : IDC_CONNECT)->GetWindowRect(&reference);
    GetWindowRect(&window);
    window.bottom = reference.bottom + BOTTOM_MARGIN;
    MoveWindow(&window, TRUE);
    if (!m_worker.HasJob() && !m_bKeepTitle) {
        SetWindowText(Loaded(IDS_APP_TITLE));
    }
}

void DDX_SpeedCombo(CDataExchange* dx, int id, CString& value) {
    if (dx->m_bSaveAndValidate) {
        DDX_CBString(dx, id, value);
        return;
    }
    HWND box = dx->PrepareCtrl(id);
    const long wanted = std::atol(value);
    int read = 0;
    for (int i = 0;; ++i) {
        const LRESULT length = ::SendMessageA(box, CB_GETLBTEXTLEN, i, 0);
        if (length == CB_ERR) break;
        // The items are short numbers; a longer one is read only in part.
        std::string item(static_cast<std::size_t>(length) + 1, '\0');
        ::SendMessageA(box, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(item.data()));
        item.resize(15);
        read = i + 1;
        if (std::atol(item.c_str()) >= wanted) break;
    }
    if (::SendMessageA(box, CB_GETCURSEL, 0, 0) != read - 1) {
        ::SendMessageA(box, CB_SETCURSEL, static_cast<WPARAM>(read - 1), 0);
    }
}

void CTransferDlg::OnConnect() {
    const BOOL open = m_serialPort.IsOpen();
    if (open) EndJobForClose();
    const BOOL done = open ? m_serialPort.Close()
                           : m_serialPort.Open(static_cast<int>(std::atol(m_strPort)),
                                               static_cast<int>(std::atol(m_strSpeed)));
    if (!done) m_serialPort.ReportError(this);
    UpdateData(FALSE);
}

// A list also notifies a selection of the item it had (Down at the last one): that
// changes nothing, so the port stays open and a running transfer goes on.
void CTransferDlg::OnSelChangeSpeed() {
    const long before = std::atol(m_strSpeed);
    UpdateData(TRUE);
    if (std::atol(m_strSpeed) == before) return;
    ApplyPortSettings();
}

void CTransferDlg::OnSelChangePort() {
    const long before = std::atol(m_strPort);
    CComboBox box;
    box.Attach(::GetDlgItem(m_hWnd, IDC_PORT));
    box.GetLBText(box.GetCurSel(), m_strPort);
    box.Detach();
    if (std::atol(m_strPort) == before) return;
    ApplyPortSettings();
}

void CTransferDlg::OnEditChangePort() {
    m_bPortEdited = TRUE;
}

void CTransferDlg::OnKillFocusPort() {
    if (!m_bPortEdited) return;
    UpdateData(TRUE);
    ApplyPortSettings();
}

void CTransferDlg::ApplyPortSettings() {
    if (m_serialPort.IsOpen()) {
        EndJobForClose();
        m_serialPort.Close();
        if (!m_serialPort.Open(static_cast<int>(std::atol(m_strPort)),
                               static_cast<int>(std::atol(m_strSpeed)))) {
            m_serialPort.ReportError(this);
        }
    }
    UpdateData(FALSE);
}

void CTransferDlg::Reset() {
    m_strStatus = Loaded(IDS_READY);
    UpdateData(FALSE);
    if (AbandonJob()) {
        // A quiet line is listened to at once, so no job is pending here any more.
        m_bKeepTitle = TRUE;
        UpdateData(FALSE);
        m_bKeepTitle = FALSE;
    }
}

BOOL CTransferDlg::AbandonJob() {
    if (!m_worker.Restart()) ReportWorkerError();
    // The abandoned job's last notices (progress, its ABORTED result) are still queued
    // and would refill the bars and replace what is said here. The new worker has no
    // job yet, so every notice queued now is the old job's.
    MSG stale;
    while (::PeekMessageA(&stale, m_hWnd, WM_XFER_FIRST, WM_XFER_LAST, PM_REMOVE)) {
    }
    for (CProgressCtrl& bar : m_progress) bar.SetPos(0);

    // The old thread has ended: where it stood is ours to ask, once.
    const CTransferWorker::JobPlace at = m_worker.TakePlace();
    if (at.sector < 0) return FALSE;
    const CString name = ShownName(m_worker.m_szFileName);
    if (at.receiving && at.parts < protocol::PARTS) {
        m_strStatus.Format(Loaded(IDS_KEPT_PARTS), static_cast<const char*>(name), at.parts,
                           protocol::PARTS);
    } else if (at.receiving) {
        m_strStatus.Format(Loaded(IDS_KEPT_ALL), static_cast<const char*>(name), protocol::PARTS);
    } else if (at.sector < protocol::STREAM_SECTORS) {
        const protocol::StreamPlace place = protocol::stream_place(at.sector);
        m_strStatus.Format(Loaded(IDS_SEND_ABANDONED), static_cast<const char*>(name),
                           place.absolute_track, place.sector);
    } else {
        // Every sector went; only the completion byte was still to come.
        m_strStatus = ShownResult(m_worker.m_szResult, m_worker.m_szFileName);
    }
    return TRUE;
}

void CTransferDlg::EndJobForClose() {
    // A job must not outlive its line: on a reopened port it would take the next
    // command for its data. So closing the port ends it as Reset does.
    if (m_worker.HasJob()) AbandonJob();
}

void CTransferDlg::OnClose() {
    // Closing ends a transfer with the program; a user expects to be asked first.
    const CTransferWorker::Job job = m_worker.GetJob();
    const bool put = job == &CTransferWorker::ReceiveImage;
    if ((put || job == &CTransferWorker::SendImage) && !m_strFileName.IsEmpty()) {
        CString question;
        question.Format(Loaded(put ? IDS_CLOSE_DURING_PUT : IDS_CLOSE_DURING_GET),
                        static_cast<const char*>(ShownName(m_strFileName)));
        if (MessageBox(question, nullptr, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES) {
            return;
        }
    }
    m_bClosing = TRUE;
    Default();  // turns the request into the Cancel command
}

void CTransferDlg::OnCancel() {
    if (m_bClosing) {
        DestroyWindow();
    } else {
        Reset();
    }
}

void CTransferDlg::OnOK() {
    if (m_bClosing) DestroyWindow();
}

void CTransferDlg::PostNcDestroy() {
    CDialog::PostNcDestroy();
    delete this;
}

void CTransferDlg::OnSysCommand(UINT id, LPARAM) {
    if ((id & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg about;
        about.DoModal();
    } else {
        Default();
    }
}

void CTransferDlg::OnPaint() {
    if (!IsIconic()) {
        Default();
        return;
    }
    CPaintDC dc(this);
    SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
    const int cxIcon = ::GetSystemMetrics(SM_CXICON);
    const int cyIcon = ::GetSystemMetrics(SM_CYICON);
    RECT rect;
    GetClientRect(&rect);
    const int x = (rect.right - rect.left - cxIcon + 1) / 2;
    const int y = (rect.bottom - rect.top - cyIcon + 1) / 2;
    dc.DrawIcon(x, y, m_hIcon);
}

HCURSOR CTransferDlg::OnQueryDragIcon() {
    return static_cast<HCURSOR>(m_hIcon);
}

LRESULT CTransferDlg::OnSerialData(WPARAM, LPARAM) {
    return TakeCommandByte(m_bListening, m_progress, m_serialPort, m_worker);
}

LRESULT CTransferDlg::OnSerialLost(WPARAM, LPARAM) {
    // Closed (or reopened) since: nothing is lost any more.
    if (m_bClosing || !m_serialPort.IsLost()) return 0;
    // A job sees the loss at its next wait and ends with its result; the worker says
    // again once it is over.
    if (m_worker.HasJob()) return 0;
    // Its last notices, the result among them, are queued behind this: first them.
    MSG notice;
    while (::PeekMessageA(&notice, m_hWnd, WM_XFER_FIRST, WM_XFER_LAST, PM_REMOVE)) {
        ::DispatchMessageA(&notice);
    }
    const int port = m_serialPort.GetPortNumber();
    if (!m_serialPort.Close()) m_serialPort.ReportError(this);
    UpdateData(FALSE);
    CString text;
    if (m_worker.TakeLineLost()) {
        text.Format(Loaded(IDS_PORT_GONE_MID_JOB), port, static_cast<const char*>(m_strStatus));
    } else {
        text.Format(Loaded(IDS_PORT_GONE), port);
    }
    MessageBox(text, nullptr, MB_OK);
    return 0;
}

LRESULT TakeCommandByte(BOOL& listening, CProgressCtrl (&bars)[protocol::PARTS], CSerialPort& port,
                        CTransferWorker& worker) {
    if (!listening) return 0;
    // A pending or running job owns the received bytes.
    if (worker.HasJob()) return 0;
    listening = FALSE;
    // Only a byte taken clears the bars: the notice of a job's last bytes, handled
    // after the job has ended, finds the ring empty and leaves its bars full.
    // Every byte already stored is taken, in order, until one starts a job: stray bytes
    // before a command came in the same read, and no further notice may come for the
    // command behind them (its Apple II waits for the answer).
    BYTE command;
    for (bool first = true; port.ReadByte(&command); first = false) {
        if (first) {
            for (CProgressCtrl& bar : bars) bar.SetPos(0);
        }
        if (worker.Dispatch(command)) break;
    }
    listening = port.IsOpen();
    return 0;
}

void CTransferDlg::ShowWithName(UINT id) {
    m_strStatus.Format(Loaded(id), static_cast<const char*>(ShownName(m_strFileName)));
    UpdateData(FALSE);
}

void CTransferDlg::ShowTransfer(UINT id, LPARAM name) {
    m_strFileName = reinterpret_cast<const char*>(name);
    ShowWithName(id);
    SetWindowText(Loaded(IDS_APP_TITLE) + " - " + m_strFileName);
}

LRESULT CTransferDlg::ShowNotice(UINT message, LPARAM lParam) {
    const Notice* notice = FindNotice(message);
    if (notice == nullptr) return 0;
    switch (notice->shows) {
        case Shows::NewTransfer:
            ShowTransfer(notice->text, lParam);  // with its exchange, then the title
            return 0;
        case Shows::TextWithName:
            ShowWithName(notice->text);
            return 0;
        case Shows::TextWithText:
            m_strStatus.Format(
                Loaded(notice->text),
                static_cast<const char*>(ShownName(reinterpret_cast<const char*>(lParam))));
            break;
        case Shows::Text:
            m_strStatus = Loaded(notice->text);
            break;
        case Shows::TrackSector:
            m_strStatus.Format(Loaded(notice->text), static_cast<int>(lParam >> 4),
                               static_cast<int>(lParam & 15));
            break;
        case Shows::Bar:
            // Only the worker posts these; a value outside the stream moves no bar.
            // The bar keeps every position and the screen follows at its own pace; a
            // part's last sector fills its bar at once.
            if (lParam >= 0 && lParam < protocol::STREAM_SECTORS) {
                CProgressCtrl& bar = m_progress[lParam / protocol::SECTORS_PER_PART];
                const int pos = static_cast<int>(lParam % protocol::SECTORS_PER_PART);
                if (pos == BAR_TOP) {
                    bar.SetPos(pos);
                } else {
                    bar.SetPosPaced(pos);
                }
            }
            break;
        case Shows::Result:
            m_strStatus = ShownResult(reinterpret_cast<const char*>(lParam), m_strFileName);
            break;
        case Shows::Given:
            m_strStatus = reinterpret_cast<const char*>(lParam);
            break;
    }
    UpdateData(FALSE);
    return 0;
}

// The message map's entries for the notices, each into the table with what it was given.
LRESULT CTransferDlg::OnXferSending(WPARAM, LPARAM name) {
    return ShowNotice(WM_XFER_SENDING, name);
}
LRESULT CTransferDlg::OnXferCantOpen(WPARAM, LPARAM lParam) {
    return ShowNotice(WM_XFER_CANT_OPEN, lParam);
}
LRESULT CTransferDlg::OnXferNotImage(WPARAM, LPARAM lParam) {
    return ShowNotice(WM_XFER_NOT_IMAGE, lParam);
}
LRESULT CTransferDlg::OnXferProgress(WPARAM, LPARAM position) {
    return ShowNotice(WM_XFER_PROGRESS, position);
}
LRESULT CTransferDlg::OnXferSent(WPARAM, LPARAM result) {
    return ShowNotice(WM_XFER_SENT, result);
}
LRESULT CTransferDlg::OnXferBadCrc(WPARAM, LPARAM sector) {
    return ShowNotice(WM_XFER_BAD_CRC, sector);
}
LRESULT CTransferDlg::OnXferReceiving(WPARAM, LPARAM name) {
    return ShowNotice(WM_XFER_RECEIVING, name);
}
LRESULT CTransferDlg::OnXferExists(WPARAM, LPARAM lParam) {
    return ShowNotice(WM_XFER_EXISTS, lParam);
}
LRESULT CTransferDlg::OnXferNoRoom(WPARAM, LPARAM lParam) {
    return ShowNotice(WM_XFER_NO_ROOM, lParam);
}
LRESULT CTransferDlg::OnXferReceived(WPARAM, LPARAM result) {
    return ShowNotice(WM_XFER_RECEIVED, result);
}
LRESULT CTransferDlg::OnXferBadHeader(WPARAM, LPARAM lParam) {
    return ShowNotice(WM_XFER_BAD_HEADER, lParam);
}
LRESULT CTransferDlg::OnXferNameTooLong(WPARAM, LPARAM lParam) {
    return ShowNotice(WM_XFER_NAME_TOO_LONG, lParam);
}
LRESULT CTransferDlg::OnXferNameCut(WPARAM, LPARAM name) {
    return ShowNotice(WM_XFER_NAME_CUT, name);
}
LRESULT CTransferDlg::OnXferReordered(WPARAM, LPARAM lParam) {
    return ShowNotice(WM_XFER_REORDERED, lParam);
}
LRESULT CTransferDlg::OnXferUnreadable(WPARAM, LPARAM text) {
    return ShowNotice(WM_XFER_UNREADABLE, text);
}
