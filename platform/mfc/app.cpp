/*
 * Ties the process to its application object and drives it from start to exit. The constructor
 * publishes the object in g_app, which AfxWinMain then picks up, so it must be constructed before
 * AfxWinMain runs. Run pumps messages, offering each to the main window before normal dispatch,
 * and drops temporary window and menu wrappers after each one.
 */
#include "platform/mfc/app.h"

#include <cstdlib>
#include <cstring>

#include "platform/mfc/menu.h"
#include "platform/mfc/wnd.h"

namespace {

CWinApp* g_app = nullptr;

// Base name of the running executable, without its extension.
void module_name(char* out, std::size_t size) {
    char path[MAX_PATH];
    const DWORD n = ::GetModuleFileNameA(nullptr, path, sizeof path);
    // A path that was cut short returns the full buffer size, so the index is held to the last
    // byte.
    path[n < sizeof path ? n : sizeof path - 1] = '\0';
    const char* base = path;
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '\\' || *p == '/') base = p + 1;
    }
    std::strncpy(out, base, size - 1);
    out[size - 1] = '\0';
    if (char* dot = std::strrchr(out, '.')) *dot = '\0';
}

}  // namespace

CWinApp::CWinApp(const char* appName) {
    g_app = this;
    m_hInstance = ::GetModuleHandleA(nullptr);
    if (appName != nullptr) {
        // m_name starts zeroed and its last byte is never written, so a long name stays
        // terminated.
        std::strncpy(m_name, appName, sizeof m_name - 1);
    } else {
        module_name(m_name, sizeof m_name);
    }
    m_pszAppName = m_name;
}

CWinApp::~CWinApp() {
    // A newer object may have registered since; its entry is left alone.
    if (g_app == this) g_app = nullptr;
}

void CWinApp::BeginWaitCursor() {
    // Only the outermost Begin saves the old cursor, so nested calls cannot save the wait cursor
    // as the one to restore.
    if (m_nWaitCursor++ == 0) m_hcurRestore = ::SetCursor(::LoadCursorA(nullptr, IDC_WAIT));
}

void CWinApp::EndWaitCursor() {
    if (m_nWaitCursor > 0 && --m_nWaitCursor == 0) ::SetCursor(m_hcurRestore);
}

CWinApp* AfxGetApp() {
    return g_app;
}

const char* AfxGetAppName() {
    if (g_app != nullptr) return g_app->m_pszAppName;
    static char name[MAX_PATH];
    if (name[0] == '\0') module_name(name, sizeof name);
    return name;
}

HINSTANCE AfxGetInstanceHandle() {
    return ::GetModuleHandleA(nullptr);
}

HINSTANCE AfxGetResourceHandle() {
    return ::GetModuleHandleA(nullptr);
}

BEGIN_MESSAGE_MAP(CWinApp, CCmdTarget)
END_MESSAGE_MAP()

void CWinApp::ParseCommandLine(CCommandLineInfo& info) {
    AfxParseArguments(info, __argc, __argv);
}

int CWinApp::Run() {
    MSG msg;
    BOOL got;
    while ((got = ::GetMessageA(&msg, nullptr, 0, 0)) != 0) {
        // GetMessage gives -1 on an error; msg then holds no quit status, so m_nExitCode is left
        // as it was.
        if (got == -1) break;
        if (m_pMainWnd == nullptr || !m_pMainWnd->PreTranslateMessage(&msg)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageA(&msg);
        }
        CWnd::DeleteTempMap();
        CMenu::DeleteTempMap();
    }
    if (got == 0) m_nExitCode = static_cast<int>(msg.wParam);
    return ExitInstance();
}

int AfxWinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    CWinApp* app = AfxGetApp();
    if (app == nullptr) return 1;
    if (!app->InitInstance()) {
        app->ExitInstance();
        return 1;
    }
    return app->Run();
}
