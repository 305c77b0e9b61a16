// Short names as DOS shows a long-name directory: every entry gets a name of at most
// 8.3 characters, upper case, that no other entry of the directory has. A name that
// already has that form is shown as it is, upper-cased; any other gets an alias
// (LONGNA~1.DSK) made from it. Aliases depend only on the set of names in the
// directory, never on the order a search meets them, so an unchanged directory lists
// the same way every time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace pc {

// The name with a-z made A-Z; other bytes as they are.
std::string upper_ascii(std::string_view name);

// True when name, case aside, is already a DOS short name: a base of 1 to 8 and an
// optional extension of 1 to 3 characters that DOS allows in short names (letters,
// digits, $ % ' - _ @ ~ ` ! ( ) { } ^ # &).
bool fits_short_name(std::string_view name);

// Short names of a directory's entries: result[i] belongs to names[i]. The names are
// distinct (as a directory's are) and exclude "." and "..".
std::vector<std::string> short_names(const std::vector<std::string>& names);

// Which entry a name given to DOS means: the one whose name equals it when case is
// ignored, or whose short name it is. Returns its index, NO_ENTRY when none, or
// AMBIGUOUS when it could mean more than one (two names differing only in case).
inline constexpr int NO_ENTRY = -1;
inline constexpr int AMBIGUOUS = -2;
int find_entry(const std::vector<std::string>& names, const std::vector<std::string>& shorts,
               std::string_view wanted);

}  // namespace pc
