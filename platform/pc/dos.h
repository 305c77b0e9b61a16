// The PC under the console edition, as a DOS program sees it: port I/O, the CPU
// interrupt flag, interrupt vectors, the BIOS equipment word, and DOS file services.
//
// Interrupts are delivered only inside these calls (and inside the keyboard test of
// conio.h), never between the program's own statements. Every call first lets the
// modelled devices catch up with the host lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace pc {

using InterruptHandler = void (*)();

// Path syntax, for the rule that keeps names from the Apple II in the current directory:
// the separators of a path, and the mark of a drive (none here: NUL).
inline constexpr char PATH_SEPARATORS[] = "/";
inline constexpr char DRIVE_MARK = '\0';
// Long names are kept: the listing gives each its short alias, and either opens it.
inline constexpr bool SHORT_NAMES_ONLY = false;

// 8-bit port I/O, dispatched to the UARTs (0x3F8-0x3FF, 0x2F8-0x2FF) and the PIC
// (0x20, 0x21). Unclaimed ports read 0xFF and ignore writes.
std::uint8_t inportb(std::uint16_t port);
void outportb(std::uint16_t port, std::uint8_t value);

// CLI / STI. Enabling delivers any interrupt that became pending meanwhile.
void disable();
void enable();

// Interrupt vector table (DOS int 21h functions 35h/25h). The initial vectors are
// harmless do-nothing handlers.
InterruptHandler getvect(int vector);
void setvect(int vector, InterruptHandler handler);

// BIOS int 11h. Bits 9-11: count of consecutive existing ports from COM1.
std::uint16_t biosequip();

// --- DOS-style services -----------------------------------------------------------

// Full path of the current directory; false when the system cannot give it or it
// does not fit in size bytes (NUL included).
bool getcwd(char* buf, std::size_t size);

// Names are DOS names over a long-name directory: a search gives each file's short name
// (at most 8.3, upper case: the name itself when it has that form, else an alias such
// as LONGNA~1.DSK, unique in the directory and the same while its names stay the same).
// Every call below that takes a name matches an entry whose name equals it when case
// is ignored, or whose short name it is; a name that two entries answer to (they differ
// only in case) opens neither.

// Search of the current directory for plain files: regular files only, no
// directories, no hidden (dot) files, no devices, FIFOs or sockets. Only the
// pattern "*.*" is supported. The block owns the search and releases it when
// destroyed. Both return 0 when a file was found, -1 when there is none left.
struct FindState;
struct ffblk {
    ffblk();
    ~ffblk();
    ffblk(const ffblk&) = delete;
    ffblk& operator=(const ffblk&) = delete;

    char ff_name[13];  // the short name
    long ff_fsize;
    std::unique_ptr<FindState> state;
};
int findfirst(const char* pattern, ffblk* block);
int findnext(ffblk* block);

// Names resolve beneath the current directory: a symbolic link that leads outside it
// counts as missing, one that stays inside is followed.

// True when any directory entry answers to that name: file, directory, device, or a
// symbolic link even when it dangles.
bool entry_exists(const char* name);

// Whole seconds of the system clock.
long time_seconds();
// Microseconds of a monotonic clock, for timing the line; never goes back.
std::uint64_t uclock();

// Handle-based file I/O (int 21h 3Dh/5Bh/3Fh/40h/42h/68h/3Eh). Handles are >= 0.
enum class OpenError { none, cant_open, exists };

// Opens a regular file for reading without ever blocking; a directory, FIFO, device,
// missing file or a name two files answer to gives -1.
int dos_open_read(const char* name);
// Creates a new file for writing, with the name as given; never replaces or follows an
// existing entry, nor one that answers to the name. On failure returns -1 and sets
// *error: exists when an entry answers to the name, else cant_open (no such directory,
// a name ending in '/', a loop of links).
int dos_create_new(const char* name, OpenError* error);
// Unbuffered; return bytes moved or -1.
long dos_read(int handle, void* buf, std::size_t len);
long dos_write(int handle, const void* buf, std::size_t len);
bool dos_rewind(int handle);
long dos_file_length(int handle);
// Flushes the file to stable storage (fsync); false on failure.
bool dos_commit(int handle);
void dos_close(int handle);

}  // namespace pc
