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
};
