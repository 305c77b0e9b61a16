// The worker's jobs: the directory listing, sending an image file, receiving a disk.
//
// They speak through the protocol core over the worker's link and tell the dialog what
// happens with posted messages. Names from the Apple II stay in the current directory
// and never reach a device, nor follow a link out of it (served_folder.h); a get opens
// only regular files; a put creates its file new, reserves the image's room for real,
// and never calls a failed write a success.
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "containers/container.h"
#include "protocol/file_name.h"
#include "protocol/line_guard.h"
#include "protocol/name_rule_windows.h"
#include "protocol/sector_codec.h"
#include "protocol/stats.h"
#include "windows/listing_layout.h"
#include "windows/messages.h"
#include "windows/served_folder.h"
#include "windows/transfer_worker.h"

namespace {

struct ResultTexts {
    const char* aborted;
    const char* withErrors;
    const char* successful;
};

constexpr ResultTexts SEND_TEXTS{
    "%s send ABORTED after %d:%02d (%d cps).",
    "%s sent WITH ERRORS in %d:%02d (%d cps).",
    "%s sent successfully in %d:%02d (%d cps).",
};
constexpr ResultTexts RECEIVE_TEXTS{
    "%s receive ABORTED after %d:%02d (%d cps).",
    "%s received WITH ERRORS in %d:%02d (%d cps).",
    "%s received successfully in %d:%02d (%d cps).",
};

constexpr std::size_t PATH_BUFFER = 256;

LPARAM AsParam(const char* text) {
    return reinterpret_cast<LPARAM>(text);
}

LPARAM BadCrcValue(int p, int t, int s) {
    return (p * protocol::TRACKS_PER_PART + t) * protocol::SECTORS_PER_TRACK + s;
}

bool IsRegularFile(const struct _stat& st) {
    return (st.st_mode & _S_IFMT) == _S_IFREG;
}

HANDLE HandleOf(FILE* file) {
    return reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file)));
}

// The image a get names, opened for reading; null when the name is refused, it is not
// a regular file (a directory, a device: never opened, so never waited on), or what
// was opened lies outside the served folder (a link led out; nothing is read).
FILE* OpenImage(const char* name) {
    struct _stat st;
    if (!protocol::windows_name_allowed(name) || ::_stat(name, &st) != 0 || !IsRegularFile(st)) {
        return nullptr;
    }
    FILE* file = std::fopen(name, "rb");
    if (file != nullptr && (::_fstat(::_fileno(file), &st) != 0 || !IsRegularFile(st) ||
                            !CServedFolder().Holds(HandleOf(file)))) {
        std::fclose(file);
        return nullptr;
    }
    return file;
}

// The image file for the container layer, reached by offset: a get's stream, a put's
// descriptor.
long ReadStreamAt(void* file, long offset, std::uint8_t* bytes, std::size_t length) {
    FILE* f = static_cast<FILE*>(file);
    if (std::fseek(f, offset, SEEK_SET) != 0) return -1;
    const std::size_t got = std::fread(bytes, 1, length, f);
    return got == 0 && std::ferror(f) ? -1 : static_cast<long>(got);
}

containers::FileIo StreamIo(FILE* file) {
    return {file, ReadStreamAt, nullptr, ::_filelength(::_fileno(file))};
}

long ReadDescriptorAt(void* fd, long offset, std::uint8_t* bytes, std::size_t length) {
    const int d = *static_cast<int*>(fd);
    if (::_lseek(d, offset, SEEK_SET) != offset) return -1;
    return ::_read(d, bytes, static_cast<unsigned>(length));
}

bool WriteDescriptorAt(void* fd, long offset, const std::uint8_t* bytes, std::size_t length) {
    const int d = *static_cast<int*>(fd);
    return ::_lseek(d, offset, SEEK_SET) == offset &&
           ::_write(d, bytes, static_cast<unsigned>(length)) == static_cast<int>(length);
}

// The system's search of the current directory for "*.*", every entry in its order
// but the links that lead out of it: those are as good as missing, as for a get.
class DirectorySearch {
  public:
    DirectorySearch() = default;
    ~DirectorySearch() {
        if (m_handle != -1) ::_findclose(m_handle);
    }
    DirectorySearch(const DirectorySearch&) = delete;
    DirectorySearch& operator=(const DirectorySearch&) = delete;

    const char* first() {
        m_handle = ::_findfirst("*.*", &m_entry);
        return m_handle > 0 ? Shown() : nullptr;
    }
    const char* next() { return ::_findnext(m_handle, &m_entry) == 0 ? Shown() : nullptr; }

  private:
    // The current entry, or the next one that does not lead out; null at the end.
    const char* Shown() {
        while (LeadsOut(m_entry.name)) {
            if (::_findnext(m_handle, &m_entry) != 0) return nullptr;
        }
        return m_entry.name;
    }
    // The folder's own entries are its parent and itself, no links.
    bool LeadsOut(const char* name) const {
        return std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0 &&
               m_folder.Where(name) == CServedFolder::Leads::outside;
    }

