/*
 * Brings the program up: the parsed command line goes into a modeless main dialog, and a failed
 * creation ends the run with a message.
 */
#include "windows/transfer_app.h"

#include "windows/command_line.h"
#include "windows/res/resource.h"
#include "windows/transfer_dlg.h"

BEGIN_MESSAGE_MAP(CTransferApp, CWinApp)
ON_COMMAND(ID_HELP, CWinApp::OnHelp)
END_MESSAGE_MAP()

BOOL CTransferApp::InitInstance() {
    Enable3dControls();
    CTransferCommandLineInfo info;
    ParseCommandLine(info);

    // On the heap because it outlives this function; its PostNcDestroy deletes it.
    CTransferDlg* dialog = new CTransferDlg;
    m_pMainWnd = dialog;
    if (!dialog->Create(IDD_TRANSFER_DIALOG, info)) {
        // Without its window the program could only wait for nothing: say so and end.
        const DWORD error = ::GetLastError();
        m_pMainWnd = nullptr;
        delete dialog;
        CString format, text;
        format.LoadString(IDS_NO_MAIN_WINDOW);
        text.Format(format, static_cast<unsigned>(error));
        ::MessageBoxA(nullptr, text, AfxGetAppName(), MB_OK | MB_ICONSTOP);
        // FALSE makes MFC exit without entering the message loop.
        return FALSE;
    }
    return TRUE;
}
