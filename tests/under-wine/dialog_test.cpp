// The main dialog in this process: a real window from the template (the tests' Wine
// prefix draws nowhere), its data exchange and the worker's notices sent to it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "windows/messages.h"
#include "windows/res/resource.h"
#include "windows/transfer_dlg.h"

namespace {

std::string ItemText(HWND dialog, int id) {
    char text[256] = {};
    ::GetDlgItemTextA(dialog, id, text, sizeof text);
    return text;
}

// The item the speed list shows, or "" with none selected.
std::string SelectedSpeed(HWND dialog) {
    const LRESULT sel = ::SendDlgItemMessageA(dialog, IDC_SPEED, CB_GETCURSEL, 0, 0);
    if (sel == CB_ERR) return "";
    char text[32] = {};
    ::SendDlgItemMessageA(dialog, IDC_SPEED, CB_GETLBTEXT, sel, reinterpret_cast<LPARAM>(text));
    return text;
}

int BarPos(HWND dialog, int bar) {
    static const int ids[] = {IDC_PROGRESS1, IDC_PROGRESS2, IDC_PROGRESS3, IDC_PROGRESS4,
                              IDC_PROGRESS5};
    return static_cast<int>(::SendDlgItemMessageA(dialog, ids[bar - 1], PBM_GETPOS, 0, 0));
}

std::string Title(HWND dialog) {
    char text[256] = {};
    ::GetWindowTextA(dialog, text, sizeof text);
    return text;
}

// The window's bottom edge less the bottom edge of control `id`, in pixels.
LONG BelowControl(HWND dialog, int id) {
    RECT window, control;
    ::GetWindowRect(dialog, &window);
    ::GetWindowRect(::GetDlgItem(dialog, id), &control);
    return window.bottom - control.bottom;
}

// One dialog as the application makes it; it deletes itself with its window.
class Dialog {
  public:
    explicit Dialog(const char* port = "1", const char* speed = "19200") {
        CTransferCommandLineInfo info;
        info.m_strPort = port;
        info.m_strSpeed = speed;
        dlg_ = new CTransferDlg;
        if (!dlg_->Create(IDD_TRANSFER_DIALOG, info)) {
            ADD_FAILURE() << "no window, error " << ::GetLastError();
            delete dlg_;
            dlg_ = nullptr;
            return;
        }
        hwnd_ = dlg_->m_hWnd;
    }
    ~Dialog() {
        if (::IsWindow(hwnd_)) ::DestroyWindow(hwnd_);
    }
    Dialog(const Dialog&) = delete;
    Dialog& operator=(const Dialog&) = delete;

    HWND hwnd() const { return hwnd_; }
    CTransferDlg& operator*() const { return *dlg_; }
    LRESULT Send(UINT message, LPARAM lParam = 0) const {
        return ::SendMessageA(hwnd_, message, 0, lParam);
    }

  private:
    CTransferDlg* dlg_ = nullptr;
    HWND hwnd_ = nullptr;
};

TEST(Dialog, StartsDisconnectedAndCompact) {
    Dialog d;
    ASSERT_NE(d.hwnd(), nullptr);
    EXPECT_EQ(Title(d.hwnd()), "Sorbel");
    EXPECT_EQ(ItemText(d.hwnd(), IDC_CONNECT), "&Connect");
    EXPECT_EQ(ItemText(d.hwnd(), IDC_STATUS), "Ready.");
    EXPECT_EQ(ItemText(d.hwnd(), IDC_PORT), "1");
    EXPECT_EQ(SelectedSpeed(d.hwnd()), "19200");
    EXPECT_EQ(BelowControl(d.hwnd(), IDC_CONNECT), 10);
    EXPECT_FALSE((*d).m_serialPort.IsOpen());
    EXPECT_FALSE((*d).m_bListening);
    // The lists come from the template's data, in its order.
    EXPECT_EQ(::SendDlgItemMessageA(d.hwnd(), IDC_PORT, CB_GETCOUNT, 0, 0), 4);
    EXPECT_EQ(::SendDlgItemMessageA(d.hwnd(), IDC_SPEED, CB_GETCOUNT, 0, 0), 9);
    // The About item closes the system menu.
    HMENU menu = ::GetSystemMenu(d.hwnd(), FALSE);
    char item[64] = {};
    ::GetMenuStringA(menu, IDM_ABOUTBOX, item, sizeof item, MF_BYCOMMAND);
    EXPECT_STREQ(item, "&About SBL...");
}

// As on Windows: the window commands, then our About item; no item of Wine's own.
TEST(Dialog, TheSystemMenuHoldsTheWindowCommandsAndOurAboutItemOnly) {
    Dialog d;
    HMENU menu = ::GetSystemMenu(d.hwnd(), FALSE);
    std::string items;
    for (int i = 0; i < ::GetMenuItemCount(menu); ++i) {
        char text[128] = {};
        if (::GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION) & MF_SEPARATOR) {
            std::strcpy(text, "-");
        } else {
            ::GetMenuStringA(menu, static_cast<UINT>(i), text, sizeof text, MF_BYPOSITION);
        }
        items += (i > 0 ? "|" : "") + std::string(text);
    }
    EXPECT_EQ(items, "&Restore|&Move|&Size|Mi&nimize|Ma&ximize|-|&Close\tAlt+F4|-|&About SBL...");
}