    intptr_t m_handle = -1;
    _finddata_t m_entry{};
    CServedFolder m_folder;
};

}  // namespace

protocol::NameEnd CTransferWorker::ReadFileName() {
    Link link{*this};
    protocol::NameOverflow rest;
    const protocol::NameEnd end =
        protocol::read_name_field(link, m_szFileName, protocol::WINDOWS_NAME_LIMIT, rest);
    protocol::shown_name(m_szFileName, rest, m_szShownName, sizeof m_szShownName - 1);
    return end;
}

BOOL CTransferWorker::TakeFileName(protocol::NameEnd end, UINT announce) {
    if (end == protocol::NameEnd::cut) {
        // Nothing was asked that we can tell, so nothing is answered and no file is named
        // as the transfer's. After Reset not even that is said: the dialog says Ready.
        if (Running()) Post(WM_XFER_NAME_CUT, AsParam(m_szShownName));
        return FALSE;
    }
    if (end == protocol::NameEnd::whole) {
        Post(announce, AsParam(m_szFileName));
        return TRUE;
    }
    // The Apple II waits for a status once its name is out.
    Post(announce, AsParam(m_szShownName));
    PutByte(protocol::STATUS_CANT_OPEN);
    Post(WM_XFER_NAME_TOO_LONG);
    return FALSE;
}

void CTransferWorker::SendDirectory() {
    Link link{*this};
    char* path = ::_getcwd(nullptr, PATH_BUFFER);
    {
        DirectorySearch search;
        // A directory the system cannot name still gets its listing.
        windows_listing::send_listing(link, path != nullptr ? path : ".", search);
    }
    FlushPort();
    std::free(path);
}

void CTransferWorker::DiscardAbandoned() {
    Link link{*this};
    protocol::discard_abandoned(link);
}

BOOL CTransferWorker::SendSector(BYTE* part, int p, int t, int s) {
    Link link{*this};
    const int absolute = p * protocol::TRACKS_PER_PART + t;
    const protocol::SendEnd end = protocol::guarded_send_sector(
        link, m_crcTable, part + protocol::sector_offset(t, s),
        [&](std::uint8_t) {
            ++m_watch.refusals;
            Post(WM_XFER_BAD_CRC, BadCrcValue(p, t, s));
        },
        [&](protocol::OutOfStep) { m_watch.out_of_step(absolute, s); });
    if (end != protocol::SendEnd::peer_done) return TRUE;
    m_watch.line_lost(absolute, s);
    return FALSE;
}

void CTransferWorker::ReceiveSector(BYTE* part, int p, int t, int s) {
    Link link{*this};
    protocol::guarded_receive_sector(
        link, m_crcTable, part + protocol::sector_offset(t, s), m_lineRecord,
        [&](protocol::ReceiveFault fault, std::uint16_t, std::uint16_t) {
            // A good copy kept for a second one to confirm it is no bad CRC.
            if (fault != protocol::ReceiveFault::unconfirmed) {
                Post(WM_XFER_BAD_CRC, BadCrcValue(p, t, s));
            }
        });
}

BYTE CTransferWorker::ReceiveCompletion() {
    const BYTE completion = GetByte();
    Link link{*this};
    if (Running() && protocol::completion_tail(link, m_crcTable, completion)) m_watch.tail = true;
    return completion;
}

BOOL CTransferWorker::WaitForHeader() {
    for (;;) {
        const BYTE b = GetByte();
        if (b == protocol::ACK) return TRUE;
        if (!Running()) return FALSE;
        Post(WM_XFER_BAD_HEADER);
    }
}

void CTransferWorker::Finish(BOOL sending, BOOL withErrors, time_t start) {
    const ResultTexts& texts = sending ? SEND_TEXTS : RECEIVE_TEXTS;
    const double seconds = std::difftime(std::time(nullptr), start);
    const protocol::TransferStats stats{seconds > 0 ? static_cast<int>(seconds) : 0};
    NoteLostPort();                 // a port gone under the transfer: it ends as a lost line does
    const BOOL own = !Abandoned();  // a result of its own, not Reset's
    const char* format = !own                              ? texts.aborted
                         : withErrors || m_watch.noticed() ? texts.withErrors
                                                           : texts.successful;
    const int length = std::snprintf(m_szResult, sizeof m_szResult, format, m_szFileName,
                                     stats.minutes(), stats.seconds(), stats.cps());
    if (own && length > 0 && static_cast<std::size_t>(length) < sizeof m_szResult) {
        protocol::step_note(m_watch, m_szResult + length, sizeof m_szResult - length);
    }
    if (own) m_place = {};  // a transfer with its own result leaves nothing to tell
    Post(sending ? WM_XFER_SENT : WM_XFER_RECEIVED, AsParam(m_szResult));
}

