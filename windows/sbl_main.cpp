// Stand-in for the dialog until it exists: opens the port named on the command line
// (a number below 10 is the port, any other the speed; 1 and 19200 by default), says
// so in a box, and closes it again when the box is dismissed.
#include <windows.h>

#include <cstdlib>

#include "platform/mfc/mfc.h"
#include "windows/serial_port.h"
#include "windows/speed_table.h"

namespace {
CWinApp theApp("SBL");
}

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    int port = 1;
    int speed = 19200;
    for (int i = 1; i < __argc; ++i) {
        const long n = std::atol(__argv[i]);
        if (n < 10)
            port = static_cast<int>(n);
        else
            speed = static_cast<int>(n);
    }
    CSerialPort serial;
    serial.Init(32768);
    if (!serial.Open(port, speed)) {
        serial.ReportError(nullptr);
        return 1;
    }
    CString text;
    text.Format("COM%d is open at %d bits per second.", port, CodeToSpeed(SpeedToCode(speed)));
    ::MessageBoxA(nullptr, text, AfxGetAppName(), MB_OK);
    serial.Close();
    return 0;
}
