// The contract's DOS parts, over int 21h.
#include "platform/dos/dos.h"

#include <cstring>

extern "C" {
void sbl_irq_entry();
void sbl_break_entry();
void sbl_critical_entry();
extern void (*sbl_irq_target)();
[[noreturn]] void sbl_on_break();
}

namespace pc {

namespace {

// Interrupt mask register of the master PIC: a set bit holds back the IRQ of that number.
constexpr std::uint16_t PIC_MASK = 0x21;
constexpr int FIRST_IRQ_VECTOR = 0x08;  // the master PIC's IRQ 0 to 7
constexpr std::uint16_t ERROR_INVALID_FUNCTION = 0x01;
constexpr std::uint16_t ERROR_FILE_EXISTS = 0x50;
// Bit 7 of the word device_info returns, set when the handle is a character device such as CON or
// NUL and not a disk file.
constexpr std::uint16_t IOCTL_IS_DEVICE = 0x80;

// The vector that holds our handler now, and what it held before.
struct Installed {
    // -1 while no handler of ours is installed; setvect and exit_program both decide by it.
    int vector = -1;
    InterruptHandler previous;
};
Installed installed;

// Keeps the low 16 bits of the address, which is the offset in our code segment; callers pair it
// with code_segment().
std::uint16_t near_offset(void (*code)()) {
    return static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(code));
}

// Sets a vector to segment:offset (function 25h takes DS:DX).
void set_vector(int vector, std::uint16_t segment, std::uint16_t offset) {
    const std::uint32_t ax = 0x2500u | static_cast<std::uint8_t>(vector);
    // DS is changed only around the call. The operands are all in registers, so nothing is read
    // through DS while it points at the other segment.
    asm volatile(
        "pushw %%ds\n\t"
        "movw %w1, %%ds\n\t"
        "int $0x21\n\t"
        "popw %%ds"
        :
        : "a"(ax), "r"(segment), "d"(static_cast<std::uint32_t>(offset))
        : "memory", "cc");
}

// The device information word of a handle (IOCTL 4400h); 0 when DOS refuses.
std::uint16_t device_info(int handle) {
    // A refusal gives 0, which has the device bit clear, so callers then treat the handle as a
    // file.
    Regs r;
    r.ax = 0x4400;
    r.bx = static_cast<std::uint32_t>(handle);
    return dos(r) ? 0 : static_cast<std::uint16_t>(r.dx);
}

// Days since 1 January 1980 (DOS's epoch).
long days_since_1980(int year, int month, int day) {
    // Whole years, then whole months, then the day less one: 1 January 1980 gives 0, and 1 March
    // 1984 gives 1461 + 31 + 29 + 0 = 1521.
    static const int MONTH_DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    long days = 0;
    for (int y = 1980; y < year; ++y)
        days += (y % 4 == 0 && (y % 100 != 0 || y % 400 == 0)) ? 366 : 365;
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    for (int m = 1; m < month; ++m) days += MONTH_DAYS[m - 1] + (m == 2 && leap ? 1 : 0);
    return days + day - 1;
}

}  // namespace

// Function 35h answers in ES:BX, so ES is copied out before it is restored. The result has a null
// handler_, which makes setvect take it as a far address to put back.
InterruptHandler getvect(int vector) {
    std::uint32_t ax = 0x3500u | static_cast<std::uint8_t>(vector);
    std::uint32_t bx = 0;
    std::uint16_t segment;
    asm volatile(
        "pushw %%es\n\t"
        "int $0x21\n\t"
        "movw %%es, %w2\n\t"
        "popw %%es"
        : "+a"(ax), "+b"(bx), "=r"(segment)
        :
        : "memory", "cc");
    InterruptHandler h;
    h.offset_ = static_cast<std::uint16_t>(bx);
    h.segment_ = segment;
    return h;
}

// Installs a handler of ours or puts back a far address, depending on whether handler_ is set.
void setvect(int vector, InterruptHandler handler) {
    if (handler.handler_ != nullptr) {
        // The old vector is saved only on the first install. Saving it again when the handler is
        // replaced would record our own entry as the previous one, and the true one would be lost.
        if (installed.vector != vector) {
            installed.previous = getvect(vector);
            installed.vector = vector;
        }
        // The target is set before the vector, so an interrupt arriving right after set_vector
        // already finds the handler to run.
        sbl_irq_target = handler.handler_;
        set_vector(vector, code_segment(), near_offset(sbl_irq_entry));
        return;
    }
    set_vector(vector, handler.segment_, handler.offset_);
    // Forgetting the vector keeps exit_program from restoring it a second time.
    if (vector == installed.vector) installed.vector = -1;
}

