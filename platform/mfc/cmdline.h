// CCommandLineInfo: what the command line asks for. CWinApp::ParseCommandLine hands it
// each argument after the program name, in order: a leading "-" or "/" is taken off
// and marks a flag; the last argument comes with the last marker. The base takes
// nothing: a program reads its own parameters in its ParseParam.
#pragma once

#include <windows.h>

class CCommandLineInfo {
  public:
    CCommandLineInfo() = default;
    virtual ~CCommandLineInfo() = default;
    CCommandLineInfo(const CCommandLineInfo&) = delete;
    CCommandLineInfo& operator=(const CCommandLineInfo&) = delete;

    virtual void ParseParam(const char* param, BOOL flag, BOOL last);
};

// What ParseCommandLine does with the process's arguments, for any argument vector
// (argv[0] is the program and is skipped).
void AfxParseArguments(CCommandLineInfo& info, int argc, const char* const* argv);
