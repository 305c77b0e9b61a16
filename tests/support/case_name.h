// GoogleTest case names from any text: letters and digits stay, every other byte is
// spelt out, so the names of a table's rows are short, distinct and readable in ctest.
#pragma once

#include <cctype>
#include <cstdio>
#include <string>
#include <string_view>

namespace test {

inline std::string case_name(std::string_view text) {
    static const struct {
        char c;
        const char* word;
    } words[] = {{'.', "dot"},   {'/', "slash"},  {'\\', "bslash"}, {':', "colon"},
                 {' ', "space"}, {'$', "dollar"}, {'-', "minus"},   {'+', "plus"},
                 {'_', "under"}, {'\n', "nl"},    {'\r', "cr"},     {'\t', "tab"}};
    std::string out;
    for (const unsigned char c : text) {
        if (std::isalnum(c)) {
            out += static_cast<char>(c);
            continue;
        }
        if (!out.empty() && out.back() != '_') out += '_';
        const char* word = nullptr;
        for (const auto& w : words) {
            if (w.c == static_cast<char>(c)) word = w.word;
        }
        if (word) {
            out += word;
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "x%02X", c);
            out += hex;
        }
        out += '_';
    }
    if (!out.empty() && out.back() == '_') out.pop_back();
    return out.empty() ? "empty" : out;
}

}  // namespace test
