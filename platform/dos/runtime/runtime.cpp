// The little C and C++ runtime SBL.COM needs, written for it: memory and string
// functions, formatted output into a buffer, the heap behind new and delete, and the
// 64-bit division helpers GCC calls on a 32-bit target.
#include "platform/dos/runtime/runtime.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/dos/dos.h"

// --- memory and strings -------------------------------------------------------------

extern "C" {

// rep movsb moves the destination register on and counts n down to zero, so the start is saved
// first for the return value. Bytes are copied upwards; ranges that overlap belong to memmove.
void* memcpy(void* to, const void* from, std::size_t n) {
    void* start = to;
    asm volatile("rep movsb" : "+D"(to), "+S"(from), "+c"(n) : : "memory");
    return start;
}

void* memmove(void* to, const void* from, std::size_t n) {
    auto* d = static_cast<unsigned char*>(to);
    const auto* s = static_cast<const unsigned char*>(from);
    // The direction matters when the ranges overlap. With the destination below the source, going
    // up reads each byte before it is overwritten; otherwise going down does. Moving 4 bytes from
    // offset 0 to offset 1 writes offset 4 first, then 3, 2 and 1.
    if (d < s) {
        for (std::size_t i = 0; i < n; ++i) d[i] = s[i];
    } else {
        while (n-- > 0) d[n] = s[n];
    }
    return to;
}

void* memset(void* to, int value, std::size_t n) {
    void* start = to;
    // stosb writes AL, so only the low byte of value is stored.
    asm volatile("rep stosb" : "+D"(to), "+c"(n) : "a"(value) : "memory");
    return start;
}

int memcmp(const void* a, const void* b, std::size_t n) {
    const auto* x = static_cast<const unsigned char*>(a);
    const auto* y = static_cast<const unsigned char*>(b);
    // Bytes compare as unsigned, so 0x80 ranks above 0x7F. With n of 0 the ranges count as equal.
    for (std::size_t i = 0; i < n; ++i) {
        if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
    }
    return 0;
}

std::size_t strlen(const char* text) {
    std::size_t n = 0;
    while (text[n] != '\0') ++n;
    return n;
}

char* strcpy(char* to, const char* from) {
    char* d = to;
    while ((*d++ = *from++) != '\0') {
    }
    return to;
}

// Stops at the first difference, at a terminator both strings share, or after n characters. The
// terminator test follows the comparison, so a shorter string ranks below a longer one it begins.
int strncmp(const char* a, const char* b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[i]);
        if (x != y) return x < y ? -1 : 1;
        if (x == '\0') return 0;
    }
    return 0;
}

int strcmp(const char* a, const char* b) {
    // The largest size_t serves as no limit: the strings' own terminators end the comparison.
    return strncmp(a, b, static_cast<std::size_t>(-1));
}

const char* strchr(const char* text, int c) {
    for (;; ++text) {
        // The match is tested before the end, so searching for '\0' gives the terminator's
        // address, not null.
        if (*text == static_cast<char>(c)) return text;
        if (*text == '\0') return nullptr;
    }
}

const char* strrchr(const char* text, int c) {
    const char* found = nullptr;
    for (;; ++text) {
        // Each match replaces the one before, and the terminator itself can still match before the
        // loop returns.
        if (*text == static_cast<char>(c)) found = text;
        if (*text == '\0') return found;
    }
}

}  // extern "C"

// --- formatted output ---------------------------------------------------------------

namespace {

// Appends to the buffer as far as it reaches, counting every character.
struct Out {
    char* buffer;
    std::size_t size;
    // Keeps growing past size, so the caller can learn the length the full text would have had.
    std::size_t length = 0;
    void put(char c) {
        // One byte stays reserved for the terminator. Adding 1 to length, instead of taking 1 from
        // size, keeps a size of 0 from wrapping to a huge limit.
        if (length + 1 < size) buffer[length] = c;
        ++length;
    }
    void pad(char c, int count) {
        for (; count > 0; --count) put(c);
    }
};

// One conversion's text, padded to the field width.
void put_field(Out& out, const char* text, std::size_t length, int width, bool left, bool zero,
               bool negative) {
    // The sign takes part of the width. For -42 in width 6, fill is 6 - 2 - 1 = 3: zero padding
    // puts the sign first and gives "-00042", while space padding puts it after the fill and gives
    // "   -42". A text wider than the field makes fill zero or negative, which pads nothing, so
    // text is never cut.
    int fill = width - static_cast<int>(length) - (negative ? 1 : 0);
    if (!left && !zero) out.pad(' ', fill);
    if (negative) out.put('-');
    if (!left && zero) out.pad('0', fill);
    for (std::size_t i = 0; i < length; ++i) out.put(text[i]);
    if (left) out.pad(' ', fill);
}

}  // namespace

