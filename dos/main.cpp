#include "dos/platform.h"
#include "dos/sbl.h"

int main(int argc, char** argv) {
    pc::install_break_handling();
    const int status = sbl_main(argc, argv);
    pc::console().restore();
    return status;
}
