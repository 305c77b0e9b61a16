// The listing of the current directory's plain files, three names to a 40-column line.
#include <cstring>

#include "dos/sbl.h"
#include "dos/serial.h"
#include "platform/pc_contract.h"
#include "protocol/listing.h"

namespace {

constexpr std::size_t PATH_BUFFER = 256;
constexpr std::size_t NAME_FIELD = 12;  // slot 0 and 1 get two more blanks
constexpr int SLOTS = 3;

// The driver's link, counting what the listing sends, for the log.
struct CountingLink : SerialLink {
    void send(std::uint8_t byte) {
        SerialLink::send(byte);
        log_bytes(1);
    }
};

// Outside the stack, which the abort leaves without destroying anything; the next
// search starts it afresh.
pc::ffblk block;

}  // namespace

void send_directory() {
    CountingLink link;
    log_begin("listing", "");
    held.path = new char[PATH_BUFFER];
    char* const path = held.path;
    // A directory the system cannot name (removed, or too deep) still gets a listing.
    if (!pc::getcwd(path, PATH_BUFFER)) std::strcpy(path, ".");

    write_at(1, STATUS_ROW, "Sending directory listing");
    pc::cputs("   (ESC to abort)");
    protocol::send_listing_header(link, path);

    bool abandoned = false;
    if (pc::findfirst("*.*", &block) != 0) {
        protocol::send_string(link, protocol::LISTING_NO_FILES);
    } else {
        int slot = 0;
        int lines = protocol::listing_start_lines(std::strlen(path));
        for (;;) {
            if (pc::kbhit() && pc::getch() == KEY_ESC) {
                abandoned = true;
                break;
            }
            protocol::send_string(link, block.ff_name);
            for (std::size_t n = std::strlen(block.ff_name); n < NAME_FIELD; ++n) link.send(' ');
            if (slot < SLOTS - 1) {
                link.send(' ');
                link.send(' ');
            }
            if (serial_waiting() != 0 && serial_receive() == 0x00) break;
            if (pc::findnext(&block) != 0) break;
            if (++slot == SLOTS) {
                slot = 0;
                if (++lines > protocol::LISTING_PAGE_LINES) {
                    lines = 0;
                    if (!protocol::pause_listing(link)) break;
                }
            }
        }
    }
    protocol::send_dir_end(link);
    serial_flush();
    delete[] held.path;
    held.path = nullptr;
    log_end_now(abandoned ? "abandoned" : "successfully", false);
}
