// Runs the console edition in-process on the memory console, with a pty as COM1 and
// a thread playing the Apple II on the pty's master side.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <list>
#include <string>
#include <thread>
#include <vector>

#include "dos/sbl.h"
#include "platform/pc/console/console.h"
#include "platform/pc/console/memory_console.h"
#include "platform/pc/machine.h"
#include "tests/support/apple.h"

namespace test {

class DosSession {
  public:
    DosSession() {
        setenv("SBL_COM1", com1_.slave_path().c_str(), 1);
        setenv("SBL_COM2", "", 1);
        pc::reset_machine();
        pc::install_break_handling();
        pc::set_console(&console_);
        console_.add_trigger(
            [this](const pc::Screen& s) {
                if (s.row_utf8(9) == "READY.") ready_ = true;
                return false;
            },
            "");
        alarm(90);  // a hung program fails the test instead of stalling the run
    }
    ~DosSession() { alarm(0); }

    Pty& com1() { return com1_; }
    pc::MemoryConsole& console() { return console_; }
    // With an Apple II script, rows as they stood when Q was pressed; else as they are.
    std::string row(int r) const {
        return snapshot_.empty() ? console_.screen().row_utf8(r) : snapshot_.at(r - 1);
    }
    bool ready() const { return ready_; }

    // The texts row r shows while the program runs, in order; a text that stays is
    // noted once and a cleared row not at all.
    const std::vector<std::string>& watch_row(int r) {
        std::vector<std::string>& seen = watched_.emplace_back();
        console_.add_trigger(
            [&seen, r](const pc::Screen& s) {
                const std::string text = s.row_utf8(r);
                if (!text.empty() && (seen.empty() || seen.back() != text)) seen.push_back(text);
                return false;
            },
            "");
        return seen;
    }

    // Runs the program. When apple is given it runs on its own thread once "READY."
    // has shown, and Q is pressed when it is done and "READY." shows again.
    int run(std::vector<std::string> args, std::function<void(Pty&)> apple = {}) {
        std::thread peer;
        std::atomic<bool> done = false;
        if (apple) {
            console_.add_trigger(
                [&](const pc::Screen& s) {
                    if (!done.load() || s.row_utf8(9) != "READY.") return false;
                    for (int r = 1; r <= pc::SCREEN_ROWS; ++r) snapshot_.push_back(s.row_utf8(r));
                    return true;
                },
                "q");
            peer = std::thread([&] {
                while (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                try {
                    apple(com1_);
                } catch (const std::exception& e) {
                    apple_error_ = e.what();
                }
                done = true;
            });
        }
        std::vector<char*> argv;
        args.insert(args.begin(), "sbl");
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int status = sbl_main(static_cast<int>(args.size()), argv.data());
        if (peer.joinable()) peer.join();
        EXPECT_EQ(apple_error_, "") << "the Apple II side failed";
        return status;
    }

    // A put of `name` whose Apple II falls silent once part 0 is written, ended by ESC;
    // `then` plays the Apple II once the program is back at READY. with its part rows
    // cleared. The program's exit status.
    int run_abandoned_put(const std::string& name, const std::vector<std::uint8_t>& image,
                          std::function<void(Pty&)> then = {}) {
        std::atomic<bool> silent = false;
        std::atomic<bool> restarted = false;
        console_.add_trigger([&](const pc::Screen&) { return silent.load(); }, "\x1b");
        console_.add_trigger(
            [&](const pc::Screen& s) {
                if (silent && s.row_utf8(9) == "READY." &&
                    s.row_utf8(12).find("\u25A0") == std::string::npos) {
                    restarted = true;
                }
                return false;
            },
            "");
        return run({"1", "115200"}, [&](Pty& pty) {
            apple::PutOptions options;
            options.stop_after = 200;  // part 0 is written by then
            apple::put(pty, name, image, options);
            silent = true;
            while (!restarted) usleep(1000);
            if (then) then(pty);
        });
    }

  private:
    Pty com1_;
    pc::MemoryConsole console_;
    std::atomic<bool> ready_ = false;
    std::string apple_error_;
    std::vector<std::string> snapshot_;
    std::list<std::vector<std::string>> watched_;
};

}  // namespace test