void CTransferWorker::SendImage() {
    std::memset(m_part, 0, sizeof m_part);
    m_watch = {};
    m_place = {};
    if (!TakeFileName(ReadFileName(), WM_XFER_SENDING)) return;

    FILE* file = OpenImage(m_szFileName);
    if (file == nullptr) {
        PutByte(protocol::STATUS_CANT_OPEN);
        Post(WM_XFER_CANT_OPEN);
        return;
    }
    // The container decides, before the answer, that every sector can be read.
    containers::Source source;
    const containers::Refusal refusal =
        containers::open_source(source, containers::kind_of(m_szFileName), StreamIo(file), m_part);
    if (!refusal.ok()) {
        PutByte(protocol::STATUS_SIZE);
        if (refusal.problem == containers::Problem::size) {
            Post(WM_XFER_NOT_IMAGE);
        } else {
            containers::refusal_text(refusal, m_szFileName, m_szResult, sizeof m_szResult);
            Post(WM_XFER_UNREADABLE, AsParam(m_szResult));
        }
        std::fclose(file);
        return;
    }
    PutByte(protocol::STATUS_OK);
    SendPending();
    const time_t start = std::time(nullptr);
    m_place = {FALSE, 0, 0};
    if (source.reordered) Post(WM_XFER_REORDERED);

    BOOL readFailed = FALSE;  // the file changed under us: never a success
    BYTE completion = 0;
    const auto stream = [&] {
        if (!WaitForHeader()) return;
        for (int k = 0; k < protocol::STREAM_SECTORS; ++k) {
            const protocol::StreamPlace at = protocol::stream_place(k);
            // What cannot be read goes out as zeros, never stale bytes.
            if (k % protocol::SECTORS_PER_PART == 0 &&
                !containers::read_part(source, at.part, m_part)) {
                readFailed = TRUE;
            }
            m_place.sector = k;
            // A peer that has ended its side sent its completion byte where a reply was
            // due: the get ends there.
            if (!SendSector(m_part, at.part, at.track, at.sector)) return;
            if (!Running()) return;
            Post(WM_XFER_PROGRESS, k);
        }
        m_place.sector = protocol::STREAM_SECTORS;
        completion = ReceiveCompletion();
    };
    stream();
    std::fclose(file);
    Finish(TRUE, completion != 0 || readFailed, start);
}

void CTransferWorker::ReceiveImage() {
    std::memset(m_part, 0, sizeof m_part);
    m_watch = {};
    m_lineRecord = {};
    m_place = {};
    if (!TakeFileName(ReadFileName(), WM_XFER_RECEIVING)) return;

    const auto refuse = [&](BYTE status, UINT message) {
        PutByte(status);
        Post(message);
    };
    // A folder on the way that leads out is refused before anything is looked up there.
    if (!protocol::windows_name_allowed(m_szFileName) ||
        !CServedFolder().HoldsFolderOf(m_szFileName))
        return refuse(protocol::STATUS_CANT_OPEN, WM_XFER_CANT_OPEN);
    if (::_access(m_szFileName, 0) == 0) return refuse(protocol::STATUS_EXISTS, WM_XFER_EXISTS);
    // New, never replacing an entry that appeared since the test.
    // Read too: a .woz put reads its tracks back for the CRC32.
    int fd = ::_open(m_szFileName, _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0) {
        if (errno == EEXIST) return refuse(protocol::STATUS_EXISTS, WM_XFER_EXISTS);
        return refuse(protocol::STATUS_CANT_OPEN, WM_XFER_CANT_OPEN);
    }
    // The container's full size is reserved for real, blank and readable: checked
    // writes, on the disk before STATUS_OK.
    containers::Sink sink;
    const containers::FileIo io{&fd, ReadDescriptorAt, WriteDescriptorAt, 0};
    const bool reserved = containers::reserve(sink, containers::kind_of(m_szFileName), io, m_part);
    if (!reserved || ::_commit(fd) != 0) {
        refuse(protocol::STATUS_SIZE, WM_XFER_NO_ROOM);
        ::_close(fd);  // the short file stays on disk
        return;
    }
    PutByte(protocol::STATUS_OK);
    SendPending();
    const time_t start = std::time(nullptr);
    m_place = {TRUE, 0, 0};

    BOOL writeFailed = FALSE;
    BYTE completion = 0;
    const auto stream = [&] {
        if (!WaitForHeader()) return;
        for (int k = 0; k < protocol::STREAM_SECTORS; ++k) {
            const protocol::StreamPlace at = protocol::stream_place(k);
            m_place.sector = k;
            ReceiveSector(m_part, at.part, at.track, at.sector);
            if (!Running()) return;
            Post(WM_XFER_PROGRESS, k);
            if (k % protocol::SECTORS_PER_PART == protocol::SECTORS_PER_PART - 1) {
                if (containers::write_part(sink, at.part, m_part)) {
                    ++m_place.parts;
                } else {
                    writeFailed = TRUE;
                }
            }
        }
        m_place.sector = protocol::STREAM_SECTORS;
        completion = ReceiveCompletion();
    };
    stream();
    if (::_commit(fd) != 0) writeFailed = TRUE;
    if (::_close(fd) != 0) writeFailed = TRUE;
    Finish(FALSE, completion != 0 || writeFailed, start);
}