TEST(Dialog, APortNoListItemBeginsWithStandsInTheEditField) {
    Dialog d("0");
    EXPECT_EQ(ItemText(d.hwnd(), IDC_PORT), "0");
    EXPECT_EQ(::SendDlgItemMessageA(d.hwnd(), IDC_PORT, CB_GETCURSEL, 0, 0), CB_ERR);
    Dialog e("3");
    EXPECT_EQ(::SendDlgItemMessageA(e.hwnd(), IDC_PORT, CB_GETCURSEL, 0, 0), 2);
}

// Typing into the port box and pressing Enter: the refresh after Connect puts the
// member's port back, also when its item is still the selected one.
TEST(Dialog, ALoadPutsThePortBackOverWhatWasTyped) {
    for (const char* port : {"2", "0"}) {
        SCOPED_TRACE(port);
        Dialog d(port);
        ::SetDlgItemTextA(d.hwnd(), IDC_PORT, "7");
        (*d).UpdateData(FALSE);
        EXPECT_EQ(ItemText(d.hwnd(), IDC_PORT), port);
    }
}

struct SpeedCase {
    const char* given;
    const char* member;  // the rate the port opens at
    const char* shown;   // the list item selected
};

class DialogSpeed : public ::testing::TestWithParam<SpeedCase> {};