// Walks the format once, copying plain characters and sending each conversion through put_field.
// It takes the flags '-' and '0', a decimal width and an optional 'l', but no precision.
extern "C" int vsnprintf(char* buffer, std::size_t size, const char* format, va_list args) {
    Out out{buffer, size};
    for (const char* f = format; *f != '\0'; ++f) {
        if (*f != '%') {
            out.put(*f);
            continue;
        }
        ++f;
        bool left = false, zero = false;
        for (;; ++f) {
            if (*f == '-') {
                left = true;
            } else if (*f == '0') {
                zero = true;
            } else {
                break;
            }
        }
        int width = 0;
        for (; *f >= '0' && *f <= '9'; ++f) width = width * 10 + (*f - '0');
        if (*f == 'l') ++f;  // long is int's size here
        // A 32-bit value has at most 10 decimal digits; the sign is kept apart and no terminator
        // is stored here.
        char digits[12];
        std::size_t n = 0;
        switch (*f) {
            case 'd':
            case 'i':
            case 'u':
            case 'x':
            case 'X': {
                const long value = va_arg(args, long);
                const bool is_signed = *f == 'd' || *f == 'i';
                const bool negative = is_signed && value < 0;
                // Negating in unsigned arithmetic also works for the lowest long, whose magnitude
                // 2147483648 does not fit in a long.
                unsigned long magnitude = negative ? 0ul - static_cast<unsigned long>(value)
                                                   : static_cast<unsigned long>(value);
                const unsigned base = (*f == 'x' || *f == 'X') ? 16 : 10;
                const char* set = *f == 'x' ? "0123456789abcdef" : "0123456789ABCDEF";
                // Digits come out lowest first and are reversed below. The test stands at the end
                // so that 0 still yields one digit.
                do {
                    digits[n++] = set[magnitude % base];
                    magnitude /= base;
                } while (magnitude != 0);
                char text[12];
                for (std::size_t i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
                put_field(out, text, n, width, left, zero && !left, negative);
                break;
            }
            case 'c': {
                const char c = static_cast<char>(va_arg(args, int));
                put_field(out, &c, 1, width, left, false, false);
                break;
            }
            case 's': {
                const char* text = va_arg(args, const char*);
                if (text == nullptr) text = "(null)";
                put_field(out, text, std::strlen(text), width, left, false, false);
                break;
            }
            case '%':
                out.put('%');
                break;
            case '\0':
                // Stepping back lets the loop's own ++f land on the terminator again; without it
                // the loop would read beyond the format.
                --f;  // a lone % at the end
                break;
            default:
                // An unknown conversion is shown as % and its letter, and takes no argument.
                out.put('%');
                out.put(*f);
        }
    }
    // With size 8, a length of 5 puts the terminator at index 5, and a length of 10 puts it at
    // index 7. The result is the untruncated length, so a value of size or more tells the caller
    // that text was cut.
    if (size > 0) buffer[out.length < size ? out.length : size - 1] = '\0';
    return static_cast<int>(out.length);
}

extern "C" int snprintf(char* buffer, std::size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int length = vsnprintf(buffer, size, format, args);
    va_end(args);
    return length;
}

// --- heap ----------------------------------------------------------------------------
//
// First fit over one list of blocks between the end of .bss and the stack's reserve
// (com.ld); a freed block merges with free neighbours after it. Small and slow, which
// suits a program that holds at most a part buffer and a path at a time.

extern "C" char __heap_start[];
extern "C" char __heap_end[];

namespace {

// Header directly in front of each payload. Blocks stay in address order without gaps: a block's
// payload ends where the next header begins, which is what lets release merge by adding sizes.
struct Block {
    std::size_t size;  // bytes after the header
    bool free;
    Block* next;
};

Block* first_block;

Block* heap() {
    // The list is set up on first use, as one free block over the whole heap, so static
    // constructors may already allocate.
    if (first_block == nullptr) {
        first_block = reinterpret_cast<Block*>(__heap_start);
        first_block->size = static_cast<std::size_t>(__heap_end - __heap_start) - sizeof(Block);
        first_block->free = true;
        first_block->next = nullptr;
    }
    return first_block;
}

void* allocate(std::size_t size) {
    // Rounding up to a multiple of 4 keeps the headers that follow aligned; 10 becomes 12.
    size = (size + 3) & ~std::size_t{3};
    for (Block* b = heap(); b != nullptr; b = b->next) {
        if (!b->free || b->size < size) continue;
        // Splits only if the rest can hold its own header and at least 16 bytes. With a 12-byte
        // header, a request for 12 splits blocks of 40 bytes or more; from a smaller one the
        // caller gets the whole block.
        if (b->size >= size + sizeof(Block) + 16) {
            auto* rest = reinterpret_cast<Block*>(reinterpret_cast<char*>(b + 1) + size);
            rest->size = b->size - size - sizeof(Block);
            rest->free = true;
            rest->next = b->next;
            b->next = rest;
            b->size = size;
        }
        b->free = false;
        return b + 1;
    }
    // No fitting block means pc::fatal, so callers of new get no null to check for.
    pc::fatal("Out of memory.");
}

void release(void* p) {
    if (p == nullptr) return;
    // The header lies just before the payload, so p must be exactly the pointer allocate gave out.
    Block* b = static_cast<Block*>(p) - 1;
    b->free = true;
    // Loops because several free blocks can follow one another: a block freed earlier does not
    // join a free one in front of it.
    while (b->next != nullptr && b->next->free) {
        b->size += sizeof(Block) + b->next->size;
        b->next = b->next->next;
    }
}

}  // namespace

namespace pc {

std::size_t heap_in_use() {
    std::size_t used = 0;
    for (Block* b = heap(); b != nullptr; b = b->next) {
        if (!b->free) used += b->size + sizeof(Block);
    }
    return used;
}

}  // namespace pc

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void operator delete(void* p) noexcept {
    release(p);
}
void operator delete[](void* p) noexcept {
    release(p);
}
// The size is ignored, since the block's header already holds it.
void operator delete(void* p, std::size_t) noexcept {
    release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    release(p);
}

// --- what GCC calls behind the code ---------------------------------------------------

extern "C" {

// Static objects are never destroyed: the program ends through DOS.
int __cxa_atexit(void (*)(void*), void*, void*) {
    return 0;
}
// Compiled code passes this object's address to __cxa_atexit, so the symbol must exist; its value
// is not used here.
void* __dso_handle;

[[noreturn]] void __cxa_pure_virtual() {
    pc::fatal("Pure virtual call.");
}

// 64-bit division by shifting and subtracting: rare here (the clock), so short wins.
std::uint64_t __udivmoddi4(std::uint64_t n, std::uint64_t d, std::uint64_t* remainder) {
    // Brings n down bit by bit from the top into r; whenever r reaches d, d is subtracted and that
    // quotient bit set. For 7 / 2, r goes 1, 3 - 2 = 1, 3 - 2 = 1, giving quotient 3 and remainder
    // 1.
    std::uint64_t q = 0, r = 0;
    for (int bit = 63; bit >= 0; --bit) {
        r = (r << 1) | ((n >> bit) & 1);
        if (r >= d) {
            r -= d;
            q |= std::uint64_t{1} << bit;
        }
    }
    if (remainder) *remainder = r;
    return q;
}
std::uint64_t __udivdi3(std::uint64_t n, std::uint64_t d) {
    return __udivmoddi4(n, d, nullptr);
}
std::uint64_t __umoddi3(std::uint64_t n, std::uint64_t d) {
    std::uint64_t r;
    __udivmoddi4(n, d, &r);
    return r;
}
std::int64_t __divdi3(std::int64_t n, std::int64_t d) {
    // Divides the magnitudes and then applies the sign, which rounds toward zero as C++ requires:
    // -7 / 2 gives -3.
    const bool negative = (n < 0) != (d < 0);
    const std::uint64_t q = __udivmoddi4(n < 0 ? 0 - static_cast<std::uint64_t>(n) : n,
                                         d < 0 ? 0 - static_cast<std::uint64_t>(d) : d, nullptr);
    return negative ? -static_cast<std::int64_t>(q) : static_cast<std::int64_t>(q);
}
std::int64_t __moddi3(std::int64_t n, std::int64_t d) {
    std::uint64_t r;
    __udivmoddi4(n < 0 ? 0 - static_cast<std::uint64_t>(n) : n,
                 d < 0 ? 0 - static_cast<std::uint64_t>(d) : d, &r);
    // The remainder takes the dividend's sign, matching __divdi3: -7 % 2 gives -1, and -3 * 2 - 1
    // is -7 again.
    return n < 0 ? -static_cast<std::int64_t>(r) : static_cast<std::int64_t>(r);
}

}  // extern "C"

// std::popcount, which the compiler leaves to a helper on a 386.
extern "C" int __popcountsi2(unsigned int x) {
    int n = 0;
    // x & (x - 1) clears the lowest set bit, so the loop runs once per set bit: 12 becomes 8, then
    // 0, giving 2.
    for (; x != 0; x &= x - 1) ++n;
    return n;
}
