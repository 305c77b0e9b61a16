// CDialog: a dialog made from a template of the program's resources, modeless
// (Create) or modal (DoModal, the system's own modal loop); and dialog data exchange,
// which moves members to controls (load) or controls to members (save).
//
// The dialog's window is subclassed when it receives WM_INITDIALOG, so from then on
// every message passes the message map first. OnInitDialog sends each control the
// messages of the template's initialisation data (resource type RT_DLGINIT of the same
// id; the lists of combo boxes), then runs a load exchange. IDOK and IDCANCEL reach
// the virtual OnOK and OnCancel; the defaults save and end a modal dialog.
#pragma once

#include <windows.h>

#include "platform/mfc/cstring.h"
#include "platform/mfc/wnd.h"

class CDataExchange {
  public:
    CDataExchange(CWnd* dialog, BOOL saveAndValidate)
        : m_bSaveAndValidate(saveAndValidate), m_pDlgWnd(dialog) {}

    // The window of control `id` in the dialog.
    HWND PrepareCtrl(int id) { return ::GetDlgItem(m_pDlgWnd->m_hWnd, id); }

    BOOL m_bSaveAndValidate;
    CWnd* m_pDlgWnd;
};

// Text of a control, such as a static text.
void DDX_Text(CDataExchange* dx, int id, CString& value);
// Save: the text shown (the selected item of a list without edit field). Load: select
// the first item that begins with the value, without regard to case (the combo box's
// own search); when none does, put the value into the edit field.
void DDX_CBString(CDataExchange* dx, int id, CString& value);
// Binds the member control to the control `id` (subclassing it) the first time.
void DDX_Control(CDataExchange* dx, int id, CWnd& control);

class CDialog : public CWnd {
  public:
    explicit CDialog(UINT templateId = 0, CWnd* parent = nullptr)
        : m_nIDTemplate(templateId), m_pParentWnd(parent) {}

    // Creates the modeless dialog; FALSE when its window could not be made.
    BOOL Create(UINT templateId, CWnd* parent = nullptr);
    // Runs the dialog in the system's modal loop, owned (and so disabled meanwhile) by
    // the parent or else the application's main window; gives EndDialog's result, or
    // -1 when the dialog could not be made.
    INT_PTR DoModal();
    void EndDialog(int result) { ::EndDialog(m_hWnd, result); }

    BOOL PreTranslateMessage(MSG* msg) override;

  protected:
    virtual BOOL OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();

    UINT m_nIDTemplate;
    CWnd* m_pParentWnd;

    friend INT_PTR CALLBACK AfxDlgProc(HWND, UINT, WPARAM, LPARAM);
    DECLARE_MESSAGE_MAP()

  private:
    // Sends the messages of the template's initialisation data to their controls.
    void ExecuteDlgInit();
};

INT_PTR CALLBACK AfxDlgProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);
