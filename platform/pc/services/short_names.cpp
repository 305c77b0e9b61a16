#include "platform/pc/services/short_names.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

namespace pc {

namespace {

constexpr std::size_t BASE_LIMIT = 8;
constexpr std::size_t EXTENSION_LIMIT = 3;

char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool short_name_char(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x80) return false;  // DOS would need a code page to show it
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    return c != '\0' && std::strchr("$%'-_@~`!(){}^#&", c) != nullptr;
}

// What a byte of a long name becomes in an alias: itself upper-cased, nothing (spaces),
// or '_' for what a short name cannot hold.
void append_alias_char(std::string& out, char c) {
    if (c == ' ') return;
    out += short_name_char(c) ? upper(c) : '_';
}

// The alias's parts before its number: the base without dots and the extension after
// the last dot, both cut and mapped as DOS does.
struct Basis {
    std::string base;
    std::string extension;
};

Basis alias_basis(std::string_view name) {
    const std::size_t start = name.find_first_not_of('.');
    name = start == std::string_view::npos ? std::string_view{} : name.substr(start);
    const std::size_t dot = name.rfind('.');
    const std::string_view base = dot == std::string_view::npos ? name : name.substr(0, dot);
    const std::string_view extension =
        dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
    Basis basis;
    for (char c : base) {
        if (c != '.') append_alias_char(basis.base, c);
    }
    for (char c : extension) {
        if (basis.extension.size() < EXTENSION_LIMIT) append_alias_char(basis.extension, c);
    }
    if (basis.base.empty()) basis.base = "_";
    return basis;
}

// The first of BASE~1.EXT, BASE~2.EXT... that is not taken; it is taken then.
std::string free_alias(const Basis& basis, std::set<std::string>& taken) {
    for (unsigned n = 1;; ++n) {
        const std::string tail = "~" + std::to_string(n);
        const std::size_t keep = std::min(basis.base.size(), BASE_LIMIT - tail.size());
        std::string alias = basis.base.substr(0, keep) + tail;
        if (!basis.extension.empty()) alias += "." + basis.extension;
        if (taken.insert(alias).second) return alias;
    }
}

}  // namespace

std::string upper_ascii(std::string_view name) {
    std::string out(name);
    for (char& c : out) c = upper(c);
    return out;
}

bool fits_short_name(std::string_view name) {
    const std::size_t dot = name.find('.');
    const std::string_view base = name.substr(0, dot);
    const std::string_view extension =
        dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
    if (base.empty() || base.size() > BASE_LIMIT || extension.size() > EXTENSION_LIMIT) {
        return false;
    }
    if (dot != std::string_view::npos && extension.empty()) return false;  // "NAME."
    return std::all_of(base.begin(), base.end(), short_name_char) &&
           std::all_of(extension.begin(), extension.end(), short_name_char);
}

std::vector<std::string> short_names(const std::vector<std::string>& names) {
    std::vector<std::string> shorts(names.size());
    // A short form that two names share (they differ only in case) is neither's.
    std::map<std::string, int> fitting;
    for (const std::string& name : names) {
        if (fits_short_name(name)) ++fitting[upper_ascii(name)];
    }
    std::set<std::string> taken;
    std::vector<std::size_t> need_alias;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (fits_short_name(names[i])) {
            std::string upper_name = upper_ascii(names[i]);
            if (fitting[upper_name] == 1) {
                taken.insert(upper_name);
                shorts[i] = std::move(upper_name);
                continue;
            }
        }
        need_alias.push_back(i);
    }
    // Numbered in the order of the names themselves, so the search's order never matters.
    std::sort(need_alias.begin(), need_alias.end(),
              [&](std::size_t a, std::size_t b) { return names[a] < names[b]; });
    for (std::size_t i : need_alias) shorts[i] = free_alias(alias_basis(names[i]), taken);
    return shorts;
}

int find_entry(const std::vector<std::string>& names, const std::vector<std::string>& shorts,
               std::string_view wanted) {
    const std::string key = upper_ascii(wanted);
    int found = NO_ENTRY;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (upper_ascii(names[i]) != key && shorts[i] != key) continue;
        if (found != NO_ENTRY) return AMBIGUOUS;
        found = static_cast<int>(i);
    }
    return found;
}

}  // namespace pc
