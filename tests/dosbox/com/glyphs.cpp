// GLYPHS.COM: every code of the screen's character set at a known place, so the tests
// can learn DOSBox's glyphs from its own window (tests/support/dosbox.h). Code c goes
// to column 1 + c % 64 of row 1 + c / 64; the control codes that conio acts on stay
// blank. A full block at column 80 of row 24 says the drawing is done. Any key ends it.
#include "platform/pc_contract.h"

int main(int, char**) {
    pc::textattr(7);
    pc::clrscr();
    for (int code = 0; code < 256; ++code) {
        if (code == 7 || code == 8 || code == 10 || code == 13) continue;
        pc::gotoxy(1 + code % 64, 1 + code / 64);
        pc::putch(code);
    }
    pc::gotoxy(80, 24);
    pc::putch(0xDB);
    pc::getch();
    return 0;
}