// Builds the path from two calls: 19h gives the drive (0 is A), 47h the directory without drive or
// leading backslash. In C:\GAMES, DOS gives "GAMES", and buf needs 5 + 4 = 9 bytes: three for
// "C:\", five for the name, one for the terminator. False leaves buf untouched.
bool getcwd(char* buf, std::size_t size) {
    char path[64];
    Regs r;
    r.ax = 0x1900;
    dos(r);
    const char drive = static_cast<char>('A' + (r.ax & 0xFF));
    r = Regs{};
    r.ax = 0x4700;
    r.dx = 0;  // the current drive
    r.si = reinterpret_cast<std::uintptr_t>(path);
    if (dos(r)) return false;
    const std::size_t length = std::strlen(path);
    if (size < length + 4) return false;
    buf[0] = drive;
    buf[1] = ':';
    buf[2] = '\\';
    std::memcpy(buf + 3, path, length + 1);
    return true;
}

// The transfer area must be set first, because DOS writes both the match and its search state
// there. The size sits at 1Ah and the name at 1Eh of that area; both are copied out for the
// caller.
int findfirst(const char* pattern, ffblk* block) {
    Regs r;
    r.ax = 0x1A00;
    r.dx = reinterpret_cast<std::uintptr_t>(block->dta);
    dos(r);
    r = Regs{};
    r.ax = 0x4E00;
    r.cx = 0;  // plain files only
    r.dx = reinterpret_cast<std::uintptr_t>(pattern);
    if (dos(r)) return -1;
    std::memcpy(block->ff_name, block->dta + 0x1E, sizeof block->ff_name);
    block->ff_name[sizeof block->ff_name - 1] = '\0';
    std::memcpy(&block->ff_fsize, block->dta + 0x1A, sizeof block->ff_fsize);
    return 0;
}

// Needs the block findfirst filled, since dta carries the search state. The transfer area is set
// again because a search with another block would have moved it.
int findnext(ffblk* block) {
    Regs r;
    r.ax = 0x1A00;
    r.dx = reinterpret_cast<std::uintptr_t>(block->dta);
    dos(r);
    r = Regs{};
    r.ax = 0x4F00;
    if (dos(r)) return -1;
    std::memcpy(block->ff_name, block->dta + 0x1E, sizeof block->ff_name);
    block->ff_name[sizeof block->ff_name - 1] = '\0';
    std::memcpy(&block->ff_fsize, block->dta + 0x1A, sizeof block->ff_fsize);
    return 0;
}

// Asks for the attributes without opening anything, so a directory counts as existing too.
bool entry_exists(const char* name) {
    Regs r;
    r.ax = 0x4300;
    r.dx = reinterpret_cast<std::uintptr_t>(name);
    return !dos(r);
}

// Seconds since the start of 1980, from DOS's local date and time.
long time_seconds() {
    // The date is read on both sides of the time. A time from after midnight joined to the date
    // before it would be a whole day, 86400 seconds, too low.
    for (;;) {
        Regs date;
        date.ax = 0x2A00;
        dos(date);
        Regs time;
        time.ax = 0x2C00;
        dos(time);
        Regs again;
        again.ax = 0x2A00;
        dos(again);
        if ((again.dx & 0xFFFF) != (date.dx & 0xFFFF)) continue;  // midnight came between
        const long days = days_since_1980(static_cast<int>(date.cx & 0xFFFF),
                                          static_cast<int>((date.dx >> 8) & 0xFF),
                                          static_cast<int>(date.dx & 0xFF));
        // Hours are in CH, minutes in CL, seconds in DH: 01:02:03 gives 3600 + 120 + 3 = 3723.
        const long seconds = static_cast<long>((time.cx >> 8) & 0xFF) * 3600 +
                             static_cast<long>(time.cx & 0xFF) * 60 +
                             static_cast<long>((time.dx >> 8) & 0xFF);
        return days * 86400 + seconds;
    }
}

