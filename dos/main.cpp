#include "dos/sbl.h"
#include "platform/pc/console.h"
#include "platform/pc/machine.h"

int main(int argc, char** argv) {
    pc::install_break_handling();
    const int status = sbl_main(argc, argv);
    pc::console().restore();
    return status;
}
