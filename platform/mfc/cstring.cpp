/*
 * Fills a string from the resources or from a format, leaving it empty on failure.
 */
#include "platform/mfc/cstring.h"

#include <cstdarg>
#include <cstdio>

#include "platform/mfc/app.h"

BOOL CString::LoadString(UINT id) {
    // A string-table entry holds at most 4,095 characters.
    char buffer[4096];
    const int n = ::LoadStringA(AfxGetResourceHandle(), id, buffer, sizeof buffer);
    m_text.assign(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
    return n > 0;
}

void CString::Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    // The measuring pass uses up args, so the writing pass needs its own copy.
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (n < 0) {
        va_end(again);
        m_text.clear();
        return;
    }
    std::string text(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, again);
    va_end(again);
    text.resize(static_cast<std::size_t>(n));
    // Replaced only after formatting, since an argument may point into this string's old text.
    m_text = std::move(text);
}
