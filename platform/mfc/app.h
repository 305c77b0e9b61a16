// CWinApp: the one application object of the process.
//
// Its constructor registers it, so AfxGetApp finds it from anywhere; the name is the
// executable's base name without extension until the program says otherwise. The wait
// cursor nests: it shows while any Begin is not yet matched by an End.
#pragma once

#include <windows.h>

class CWinApp {
  public:
    explicit CWinApp(const char* appName = nullptr);
    virtual ~CWinApp();
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    void BeginWaitCursor();
    void EndWaitCursor();

    const char* m_pszAppName = nullptr;
    HINSTANCE m_hInstance = nullptr;

  private:
    char m_name[MAX_PATH] = {};
    int m_nWaitCursor = 0;
    HCURSOR m_hcurRestore = nullptr;
};

CWinApp* AfxGetApp();
// The application's name, or the executable's when there is no application object.
const char* AfxGetAppName();
HINSTANCE AfxGetInstanceHandle();
HINSTANCE AfxGetResourceHandle();
