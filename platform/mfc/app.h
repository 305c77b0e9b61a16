// CWinApp: the one application object of the process.
//
// Its constructor registers it, so AfxGetApp finds it from anywhere; the name is the
// executable's base name without extension unless the program gives one. AfxWinMain
// (the program's entry) runs InitInstance and then, if it returned TRUE, the message
// loop, which ends when the main window is destroyed. The wait cursor nests: it shows
// while any Begin is not yet matched by an End.
#pragma once

#include <windows.h>

#include "platform/mfc/cmdline.h"
#include "platform/mfc/msgmap.h"

class CWnd;

// The platform's Help command.
#define ID_HELP 0xE146

class CWinApp : public CCmdTarget {
  public:
    explicit CWinApp(const char* appName = nullptr);
    ~CWinApp() override;

    virtual BOOL InitInstance() { return TRUE; }
    // The message loop; gives ExitInstance's result.
    virtual int Run();
    // The program's exit status: what ended the message loop asked for (0 if no loop ran).
    virtual int ExitInstance() { return m_nExitCode; }

    // Hands each argument of the process to info.ParseParam (see cmdline.h).
    void ParseCommandLine(CCommandLineInfo& info);
    // The controls' three-dimensional look: the system draws them so already, so there
    // is nothing to switch on.
    BOOL Enable3dControls() { return TRUE; }

    void BeginWaitCursor();
    void EndWaitCursor();

    const char* m_pszAppName = nullptr;
    HINSTANCE m_hInstance = nullptr;
    CWnd* m_pMainWnd = nullptr;

  protected:
    // The Help command; no help file comes with the program, so there is nothing to open.
    void OnHelp() {}

    DECLARE_MESSAGE_MAP()

  private:
    char m_name[MAX_PATH] = {};
    int m_nWaitCursor = 0;
    HCURSOR m_hcurRestore = nullptr;
    int m_nExitCode = 0;
};

CWinApp* AfxGetApp();
// The application's name, or the executable's when there is no application object.
const char* AfxGetAppName();
HINSTANCE AfxGetInstanceHandle();
HINSTANCE AfxGetResourceHandle();
// The program's entry, called by WinMain: InitInstance, then the loop. 1 when there is
// no application object or InitInstance fails.
int AfxWinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show);
