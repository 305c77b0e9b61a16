// CProgressCtrl: a progress bar control, moved by its own messages.
//
// SetPos moves the bar at once. SetPosPaced keeps the position at once but moves the
// bar at most every PACE_MS: a transfer's notices come faster than a screen changes,
// and each move costs a redraw (under Wine a round trip to the X server). A position
// held back is shown by a timer on the bar's own window within PACE_MS, so the last
// one always reaches the screen.
#pragma once

#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include "platform/mfc/wnd.h"

class CProgressCtrl : public CWnd {
  public:
    static constexpr DWORD PACE_MS = 40;

    // Moves the bar to pos (sent, so it has moved on return); gives the old position.
    int SetPos(int pos) {
        CancelPace();
        m_nWanted = pos;
        return Show();
    }
    // The position to show now; the bar follows within PACE_MS.
    void SetPosPaced(int pos) {
        m_nWanted = pos;
        if (m_bPacing) return;  // the timer shows the latest
        const DWORD since = ::GetTickCount() - m_dwShown;
        // Without a window the timer would be the thread's, under another id.
        if (m_hWnd == nullptr || since >= PACE_MS ||
            ::SetTimer(m_hWnd, reinterpret_cast<UINT_PTR>(this), PACE_MS - since, &Tick) == 0) {
            Show();
            return;
        }
        m_bPacing = TRUE;
    }
    int GetPos() const { return static_cast<int>(::SendMessageA(m_hWnd, PBM_GETPOS, 0, 0)); }
    void SetRange(short lower, short upper) {
        ::SendMessageA(m_hWnd, PBM_SETRANGE, 0, MAKELPARAM(lower, upper));
    }

  private:
    int Show() {
        m_dwShown = ::GetTickCount();
        return static_cast<int>(::SendMessageA(m_hWnd, PBM_SETPOS, m_nWanted, 0));
    }
    void CancelPace() {
        if (!m_bPacing) return;
        ::KillTimer(m_hWnd, reinterpret_cast<UINT_PTR>(this));
        m_bPacing = FALSE;
    }
    // The timer's id is the bar object; the timer ends with the bar's window.
    static void CALLBACK Tick(HWND window, UINT, UINT_PTR id, DWORD) {
        ::KillTimer(window, id);
        CProgressCtrl* bar = reinterpret_cast<CProgressCtrl*>(id);
        bar->m_bPacing = FALSE;
        bar->Show();
    }

    int m_nWanted = 0;
    DWORD m_dwShown = 0;
    BOOL m_bPacing = FALSE;
};
