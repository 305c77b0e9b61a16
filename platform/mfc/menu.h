// CMenu: a menu handle. FromHandle gives an object that lives until the message loop
// next finishes a message, as CWnd::FromHandle does.
#pragma once

#include <windows.h>

class CMenu {
  public:
    static CMenu* FromHandle(HMENU hMenu);
    static void DeleteTempMap();

    BOOL AppendMenu(UINT flags, UINT_PTR id = 0, LPCSTR text = nullptr) {
        return ::AppendMenuA(m_hMenu, flags, id, text);
    }

    HMENU m_hMenu = nullptr;
};
