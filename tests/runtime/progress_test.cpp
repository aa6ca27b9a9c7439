#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "runtime/progress.h"

using korvane::thread::Progress;

// A change made between a waiter's note and its sleep wakes it: the wait returns at once.
TEST(Progress, ChangeBeforeTheWaitIsNotMissed) {
    Progress p;
    const uint64_t noted = p.seen();
    p.advance();
    p.wait_past(noted);
    EXPECT_NE(p.seen(), noted);
}

// Two threads hand a token back and forth many times, each waiting only for the other's change; one lost wake-up
// would leave both asleep. Every waiter of a change wakes, so readers of one word all see it.
TEST(Progress, HandshakesAndManyWaitersNeedNoTimeOut) {
    Progress p;
    std::atomic<int> token{0};
    constexpr int rounds = 20000;
    std::thread other([&] {
        for (int i = 1; i < 2 * rounds; i += 2) {
            p.wait_until([&] { return token.load() == i; });
            token.store(i + 1);
            p.advance();
        }
    });
    for (int i = 0; i < 2 * rounds; i += 2) {
        p.wait_until([&] { return token.load() == i; });
        token.store(i + 1);
        p.advance();
    }
    other.join();
    EXPECT_EQ(token.load(), 2 * rounds);

    std::atomic<bool> go{false};
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 8; ++i)
        waiters.emplace_back([&] {
            p.wait_until([&] { return go.load(); });
            ++woken;
        });
    go.store(true);
    p.advance();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(woken.load(), 8);
}
