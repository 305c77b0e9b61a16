// The sentence a result ends with: what was seen, most telling first.
#include "protocol/step_watch.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string note(const protocol::StepWatch& w) {
    char text[96];
    protocol::step_note(w, text, sizeof text);
    return text;
}

TEST(StepNote, SaysTheMostTellingThingSeen) {
    protocol::StepWatch clean;
    EXPECT_FALSE(clean.noticed());
    EXPECT_EQ(note(clean), "");

    protocol::StepWatch out = clean;
    out.out_of_step(0x06, 0x0A);
    EXPECT_FALSE(out.out_of_step(0x07, 0x01)) << "the first place stays";
    EXPECT_EQ(note(out), " Out of step at track $06, sector $0A.");

    protocol::StepWatch lost = clean;
    lost.line_lost(0x03, 0x0D);
    EXPECT_TRUE(lost.noticed());
    EXPECT_EQ(note(lost), " Line lost at track $03, sector $0D.");
    // Trouble seen earlier is the likelier place of the loss.
    out.line_lost(0x03, 0x0D);
    EXPECT_EQ(note(out), " Line lost at track $06, sector $0A.");

    protocol::StepWatch tail = clean;
    tail.tail = true;
    EXPECT_EQ(note(tail), " Bytes followed the last one.");

    // So many refused copies that one damaged copy taken by chance is no longer unlikely.
    protocol::StepWatch retries = clean;
    retries.refusals = protocol::DOUBTFUL_REFUSALS;
    EXPECT_FALSE(retries.noticed());
    ++retries.refusals;
    EXPECT_TRUE(retries.noticed());
    EXPECT_EQ(note(retries), " 656 retries: too many to be sure.");
}

}  // namespace
