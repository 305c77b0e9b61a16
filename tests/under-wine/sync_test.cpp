#include "platform/mfc/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// A second lock object on the same semaphore, to look at the count without a mark.
BOOL CountAvailable(CSemaphore& sem) {
    CSingleLock probe(&sem);
    return probe.Lock(0);  // the destructor gives it back
}

TEST(Sync, TheSemaphoreHoldsOneCountAtMost) {
    CSemaphore sem(1, 1);
    ASSERT_NE(sem.m_hObject, nullptr);
    EXPECT_FALSE(sem.Unlock()) << "a second count passes the maximum";
    EXPECT_TRUE(CountAvailable(sem));
}

TEST(Sync, UnlockGivesBackOnlyWhatTheMarkSaysWasTaken) {
    CSemaphore sem(1, 1);
    CSingleLock lock(&sem, TRUE);  // takes the only count
    EXPECT_TRUE(lock.IsLocked());
    EXPECT_FALSE(CountAvailable(sem));

    EXPECT_TRUE(lock.Unlock());
    EXPECT_FALSE(lock.IsLocked());
    // A further Unlock before anyone has locked again does nothing.
    EXPECT_FALSE(lock.Unlock());
    ASSERT_TRUE(lock.Lock(0));
    EXPECT_TRUE(lock.IsLocked());
    EXPECT_FALSE(CountAvailable(sem)) << "only one count was ever given back";
}

TEST(Sync, DestructionUnlocks) {
    CSemaphore sem(1, 1);
    {
        CSingleLock lock(&sem, TRUE);
        EXPECT_FALSE(CountAvailable(sem));
    }
    EXPECT_TRUE(CountAvailable(sem));
}

// The worker's hand-over: one thread locks, the other unlocks, through one lock object.
// Every release must wake the locker exactly once, however the two interleave.
TEST(Sync, OneLockObjectHandsOverBetweenTwoThreads) {
    CSemaphore sem(1, 1);
    CSingleLock lock(&sem, TRUE);
    constexpr int ROUNDS = 3000;
    std::atomic<int> wakes{0};
    std::atomic<bool> run{true};
    std::thread locker([&] {
        while (lock.Lock(), run.load()) wakes.fetch_add(1);
    });
    for (int round = 1; round <= ROUNDS; ++round) {
        // Unlock succeeds once the locker has taken the last count and set the mark.
        const DWORD start = ::GetTickCount();
        while (!lock.Unlock()) {
            ASSERT_LT(::GetTickCount() - start, 5000u) << "wake-up lost in round " << round;
            ::SwitchToThread();
        }
        while (wakes.load() < round) {
            ASSERT_LT(::GetTickCount() - start, 5000u) << "no wake in round " << round;
            ::SwitchToThread();
        }
    }
    run.store(false);
    while (!lock.Unlock()) ::SwitchToThread();
    locker.join();
    EXPECT_EQ(wakes.load(), ROUNDS);
}

}  // namespace
