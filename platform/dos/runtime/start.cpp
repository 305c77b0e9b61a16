// From start.S to main(): static constructors, the command line from the PSP, and
// main's status handed to DOS.
#include <cstdint>

#include "platform/dos/dos.h"
#include "platform/dos/registers.h"

extern "C" {
extern void (*__init_array_start[])();
extern void (*__init_array_end[])();
[[noreturn]] void sbl_dos_start();
}

int main(int argc, char** argv);

namespace {

constexpr int MAX_ARGS = 32;

// The command tail at PSP:0080 is a length byte and the text, ending in CR. Copied
// out, since DOS's default transfer area lies over it.
char tail[128];
char* args[MAX_ARGS + 1];

int split_command_line() {
    const std::uint16_t psp = pc::code_segment();
    const int given = pc::peek8(psp, 0x80);
    const int length = given < 127 ? given : 126;
    for (int i = 0; i < length; ++i) tail[i] = static_cast<char>(pc::peek8(psp, 0x81 + i));
    tail[length] = '\0';
    static char program_name[] = "SBL";
    int argc = 0;
    args[argc++] = program_name;
    for (char* p = tail; *p != '\0' && argc < MAX_ARGS;) {
        while (*p == ' ' || *p == '\t') ++p;
        if (*p == '\0' || *p == '\r') break;
        args[argc++] = p;
        while (*p != '\0' && *p != ' ' && *p != '\t' && *p != '\r') ++p;
        if (*p != '\0') *p++ = '\0';
    }
    args[argc] = nullptr;
    return argc;
}

}  // namespace

extern "C" void sbl_dos_start() {
    for (auto* f = __init_array_start; f != __init_array_end; ++f) (*f)();
    const int argc = split_command_line();
    pc::exit_program(main(argc, args));
}
