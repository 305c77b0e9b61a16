#include "windows/served_folder.h"

#include <sys/stat.h>

#include <cstring>

namespace {

std::wstring FinalPath(HANDLE handle, DWORD form) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n =
            ::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()), form);
        if (n == 0) return {};
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(n);  // the room it needs, with the terminator
    }
}

// The path with every link resolved, in the NT namespace (every volume has a name
// there, a drive letter or not); empty when the system cannot say. Some file systems
// cannot normalise a name; the name as opened is resolved all the same.
std::wstring FinalPath(HANDLE handle) {
    std::wstring path = FinalPath(handle, FILE_NAME_NORMALIZED | VOLUME_NAME_NT);
    if (path.empty()) path = FinalPath(handle, FILE_NAME_OPENED | VOLUME_NAME_NT);
    return path;
}

// A handle that only names the entry: no access asked, so it conflicts with no other
// program's sharing and reads nothing; folders open too.
HANDLE OpenToName(const char* name) {
    return ::CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

class Opened {
  public:
    explicit Opened(const char* name) : m_handle(OpenToName(name)) {}
    ~Opened() {
        if (m_handle != INVALID_HANDLE_VALUE) ::CloseHandle(m_handle);
    }
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;
    HANDLE get() const { return m_handle; }
    bool ok() const { return m_handle != INVALID_HANDLE_VALUE; }

  private:
    HANDLE m_handle;
};

}  // namespace

CServedFolder::CServedFolder() {
    const Opened here(".");
    if (here.ok()) m_path = FinalPath(here.get());
}

BOOL CServedFolder::Holds(HANDLE handle) const {
    if (m_path.empty()) return FALSE;
    const std::wstring path = FinalPath(handle);
    const std::size_t n = m_path.size();
    if (path.size() < n || path.compare(0, n, m_path) != 0) return FALSE;
    // The folder itself, or below it: not a sibling whose name begins the same.
    return path.size() == n || path[n] == L'\\' || m_path.back() == L'\\';
}

CServedFolder::Leads CServedFolder::Where(const char* name) const {
    if (m_path.empty()) return Leads::unknown;
    // Only what opens at once: opening a pipe or a device may wait or act.
    struct _stat st;
    if (::_stat(name, &st) != 0) return Leads::unknown;
    const int type = st.st_mode & _S_IFMT;
    if (type != _S_IFREG && type != _S_IFDIR) return Leads::unknown;
    const Opened entry(name);
    if (!entry.ok()) return Leads::unknown;
    return Holds(entry.get()) ? Leads::inside : Leads::outside;
}

BOOL CServedFolder::HoldsFolderOf(const char* name) const {
    const char* slash = std::strrchr(name, '/');
    const char* backslash = std::strrchr(name, '\\');
    if (backslash != nullptr && (slash == nullptr || backslash > slash)) slash = backslash;
    if (slash == nullptr) return m_path.empty() ? FALSE : TRUE;  // the folder itself
    const std::string folder(name, static_cast<std::size_t>(slash - name));
    if (folder.empty()) return FALSE;
    const Opened opened(folder.c_str());
    return opened.ok() && Holds(opened.get()) ? TRUE : FALSE;
}
