// Directory listings: the bytes the client answers with and the 40-column screen.
#include <gtest/gtest.h>

#include <sstream>

#include "tests/native/a2client/script_line.h"
#include "tools/a2client/errors.h"
#include "tools/a2client/session.h"

namespace a2client::test {
namespace {

const std::string RULE(40, '-');

// Header with a CR (21 characters), rule, one full line of three names, a pause, and
// a fourth name on the next page.
Bytes paged_listing(bool ended_at_pause) {
    Bytes s =
        bytes_of("DIRECTORY OF /HOME/AB\r" + RULE + "A.DSK         B.DSK         C.DSK       ");
    s += Bytes{0x00, 0x01};
    if (!ended_at_pause) s += bytes_of("D.DSK         ");
    s += Bytes{0x00, 0x00};
    return s;
}

struct Listing {
    SessionOptions options;
    std::ostringstream screen, messages, raw;
    ScriptLine line;
    explicit Listing(const Bytes& stream) : line(stream) { options.dir_raw = &raw; }
    int run(bool send_command = true) {
        Session s(line, options, screen, messages);
        return s.run({{send_command ? Command::Kind::Dir : Command::Kind::Listing, {}, {}, {}, 0}});
    }
};

TEST(Dir, AnswersAPauseAndDrawsThePages) {
    Listing l(paged_listing(false));
    ASSERT_EQ(l.run(), EXIT_OK) << l.messages.str();
    EXPECT_EQ(l.line.out, (Bytes{'D', 0x20}));
    EXPECT_EQ(l.screen.str(), "DIRECTORY OF /HOME/AB\n" + RULE +
                                  "\n"
                                  "A.DSK         B.DSK         C.DSK       \n"
                                  "-- pause --\n"
                                  "D.DSK         \n");
    const Bytes stream = paged_listing(false);
    EXPECT_EQ(l.raw.str(), std::string(stream.begin(), stream.end()));
    EXPECT_TRUE(l.line.in.empty());
}

TEST(Dir, PauseReplyOptionIsSentAsGiven) {
    for (const std::uint8_t reply : {0x00, 0x80}) {
        Listing l(paged_listing(reply == 0x00));
        l.options.pause_reply = reply;
        ASSERT_EQ(l.run(), EXIT_OK);
        EXPECT_EQ(l.line.out, (Bytes{'D', reply}));
        EXPECT_TRUE(l.line.in.empty());
    }
}

TEST(Dir, ListingCommandReadsWithoutSendingD) {
    Listing l(bytes_of("NO FILES") + Bytes{0x00, 0x00});
    ASSERT_EQ(l.run(false), EXIT_OK);
    EXPECT_TRUE(l.line.out.empty());
    EXPECT_EQ(l.screen.str(), "NO FILES\n");
}

TEST(Dir, ZeroFollowedByAnythingButPauseOrEndIsAViolation) {
    Listing l(bytes_of("AB") + Bytes{0x00, 0x07});
    EXPECT_EQ(l.run(), EXIT_VIOLATION);
    EXPECT_NE(l.messages.str().find("0x00 followed by 0x07"), std::string::npos);
    EXPECT_EQ(l.raw.str(), std::string("AB\0\x07", 4));  // kept for inspection
}

TEST(Dir, AListingThatStopsTimesOut) {
    Listing l(bytes_of("DIRECTORY OF /"));
    EXPECT_EQ(l.run(), EXIT_TIMEOUT);
    EXPECT_NE(l.messages.str().find("timed out waiting for the directory listing"),
              std::string::npos);
}

TEST(ListingScreen, WrapsAtFortyAndBreaksAtCarriageReturn) {
    const std::string forty = "DIRECTORY OF /" + std::string(26, 'P');
    struct Case {
        std::string bytes;
        std::string screen;
    };
    const Case cases[] = {
        {"", ""},
        {"AB\rCD", "AB\nCD\n"},
        // A header that fills its line exactly has wrapped already: no CR needed.
        {forty + RULE, forty + "\n" + RULE + "\n"},
        // A CR right after a wrap starts an empty line, as on the Apple II.
        {forty + "\r" + "X", forty + "\n\nX\n"},
        {std::string(45, 'N'), std::string(40, 'N') + "\n" + std::string(5, 'N') + "\n"},
        {"A\x85\x07Z", "A..Z\n"},
    };
    for (const Case& c : cases) {
        std::ostringstream out;
        ListingScreen screen(out);
        for (const char ch : c.bytes) screen.put(static_cast<std::uint8_t>(ch));
        screen.finish();
        EXPECT_EQ(out.str(), c.screen) << c.bytes;
    }
}

}  // namespace
}  // namespace a2client::test
