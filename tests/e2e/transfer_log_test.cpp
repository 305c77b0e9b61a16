// The transfer log of the console edition on its screen (sbl --log FILE in tmux): the
// same lines as without a screen, and a log that cannot be written said once on the
// message row.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/support/apple.h"
#include "tests/support/tmux.h"

namespace {

using test::Tmux;

// Runs the program in a tmux pane with a pty as COM1, plays the Apple II on the pty's other end,
// and compares the screen with the log. Served starts the program and waits until it is ready; a
// test then sends commands, waits for their messages and ends the program with a key. The log is
// read through log_fields after that end, when no more lines can be added.
const std::string SBL = std::string(SBL_BUILD_DIR) + "/sbl";

struct Served {
    test::TempDir dir;
    test::Pty com1;
    Tmux tmux;
    // The command line needs the folder and the pty's name, so dir and com1 must stay declared
    // before tmux. The shell prints the exit status after the program ends, and the sleep keeps
    // the pane open so that it can still be read.
    explicit Served(const std::string& log)
        : tmux("cd " + test::quoted(dir.path().string()) + " && " + SBL + " --log " +
                   test::quoted(log) + " 1 115200; echo \"[exit $?]\"; exec sleep 1000",
               {"SBL_COM1=" + com1.slave_path(), "SBL_COM2=", "LC_ALL=C.UTF-8"}) {
        EXPECT_TRUE(tmux.wait_for("READY.")) << tmux.capture();
    }
};

std::vector<std::vector<std::string>> log_fields(const std::string& path) {
    std::vector<std::vector<std::string>> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields;
        std::stringstream s(line);
        // Empty fields in the middle are kept, but getline yields nothing after a trailing tab, so
        // ten fields also mean that the tenth is not empty.
        for (std::string f; std::getline(s, f, '\t');) fields.push_back(f);
        lines.push_back(fields);
    }
    return lines;
}

TEST(ScreenLog, TheScreenEditionLogsEachCommand) {
    test::TempDir logs;
    const std::string log = (logs.path() / "transfers.log").string();
    Served s(log);
    const test::Bytes image = test::random_image(31);
    EXPECT_EQ(test::apple::put(s.com1, "WATCH.DSK", image), protocol::STATUS_OK);
    ASSERT_TRUE(s.tmux.wait_for("received successfully")) << s.tmux.capture();
    EXPECT_EQ(test::apple::get(s.com1, "NONE.DSK").status, protocol::STATUS_CANT_OPEN);
    ASSERT_TRUE(s.tmux.wait_for("can't be opened for input")) << s.tmux.capture();
    s.tmux.keys("q");
    EXPECT_EQ(wait_for_exit(s.tmux), 0);
    const auto lines = log_fields(log);
    ASSERT_EQ(lines.size(), 2u);
    ASSERT_EQ(lines[0].size(), 10u);
    EXPECT_EQ(lines[0][1], "put");
    EXPECT_EQ(lines[0][2], "WATCH.DSK");
    EXPECT_EQ(lines[0][4], "successfully");
    const std::string sum =
        test::shell_output("sha256sum " + test::quoted((s.dir.path() / "WATCH.DSK").string()));
    EXPECT_EQ(lines[0][9], sum.substr(0, 64));
    ASSERT_EQ(lines[1].size(), 10u);
    EXPECT_EQ(lines[1][4], "refused: can't be opened for input");
}

// Ctrl-C ends the program at once; the put it cut short is in the log, abandoned, with
// the digest of the file as kept.
TEST(ScreenLog, APutCutShortByCtrlCIsLoggedAbandoned) {
    test::TempDir logs;
    const std::string log = (logs.path() / "transfers.log").string();
    Served s(log);
    test::apple::PutOptions stall;
    // Stops the sending before the first part is complete, hence 0 of 5 parts in the log.
    stall.stop_after = 10;
    EXPECT_EQ(test::apple::put(s.com1, "STUCK.DSK", test::random_image(32), stall),
              protocol::STATUS_OK);
    ASSERT_TRUE(s.tmux.wait_for("Receiving file STUCK.DSK")) << s.tmux.capture();
    s.tmux.keys("C-c");
    // 130 is 128 plus 2, the number of SIGINT: the status a shell shows for a program ended by
    // Ctrl-C.
    EXPECT_EQ(wait_for_exit(s.tmux), 130) << s.tmux.capture();
    const auto lines = log_fields(log);
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_EQ(lines[0].size(), 10u);
    EXPECT_EQ(lines[0][4], "abandoned: 0 of 5 parts kept");
    const std::string sum =
        test::shell_output("sha256sum " + test::quoted((s.dir.path() / "STUCK.DSK").string()));
    EXPECT_EQ(lines[0][9], sum.substr(0, 64));
}

TEST(ScreenLog, ALogThatCannotBeWrittenIsSaidOnceOnTheMessageRow) {
    Served s("/nonexistent/transfers.log");
    const std::string said =
        "Log /nonexistent/transfers.log cannot be written: No such file or "
        "directory.";
    ASSERT_TRUE(s.tmux.wait_for(said)) << s.tmux.capture();
    // rfind from position 0 can match only at the start, so the row must begin with the message.
    EXPECT_EQ(test::line_of(s.tmux.capture(), 20).rfind(said.substr(0, 40), 0), 0u);
    EXPECT_EQ(test::apple::put(s.com1, "GOES.DSK", test::sparse_image()), protocol::STATUS_OK);
    ASSERT_TRUE(s.tmux.wait_for("File GOES.DSK received successfully")) << s.tmux.capture();
    EXPECT_TRUE(s.tmux.wait_for("READY.")) << s.tmux.capture();
    // The put had a log line to write too, so the message would be back by now if it were said at
    // each failure.
    EXPECT_EQ(s.tmux.capture().find("cannot be written"), std::string::npos)
        << "said once: " << s.tmux.capture();
    s.tmux.keys("q");
    EXPECT_EQ(wait_for_exit(s.tmux), 0);
}

}  // namespace
