// SHA-256 (FIPS 180-4), fed in pieces: the digest of a transfer's image as its parts
// cross, for the transfer log.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace pc {

class Sha256 {
  public:
    Sha256() { reset(); }
    void reset();
    // Appends length bytes to the message.
    void add(const void* data, std::size_t length);
    // The digest of everything added since the last reset, as 64 lower-case hex digits.
    // The message is left as it was, so more may be added after.
    std::string hex() const;

  private:
    void block(const std::uint8_t* chunk);
    std::array<std::uint32_t, 8> state_;
    std::array<std::uint8_t, 64> pending_;
    std::size_t pending_length_ = 0;
    std::uint64_t total_bytes_ = 0;
};

}  // namespace pc
