/*
 * Turns argument words into ParseParam calls, removing a single switch character: "--x" arrives as
 * "-x" with the flag set.
 */
#include "platform/mfc/cmdline.h"

void CCommandLineInfo::ParseParam(const char*, BOOL, BOOL) {}

void AfxParseArguments(CCommandLineInfo& info, int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        const char* param = argv[i];
        const BOOL flag = param[0] == '-' || param[0] == '/';
        if (flag) ++param;
        info.ParseParam(param, flag, i == argc - 1);
    }
}
