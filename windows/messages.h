// The dialog edition's private window messages. wParam is always 0; handlers return 0.
#pragma once

#include <windows.h>

// Posted by the transfer jobs to the dialog.
constexpr UINT WM_XFER_CANT_OPEN = WM_USER + 1;    // 0
constexpr UINT WM_XFER_NOT_IMAGE = WM_USER + 2;    // 0
constexpr UINT WM_XFER_PROGRESS = WM_USER + 3;     // part * 112 + track * 16 + (15 - sector)
constexpr UINT WM_XFER_SENT = WM_USER + 4;         // the result text
constexpr UINT WM_XFER_BAD_CRC = WM_USER + 5;      // absolute track * 16 + sector
constexpr UINT WM_XFER_RECEIVING = WM_USER + 6;    // the file name
constexpr UINT WM_XFER_EXISTS = WM_USER + 7;       // 0
constexpr UINT WM_XFER_NO_ROOM = WM_USER + 8;      // 0
constexpr UINT WM_XFER_RECEIVED = WM_USER + 9;     // the result text
constexpr UINT WM_XFER_BAD_HEADER = WM_USER + 10;  // 0
constexpr UINT WM_XFER_SENDING = WM_USER + 11;     // the file name
// A name longer than the field, after WM_XFER_SENDING or WM_XFER_RECEIVING with it.
constexpr UINT WM_XFER_NAME_TOO_LONG = WM_USER + 12;  // 0
// A name that stopped before its end: what came of it. No transfer is named.
constexpr UINT WM_XFER_NAME_CUT = WM_USER + 13;    // what came of the name
constexpr UINT WM_XFER_REORDERED = WM_USER + 14;   // 0: a .dsk in ProDOS order goes in DOS order
constexpr UINT WM_XFER_UNREADABLE = WM_USER + 15;  // the refusal's text: what and where
constexpr UINT WM_XFER_FIRST = WM_XFER_CANT_OPEN;
constexpr UINT WM_XFER_LAST = WM_XFER_UNREADABLE;

// Posted by the serial reader thread: the bytes one read stored, possibly 0.
constexpr UINT WM_SERIAL_DATA = WM_USER + 100;
// Posted by the serial reader thread when the open port's device went away (and by the
// worker once a job that the loss ended is over). 0, 0.
constexpr UINT WM_SERIAL_LOST = WM_USER + 101;
