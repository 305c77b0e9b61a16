#include "platform/pc/console/memory_console.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "platform/pc/machine.h"

namespace pc {

MemoryConsole::MemoryConsole() : event_fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

MemoryConsole::~MemoryConsole() {
    if (event_fd_ >= 0) ::close(event_fd_);
}

void MemoryConsole::queue_locked(const std::string& keys) {
    if (keys.empty()) return;
    for (char c : keys) keys_.push_back(static_cast<std::uint8_t>(c));
    const std::uint64_t one = 1;
    if (event_fd_ >= 0) (void)!::write(event_fd_, &one, sizeof one);
}

void MemoryConsole::push_keys(const std::string& keys) {
    std::lock_guard lock(mutex_);
    queue_locked(keys);
}

void MemoryConsole::push_input(const std::string& text) {
    std::lock_guard lock(mutex_);
    input_ += text;
}

std::string MemoryConsole::stdout_text() const {
    std::lock_guard lock(mutex_);
    return stdout_;
}

void MemoryConsole::add_trigger(std::function<bool(const Screen&)> when, std::string keys) {
    std::lock_guard lock(mutex_);
    triggers_.push_back(Trigger{std::move(when), std::move(keys)});
}

void MemoryConsole::run_triggers() {
    // The conditions run unlocked: they may take a while, or push keys themselves.
    // Only this thread adds to the list once the program runs, but a condition may
    // add a trigger, so walk by index.
    for (std::size_t i = 0;; ++i) {
        std::function<bool(const Screen&)> when;
        {
            std::lock_guard lock(mutex_);
            if (i >= triggers_.size()) return;
            when = triggers_[i].when;
        }
        const bool holds = when(screen_);
        std::lock_guard lock(mutex_);
        if (holds && !triggers_[i].fired) {
            triggers_[i].fired = true;
            queue_locked(triggers_[i].keys);
        }
    }
}

bool MemoryConsole::key_waiting() {
    {
        std::lock_guard lock(mutex_);
        if (!keys_.empty()) return true;
    }
    run_triggers();
    std::lock_guard lock(mutex_);
    if (keys_.empty() && event_fd_ >= 0) {
        std::uint64_t count;
        (void)!::read(event_fd_, &count, sizeof count);  // nothing queued: quiet the fd
    }
    return !keys_.empty();
}

int MemoryConsole::read_key() {
    while (!machine_turn(*this, 20)) {
    }
    std::lock_guard lock(mutex_);
    const int key = keys_.front();
    keys_.pop_front();
    return key;
}

bool MemoryConsole::read_input_line(std::string& line) {
    {
        std::lock_guard lock(mutex_);
        if (input_pos_ >= input_.size()) return false;
        const std::size_t end = input_.find('\n', input_pos_);
        const std::size_t stop = end == std::string::npos ? input_.size() : end;
        line.assign(input_, input_pos_, stop - input_pos_);
        input_pos_ = end == std::string::npos ? input_.size() : end + 1;
    }
    // Echoed as it is consumed, as if typed at the prompt; Enter ends with CR LF.
    for (char c : line) screen_.write(static_cast<std::uint8_t>(c));
    screen_.write('\r');
    screen_.write('\n');
    return true;
}

void MemoryConsole::write_stdout_line(const char* text) {
    std::lock_guard lock(mutex_);
    stdout_ += text;
    stdout_ += '\n';
}

}  // namespace pc
