// CString: a counted string of chars, owning its storage.
#pragma once

#include <windows.h>

#include <string>

class CString {
  public:
    CString() = default;
    CString(const char* text) : m_text(text != nullptr ? text : "") {}
    CString(const char* text, int length) : m_text(text, static_cast<std::size_t>(length)) {}

    // Loads string `id` from the program's string table; FALSE (and empty) if absent.
    BOOL LoadString(UINT id);
    // printf-style formatting into this string.
    void Format(const char* format, ...);

    int GetLength() const { return static_cast<int>(m_text.size()); }
    BOOL IsEmpty() const { return m_text.empty(); }
    void Empty() { m_text.clear(); }
    operator const char*() const { return m_text.c_str(); }

    CString& operator=(const char* text) {
        m_text = text != nullptr ? text : "";
        return *this;
    }
    CString& operator+=(const char* text) {
        m_text += text != nullptr ? text : "";
        return *this;
    }
    CString& operator+=(char c) {
        m_text += c;
        return *this;
    }
    friend CString operator+(const CString& a, const char* b) {
        CString r = a;
        r += b;
        return r;
    }
    friend bool operator==(const CString& a, const char* b) { return a.m_text == (b ? b : ""); }

  private:
    std::string m_text;
};
