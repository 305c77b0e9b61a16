/*
 * Lends each side a pointer into the storage, to fill or empty in place. Bytes change hands only
 * at the commit, whose count may be smaller than the span. Each side loads its own position
 * relaxed, since apart from Reset no other thread stores it.
 */
#include "windows/ring_buffer.h"

CRingBuffer::~CRingBuffer() {
    if (m_pData != nullptr) ::LocalFree(m_pData);
}

BOOL CRingBuffer::Allocate(int size) {
    Reset();
    if (m_pData != nullptr) {
        ::LocalFree(m_pData);
        m_pData = nullptr;
    }
    m_pData = static_cast<BYTE*>(::LocalAlloc(LMEM_FIXED, static_cast<SIZE_T>(size)));
    if (m_pData == nullptr) return FALSE;
    m_nSize = size;
    return TRUE;
}

void CRingBuffer::Reset() {
    m_nWritePos.store(0, std::memory_order_release);
    m_nReadPos.store(0, std::memory_order_release);
}

BYTE* CRingBuffer::GetWriteSpan(DWORD* count) {
    const int write = m_nWritePos.load(std::memory_order_relaxed);
    // Ends one short of the read position to keep a slot free: with size 8, read 0 and write 5,
    // end goes from -1 to 7, so room is 2.
    int end = m_nReadPos.load(std::memory_order_acquire) - 1;
    if (write > end) end += m_nSize;
    if (end > m_nSize) end = m_nSize;
    const int room = end - write;
    if (*count > static_cast<DWORD>(room)) *count = static_cast<DWORD>(room);
    return m_pData + write;
}

void CRingBuffer::CommitWrite(int count) {
    int write = m_nWritePos.load(std::memory_order_relaxed) + count;
    // Wrapping to exactly 0 relies on count not exceeding the span handed out.
    if (write >= m_nSize) write = 0;
    m_nWritePos.store(write, std::memory_order_release);
}

BYTE* CRingBuffer::GetReadSpan(DWORD* count) {
    const int read = m_nReadPos.load(std::memory_order_relaxed);
    int end = m_nWritePos.load(std::memory_order_acquire);
    if (read > end) end += m_nSize;
    // With size 8, read 6 and write 2, end 10 is cut to 8: two bytes now, the other two in the
    // next span.
    if (end > m_nSize) end = m_nSize;
    const int filled = end - read;
    if (*count > static_cast<DWORD>(filled)) *count = static_cast<DWORD>(filled);
    return m_pData + read;
}

void CRingBuffer::CommitRead(int count) {
    int read = m_nReadPos.load(std::memory_order_relaxed) + count;
    if (read >= m_nSize) read = 0;
    m_nReadPos.store(read, std::memory_order_release);
}

int CRingBuffer::GetCount() const {
    const int read = m_nReadPos.load(std::memory_order_relaxed);
    const int write = m_nWritePos.load(std::memory_order_acquire);
    return write >= read ? write - read : write - read + m_nSize;
}

BYTE CRingBuffer::Peek(int index) const {
    const int at = m_nReadPos.load(std::memory_order_relaxed) + index;
    // Index and read position are both below m_nSize, so one subtraction is enough.
    return m_pData[at >= m_nSize ? at - m_nSize : at];
}
