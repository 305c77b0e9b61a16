// Transfer statistics: whole seconds from just after STATUS_OK to the file's closing,
// shown as "%d:%02d" and a speed in image bytes per second.
#pragma once

#include <cstdint>

#include "protocol/protocol.h"

namespace protocol {

struct TransferStats {
    int elapsed_s;  // never negative

    int minutes() const { return elapsed_s / 60; }
    int seconds() const { return elapsed_s % 60; }
    // A transfer that ends within its first second counts as taking one.
    int cps() const {
        return static_cast<int>(IMAGE_BYTES / static_cast<unsigned>(elapsed_s > 0 ? elapsed_s : 1));
    }
};

// A clock stepped backwards gives 0 rather than a negative time.
inline TransferStats transfer_stats(std::int64_t start_s, std::int64_t end_s) {
    return {end_s > start_s ? static_cast<int>(end_s - start_s) : 0};
}

}  // namespace protocol
