// Waits of the dialog edition that would spin on a word: a brief spin (the answer is
// often a moment away), then a block on an event, so that a long wait costs no
// processor and a short one no context switch.
#pragma once

#include <windows.h>

#include <atomic>

namespace sbl_wait {

// Tries of a spin before a wait blocks.
inline constexpr int SPIN_TRIES = 200;

// Returns TRUE once field is null, FALSE when timeout_ms passed first. The thread that
// clears it sets done just before, as its last act but one.
template <class T>
BOOL UntilCleared(const std::atomic<T*>& field, HANDLE done, DWORD timeout_ms = INFINITE) {
    for (int i = 0; i < SPIN_TRIES; ++i) {
        if (field.load(std::memory_order_acquire) == nullptr) return TRUE;
        ::SwitchToThread();
    }
    if (::WaitForSingleObject(done, timeout_ms) == WAIT_TIMEOUT) return FALSE;
    while (field.load(std::memory_order_acquire) != nullptr) ::SwitchToThread();
    return TRUE;
}

}  // namespace sbl_wait
