// CButton and CComboBox: controls moved by their own messages.
#pragma once

#include <windows.h>

#include <string>

#include "platform/mfc/cstring.h"
#include "platform/mfc/wnd.h"

class CButton : public CWnd {};

class CComboBox : public CWnd {
  public:
    int GetCount() const { return static_cast<int>(::SendMessageA(m_hWnd, CB_GETCOUNT, 0, 0)); }
    // The selected item, or CB_ERR.
    int GetCurSel() const { return static_cast<int>(::SendMessageA(m_hWnd, CB_GETCURSEL, 0, 0)); }
    int SetCurSel(int index) {
        return static_cast<int>(::SendMessageA(m_hWnd, CB_SETCURSEL, index, 0));
    }
    // Item `index` into `text` (which holds room for it); its length, or CB_ERR.
    int GetLBText(int index, LPSTR text) const {
        return static_cast<int>(
            ::SendMessageA(m_hWnd, CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(text)));
    }
    // Item `index`, or "" when there is none.
    void GetLBText(int index, CString& text) const {
        const LRESULT n = ::SendMessageA(m_hWnd, CB_GETLBTEXTLEN, index, 0);
        if (n == CB_ERR) {
            text.Empty();
            return;
        }
        std::string buffer(static_cast<std::size_t>(n) + 1, '\0');
        GetLBText(index, buffer.data());
        text = buffer.c_str();
    }
};