TEST_P(DialogSpeed, IsRoundedUpAndShownAsTheFirstItemNotBelowIt) {
    Dialog d("1", GetParam().given);
    EXPECT_STREQ((*d).m_strSpeed, GetParam().member);
    EXPECT_EQ(SelectedSpeed(d.hwnd()), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Speeds, DialogSpeed,
    ::testing::Values(SpeedCase{"10", "110", "300"}, SpeedCase{"110", "110", "300"},
                      SpeedCase{"600", "600", "1200"}, SpeedCase{"14400", "14400", "19200"},
                      SpeedCase{"56000", "56000", "57600"}, SpeedCase{"20000", "38400", "38400"},
                      SpeedCase{"115200", "115200", "115200"},
                      SpeedCase{"128000", "128000", "115200"},
                      SpeedCase{"256000", "256000", "115200"},
                      SpeedCase{"999999", "256000", "115200"}),
    [](const ::testing::TestParamInfo<SpeedCase>& info) {
        return std::string("speed_") + info.param.given;
    });

TEST(Dialog, ProgressMovesTheBarOfThePart) {
    Dialog d;
    struct {
        LPARAM value;
        int bar, pos;
    } steps[] = {{0, 1, 0}, {111, 1, 111}, {112, 2, 0}, {300, 3, 76}, {559, 5, 111}};
    for (const auto& s : steps) {
        d.Send(WM_XFER_PROGRESS, s.value);
        EXPECT_EQ(BarPos(d.hwnd(), s.bar), s.pos) << s.value;
    }
    EXPECT_EQ(BarPos(d.hwnd(), 1), 111);  // earlier bars stay full
    // Outside the stream: no bar moves, nothing breaks.
    d.Send(WM_XFER_PROGRESS, 560);
    d.Send(WM_XFER_PROGRESS, -1);
    EXPECT_EQ(BarPos(d.hwnd(), 5), 111);
}

// A burst of notices (faster than a screen changes) leaves each bar at the last one's
// position, though the bar may follow a moment later: the dialog's timer brings it.
TEST(Dialog, ABurstOfProgressEndsWhereItsLastNoticeSays) {
    Dialog d;
    for (LPARAM k = 0; k <= 50; ++k) d.Send(WM_XFER_PROGRESS, k);
    for (LPARAM k = 112; k <= 150; ++k) d.Send(WM_XFER_PROGRESS, k);
    // Messages pumped until both bars are there; no fixed pause.
    const DWORD start = ::GetTickCount();
    while ((BarPos(d.hwnd(), 1) != 50 || BarPos(d.hwnd(), 2) != 38) &&
           ::GetTickCount() - start < 5000) {
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
        MSG msg;
        while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageA(&msg);
    }
    EXPECT_EQ(BarPos(d.hwnd(), 1), 50);
    EXPECT_EQ(BarPos(d.hwnd(), 2), 38);
}

struct Notice {
    const char* name;
    UINT message;
    LPARAM value;
    const char* status;
};

class DialogNotice : public ::testing::TestWithParam<Notice> {};

// Each after a send of GAMES.DSK, whose name the error texts take.
TEST_P(DialogNotice, ShowsItsText) {
    Dialog d;
    char name[] = "GAMES.DSK";
    d.Send(WM_XFER_SENDING, reinterpret_cast<LPARAM>(name));
    std::strcpy(name, "OTHER.DSK");  // the worker's buffer may change once handled
    d.Send(GetParam().message, GetParam().value);
    EXPECT_EQ(ItemText(d.hwnd(), IDC_STATUS), GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(
    Notices, DialogNotice,
    ::testing::Values(
        Notice{"cant_open", WM_XFER_CANT_OPEN, 0, "ERROR: GAMES.DSK can't be opened."},
        Notice{"not_image", WM_XFER_NOT_IMAGE, 0, "ERROR: GAMES.DSK is not a 140K disk image."},
        Notice{"reordered", WM_XFER_REORDERED, 0,
               "GAMES.DSK holds ProDOS-order sectors: sent in DOS order."},
        Notice{"unreadable", WM_XFER_UNREADABLE,
               reinterpret_cast<LPARAM>("ERROR: GAMES.NIB, track $11: sector $0A can't be read."),
               "ERROR: GAMES.NIB, track $11: sector $0A can't be read."},
        Notice{"exists", WM_XFER_EXISTS, 0, "ERROR: GAMES.DSK already exists."},
        Notice{"no_room", WM_XFER_NO_ROOM, 0, "ERROR: GAMES.DSK doesn't fit on disk."},
        Notice{"bad_header", WM_XFER_BAD_HEADER, 0, "ERROR: Bad header byte received."},
        Notice{"bad_crc_last_track", WM_XFER_BAD_CRC, 546, "Track $22, sector $2: bad CRC"},
        Notice{"bad_crc_first", WM_XFER_BAD_CRC, 0, "Track $00, sector $0: bad CRC"},
        Notice{"bad_crc_sector_f", WM_XFER_BAD_CRC, 0x1F, "Track $01, sector $F: bad CRC"},
        Notice{"progress_keeps_status", WM_XFER_PROGRESS, 5, "Sending GAMES.DSK"},
        Notice{"name_too_long", WM_XFER_NAME_TOO_LONG, 0,
               "ERROR: File name GAMES.DSK is longer than 256 characters."}),
    [](const ::testing::TestParamInfo<Notice>& info) { return std::string(info.param.name); });

TEST(Dialog, ANewTransferNamesItselfInStatusAndTitle) {
    Dialog d;
    char name[] = "GAMES.DSK";
    d.Send(WM_XFER_SENDING, reinterpret_cast<LPARAM>(name));
    EXPECT_EQ(ItemText(d.hwnd(), IDC_STATUS), "Sending GAMES.DSK");
    EXPECT_EQ(Title(d.hwnd()), "Sorbel - GAMES.DSK");
    char other[] = "NEW.DSK";
    d.Send(WM_XFER_RECEIVING, reinterpret_cast<LPARAM>(other));
    EXPECT_EQ(ItemText(d.hwnd(), IDC_STATUS), "Receiving NEW.DSK");
    EXPECT_EQ(Title(d.hwnd()), "Sorbel - NEW.DSK");
    EXPECT_STREQ((*d).m_strFileName, "NEW.DSK");
}

// A name that stopped before its end names no transfer: the status line says what came
// of it (a long one shortened in its middle), and the title and the transfer's name stay.
TEST(Dialog, ANameThatStoppedShortIsSaidWithoutNamingATransfer) {
    Dialog d;
    for (const auto& [came, said] :
         {std::pair<std::string, std::string>{"", ""},
          {"AB", "AB"},
          {std::string(40, 'A') + "B.DSK", std::string(14, 'A') + "...AAAAAAAAB.DSK"}}) {
        std::vector<char> name(came.begin(), came.end());
        name.push_back('\0');
        d.Send(WM_XFER_NAME_CUT, reinterpret_cast<LPARAM>(name.data()));
        name[0] = '\0';  // the worker's buffer may change once handled
        EXPECT_EQ(ItemText(d.hwnd(), IDC_STATUS),
                  "ERROR: File name \"" + said + "\" stopped short; command dropped.");
        EXPECT_EQ(Title(d.hwnd()), "Sorbel");
        EXPECT_STREQ((*d).m_strFileName, "");
    }
}

TEST(Dialog, AResultTextIsCopiedIntoTheStatusLine) {
    Dialog d;
    for (UINT message : {WM_XFER_SENT, WM_XFER_RECEIVED}) {
        char result[80] = "GAMES.DSK sent in 0:13 (11027 cps)";
        d.Send(message, reinterpret_cast<LPARAM>(result));
        std::strcpy(result, "overwritten");
        EXPECT_EQ(ItemText(d.hwnd(), IDC_STATUS), "GAMES.DSK sent in 0:13 (11027 cps)");
        EXPECT_EQ(Title(d.hwnd()), "Sorbel");  // no job pending: the plain title
    }
}

TEST(Dialog, ResetClearsBarsAndStatusAndKeepsTheWindow) {
    Dialog d;
    char name[] = "GAMES.DSK";
    d.Send(WM_XFER_SENDING, reinterpret_cast<LPARAM>(name));
    d.Send(WM_XFER_PROGRESS, 200);
    d.Send(WM_COMMAND, 0);  // nothing: command 0 has no handler
    ::SendMessageA(d.hwnd(), WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    EXPECT_TRUE(::IsWindow(d.hwnd()));
    EXPECT_EQ(ItemText(d.hwnd(), IDC_STATUS), "Ready.");
    EXPECT_EQ(BarPos(d.hwnd(), 1), 0);
    EXPECT_EQ(BarPos(d.hwnd(), 2), 0);
    // The hidden OK button does nothing until the window closes.
    ::SendMessageA(d.hwnd(), WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    EXPECT_TRUE(::IsWindow(d.hwnd()));
}

TEST(Dialog, CloseDestroysTheWindow) {
    Dialog d;
    d.Send(WM_CLOSE);
    // The close request arrives as the Cancel command, posted or sent.
    MSG msg;
    while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageA(&msg);
    EXPECT_FALSE(::IsWindow(d.hwnd()));
}

TEST(Dialog, SerialDataWhileDisconnectedChangesNothing) {
    Dialog d;
    d.Send(WM_XFER_PROGRESS, 50);
    d.Send(WM_SERIAL_DATA, 1);
    EXPECT_EQ(BarPos(d.hwnd(), 1), 50);
}

TEST(Dialog, TheDragIconIsTheProgramsIcon) {
    Dialog d;
    EXPECT_EQ(reinterpret_cast<HICON>(d.Send(WM_QUERYDRAGICON)), (*d).m_hIcon);
    EXPECT_NE((*d).m_hIcon, nullptr);
}

}  // namespace
