/*
 * Creates dialogs from resource templates and moves data between their controls and members. Both
 * ways of creating one pass the CDialog pointer through the system to AfxDlgProc, which attaches
 * the object to its window and calls OnInitDialog. That fills the controls from the resource data
 * and then loads the members; OnOK runs the exchange the other way before closing.
 */
#include "platform/mfc/dialog.h"

#include <commctrl.h>

#include <cstring>

#include "platform/mfc/app.h"

namespace {
constexpr WORD DLGINIT_TYPE = 240;

// Templates may hold common controls (progress bars); their classes must exist first.
void RegisterCommonControls() {
    // A static's initialiser runs once, so later dialogs skip the registration.
    static const BOOL done = [] {
        INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), ICC_PROGRESS_CLASS};
        return ::InitCommonControlsEx(&init);
    }();
    (void)done;
}
}  // namespace

void DDX_Text(CDataExchange* dx, int id, CString& value) {
    CWnd* control = CWnd::FromHandle(dx->PrepareCtrl(id));
    if (control == nullptr) return;
    if (dx->m_bSaveAndValidate) {
        control->GetWindowText(value);
    } else {
        control->SetWindowText(value);
    }
}

void DDX_CBString(CDataExchange* dx, int id, CString& value) {
    HWND box = dx->PrepareCtrl(id);
    if (box == nullptr) return;
    if (dx->m_bSaveAndValidate) {
        const LONG style = ::GetWindowLongA(box, GWL_STYLE);
        const LRESULT sel = ::SendMessageA(box, CB_GETCURSEL, 0, 0);
        // The low two style bits hold the combo box's kind. A drop-down list has no edit field, so
        // its text is read from the selected item; without a selection the window text is used.
        if ((style & 0x3) == CBS_DROPDOWNLIST && sel != CB_ERR) {
            const LRESULT n = ::SendMessageA(box, CB_GETLBTEXTLEN, sel, 0);
            // The extra byte is for the terminator that CB_GETLBTEXT writes.
            std::string text(static_cast<std::size_t>(n > 0 ? n : 0) + 1, '\0');
            ::SendMessageA(box, CB_GETLBTEXT, sel, reinterpret_cast<LPARAM>(text.data()));
            value = text.c_str();
        } else {
            CWnd::FromHandle(box)->GetWindowText(value);
        }
        return;
    }
    // Starting at -1 searches from the first item. This matches prefixes: "22" selects an item
    // "22050".
    const LRESULT found = ::SendMessageA(box, CB_FINDSTRING, static_cast<WPARAM>(-1),
                                         reinterpret_cast<LPARAM>(static_cast<const char*>(value)));
    CWnd* control = CWnd::FromHandle(box);
    if (found == CB_ERR) {
        control->SetWindowText(value);
        return;
    }
    // Selected already, with the item's text in the edit field: nothing to redraw.
    CString shown;
    control->GetWindowText(shown);
    const LRESULT n = ::SendMessageA(box, CB_GETLBTEXTLEN, found, 0);
    std::string text(static_cast<std::size_t>(n > 0 ? n : 0) + 1, '\0');
    ::SendMessageA(box, CB_GETLBTEXT, found, reinterpret_cast<LPARAM>(text.data()));
    if (::SendMessageA(box, CB_GETCURSEL, 0, 0) != found || std::strcmp(shown, text.c_str()) != 0) {
        ::SendMessageA(box, CB_SETCURSEL, found, 0);
    }
}

void DDX_Control(CDataExchange* dx, int id, CWnd& control) {
    // A control that already has its window is skipped, so repeated exchanges do not subclass it
    // again.
    if (control.m_hWnd == nullptr) control.SubclassWindow(dx->PrepareCtrl(id));
}

BEGIN_MESSAGE_MAP(CDialog, CWnd)
ON_COMMAND(IDOK, OnOK)
ON_COMMAND(IDCANCEL, OnCancel)
END_MESSAGE_MAP()