// DOS opens device names like files, so the handle is checked afterwards and a device is closed
// again and reported as -1.
int dos_open_read(const char* name) {
    Regs r;
    r.ax = 0x3D00;
    r.dx = reinterpret_cast<std::uintptr_t>(name);
    if (dos(r)) return -1;
    const int handle = static_cast<int>(r.ax & 0xFFFF);
    if (device_info(handle) & IOCTL_IS_DEVICE) {
        dos_close(handle);
        return -1;
    }
    return handle;
}

// Function 5Bh fails when the name exists, where 3Ch would truncate the file. error is set on
// every path, to none on success.
int dos_create_new(const char* name, OpenError* error) {
    Regs r;
    r.ax = 0x5B00;
    r.cx = 0;  // plain attributes
    r.dx = reinterpret_cast<std::uintptr_t>(name);
    if (dos(r)) {
        *error = (r.ax & 0xFFFF) == ERROR_FILE_EXISTS ? OpenError::exists : OpenError::cant_open;
        return -1;
    }
    const int handle = static_cast<int>(r.ax & 0xFFFF);
    if (device_info(handle) & IOCTL_IS_DEVICE) {  // a device name: never write to it
        dos_close(handle);
        *error = OpenError::cant_open;
        return -1;
    }
    *error = OpenError::none;
    return handle;
}

// Reads until len bytes are in or DOS gives 0 at the end of the file. A failure after some data
// returns the count so far; -1 means that nothing was read.
long dos_read(int handle, void* buf, std::size_t len) {
    std::size_t done = 0;
    while (done < len) {
        Regs r;
        r.ax = 0x3F00;
        r.bx = static_cast<std::uint32_t>(handle);
        // CX holds 16 bits, so a longer request goes in pieces of at most FFF0h bytes.
        r.cx = len - done > 0xFFF0 ? 0xFFF0 : len - done;
        r.dx = reinterpret_cast<std::uintptr_t>(static_cast<char*>(buf) + done);
        if (dos(r)) return done > 0 ? static_cast<long>(done) : -1;
        const std::size_t got = r.ax & 0xFFFF;
        if (got == 0) break;
        done += got;
    }
    return static_cast<long>(done);
}

// A result below len means a full disk or a failure part way, so callers must compare the two. A
// len of 0 never reaches DOS, where function 40h with CX = 0 would cut or extend the file at the
// current position.
long dos_write(int handle, const void* buf, std::size_t len) {
    std::size_t done = 0;
    while (done < len) {
        Regs r;
        r.ax = 0x4000;
        r.bx = static_cast<std::uint32_t>(handle);
        r.cx = len - done > 0xFFF0 ? 0xFFF0 : len - done;
        r.dx = reinterpret_cast<std::uintptr_t>(static_cast<const char*>(buf) + done);
        if (dos(r)) return done > 0 ? static_cast<long>(done) : -1;
        const std::size_t put = r.ax & 0xFFFF;
        if (put == 0) break;  // the disk is full
        done += put;
    }
    return static_cast<long>(done);
}

namespace {

// Function 42h: moves the position; the new one, or -1.
long seek(int handle, std::uint8_t whence, long offset) {
    // whence is 0 from the start, 1 from the current position, 2 from the end. The offset is split
    // over CX:DX and the answer comes in DX:AX: 12345h goes out as CX = 1, DX = 2345h.
    Regs r;
    r.ax = 0x4200u | whence;
    r.bx = static_cast<std::uint32_t>(handle);
    r.cx = (static_cast<std::uint32_t>(offset) >> 16) & 0xFFFF;
    r.dx = static_cast<std::uint32_t>(offset) & 0xFFFF;
    if (dos(r)) return -1;
    return static_cast<long>(((r.dx & 0xFFFF) << 16) | (r.ax & 0xFFFF));
}

}  // namespace

bool dos_rewind(int handle) {
    return seek(handle, 0, 0) == 0;
}

namespace {

// The paragraphs just past our 64 KiB: start.S has made sure the program's block
// reaches over them.
std::uint16_t part_segment() {
    // 1000h paragraphs of 16 bytes are 64 KiB, so code segment 1234h gives 2234h.
    return static_cast<std::uint16_t>(code_segment() + 0x1000);
}

}  // namespace

