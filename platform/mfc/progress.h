// CProgressCtrl: a progress bar control, moved by its own messages.
#pragma once

#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include "platform/mfc/wnd.h"

class CProgressCtrl : public CWnd {
  public:
    // Moves the bar to pos (sent, so it has moved on return); gives the old position.
    int SetPos(int pos) { return static_cast<int>(::SendMessageA(m_hWnd, PBM_SETPOS, pos, 0)); }
    int GetPos() const { return static_cast<int>(::SendMessageA(m_hWnd, PBM_GETPOS, 0, 0)); }
    void SetRange(short lower, short upper) {
        ::SendMessageA(m_hWnd, PBM_SETRANGE, 0, MAKELPARAM(lower, upper));
    }
};
