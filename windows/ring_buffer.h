// CRingBuffer: the receive ring between the serial reader thread and one consumer.
//
// One producer moves the write position, one consumer the read position; each
// position is stored with release after the bytes it covers and loaded with acquire by
// the other side, so no lock is needed. One slot always stays free: equal positions
// mean empty, the write position one slot behind the read position means full.
// Spans never run past the physical end of the storage; what wrapped is the next span.
#pragma once

#include <windows.h>

#include <atomic>

class CRingBuffer {
  public:
    CRingBuffer() = default;
    ~CRingBuffer();
    CRingBuffer(const CRingBuffer&) = delete;
    CRingBuffer& operator=(const CRingBuffer&) = delete;

    // New storage of `size` bytes (LocalAlloc), both positions 0. FALSE when the
    // allocation fails; the size is then unchanged.
    BOOL Allocate(int size);
    // Where to store next; *count cut down to the contiguous free room there.
    BYTE* GetWriteSpan(DWORD* count);
    void CommitWrite(int count);
    // Where to take from next; *count cut down to the contiguous filled stretch there.
    BYTE* GetReadSpan(DWORD* count);
    void CommitRead(int count);
    // Both positions 0; only while neither side is using the ring.
    void Reset();

    // Bytes stored and not yet taken; the byte index places after the read position
    // (index < GetCount()). For the consumer, which may look before it takes.
    int GetCount() const;
    BYTE Peek(int index) const;

    int GetSize() const { return m_nSize; }
    int GetReadPos() const { return m_nReadPos.load(std::memory_order_acquire); }
    int GetWritePos() const { return m_nWritePos.load(std::memory_order_acquire); }

  private:
    BYTE* m_pData = nullptr;
    std::atomic<int> m_nWritePos{0};
    std::atomic<int> m_nReadPos{0};
    int m_nSize = 0;
};
