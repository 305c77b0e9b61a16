// CWnd: a window handle and the members our code calls on it.
//
// A CWnd may be bound to its window in one of two ways. Attach only stores the handle.
// SubclassWindow (and a dialog's creation) also routes the window's messages through
// the object: AfxWndProc finds the object, runs WindowProc, and what no message map
// entry handles goes on to the window's own procedure, which Default and
// DefWindowProc call too. When the window is destroyed the object is unbound and its
// PostNcDestroy runs (a heap object may delete itself there); if it was the
// application's main window, the message loop is told to end.
//
// FromHandle gives the bound object of a window, or a temporary one that lives until
// the message loop next finishes a message: keep no such pointer.
#pragma once

#include <windows.h>

#include "platform/mfc/cstring.h"
#include "platform/mfc/msgmap.h"

class CDataExchange;
class CMenu;

class CWnd : public CCmdTarget {
  public:
    CWnd() = default;
    ~CWnd() override;

    HWND GetSafeHwnd() const { return m_hWnd; }
    static CWnd* FromHandle(HWND hWnd);
    // Drops the temporary objects FromHandle made; the message loop calls it.
    static void DeleteTempMap();

    BOOL Attach(HWND hWnd);
    HWND Detach();
    BOOL SubclassWindow(HWND hWnd);
    BOOL SubclassDlgItem(UINT id, CWnd* parent);

    // A message box owned by this window; a null caption means the application's name.
    int MessageBox(const char* text, const char* caption = nullptr, UINT type = MB_OK);

    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
        return ::SendMessageA(m_hWnd, message, wParam, lParam);
    }
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
        return ::PostMessageA(m_hWnd, message, wParam, lParam);
    }
    // Setting the text a window has, or moving it to where it is, changes nothing and
    // redraws nothing: a dialog that refreshes every control on every notice would
    // otherwise repaint itself hundreds of times a transfer.
    void SetWindowText(const char* text);
    void GetWindowText(CString& text) const;
    void MoveWindow(int x, int y, int width, int height, BOOL repaint = TRUE);
    void MoveWindow(LPCRECT rect, BOOL repaint = TRUE) {
        MoveWindow(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top,
                   repaint);
    }
    void GetWindowRect(LPRECT rect) const { ::GetWindowRect(m_hWnd, rect); }
    void GetClientRect(LPRECT rect) const { ::GetClientRect(m_hWnd, rect); }
    CWnd* GetDlgItem(int id) const { return FromHandle(::GetDlgItem(m_hWnd, id)); }
    BOOL IsIconic() const { return ::IsIconic(m_hWnd); }
    HICON SetIcon(HICON icon, BOOL bigIcon) {
        return reinterpret_cast<HICON>(SendMessage(WM_SETICON, bigIcon ? ICON_BIG : ICON_SMALL,
                                                   reinterpret_cast<LPARAM>(icon)));
    }
    CMenu* GetSystemMenu(BOOL revert) const;
    BOOL ShowWindow(int command) { return ::ShowWindow(m_hWnd, command); }

    virtual BOOL DestroyWindow();
    // Runs DoDataExchange once: save (controls to members) or load (members to controls).
    BOOL UpdateData(BOOL saveAndValidate = TRUE);

    // Called for every message of a subclassed window; the map first, then the default.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // A message the loop is about to dispatch; TRUE when this window has handled it.
    virtual BOOL PreTranslateMessage(MSG* msg);

    HWND m_hWnd = nullptr;

  protected:
    virtual void DoDataExchange(CDataExchange* dx);
    virtual void PostNcDestroy() {}
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
    // The default processing of the message being handled now.
    LRESULT Default();
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    void OnDestroy() { Default(); }

    // The window's own procedure, which subclassing replaced.
    WNDPROC m_pfnSuper = nullptr;

    friend LRESULT CALLBACK AfxWndProc(HWND, UINT, WPARAM, LPARAM);
    friend INT_PTR CALLBACK AfxDlgProc(HWND, UINT, WPARAM, LPARAM);
    // Binds a window whose procedure is to become AfxWndProc.
    void Hook(HWND hWnd);
    void NcDestroyed();
};

LRESULT CALLBACK AfxWndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);
CWnd* AfxGetMainWnd();
