// The dialog edition's directory listing on the Apple II's 40-column screen.
//
// Every entry the search gives, in its order, goes into slots at columns 0, 14 and 28.
// After a name come spaces to the next slot (at least one); a name that would pass
// column 40 starts the next line, after spaces to the end of this one; a name ending at
// column 40 ends its line. No line end is ever sent: the screen wraps by itself. The
// line count is tested before each entry, so a pause never follows the last one.
//
// Pure logic over a link and a search, so the layout is tested natively; the worker
// gives it the system's directory search.
#pragma once

#include <cstring>

#include "protocol/link.h"
#include "protocol/listing.h"

namespace windows_listing {

inline constexpr int SLOT_WIDTH = 14;

// Sends the whole listing of the directory at path: header, rule, the entries of
// search (or "NO FILES"), DIR_END. search.first() and search.next() give a name, valid
// until the next call, or nullptr when there is none. Stops at the next entry or at a
// pause reply once the link has stopped; DIR_END goes in every case.
template <protocol::ByteLink L, class Search>
void send_listing(L& link, const char* path, Search& search) {
    using protocol::LISTING_WIDTH;
    protocol::send_listing_header(link, path);
    const char* name = search.first();
    if (name == nullptr) {
        protocol::send_string(link, protocol::LISTING_NO_FILES);
        protocol::send_dir_end(link);
        return;
    }
    const auto spaces = [&](int n) {
        for (int i = 0; i < n; ++i) link.send(' ');
    };
    int column = 0;
    int lines = protocol::listing_start_lines(std::strlen(path));
    for (;;) {
        if (protocol::link_stopped(link)) break;
        const int len = static_cast<int>(std::strlen(name));
        if (column != 0 && column + len > LISTING_WIDTH) {
            spaces(LISTING_WIDTH - column);
            column = 0;
            ++lines;
        }
        if (lines > protocol::LISTING_PAGE_LINES) {
            lines = 0;
            if (!protocol::pause_listing(link)) break;
        }
        lines += len / LISTING_WIDTH;
        column += len % LISTING_WIDTH;
        protocol::send_string(link, name);
        name = search.next();
        if (name == nullptr) break;
        do {
            if (column == LISTING_WIDTH) {
                column = 0;
                ++lines;
                break;
            }
            link.send(' ');
            ++column;
        } while (column % SLOT_WIDTH != 0);
    }
    protocol::send_dir_end(link);
}

}  // namespace windows_listing