BOOL CDialog::Create(UINT templateId, CWnd* parent) {
    // Stored before the window is created, because WM_INITDIALOG arrives during that call and
    // ExecuteDlgInit looks up its data by this id.
    m_nIDTemplate = templateId;
    m_pParentWnd = parent;
    RegisterCommonControls();
    HWND hWnd = ::CreateDialogParamA(AfxGetResourceHandle(), MAKEINTRESOURCEA(templateId),
                                     parent != nullptr ? parent->m_hWnd : nullptr, &AfxDlgProc,
                                     reinterpret_cast<LPARAM>(this));
    return hWnd != nullptr;
}

INT_PTR CDialog::DoModal() {
    RegisterCommonControls();
    CWnd* owner = m_pParentWnd != nullptr ? m_pParentWnd : AfxGetMainWnd();
    return ::DialogBoxParamA(AfxGetResourceHandle(), MAKEINTRESOURCEA(m_nIDTemplate),
                             owner != nullptr ? owner->m_hWnd : nullptr, &AfxDlgProc,
                             reinterpret_cast<LPARAM>(this));
}

BOOL CDialog::PreTranslateMessage(MSG* msg) {
    // A modeless dialog gets its keyboard interface (Tab, Enter, ESC, mnemonics) here.
    if (m_hWnd == nullptr || (msg->hwnd != m_hWnd && !::IsChild(m_hWnd, msg->hwnd))) {
        // FALSE hands messages for other windows back to the message loop for normal dispatch.
        return FALSE;
    }
    return ::IsDialogMessageA(m_hWnd, msg);
}

BOOL CDialog::OnInitDialog() {
    // The lists must be filled first: the load that follows searches them for the members' values.
    ExecuteDlgInit();
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK() {
    // Saving comes before EndDialog, while the controls can still be read.
    UpdateData(TRUE);
    EndDialog(IDOK);
}

void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}

void CDialog::ExecuteDlgInit() {
    HINSTANCE module = AfxGetResourceHandle();
    HRSRC found =
        ::FindResourceA(module, MAKEINTRESOURCEA(m_nIDTemplate), MAKEINTRESOURCEA(DLGINIT_TYPE));
    // The data is optional; a template without it simply has nothing to send.
    if (found == nullptr) return;
    const DWORD size = ::SizeofResource(module, found);
    const BYTE* p = static_cast<const BYTE*>(::LockResource(::LoadResource(module, found)));
    if (p == nullptr) return;
    const BYTE* end = p + size;
    // id (WORD), message (WORD), length (DWORD), data; a zero id ends it.
    while (end - p >= 8) {
        WORD id, message;
        DWORD length;
        // Fields are copied out with memcpy because an odd data length leaves the next record
        // unaligned.
        std::memcpy(&id, p, 2);
        std::memcpy(&message, p + 2, 2);
        std::memcpy(&length, p + 4, 4);
        // Checks the length against what remains after the 8-byte header: with 20 bytes left, 12
        // is accepted and 13 ends the loop. Subtracting from the remainder avoids an overflow that
        // adding to length could cause.
        if (id == 0 || length > static_cast<DWORD>(end - p - 8)) break;
        p += 8;
        // The copy guarantees a terminator after the data, whatever the record holds.
        std::string text(reinterpret_cast<const char*>(p), length);
        ::SendDlgItemMessageA(m_hWnd, id, message, 0, reinterpret_cast<LPARAM>(text.c_str()));
        p += length;
    }
}

INT_PTR CALLBACK AfxDlgProc(HWND hWnd, UINT message, WPARAM, LPARAM lParam) {
    // Only WM_INITDIALOG carries the CDialog pointer in lParam. FALSE leaves other messages to the
    // system's default dialog handling.
    if (message != WM_INITDIALOG) return FALSE;
    CDialog* dialog = reinterpret_cast<CDialog*>(lParam);
    // Must precede OnInitDialog, which needs the object's window handle to reach the controls.
    dialog->SubclassWindow(hWnd);
    return dialog->OnInitDialog();
}
