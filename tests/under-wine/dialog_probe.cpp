// A console program that looks at the running dialog edition from beside it, in the
// same Wine session: one command a line on standard input, one answer a line.
//
//   state          "TITLE|BUTTON|STATUS|PORT|SPEED|BELOW|B1 B2 B3 B4 B5|ENABLED": the
//                  title, the Connect button's caption, the status line, the port box's
//                  text, the speed list's selected item, the window's bottom edge less
//                  that of the lowest visible control (Connect or bar 5) in pixels,
//                  the five bar positions, and 1 while the window takes input
//   boxes          the other dialog windows of the session: "CAPTION: TEXTS" each,
//                  joined by " / ", or "none"
//   post MSG LPARAM  posts message MSG (decimal) with lParam to the dialog
//   flood          posts a whole transfer's 560 progress notices at once: "flood MS",
//                  the milliseconds until the dialog had handled them all
//   fit [TEXT]     "lines N of M": the lines the status line's text (TEXT, put there
//                  first, when given) takes word-wrapped in the control's font and width,
//                  and the lines the control's height shows; " wider" is added when a
//                  line would not fit the width
//   font NAME      "found" when the session has the font family NAME, else "missing"
//   focus          "focus ID": the dialog's control that has the keyboard focus (a
//                  combo box for its edit field), "focus none" when none of them has it
//   quit
// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "windows/messages.h"
#include "windows/res/resource.h"

namespace {

// Sent, not GetWindowText: that gives only the caption of another process's window.
std::string Text(HWND window) {
    char text[512] = {};
    ::SendMessageA(window, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text));
    return text;
}

bool IsDialog(HWND window) {
    char name[32] = {};
    ::GetClassNameA(window, name, sizeof name);
    return std::strcmp(name, "#32770") == 0;
}

BOOL CALLBACK FindMain(HWND window, LPARAM found) {
    if (IsDialog(window) && ::GetDlgItem(window, IDC_CONNECT) != nullptr) {
        *reinterpret_cast<HWND*>(found) = window;
        return FALSE;
    }
    return TRUE;
}

HWND MainDialog() {
    HWND found = nullptr;
    ::EnumWindows(&FindMain, reinterpret_cast<LPARAM>(&found));
    return found;
}

LONG Below(HWND dialog, int id) {
    RECT window, control;
    ::GetWindowRect(dialog, &window);
    ::GetWindowRect(::GetDlgItem(dialog, id), &control);
    return window.bottom - control.bottom;
}

std::string State(HWND d) {
    if (d == nullptr) return "gone";
    std::string out = Text(d) + "|" + Text(::GetDlgItem(d, IDC_CONNECT)) + "|" +
                      Text(::GetDlgItem(d, IDC_STATUS)) + "|" + Text(::GetDlgItem(d, IDC_PORT)) +
                      "|";
    // A list without edit field gives its selected item as its text.
    out += Text(::GetDlgItem(d, IDC_SPEED));
    const bool full = ::IsWindowVisible(::GetDlgItem(d, IDC_PROGRESS5)) &&
                      Below(d, IDC_PROGRESS5) >= 0 && Below(d, IDC_CONNECT) > 40;
    out += "|" + std::to_string(full ? Below(d, IDC_PROGRESS5) : Below(d, IDC_CONNECT)) + "|";
    const int bars[] = {IDC_PROGRESS1, IDC_PROGRESS2, IDC_PROGRESS3, IDC_PROGRESS4, IDC_PROGRESS5};
    for (int i = 0; i < 5; ++i) {
        if (i > 0) out += " ";
        out += std::to_string(::SendDlgItemMessageA(d, bars[i], PBM_GETPOS, 0, 0));
    }
    out += ::IsWindowEnabled(d) ? "|1" : "|0";
    return out;
}

// The dialog's font is made from its template (8-point MS Sans Serif); another
// process cannot use the dialog's own handle, so the probe makes the same one.
std::string Fit(HWND d, const char* given) {
    HWND status = ::GetDlgItem(d, IDC_STATUS);
    if (given != nullptr) ::SendMessageA(status, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(given));
    const std::string shown = Text(status);
    const char* text = shown.c_str();
    HDC dc = ::GetDC(status);
    HFONT font =
        ::CreateFontA(-::MulDiv(8, ::GetDeviceCaps(dc, LOGPIXELSY), 72), 0, 0, 0, FW_NORMAL, FALSE,
                      FALSE, FALSE, DEFAULT_CHARSET, 0, 0, 0, 0, "MS Sans Serif");
    HGDIOBJ old = ::SelectObject(dc, font);
    TEXTMETRICA metrics;
    ::GetTextMetricsA(dc, &metrics);
    RECT room;
    ::GetClientRect(status, &room);
    RECT need = room;
    // As the status line (a static that breaks as an edit control) draws its text.
    const UINT format =
        DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS |
        ((::GetWindowLongA(status, GWL_STYLE) & SS_EDITCONTROL) ? DT_EDITCONTROL : 0);
    ::DrawTextA(dc, text, -1, &need, format);
    ::SelectObject(dc, old);
    ::DeleteObject(font);
    ::ReleaseDC(status, dc);
    const LONG line = metrics.tmHeight > 0 ? metrics.tmHeight : 1;
    const bool wider = need.right - need.left > room.right - room.left;
    return "lines " + std::to_string((need.bottom - need.top) / line) + " of " +
           std::to_string((room.bottom - room.top) / line) + (wider ? " wider" : "");
}

