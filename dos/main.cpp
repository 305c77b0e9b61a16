#include "dos/platform.h"
#include "dos/sbl.h"

int main(int argc, char** argv) {
    pc::install_break_handling();
    pc::take_device_argument(argc, argv);
    const int status = sbl_main(argc, argv);
    pc::console().restore();
    return status;
}
