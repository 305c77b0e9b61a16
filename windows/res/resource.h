// Resource ids of the dialog edition.
#pragma once

#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_TRANSFER_DIALOG 102
#define IDS_CONNECT 102
#define IDS_DISCONNECT 103
#define IDS_PORT_IN_USE 104
#define IDS_NO_SUCH_PORT 105
#define IDS_APP_TITLE 106
// The box shown when the main window cannot be created.
#define IDS_NO_MAIN_WINDOW 107
#define IDR_MAINFRAME 128

#define IDS_SENDING 200
#define IDS_CANT_OPEN 201
#define IDS_NOT_IMAGE 202
#define IDS_BAD_HEADER 203
#define IDS_BAD_CRC 204
#define IDS_RECEIVING 205
#define IDS_EXISTS 206
#define IDS_NO_ROOM 207
#define IDS_READY 208
// What a Reset (or a closed port) left of a running transfer, and the question before
// closing the window during one.
#define IDS_KEPT_PARTS 209
#define IDS_KEPT_ALL 210
#define IDS_SEND_ABANDONED 211
#define IDS_CLOSE_DURING_PUT 212
#define IDS_CLOSE_DURING_GET 213
// Names from the Apple II that no transfer comes of.
#define IDS_NAME_TOO_LONG 214
#define IDS_NAME_CUT 215
#define IDS_REORDERED 216
// The box after the open port's device went away: idle, and during a transfer (with
// the transfer's result).
#define IDS_PORT_GONE 217
#define IDS_PORT_GONE_MID_JOB 218

#define IDC_PROGRESS1 1001
#define IDC_CONNECT 1002
#define IDC_PROGRESS2 1004
#define IDC_STATUS 1005
#define IDC_PROGRESS3 1006
#define IDC_PROGRESS4 1007
#define IDC_PROGRESS5 1008
#define IDC_PORT 1010
#define IDC_SPEED 1012

// System-menu command of the About box; system commands keep their low 4 bits clear.
#define IDM_ABOUTBOX 0x0010

// Resource type of a dialog's initialisation data: for each control, its id, the
// message to send (a WORD each), the data's length (a DWORD) and the data, which is
// the message's text; a zero id ends the list.
#define RT_DLGINIT 240
