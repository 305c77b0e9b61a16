// CAboutDlg: the About box, shown modally from the main dialog's system menu.
#pragma once

#include "platform/mfc/mfc.h"

class CAboutDlg : public CDialog {
  public:
    CAboutDlg();
    ~CAboutDlg() override = default;

  protected:
    void DoDataExchange(CDataExchange* dx) override;

    DECLARE_MESSAGE_MAP()
};
