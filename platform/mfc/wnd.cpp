/*
 * Binds window handles to CWnd objects and carries messages to their handlers. AfxWndProc finds
 * the object in the permanent map and calls WindowProc, which tries the message maps and then
 * DefWindowProc, which passes the message to the replaced procedure or the system's default. The
 * temporary map holds wrappers made on demand for windows without a bound object. Neither map has
 * a lock, so both belong to the one user-interface thread.
 */
#include "platform/mfc/wnd.h"

#include <cstring>
#include <map>
#include <memory>

#include "platform/mfc/app.h"
#include "platform/mfc/dialog.h"
#include "platform/mfc/menu.h"

namespace {

// Windows whose messages go through their objects. One user-interface thread.
std::map<HWND, CWnd*>& permanent() {
    static std::map<HWND, CWnd*> map;
    return map;
}
std::map<HWND, std::unique_ptr<CWnd>>& temporary() {
    static std::map<HWND, std::unique_ptr<CWnd>> map;
    return map;
}

// The message being handled, for Default; handlers nest (SendMessage, modal loops).
struct CurrentMessage {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};
thread_local CurrentMessage g_current{};

}  // namespace

CWnd::~CWnd() {
    if (m_hWnd == nullptr) return;
    // Only a subclassed window is destroyed with its object; one merely attached or wrapped lives
    // on. The derived part is already gone here, so messages sent meanwhile reach CWnd's own
    // virtuals.
    if (m_pfnSuper != nullptr) {
        ::DestroyWindow(m_hWnd);  // unbinds through NcDestroyed
    }
    m_hWnd = nullptr;
}

CWnd* CWnd::FromHandle(HWND hWnd) {
    if (hWnd == nullptr) return nullptr;
    if (auto it = permanent().find(hWnd); it != permanent().end()) return it->second;
    // The slot is created empty on first use, so later calls for the same window give the same
    // wrapper until DeleteTempMap.
    auto& slot = temporary()[hWnd];
    if (!slot) {
        slot = std::make_unique<CWnd>();
        slot->m_hWnd = hWnd;
    }
    return slot.get();
}

void CWnd::DeleteTempMap() {
    for (auto& [hWnd, wnd] : temporary()) wnd->m_hWnd = nullptr;
    temporary().clear();
}

BOOL CWnd::Attach(HWND hWnd) {
    if (hWnd == nullptr || m_hWnd != nullptr) return FALSE;
    m_hWnd = hWnd;
    return TRUE;
}

HWND CWnd::Detach() {
    HWND hWnd = m_hWnd;
    // Puts the window's own procedure back, so the window can outlive the object.
    if (hWnd != nullptr && m_pfnSuper != nullptr) {
        ::SetWindowLongPtrA(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
        permanent().erase(hWnd);
        m_pfnSuper = nullptr;
    }
    m_hWnd = nullptr;
    return hWnd;
}

void CWnd::Hook(HWND hWnd) {
    m_hWnd = hWnd;
    permanent()[hWnd] = this;
    // An older wrapper is emptied, not erased: pointers to it stay valid until DeleteTempMap.
    if (auto it = temporary().find(hWnd); it != temporary().end()) it->second->m_hWnd = nullptr;
}

BOOL CWnd::SubclassWindow(HWND hWnd) {
    if (hWnd == nullptr || m_hWnd != nullptr) return FALSE;
    // The map entry must exist before the procedure is swapped, or AfxWndProc would not find the
    // object for the first message.
    Hook(hWnd);
    m_pfnSuper = reinterpret_cast<WNDPROC>(
        ::SetWindowLongPtrA(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&AfxWndProc)));
    return TRUE;
}

BOOL CWnd::SubclassDlgItem(UINT id, CWnd* parent) {
    return SubclassWindow(::GetDlgItem(parent->m_hWnd, static_cast<int>(id)));
}

void CWnd::NcDestroyed() {
    permanent().erase(m_hWnd);
    m_hWnd = nullptr;
    m_pfnSuper = nullptr;
    CWinApp* app = AfxGetApp();
    if (app != nullptr && app->m_pMainWnd == this) {
        app->m_pMainWnd = nullptr;
        ::PostQuitMessage(0);
    }
    // Must stay last, since an override may delete the object.
    PostNcDestroy();
}

int CWnd::MessageBox(const char* text, const char* caption, UINT type) {
    return ::MessageBoxA(m_hWnd, text, caption != nullptr ? caption : AfxGetAppName(), type);
}

