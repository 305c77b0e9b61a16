// The memory console as tests drive programs with it: keys, triggers, standard output.
#include <poll.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/native/console/console_fixture.h"

namespace {

using test::OnMemoryConsole;
class MemoryConsoleKeys : public OnMemoryConsole {
  protected:
    // Reads keys the way the program does until kbhit() has nothing.
    std::string drain() {
        std::string got;
        for (int empty = 0; empty < 200;) {
            if (pc::kbhit()) {
                got.push_back(static_cast<char>(pc::getch()));
                empty = 0;
            } else {
                ++empty;
            }
        }
        return got;
    }
    bool fd_readable() const {
        pollfd p{console_.input_fd(), POLLIN, 0};
        return poll(&p, 1, 0) == 1;
    }
};

TEST_F(MemoryConsoleKeys, PushedKeysComeInOrderWithTwoCodeKeys) {
    console_.push_keys("ab");
    console_.push_keys(std::string("\0H", 2) + "\x1b");
    EXPECT_EQ(drain(), std::string("ab\0H\x1b", 5));
}

TEST_F(MemoryConsoleKeys, TriggersFireOnceInOrderAfterQueuedKeys) {
    int checks = 0;
    console_.push_keys("ab");
    console_.add_trigger([&](const pc::Screen&) { return ++checks >= 1; }, "X");
    console_.add_trigger([](const pc::Screen&) { return true; }, "YZ");
    EXPECT_EQ(drain(), "abXYZ");
    EXPECT_GT(checks, 1) << "a fired trigger is still asked, so it can keep count";
}

TEST_F(MemoryConsoleKeys, ATriggerSeesWhatTheProgramDrewAfterReadingTheQueuedKeys) {
    // The program echoes each key it reads; the trigger waits for the echo of "a".
    // Triggers are not asked while keys still wait, so "b" is echoed before "!".
    std::vector<std::string> asked;
    console_.push_keys("ab");
    console_.add_trigger(
        [&](const pc::Screen& s) {
            asked.push_back(s.row_utf8(1));
            return s.row_utf8(1) == "ab";
        },
        "!");
    std::string shown;
    for (int empty = 0; empty < 200;) {
        if (pc::kbhit()) {
            pc::putch(pc::getch());
            empty = 0;
        } else {
            ++empty;
        }
    }
    EXPECT_EQ(row(1), "ab!");
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.front(), "ab");
}

TEST_F(MemoryConsoleKeys, KeysFromAnotherThreadWakeAWaitingGetch) {
    std::thread typist([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        console_.push_keys("k");
    });
    EXPECT_EQ(pc::getch(), 'k');
    typist.join();
}

TEST_F(MemoryConsoleKeys, TheDescriptorIsReadableExactlyWhileKeysWait) {
    ASSERT_GE(console_.input_fd(), 0);
    EXPECT_FALSE(fd_readable());
    console_.push_keys("z");
    EXPECT_TRUE(fd_readable());
    EXPECT_EQ(pc::getch(), 'z');
    EXPECT_FALSE(pc::kbhit());
    EXPECT_FALSE(fd_readable()) << "a readable descriptor with no key would spin the idle wait";
}

TEST_F(MemoryConsoleKeys, AnIdleKeyboardTestWaitsInsteadOfSpinning) {
    // A program that only tests the keyboard is idle: from its second empty test on,
    // each blocks briefly; a hundred of them take a measurable time, where spinning
    // would take next to none.
    pc::kbhit();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 100; ++i) EXPECT_FALSE(pc::kbhit());
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
}

TEST_F(MemoryConsoleKeys, StandardOutputIsCaptured) {
    pc::put_line("Syntax: SBL [comport] [comspeed]");
    pc::put_line("");
    EXPECT_EQ(console_.stdout_text(), "Syntax: SBL [comport] [comspeed]\n\n");
    EXPECT_EQ(row(1), "") << "standard output is not the screen";
}

}  // namespace
