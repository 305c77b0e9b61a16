// MAME's floptool, the independent reader and writer of disk image containers the
// container tests check our programs against (scripts/install-deps installs it).
#pragma once

#include <cstdlib>
#include <string>

#include "tests/support/fixtures.h"

namespace test::floptool {

inline bool available() {
    return std::system("command -v floptool > /dev/null") == 0;
}

// floptool flopconvert FROM TO IN OUT, in the current directory: true when it converted.
// Formats as floptool names them: a2_16sect_dos, a2_16sect_prodos, a2_nib, woz.
inline bool convert(const std::string& from, const std::string& to, const std::string& in,
                    const std::string& out) {
    // The tests' names need no quoting beyond this.
    const std::string cmd =
        "floptool flopconvert " + from + " " + to + " '" + in + "' '" + out + "' > /dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// The DOS-order disk floptool reads in file `in` of format `from`; empty when it can't.
inline Bytes to_dos_order(const std::string& from, const std::string& in) {
    const std::string out = in + ".floptool.do";
    if (!convert(from, "a2_16sect_dos", in, out)) return {};
    return read_file(out);
}

}  // namespace test::floptool
