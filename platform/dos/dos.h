// The real PC under SBL.COM, with the names and signatures platform/pc gives the
// console edition on Linux: port I/O, the CPU interrupt flag, interrupt vectors, the
// BIOS equipment word, DOS file services, the clock and Ctrl-C.
//
// Ports and the interrupt flag are the CPU's own instructions. Vectors and files go
// through DOS (int 21h), the equipment word through the BIOS (int 11h). Interrupts come
// whenever the CPU takes them: a handler of ours is entered through the assembly stub
// in start.S, which gives it our segments and a stack of its own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pc {

// Path syntax, for the rule that keeps names from the Apple II in the current directory:
// DOS takes both slashes, and a colon names a drive.
inline constexpr char PATH_SEPARATORS[] = "/\\";
inline constexpr char DRIVE_MARK = ':';
// DOS keeps 8.3 names only, and a device name opens the device: names from the Apple II
// must be DOS names as given (protocol/name_rule_dos.h).
inline constexpr bool SHORT_NAMES_ONLY = true;

inline std::uint8_t inportb(std::uint16_t port) {
    std::uint8_t value;
    asm volatile("inb %w1, %b0" : "=a"(value) : "Nd"(port));
    return value;
}

inline void outportb(std::uint16_t port, std::uint8_t value) {
    asm volatile("outb %b0, %w1" : : "a"(value), "Nd"(port));
}

// CLI / STI. The memory clobber keeps the compiler from moving the ring's updates
// across them.
inline void disable() {
    asm volatile("cli" : : : "memory");
}
inline void enable() {
    asm volatile("sti" : : : "memory");
}

// What an interrupt vector holds: a far address (what getvect finds, and what setvect
// puts back), or a handler of ours, which the vector then reaches through the entry in
// start.S. One handler of ours is installed at a time.
class InterruptHandler {
  public:
    constexpr InterruptHandler() = default;
    InterruptHandler(void (*handler)()) : handler_(handler) {}  // NOLINT: as a vector takes it

  private:
    friend InterruptHandler getvect(int vector);
    friend void setvect(int vector, InterruptHandler handler);
    void (*handler_)() = nullptr;
    std::uint16_t offset_ = 0;
    std::uint16_t segment_ = 0;
};

// DOS int 21h function 35h.
InterruptHandler getvect(int vector);
// DOS int 21h function 25h; a handler of ours becomes the entry in start.S.
void setvect(int vector, InterruptHandler handler);

// BIOS int 11h. Bits 9-11: the number of serial ports.
std::uint16_t biosequip();

// --- DOS services ----------------------------------------------------------------------

// The current directory with its drive, "C:\GAMES"; false when it does not fit.
bool getcwd(char* buf, std::size_t size);

// Search of the current directory for plain files (no directories, hidden or system
// files, no volume label), DOS functions 4Eh/4Fh. The block holds DOS's search state
// and nothing else: it needs no closing. Both return 0 when a file was found, -1 when
// there is none left.
struct ffblk {
    char dta[43];  // DOS's disk transfer area for the search
    char ff_name[13];
    long ff_fsize;
};
int findfirst(const char* pattern, ffblk* block);
int findnext(ffblk* block);

// True when a file or directory of that name exists (function 43h).
bool entry_exists(const char* name);

// Whole seconds of the DOS clock (date and time), going on across midnight.
long time_seconds();
// Microseconds since some start, never going back, in steps of the BIOS tick (55 ms):
// enough to tell a quiet line from a busy one, too coarse to time a copy's crossing.
std::uint64_t uclock();

// Handle-based file I/O (int 21h 3Dh/5Bh/3Fh/40h/42h/68h/3Eh). Handles are >= 0.
enum class OpenError { none, cant_open, exists };

// Opens a file for reading; a device (CON, NUL...) or a missing file gives -1.
int dos_open_read(const char* name);
// Creates a new file (function 5Bh: never replaces one). On failure returns -1 and
// sets *error (exists, or cant_open).
int dos_create_new(const char* name, OpenError* error);
// Return bytes moved or -1; a disk that is full writes fewer bytes.
long dos_read(int handle, void* buf, std::size_t len);
long dos_write(int handle, const void* buf, std::size_t len);
bool dos_rewind(int handle);
long dos_file_length(int handle);
// Flushes DOS's buffers of the file to the disk (68h; before DOS 3.3, a duplicate
// handle closed).
bool dos_commit(int handle);
void dos_close(int handle);

// For the help text: a heading and a line per COM1 to COMcount on standard output, each
// with the I/O address the BIOS found for it.
void show_com_ports(int count);
// Ctrl-C leaves through DOS at once: no last word.
inline void at_program_end(void (*)()) {}
// DOS names its ports by number, and '/' starts a switch: arguments stay as they are.
inline void take_device_argument(int, char**) {}
// Why COMn could not be opened, as far as the PC can tell: SBL.COM knows COM1 and COM2,
// and the BIOS counts how many ports are fitted. Null when neither is why.
const char* com_open_failure(int n);
// Arrival times would need a finer clock than DOS keeps (see uclock), so the port
// counts as one whose times say nothing, as a pty does.
inline bool com_has_wire(int) {
    return false;
}

// --- the program's end -----------------------------------------------------------------

// Ctrl-C (int 23h) ends the program with status 130 once our vector is given back and
// our line masked at the PIC; a critical error (int 24h) fails the DOS call instead of
// offering Abort.
void install_break_handling();
// Gives back what the program changed of the machine (our interrupt vector)
// and ends with status (int 21h 4Ch).
[[noreturn]] void exit_program(int status);
// A message to standard error and exit_program(255).
[[noreturn]] void fatal(const char* text);

// Heap bytes allocated now, headers included (runtime.cpp).
std::size_t heap_in_use();

}  // namespace pc
