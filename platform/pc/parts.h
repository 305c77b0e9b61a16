// The modelled PC's own forms of the contract's parts (platform/pc_contract.h includes this
// header; nothing else should): the handler type, the path rules, port I/O as calls
// into the machine, and the search block.
#pragma once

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

// News lines (--headless) and the log (--log FILE) may be wanted: the program builds
// their texts.
inline constexpr bool SCREEN_ONLY = false;

// 8-bit port I/O, dispatched to the UARTs (0x3F8-0x3FF, 0x2F8-0x2FF) and the PIC
// (0x20, 0x21). Unclaimed ports read 0xFF and ignore writes. Every call first lets the
// devices catch up with the host lines.
std::uint8_t inportb(std::uint16_t port);
void outportb(std::uint16_t port, std::uint8_t value);
// CLI / STI. Enabling delivers any interrupt that became pending meanwhile. The
// initial vectors are harmless do-nothing handlers.
void disable();
void enable();

// Names are DOS names over a long-name directory: a search gives each file's short name
// (at most 8.3, upper case: the name itself when it has that form, else an alias such
// as LONGNA~1.DSK, unique in the directory and the same while its names stay the same).
// Every call that takes a name matches an entry whose name equals it when case is
// ignored, or whose short name it is; a name that two entries answer to (they differ
// only in case) opens neither. Names resolve beneath the current directory: a symbolic
// link that leads outside it counts as missing, one that stays inside is followed.
// A search finds regular files only (no FIFOs or sockets); entry_exists counts any
// entry, a dangling link too; dos_open_read never blocks; dos_create_new creates the
// name as given and fails with cant_open for no such directory, a name ending in '/'
// or a loop of links; dos_commit is fsync.
//
// The search block owns the search and releases it when destroyed.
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

}  // namespace pc