void CWnd::SetWindowText(const char* text) {
    CString now;
    GetWindowText(now);
    if (std::strcmp(now, text) != 0) ::SetWindowTextA(m_hWnd, text);
}

void CWnd::MoveWindow(int x, int y, int width, int height, BOOL repaint) {
    RECT now;
    ::GetWindowRect(m_hWnd, &now);
    // A child's place is in its parent's client coordinates.
    if ((::GetWindowLongA(m_hWnd, GWL_STYLE) & WS_CHILD) != 0) {
        ::MapWindowPoints(nullptr, ::GetParent(m_hWnd), reinterpret_cast<POINT*>(&now), 2);
    }
    // A child at screen 110,220 in a parent whose client area starts at 100,200 is at 10,20 here,
    // comparable with x and y.
    if (now.left == x && now.top == y && now.right - now.left == width &&
        now.bottom - now.top == height) {
        return;
    }
    ::MoveWindow(m_hWnd, x, y, width, height, repaint);
}

void CWnd::GetWindowText(CString& text) const {
    const int n = ::GetWindowTextLengthA(m_hWnd);
    // The extra byte is for the terminator: a 5-character text needs 6 bytes, and got is then 5.
    std::string buffer(static_cast<std::size_t>(n) + 1, '\0');
    const int got = ::GetWindowTextA(m_hWnd, buffer.data(), n + 1);
    text = CString(buffer.data(), got > 0 ? got : 0);
}

CMenu* CWnd::GetSystemMenu(BOOL revert) const {
    return CMenu::FromHandle(::GetSystemMenu(m_hWnd, revert));
}

BOOL CWnd::DestroyWindow() {
    return m_hWnd != nullptr && ::DestroyWindow(m_hWnd);
}

BOOL CWnd::UpdateData(BOOL saveAndValidate) {
    CDataExchange dx(this, saveAndValidate);
    DoDataExchange(&dx);
    return TRUE;
}

void CWnd::DoDataExchange(CDataExchange*) {}

BOOL CWnd::PreTranslateMessage(MSG*) {
    return FALSE;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COMMAND) {
        if (OnCommand(wParam, lParam)) return 0;
        return DefWindowProc(message, wParam, lParam);
    }
    const UINT none = 0;
    if (const AFX_MSGMAP_ENTRY* e = FindEntry(message, none, none)) {
        return e->pfn(this, wParam, lParam);  // `this` may be gone now
    }
    return DefWindowProc(message, wParam, lParam);
}

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM) {
    // A wParam of 0x00010065 splits into id 101 and code 1.
    const UINT id = LOWORD(wParam);
    const UINT code = HIWORD(wParam);
    if (OnCmdMsg(id, code)) return TRUE;
    // Commands no window handles go to the application, as menu commands do.
    CWinApp* app = AfxGetApp();
    // Only code 0 goes on to the application; an unhandled notification with another code returns
    // FALSE and gets default processing.
    return code == 0 && app != nullptr && app->OnCmdMsg(id, code);
}

LRESULT CWnd::Default() {
    return DefWindowProc(g_current.message, g_current.wParam, g_current.lParam);
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (m_pfnSuper != nullptr)
        return ::CallWindowProcA(m_pfnSuper, m_hWnd, message, wParam, lParam);
    return ::DefWindowProcA(m_hWnd, message, wParam, lParam);
}

LRESULT CALLBACK AfxWndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto it = permanent().find(hWnd);
    if (it == permanent().end()) return ::DefWindowProcA(hWnd, message, wParam, lParam);
    CWnd* wnd = it->second;
    // Kept on this call's stack, so a handler that sends another message still finds its own in
    // Default afterwards.
    const CurrentMessage outer = g_current;
    g_current = {message, wParam, lParam};
    LRESULT result;
    if (message == WM_NCDESTROY) {
        // The default runs first because it needs m_hWnd and m_pfnSuper, which NcDestroyed clears.
        // WindowProc is bypassed, so a map entry for this message is not run.
        result = wnd->DefWindowProc(message, wParam, lParam);
        wnd->NcDestroyed();
    } else {
        result = wnd->WindowProc(message, wParam, lParam);
    }
    g_current = outer;
    return result;
}

CWnd* AfxGetMainWnd() {
    CWinApp* app = AfxGetApp();
    return app != nullptr ? app->m_pMainWnd : nullptr;
}
