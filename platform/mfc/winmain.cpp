// The entry of a program built on this subset; linked into the program itself, not
// taken from the library, so the linker never has to find it there.
#include "platform/mfc/app.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show) {
    return AfxWinMain(instance, previous, commandLine, show);
}
