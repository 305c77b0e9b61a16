// CSemaphore and CSingleLock: a counting semaphore and a lock object on it.
//
// The lock object keeps an acquired mark: Lock waits for a count, takes it and sets
// the mark; Unlock gives a count back only while the mark is set, and clears it. One
// lock object may be shared by two threads, one locking and the other unlocking, so
// the mark is atomic, and Unlock clears it before it gives the count back: the thread
// that the count wakes then sets it again, and no later Unlock can find it clear while
// that thread holds the count (which would lose the next wake-up for good).
#pragma once

#include <windows.h>

#include <atomic>

class CSyncObject {
  public:
    CSyncObject() = default;
    virtual ~CSyncObject();
    CSyncObject(const CSyncObject&) = delete;
    CSyncObject& operator=(const CSyncObject&) = delete;

    // Waits up to timeout ms for the object; TRUE when it was taken.
    virtual BOOL Lock(DWORD timeout = INFINITE);
    virtual BOOL Unlock() = 0;

    HANDLE m_hObject = nullptr;
};

class CSemaphore : public CSyncObject {
  public:
    // A null handle (m_hObject) when the system gives none.
    explicit CSemaphore(LONG initialCount = 1, LONG maxCount = 1, LPCSTR name = nullptr,
                        LPSECURITY_ATTRIBUTES security = nullptr);

    // Gives one count back; FALSE when that would pass the maximum.
    BOOL Unlock() override;
    BOOL Unlock(LONG count, LPLONG previousCount = nullptr);
};

class CSingleLock {
  public:
    explicit CSingleLock(CSyncObject* object, BOOL initialLock = FALSE);
    // Unlocks, so a count held through this object goes back.
    ~CSingleLock();
    CSingleLock(const CSingleLock&) = delete;
    CSingleLock& operator=(const CSingleLock&) = delete;

    BOOL Lock(DWORD timeout = INFINITE);
    // TRUE when a count went back; FALSE (and nothing done) when the mark was clear.
    BOOL Unlock();
    BOOL IsLocked() const { return m_bAcquired.load(std::memory_order_seq_cst); }

  private:
    CSyncObject* m_pObject;
    std::atomic<BOOL> m_bAcquired{FALSE};
};
