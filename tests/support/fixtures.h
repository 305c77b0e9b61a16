// Temporary directories and disk images for tests.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "protocol/protocol.h"

namespace test {

using Bytes = std::vector<std::uint8_t>;

// A fresh directory that becomes the current one and is removed afterwards.
class TempDir {
  public:
    TempDir() {
        // mkdtemp writes the chosen name over the six X's in place, so the pattern has to be a
        // writable string.
        std::string pattern = (std::filesystem::temp_directory_path() / "sbl-test-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
        // Saved before the switch below, since the destructor returns here; nested instances must
        // therefore end in reverse order.
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(path_);
    }
    ~TempDir() {
        // The error_code overloads keep a failed cleanup step from throwing out of the destructor,
        // and the later steps still run.
        std::error_code ec;
        std::filesystem::current_path(previous_, ec);
        // A test may have taken away its own access to the directory; deleting entries needs write
        // and search permission on it.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
    std::filesystem::path previous_;
};

// The same seed gives the same image on every run, as the standard fixes mt19937's sequence.
inline Bytes random_image(unsigned seed) {
    std::mt19937 rng(seed);
    Bytes image(protocol::IMAGE_BYTES);
    for (auto& b : image) b = static_cast<std::uint8_t>(rng());
    return image;
}

// Mostly zeros with a little structure, like a freshly formatted disk with a catalog.
inline Bytes sparse_image() {
    Bytes image(protocol::IMAGE_BYTES, 0);
    // The low byte of i * 7 runs 00, 07, 0E and so on; 7 is odd, so the 256 bytes are all
    // different.
    for (std::size_t i = 0x11000; i < 0x11100; ++i) image[i] = static_cast<std::uint8_t>(i * 7);
    // The index wraps at 256, so only 0x22F00 to 0x22FFF are filled.
    for (std::size_t i = 0; i < 600; ++i) image[0x22F00 + i % 256] = 0xA0;
    image[protocol::IMAGE_BYTES - 1] = 0x41;
    return image;
}

inline void write_file(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// Stream buffer iterators skip no whitespace bytes; a file that can't be opened reads as empty.
inline Bytes read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace test
