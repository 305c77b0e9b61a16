// Where a transfer was first seen out of step with the Apple II's count of sectors, or
// found the Apple II gone from it (see line_guard.h). Once something is noticed the result can no
// longer be called good, and its text ends with where.
#pragma once

#include <cstddef>
#include <cstdio>

namespace protocol {

// A damaged copy has a matching CRC by chance once in 65,536, and the Apple II then takes
// it: neither side can see that. After this many refused copies in one get the chance is
// one in a hundred, and the result can no longer be called good.
inline constexpr long DOUBTFUL_REFUSALS = 65536L / 100;

struct StepWatch {
    int track = -1;  // absolute
    int sector = -1;
    bool tail = false;  // bytes followed the completion byte at once
    // Where the Apple II was found to have ended its side before ours.
    int lost_track = -1;
    int lost_sector = -1;

    long refusals = 0;  // copies the Apple II refused (long: a 16-bit int may overflow)

    bool doubtful() const { return refusals > DOUBTFUL_REFUSALS; }
    bool noticed() const { return track >= 0 || tail || lost_track >= 0 || doubtful(); }
    void line_lost(int absolute_track, int s) {
        lost_track = absolute_track;
        lost_sector = s;
    }
    // Keeps the first place only, as later ones follow from it; true when this was it.
    bool out_of_step(int absolute_track, int s) {
        if (track >= 0) return false;
        track = absolute_track;
        sector = s;
        return true;
    }
};

// The sentence that ends a result's text, with a leading space; empty when nothing was
// noticed.
inline void step_note(const StepWatch& watch, char* out, std::size_t size) {
    if (watch.lost_track >= 0) {
        // The first sign of trouble is the likelier place of the loss.
        const bool earlier = watch.track >= 0;
        std::snprintf(out, size, " Line lost at track $%02X, sector $%02X.",
                      earlier ? watch.track : watch.lost_track,
                      earlier ? watch.sector : watch.lost_sector);
    } else if (watch.track >= 0) {
        std::snprintf(out, size, " Out of step at track $%02X, sector $%02X.", watch.track,
                      watch.sector);
    } else if (watch.tail) {
        std::snprintf(out, size, " Bytes followed the last one.");
    } else if (watch.doubtful()) {
        std::snprintf(out, size, " %ld retries: too many to be sure.", watch.refusals);
    } else if (size > 0) {
        out[0] = '\0';
    }
}

}  // namespace protocol
