/*
 * Hands sbl_main to the PC layer and returns its exit status.
 */
#include "dos/sbl.h"
#include "platform/pc_contract.h"

int main(int argc, char** argv) {
    return pc::run_program(argc, argv, sbl_main);
}
