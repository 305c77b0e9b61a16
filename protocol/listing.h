// Framing of a directory listing: header, rule, entries in 40-column lines, pauses,
// end. The entry layout itself belongs to each server.
#pragma once

#include <cstddef>
#include <cstring>

#include "protocol/link.h"
#include "protocol/protocol.h"

namespace protocol {

inline constexpr int LISTING_WIDTH = 40;       // the Apple II's screen
inline constexpr int LISTING_PAGE_LINES = 20;  // a pause once the count exceeds this
inline constexpr char LISTING_TITLE[] = "DIRECTORY OF ";
inline constexpr std::size_t LISTING_TITLE_LEN = sizeof(LISTING_TITLE) - 1;
inline constexpr char LISTING_NO_FILES[] = "NO FILES";

// Screen lines taken by the header and the rule, where the line count starts.
constexpr int listing_start_lines(std::size_t path_len) {
    return static_cast<int>((LISTING_TITLE_LEN + path_len) / LISTING_WIDTH) + 2;
}

// "DIRECTORY OF " and the path, a carriage return unless the header ended exactly at
// a line's end (the Apple II has wrapped by itself then), and a rule of 40 dashes.
template <ByteLink L>
void send_listing_header(L& link, const char* path) {
    send_string(link, LISTING_TITLE);
    send_string(link, path);
    if ((LISTING_TITLE_LEN + std::strlen(path)) % LISTING_WIDTH != 0) link.send(CARRIAGE_RETURN);
    for (int i = 0; i < LISTING_WIDTH; ++i) link.send(DASH);
}

// Sends DIR_PAUSE and waits for the reply; true when the listing goes on (any reply
// but 0x00).
template <ByteLink L>
bool pause_listing(L& link) {
    link.send(DIR_ESCAPE);
    link.send(DIR_PAUSE_CODE);
    return link.receive() != 0x00;
}

template <ByteLink L>
void send_dir_end(L& link) {
    link.send(DIR_ESCAPE);
    link.send(DIR_END_CODE);
}

}  // namespace protocol
