/*
 * Runs a plain function on a new thread through a heap object that owns the thread's handle. Entry
 * runs on that thread and deletes the object when the function returns, unless m_bAutoDelete was
 * cleared.
 */
#include "platform/mfc/thread.h"

#include <process.h>

CWinThread::~CWinThread() {
    if (m_hThread != nullptr) ::CloseHandle(m_hThread);
}

unsigned __stdcall CWinThread::Entry(void* self) {
    CWinThread* thread = static_cast<CWinThread*>(self);
    const UINT result = thread->m_pfnThreadProc(thread->m_pThreadParams);
    if (thread->m_bAutoDelete) delete thread;
    return result;
}

CWinThread* AfxBeginThread(AFX_THREADPROC proc, LPVOID param, int priority, UINT stackSize,
                           DWORD createFlags, LPSECURITY_ATTRIBUTES security) {
    CWinThread* thread = new CWinThread(proc, param);
    // Started suspended so the handle and id are in place before it can run and end.
    unsigned id = 0;
    const uintptr_t handle =
        ::_beginthreadex(security, stackSize, &CWinThread::Entry, thread, CREATE_SUSPENDED, &id);
    if (handle == 0) {
        delete thread;
        return nullptr;
    }
    thread->m_hThread = reinterpret_cast<HANDLE>(handle);
    thread->m_nThreadID = id;
    thread->SetThreadPriority(priority);
    // With CREATE_SUSPENDED in createFlags the caller must resume the thread, and can clear
    // m_bAutoDelete before anything runs.
    if ((createFlags & CREATE_SUSPENDED) == 0) thread->ResumeThread();
    return thread;
}
