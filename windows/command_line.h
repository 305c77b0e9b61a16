// CTransferCommandLineInfo: the port and speed from the command line.
//
// Each parameter is read as a decimal number (atol: leading blanks, one sign, digits
// up to the first other character, 0 if none); below 10 it is the port, otherwise the
// speed, and a later one of a kind replaces an earlier one. Both are kept as the
// number's own decimal text; nothing is checked here.
#pragma once

#include "platform/mfc/mfc.h"

class CTransferCommandLineInfo : public CCommandLineInfo {
  public:
    CTransferCommandLineInfo() : m_strPort("1"), m_strSpeed("19200") {}
    ~CTransferCommandLineInfo() override = default;

    // The flag and last markers do not matter: the value alone decides.
    void ParseParam(const char* param, BOOL flag, BOOL last) override;

    CString m_strPort;
    CString m_strSpeed;
};
