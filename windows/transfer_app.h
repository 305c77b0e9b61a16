// CTransferApp: the application. InitInstance reads the command line and creates the
// main dialog, disconnected; the message loop runs until that window is destroyed.
#pragma once

#include "platform/mfc/mfc.h"

class CTransferApp : public CWinApp {
  public:
    CTransferApp() = default;

    BOOL InitInstance() override;

  protected:
    DECLARE_MESSAGE_MAP()
};