// ES (for the store) or FS (for the load) at the part's segment; the entries of
// interrupt handlers load their own segments, so a handler in between sees ours.
void far_put(std::size_t offset, const void* from, std::size_t length) {
    std::uint32_t si = reinterpret_cast<std::uintptr_t>(from);
    std::uint32_t di = offset;
    std::uint32_t cx = length;
    asm volatile("pushw %%es\n\tmovw %w3, %%es\n\trep movsb\n\tpopw %%es"
                 : "+S"(si), "+D"(di), "+c"(cx)
                 : "r"(part_segment())
                 : "memory");
}

// The mirror of far_put: only the source is in the other segment, so FS overrides it while ES
// stays ours. FS is not restored, as compiled code does not use it.
void far_get(std::size_t offset, void* to, std::size_t length) {
    std::uint32_t si = offset;
    std::uint32_t di = reinterpret_cast<std::uintptr_t>(to);
    std::uint32_t cx = length;
    asm volatile("movw %w3, %%fs\n\trep movsb %%fs:(%%si), %%es:(%%di)"
                 : "+S"(si), "+D"(di), "+c"(cx)
                 : "r"(part_segment())
                 : "memory");
}

bool dos_seek(int handle, long offset) {
    return seek(handle, 0, offset) == offset;
}

// Measures by seeking to the end, then returns to the position noted first, so a caller can ask in
// the middle of reading or writing.
long dos_file_length(int handle) {
    const long here = seek(handle, 1, 0);
    if (here < 0) return -1;
    const long end = seek(handle, 2, 0);
    seek(handle, 0, here);
    return end;
}

// Older DOS versions lack function 68h and answer "invalid function". For them the handle is
// duplicated and the duplicate closed, which makes DOS write out the data and directory entry
// while the original stays open. Any other error is a real failure.
bool dos_commit(int handle) {
    Regs r;
    r.ax = 0x6800;
    r.bx = static_cast<std::uint32_t>(handle);
    if (!dos(r)) return true;
    if ((r.ax & 0xFFFF) != ERROR_INVALID_FUNCTION) return false;
    Regs dup;
    dup.ax = 0x4500;
    dup.bx = static_cast<std::uint32_t>(handle);
    if (dos(dup)) return false;
    Regs close;
    close.ax = 0x3E00;
    close.bx = dup.ax & 0xFFFF;
    return !dos(close);
}

// A negative handle is ignored, so the -1 of a failed open can be passed here.
void dos_close(int handle) {
    if (handle < 0) return;
    Regs r;
    r.ax = 0x3E00;
    r.bx = static_cast<std::uint32_t>(handle);
    dos(r);
}

void put_text_line(const char* text) {
    std::size_t length = 0;
    while (text[length] != '\0') ++length;
    write_handle(1, text, length);
    write_handle(1, "\r\n", 2);
}

// These go straight to set_vector: setvect would record them in installed, which has room for one
// vector only.
void install_break_handling() {
    set_vector(0x23, code_segment(), near_offset(sbl_break_entry));
    set_vector(0x24, code_segment(), near_offset(sbl_critical_entry));
}

void exit_program(int status) {
    // DOS puts back int 22h to 24h from the PSP itself; the rest is ours to undo.
    if (installed.vector >= FIRST_IRQ_VECTOR && installed.vector < FIRST_IRQ_VECTOR + 8) {
        // The line is masked before its vector is given back, so the device cannot interrupt into
        // the previous handler. Vector 0Ch is IRQ 4, which sets bit 10h.
        outportb(PIC_MASK, inportb(PIC_MASK) | (1u << (installed.vector - FIRST_IRQ_VECTOR)));
        setvect(installed.vector, installed.previous);
    }
    const std::uint32_t ax = 0x4C00u | static_cast<std::uint8_t>(status);
    asm volatile("int $0x21" : : "a"(ax));
    __builtin_unreachable();
}

// Writes through DOS handles with no buffering, so the message is out before the program ends.
void fatal(const char* text) {
    write_handle(2, text, std::strlen(text));
    write_handle(2, "\r\n", 2);
    exit_program(255);
}

}  // namespace pc

// Has C linkage so that assembly can reach it by its plain name; it does not return, so
// exit_program undoes the vector and the mask on this path too.
extern "C" void sbl_on_break() {
    pc::exit_program(130);
}
