// A console without a terminal, for tests: the same screen model, keys and standard
// input pushed by the test, standard output captured.
//
// Keys may be pushed from any thread. The screen belongs to the program's thread; a
// test that wants to act on what the screen shows adds a trigger, which the program's
// own thread checks each time it asks whether a key waits.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/pc/console/console.h"

namespace pc {

class MemoryConsole : public Console {
  public:
    MemoryConsole();
    ~MemoryConsole() override;
    MemoryConsole(const MemoryConsole&) = delete;
    MemoryConsole& operator=(const MemoryConsole&) = delete;

    // Key codes, delivered in order; a key without a character code is pushed as
    // "\0" followed by its scan code.
    void push_keys(const std::string& keys);
    // Text for standard input: lines end with '\n'; what follows the last one is a
    // last line. When it is used up, number input meets the end of input.
    void push_input(const std::string& text);
    // Everything written with put_line, each line followed by '\n'.
    std::string stdout_text() const;

    // On every key_waiting() call that finds no key queued, each trigger's when is
    // called in the order the triggers were added (also after it has fired, so it can
    // keep count); the first time it holds, its keys are queued behind any queued
    // keys. when runs on the program's thread and may look at the screen.
    void add_trigger(std::function<bool(const Screen&)> when, std::string keys);

    bool key_waiting() override;
    int read_key() override;
    bool read_input_line(std::string& line) override;
    void write_stdout_line(const char* text) override;
    // Readable while keys are queued (an eventfd), so the machine's idle wait wakes.
    int input_fd() const override { return event_fd_; }

  private:
    struct Trigger {
        std::function<bool(const Screen&)> when;
        std::string keys;
        bool fired = false;
    };
    void queue_locked(const std::string& keys);
    void run_triggers();

    mutable std::mutex mutex_;
    std::deque<std::uint8_t> keys_;
    std::string input_;
    std::size_t input_pos_ = 0;
    std::string stdout_;
    std::vector<Trigger> triggers_;
    int event_fd_ = -1;
};

}  // namespace pc
