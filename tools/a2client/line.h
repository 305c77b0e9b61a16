// The client's end of the serial line, as a byte link with deadlines.
//
// The session logic sees only Line, so tests drive it with fixed byte streams. FdLine
// is a serial device or pty; PacedLine stretches any line to the timing of a real one.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>

namespace a2client {

using Clock = std::chrono::steady_clock;
using Deadline = std::optional<Clock::time_point>;  // nullopt: wait for ever

struct Received {
    std::uint8_t byte;
    Clock::time_point at;  // when the byte was seen on the line
};

class Line {
  public:
    virtual ~Line() = default;
    // Hands one byte to the line; false when the deadline came first.
    // Throws ClientError (EXIT_GONE) when the far end has gone.
    virtual bool write(std::uint8_t byte, Deadline deadline) = 0;
    // Several bytes in order; false when the deadline came first.
    virtual bool write_all(const std::uint8_t* bytes, std::size_t count, Deadline deadline) {
        for (std::size_t i = 0; i < count; ++i) {
            if (!write(bytes[i], deadline)) return false;
        }
        return true;
    }
    // The next received byte, or nullopt at the deadline. Throws like write().
    virtual std::optional<Received> read(Deadline deadline) = 0;
    // Takes in whatever has arrived, without waiting, so its arrival time is known.
    virtual void pump() {}
};

// A file descriptor of a tty or pty, non-blocking. peer_gone, when given, is asked
// between waits and names why the far end is gone (e.g. the server exited); bytes that
// arrived before that are still delivered first.
class FdLine : public Line {
  public:
    using PeerCheck = std::function<std::optional<std::string>()>;
    explicit FdLine(int fd, PeerCheck peer_gone = {});
    bool write(std::uint8_t byte, Deadline deadline) override;
    // One write() for as much as the device takes, so a sector is one system call.
    bool write_all(const std::uint8_t* bytes, std::size_t count, Deadline deadline) override;
    std::optional<Received> read(Deadline deadline) override;
    void pump() override;

  private:
    bool take_in();  // one non-blocking read; false when nothing was there
    [[noreturn]] void gone(const std::string& why);
    void check_peer();

    int fd_;
    PeerCheck peer_gone_;
    std::deque<Received> queue_;
};

// A line of bps bits per second, 10 bits a byte, over another line: a byte is written
// only once its last bit would have left, and a received byte is handed on only once its
// last bit would have arrived. Both directions run independently (full duplex).
class PacedLine : public Line {
  public:
    PacedLine(Line& inner, long bps);
    bool write(std::uint8_t byte, Deadline deadline) override;
    // A block queued at once goes out back to back, as from a UART's FIFO: the line
    // time of each byte follows the last one's, however late the write() itself lands.
    bool write_all(const std::uint8_t* bytes, std::size_t count, Deadline deadline) override;
    std::optional<Received> read(Deadline deadline) override;
    void pump() override { inner_.pump(); }

  private:
    void wait_until(Clock::time_point t);

    Line& inner_;
    Clock::duration byte_time_;
    Clock::time_point tx_free_{};
    Clock::time_point rx_free_{};
};

// Drops what the line holds from before (an earlier run's bytes, the tail of a reply
// still coming), until it has been quiet for 20 ms or for at most 2 s; the count.
std::size_t discard_stale_input(Line& line);

// Opens a serial device or pty slave raw, 8N1, at bps, and locks it as the servers do.
// Throws ClientError: EXIT_BUSY when another program holds it, else EXIT_USAGE.
int open_serial_device(const std::string& path, long bps);

// Connects to HOST:PORT (a numeric or named host) over TCP, non-blocking, Nagle off so
// a reply goes at once. Tries again until the far end listens or the deadline passes.
// Throws ClientError: EXIT_USAGE for a malformed address, EXIT_TIMEOUT.
int connect_tcp(const std::string& address, Deadline deadline);
// Sets a tty raw, 8N1, receiver on, modem lines ignored, at bps (0: leave the speed).
// Returns false with errno set when the speed is not one the system knows.
bool make_raw(int fd, long bps);

}  // namespace a2client
