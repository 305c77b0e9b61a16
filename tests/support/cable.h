// A serial cable for tests: the server's adapter (a pty whose slave a link names, as udev
// names a USB adapter) joined to the pty a2client plays the Apple II on, with a plug the
// test can pull.
#pragma once

#include <fcntl.h>
#include <poll.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "tests/support/pty.h"

namespace test {

// The server's adapter (a pty whose slave the link names) and the Apple II's pty,
// joined by a thread that carries bytes both ways. Pulling closes the adapter's master
// (its slave hangs up) and points the link nowhere; plugging makes a new adapter.
class Cable {
  public:
    explicit Cable(std::filesystem::path link)
        : link_(std::move(link)), adapter_(std::make_unique<test::Pty>()) {
        private_to_us(*adapter_);
        private_to_us(apple_);
        std::filesystem::create_symlink(adapter_->slave_path(), link_);
        carrier_ = std::thread([this] { carry(); });
    }
    ~Cable() {
        stop_ = true;
        carrier_.join();
    }
    const std::filesystem::path& link() const { return link_; }
    const std::string& apple_device() const { return apple_.slave_path(); }
    // The pty behind the link now (a new one after each plug).
    std::string adapter_device() {
        std::lock_guard<std::mutex> hold(lock_);
        return adapter_->slave_path();
    }

    void pull() {
        std::lock_guard<std::mutex> hold(lock_);
        unplug();
    }
    // Pulls the adapter in the middle of a copy from the server, once that many bytes
    // have crossed: the Apple II has half of it and is waiting for the rest.
    void pull_mid_copy(std::size_t after) { pull_after_ = after; }
    bool pulled() {
        std::lock_guard<std::mutex> hold(lock_);
        return pull_after_ == 0 && adapter_->master() < 0;
    }
    void plug() {
        std::lock_guard<std::mutex> hold(lock_);
        adapter_ = std::make_unique<test::Pty>();
        private_to_us(*adapter_);
        std::filesystem::remove(link_);
        std::filesystem::create_symlink(adapter_->slave_path(), link_);
    }

  private:
    void unplug() {
        adapter_->close_master();
        std::filesystem::remove(link_);
        std::filesystem::create_symlink(link_.parent_path() / "unplugged", link_);
    }

    // A master that tmux, the server or a2client inherited would keep the adapter
    // plugged in.
    static void private_to_us(const test::Pty& pty) { fcntl(pty.master(), F_SETFD, FD_CLOEXEC); }

    void carry() {
        std::uint8_t buf[4096];
        while (!stop_) {
            std::unique_lock<std::mutex> hold(lock_);
            const int server = adapter_->master();
            pollfd p[2] = {{apple_.master(), POLLIN, 0}, {server, POLLIN, 0}};
            hold.unlock();
            if (poll(p, server >= 0 ? 2 : 1, 20) <= 0) continue;
            hold.lock();
            if (adapter_->master() != server) continue;  // pulled or plugged meanwhile
            if (p[0].revents & POLLIN) {
                const ssize_t n = ::read(apple_.master(), buf, sizeof buf);
                // With the adapter pulled the Apple II's bytes are lost on the way.
                if (n > 0 && server >= 0) adapter_->write({buf, buf + n});
            }
            if (server >= 0 && (p[1].revents & POLLIN)) {
                ssize_t n = ::read(server, buf, sizeof buf);
                const bool cut = pull_after_ != 0 && to_apple_ + n >= pull_after_;
                if (cut) n /= 2;
                if (n > 0) {
                    apple_.write({buf, buf + n});
                    to_apple_ += static_cast<std::size_t>(n);
                }
                if (cut) {
                    pull_after_ = 0;
                    unplug();
                }
            }
        }
    }

    std::filesystem::path link_;
    test::Pty apple_;
    std::unique_ptr<test::Pty> adapter_;
    std::mutex lock_;
    std::atomic<bool> stop_ = false;
    std::atomic<std::size_t> to_apple_ = 0;
    std::atomic<std::size_t> pull_after_ = 0;
    std::thread carrier_;
};

}  // namespace test
