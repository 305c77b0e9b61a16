// A line whose far end is the test: chunks of bytes that the next host reads take, a
// record of what was sent and of every setting, and answers to open and configure that
// the test chooses. Nothing waits on a clock, so a case runs the same every time.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/pc/chips/line.h"

namespace pctest {

class ScriptedLine : public pc::Line {
  public:
    static constexpr std::size_t OUTPUT_BUFFER = 4096;  // as the host line's

    // The far end sends: one chunk, taken whole by one host read.
    void arrive(std::vector<std::uint8_t> chunk) { chunks_.push_back(std::move(chunk)); }
    // The far end goes away, as a pulled adapter: the next host read finds it gone.
    void pull() { pulled_ = true; }

    // What the far end received, every flush's bytes in order.
    std::vector<std::uint8_t> sent;
    // Bytes the far end takes at each flush (the rest waits).
    std::size_t room = SIZE_MAX;
    // The settings of every successful open and configure, in order.
    std::vector<pc::LineSettings> settings;
    pc::PortState open_answer = pc::PortState::ready;
    pc::PortState configure_answer = pc::PortState::ready;
    pc::PortState probe_answer = pc::PortState::ready;
    int opens = 0;

    pc::PortState open(const std::string& device, const pc::LineSettings& s) override {
        close();
        device_ = device;
        ++opens;
        if (open_answer != pc::PortState::ready) return open_answer;
        // An open sets the line up too, so settings refused refuse it.
        if (configure_answer != pc::PortState::ready) return configure_answer;
        live_ = true;
        settings.push_back(s);
        chunks_.clear();  // what came before the open is dropped
        return pc::PortState::ready;
    }
    void close() override {
        live_ = silent_ = false;
        held_.clear();
        head_ = 0;
        out_.clear();
    }
    pc::PortState probe(const std::string&) const override { return probe_answer; }
    pc::PortState configure(const pc::LineSettings& s) override {
        if (configure_answer != pc::PortState::ready) {
            close();
            return configure_answer;
        }
        settings.push_back(s);
        return pc::PortState::ready;
    }

    void drop_input() override {
        chunks_.clear();
        held_.clear();
        head_ = 0;
    }

    bool live() const override { return live_; }
    bool wire() const override { return false; }
    bool silent() const override { return silent_; }
    const std::string& device() const override { return device_; }

    int next_byte() override {
        if (head_ < held_.size()) return held_[head_++];
        if (!live_) return -1;
        if (pulled_) {
            hang_up();
            return -1;
        }
        if (chunks_.empty()) return -1;
        held_ = std::move(chunks_.front());
        chunks_.pop_front();
        head_ = 0;
        return held_.empty() ? -1 : held_[head_++];
    }
    bool has_buffered() const override { return head_ < held_.size(); }
    bool send(std::uint8_t byte) override {
        if (!live_) return true;
        if (out_.size() == OUTPUT_BUFFER) return false;
        out_.push_back(byte);
        return true;
    }
    void flush() override {
        const std::size_t n = std::min(room, out_.size());
        sent.insert(sent.end(), out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(n));
        out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(n));
    }
    bool output_pending() const override { return !out_.empty(); }
    bool input_ready() const override { return live_ && (!chunks_.empty() || pulled_); }
    void hang_up() override {
        close();
        silent_ = true;
        pulled_ = false;
    }

  private:
    bool live_ = false;
    bool silent_ = false;
    bool pulled_ = false;
    std::string device_;
    std::deque<std::vector<std::uint8_t>> chunks_;
    std::vector<std::uint8_t> held_;
    std::size_t head_ = 0;
    std::vector<std::uint8_t> out_;
};

}  // namespace pctest
