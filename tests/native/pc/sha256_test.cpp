// The transfer log's SHA-256 against sha256sum's, for the lengths where the padding
// changes (55 bytes still take one block, 56 take two) and fed in uneven pieces.
#include "platform/pc/services/sha256.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"

namespace {

std::string sha256sum(const std::vector<std::uint8_t>& bytes) {
    test::TempDir dir;
    test::write_file("message", bytes);
    FILE* p = popen("sha256sum message", "r");
    char out[128] = {};
    const std::size_t n = std::fread(out, 1, sizeof out - 1, p);
    pclose(p);
    return std::string(out, n).substr(0, 64);
}

TEST(Sha256, AgreesWithSha256sumAtEveryPaddingEdge) {
    for (const std::size_t length : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 1000u}) {
        SCOPED_TRACE(length);
        std::vector<std::uint8_t> message(length);
        for (std::size_t i = 0; i < length; ++i) message[i] = static_cast<std::uint8_t>(i * 31 + 7);
        pc::Sha256 digest;
        // Pieces of 1, 2, 3, ... bytes, so pieces cross the blocks at every offset.
        for (std::size_t at = 0, piece = 1; at < length; at += piece, ++piece) {
            digest.add(message.data() + at, std::min(piece, length - at));
        }
        EXPECT_EQ(digest.hex(), sha256sum(message));
        EXPECT_EQ(digest.hex(), digest.hex()) << "asking leaves the message as it was";
    }
}

TEST(Sha256, AResetStartsAfresh) {
    pc::Sha256 digest;
    digest.add("abc", 3);
    digest.reset();
    EXPECT_EQ(digest.hex(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
