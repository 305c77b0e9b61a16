/*
 * Wraps a Win32 semaphore, and a lock object that remembers whether it holds a count, so its
 * destructor releases only what it took.
 */
#include "platform/mfc/sync.h"

CSyncObject::~CSyncObject() {
    if (m_hObject != nullptr) ::CloseHandle(m_hObject);
}

BOOL CSyncObject::Lock(DWORD timeout) {
    // A timeout and a failed wait, as on a null handle, both give FALSE.
    return ::WaitForSingleObject(m_hObject, timeout) == WAIT_OBJECT_0;
}

CSemaphore::CSemaphore(LONG initialCount, LONG maxCount, LPCSTR name,
                       LPSECURITY_ATTRIBUTES security) {
    m_hObject = ::CreateSemaphoreA(security, initialCount, maxCount, name);
}

BOOL CSemaphore::Unlock() {
    return Unlock(1, nullptr);
}

BOOL CSemaphore::Unlock(LONG count, LPLONG previousCount) {
    return ::ReleaseSemaphore(m_hObject, count, previousCount);
}

CSingleLock::CSingleLock(CSyncObject* object, BOOL initialLock) : m_pObject(object) {
    if (initialLock) Lock();
}

CSingleLock::~CSingleLock() {
    Unlock();
}

BOOL CSingleLock::Lock(DWORD timeout) {
    if (!m_pObject->Lock(timeout)) return FALSE;
    m_bAcquired.store(TRUE, std::memory_order_seq_cst);
    return TRUE;
}

BOOL CSingleLock::Unlock() {
    // The exchange tests and clears in one step, so of two threads unlocking together only one
    // releases the count.
    if (!m_bAcquired.exchange(FALSE, std::memory_order_seq_cst)) return FALSE;
    return m_pObject->Unlock();
}
