// CServedFolder: the current directory as the folder the Apple II's names are confined
// to. Beside the name rule (protocol/name_rule_windows.h), which keeps a name's text
// inside, a link in the folder must not lead out: a symbolic link, a junction or
// another reparse point on Windows, or under Wine a Linux symlink seen through its
// drives, is followed while it stays inside and refused when it leads elsewhere, as in
// the console edition.
//
// The test is on what was opened, not on the name: a handle's final path (every link
// resolved, GetFinalPathNameByHandle) must be the folder's own final path or lie below
// it. A put's file does not exist yet, so the folder it would go into is tested before
// the file is created.
#pragma once

#include <windows.h>

#include <string>

class CServedFolder {
  public:
    // Takes the current directory's final path now. A folder whose path cannot be had
    // holds nothing (gets and puts are refused), and where its entries lead is unknown.
    CServedFolder();

    // TRUE when the open file or folder lies in the served folder (or is that folder).
    BOOL Holds(HANDLE handle) const;

    enum class Leads { inside, outside, unknown };
    // Where the entry of that name leads, links followed; unknown when it cannot be
    // looked at without risk or at all (a dangling link, a pipe, no access).
    Leads Where(const char* name) const;

    // TRUE when the folder that a file of this name would be created in lies in the
    // served folder.
    BOOL HoldsFolderOf(const char* name) const;

  private:
    std::wstring m_path;  // the final path; empty when it could not be had
};
