/*
 * Replaces the base class's parsing without calling it, so standard switches get no special
 * handling here.
 */
#include "windows/command_line.h"

#include <cstdlib>

void CTransferCommandLineInfo::ParseParam(const char* param, BOOL, BOOL) {
    const long n = std::atol(param);
    if (n < 10) {
        m_strPort.Format("%d", static_cast<int>(n));
    } else {
        m_strSpeed.Format("%d", static_cast<int>(n));
    }
}