int CALLBACK FoundFont(const LOGFONTA*, const TEXTMETRICA*, DWORD, LPARAM found) {
    *reinterpret_cast<bool*>(found) = true;
    return 0;
}

std::string Font(const char* name) {
    LOGFONTA want{};
    want.lfCharSet = DEFAULT_CHARSET;
    std::snprintf(want.lfFaceName, sizeof want.lfFaceName, "%s", name);
    bool found = false;
    HDC dc = ::GetDC(nullptr);
    ::EnumFontFamiliesExA(dc, &want, &FoundFont, reinterpret_cast<LPARAM>(&found), 0);
    ::ReleaseDC(nullptr, dc);
    return found ? "found" : "missing";
}

// Keys go to the focused control in the order typed, so a focus moved by a key says
// that the keys before it have been handled.
std::string Focus(HWND d) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (d == nullptr || !::GetGUIThreadInfo(::GetWindowThreadProcessId(d, nullptr), &info)) {
        return "focus none";
    }
    HWND control = info.hwndFocus;
    while (control != nullptr && ::GetParent(control) != d) control = ::GetParent(control);
    return control != nullptr ? "focus " + std::to_string(::GetDlgCtrlID(control)) : "focus none";
}

struct Boxes {
    HWND main;
    std::string text;
};

BOOL CALLBACK AddText(HWND child, LPARAM boxes) {
    char name[32] = {};
    ::GetClassNameA(child, name, sizeof name);
    // An icon's text is its resource id, no words.
    if ((::GetWindowLongA(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) return TRUE;
    std::string text = Text(child);
    for (char& c : text) {
        if (c == '\n' || c == '\r') c = ' ';  // one answer, one line
    }
    if (_stricmp(name, "Static") == 0 && !text.empty()) {
        std::string& out = reinterpret_cast<Boxes*>(boxes)->text;
        out += (out.back() == ' ' ? "" : " ") + text;
    }
    return TRUE;
}

BOOL CALLBACK AddBox(HWND window, LPARAM boxes) {
    Boxes* b = reinterpret_cast<Boxes*>(boxes);
    if (window == b->main || !IsDialog(window) || !::IsWindowVisible(window)) return TRUE;
    if (!b->text.empty()) b->text += " / ";
    b->text += Text(window) + ": ";
    ::EnumChildWindows(window, &AddText, boxes);
    return TRUE;
}

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::puts("ready");
    char line[256];
    while (std::fgets(line, sizeof line, stdin) != nullptr) {
        line[std::strcspn(line, "\r\n")] = '\0';
        HWND d = MainDialog();
        if (std::strcmp(line, "state") == 0) {
            std::puts(State(d).c_str());
        } else if (std::strcmp(line, "boxes") == 0) {
            Boxes b{d, ""};
            ::EnumWindows(&AddBox, reinterpret_cast<LPARAM>(&b));
            std::puts(b.text.empty() ? "none" : b.text.c_str());
        } else if (std::strncmp(line, "post ", 5) == 0) {
            char* rest = nullptr;
            const UINT message = static_cast<UINT>(std::strtoul(line + 5, &rest, 10));
            const LPARAM value = std::strtol(rest, nullptr, 10);
            std::puts(d != nullptr && ::PostMessageA(d, message, 0, value) ? "ok" : "fail");
        } else if (std::strcmp(line, "flood") == 0) {
            constexpr int LAST = 5 * 112 - 1;
            if (d != nullptr) ::SendDlgItemMessageA(d, IDC_PROGRESS5, PBM_SETPOS, 0, 0);
            const DWORD start = ::GetTickCount();
            for (int k = 0; k <= LAST && d != nullptr; ++k)
                ::PostMessageA(d, WM_XFER_PROGRESS, 0, k);
            // Bar 5 reaches 111 only with the last notice.
            while (d != nullptr &&
                   ::SendDlgItemMessageA(d, IDC_PROGRESS5, PBM_GETPOS, 0, 0) != 111) {
                ::Sleep(1);
            }
            std::printf("flood %lu\n", ::GetTickCount() - start);
        } else if (std::strncmp(line, "fit", 3) == 0 && d != nullptr) {
            std::puts(Fit(d, line[3] == ' ' ? line + 4 : nullptr).c_str());
        } else if (std::strncmp(line, "font ", 5) == 0) {
            std::puts(Font(line + 5).c_str());
        } else if (std::strcmp(line, "focus") == 0) {
            std::puts(Focus(d).c_str());
        } else if (std::strcmp(line, "quit") == 0) {
            break;
        } else {
            std::puts("?");
        }
    }
    return 0;
}
