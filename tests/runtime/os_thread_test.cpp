/*
 * Checks the thin layer over the system's threads, semaphores, events, locks, thread-local slots
 * and processor masks. Return values differ between calls: creating and waiting answer 0 for
 * success, while releasing a semaphore and setting or freeing a slot answer 1. Closing takes the
 * handle's address and sets it to null. Blocking behaviour is tested by letting a second thread
 * wait, sleeping briefly and then releasing it, so most time checks are loose bounds rather than
 * exact values. One case runs in a forked child, because it lowers a limit of the whole process.
 */
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "runtime/os_thread.h"

using namespace korvane::thread;

namespace {

// Monotonic, so a change of the wall clock cannot disturb a measurement. Parts of a millisecond
// are cut off, so a span from 10.9 to 11.1 reads as 1.
int64_t now_ms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Holds threads until the test lets them go. The event is manual-reset, so one set releases any
// number of them, including those that arrive later. It is closed with the gate, so no thread may
// still be inside the wait at that time.
struct gate {
    event_t e = nullptr;
    std::atomic<bool> passed{false};
    gate() { EXPECT_EQ(event_create(&e, true, false), 0); }
    ~gate() { event_close(&e); }
};

uint32_t wait_on_gate(void* p) {
    auto* g = static_cast<gate*>(p);
    event_wait(g->e, INFINITE_WAIT);
    g->passed = true;
    return 7;
}

}  // namespace

TEST(OsSemaphore, CountsTimeOutsAndLimits) {
    semaphore_t s = nullptr;
    // Starts at 1 with a maximum of 2. The count goes to 0 with the first wait, then to 1 and 2
    // with the releases; the third release is refused.
    ASSERT_EQ(semaphore_create(&s, 1, 2), 0);
    EXPECT_EQ(semaphore_wait(&s, 0), 0);
    const int64_t t0 = now_ms();
    EXPECT_EQ(semaphore_wait(&s, 0), WAIT_TIMEOUT_RESULT);  // empty: answers at once
    EXPECT_EQ(semaphore_wait(&s, 3), WAIT_TIMEOUT_RESULT);
    EXPECT_LT(now_ms() - t0, 1000);
    int32_t prev = -1;
    EXPECT_EQ(semaphore_release(&s, &prev), 1);
    EXPECT_EQ(prev, 0);
    EXPECT_EQ(semaphore_release(&s, nullptr), 1);
    // Reset to a value that cannot be a count, to show that a refused release does not write the
    // previous count.
    prev = -1;
    EXPECT_EQ(semaphore_release(&s, &prev), 0);  // at the maximum: nothing changes
    EXPECT_EQ(prev, -1);
    EXPECT_EQ(semaphore_wait(&s, 0), 0);
    EXPECT_EQ(semaphore_wait(&s, 0), 0);
    semaphore_close(&s);
    EXPECT_EQ(s, nullptr);
    // A closed handle is null, and waiting on it answers with a time-out instead of blocking or
    // crashing.
    EXPECT_EQ(semaphore_wait(&s, 0), WAIT_TIMEOUT_RESULT);

    const struct {
        int32_t initial, maximum;
    } bad[] = {{3, 2}, {-1, 2}, {0, 0}};
    // An initial count above the maximum, a negative one and a maximum of zero are all refused,
    // and the handle stays null.
    for (const auto& b : bad) {
        EXPECT_EQ(semaphore_create(&s, b.initial, b.maximum), 1) << b.initial << "/" << b.maximum;
        EXPECT_EQ(s, nullptr);
    }
}

TEST(OsSemaphore, NegativeTimeOutWaitsUntilReleased) {
    semaphore_t s = nullptr;
    ASSERT_EQ(semaphore_create(&s, 0, 4), 0);
    std::atomic<int32_t> result{-1};
    std::thread waiter([&] { result = semaphore_wait(&s, -5); });
    thread_sleep(5);
    EXPECT_EQ(result.load(), -1);  // still waiting
    semaphore_release(&s, nullptr);
    // The result is written by the waiter, so it is final only after the join.
    waiter.join();
    EXPECT_EQ(result.load(), 0);
    semaphore_close(&s);
}

TEST(OsEvent, ManualAndAutoReset) {
    event_t manual = nullptr, autoe = nullptr;
    // The first flag chooses manual reset, the second the starting state, so both events begin
    // set.
    ASSERT_EQ(event_create(&manual, true, true), 0);
    ASSERT_EQ(event_create(&autoe, false, true), 0);
    EXPECT_EQ(event_wait(manual, 0), 0);
    EXPECT_EQ(event_wait(manual, 0), 0);  // stays set
    EXPECT_EQ(event_wait(autoe, 0), 0);
    EXPECT_EQ(event_wait(autoe, 0), WAIT_TIMEOUT_RESULT);  // cleared by the first wait
    // Without the reset the next wait would succeed at once and measure nothing.
    event_reset(manual);
    const int64_t t0 = now_ms();
    EXPECT_EQ(event_wait(manual, 4), WAIT_TIMEOUT_RESULT);
    EXPECT_GE(now_ms() - t0, 3);
    EXPECT_EQ(event_wait(nullptr, 0), WAIT_TIMEOUT_RESULT);
    event_set(nullptr);
    event_close(&manual);
    event_close(&autoe);
    EXPECT_EQ(manual, nullptr);
}

TEST(OsEvent, ManualReleasesEveryWaiterAutoExactlyOne) {
    for (bool manual : {true, false}) {
        event_t e = nullptr;
        ASSERT_EQ(event_create(&e, manual, false), 0);
        std::atomic<int> passed{0};
        std::vector<std::thread> waiters;
        for (int i = 0; i < 4; ++i)
            waiters.emplace_back([&] {
                // The time limit keeps a lost wake-up from hanging the test: the waiter gives up
                // and is missing from the count.
                if (event_wait(e, 5000) == 0) ++passed;
            });
        auto wait_passed = [&](int n) {
            for (int i = 0; i < 5000 && passed.load() < n; ++i) thread_sleep(1);
        };
        // Gives the waiters time to block. A late one does not spoil the result, since the event
        // stays set until a waiter takes it.
        thread_sleep(2);
        event_set(e);
        wait_passed(manual ? 4 : 1);
        // Waits a little longer after the expected number has passed, so that a waiter wrongly let
        // through by an auto-reset event would be counted.
        thread_sleep(3);
        EXPECT_EQ(passed.load(), manual ? 4 : 1) << "manual " << manual;
        // An auto-reset event lets one waiter through per set.
        for (int n = 2; !manual && n <= 4; ++n) {
            event_set(e);
            // Each set must be used up before the next: setting an event that is already set adds
            // nothing, and one waiter would be left behind.
            wait_passed(n);
            EXPECT_EQ(passed.load(), n);
        }
        for (auto& t : waiters) t.join();
        event_close(&e);
    }
}

TEST(OsLocks, CriticalSectionIsRecursiveAndExclusive) {
    CriticalSection cs;
    cs.enter();
    cs.enter();
    bool other = true;
    // Needs another thread, because the owner's own attempt would succeed again.
    std::thread([&] { other = cs.try_enter(); }).join();
    EXPECT_FALSE(other);
    cs.leave();
    std::thread([&] { other = cs.try_enter(); }).join();
    EXPECT_FALSE(other);  // still held once
    cs.leave();
    std::thread([&] {
        other = cs.try_enter();
        // The thread that entered must also leave, so the section is given back here rather than
        // by the main thread.
        if (other) cs.leave();
    }).join();
    EXPECT_TRUE(other);

    ConditionVariable cv;
    cs.enter();
    const int64_t t0 = now_ms();
    // Nobody signals, so this returns false after the time limit, with the section held again.
    // That is why the leave below is still due.
    EXPECT_FALSE(cv.wait(cs, 3));
    EXPECT_GE(now_ms() - t0, 2);
    cs.leave();

    RwLock rw;
    rw.lock_shared();
    bool writer = true, reader = false;
    // The try forms answer at once. A blocking writer would wait for the shared lock that the main
    // thread holds until after the join.
    std::thread([&] {
        writer = rw.try_lock();
        reader = rw.try_lock_shared();
        if (reader) rw.unlock_shared();
    }).join();
    EXPECT_FALSE(writer);
    EXPECT_TRUE(reader);
    rw.unlock_shared();
}

TEST(OsOnce, RunsOnceAcrossThreads) {
    once_flag_t flag;
    std::atomic<int> calls{0};
    std::vector<std::thread> ts;
    // The threads share one flag, and whichever comes first makes the call.
    for (int i = 0; i < 8; ++i) ts.emplace_back([&] { run_once(flag, [&] { ++calls; }); });
    for (auto& t : ts) t.join();
    EXPECT_EQ(calls.load(), 1);
}

TEST(OsTls, ValuesArePerThread) {
    tls_slot_t slot{};
    ASSERT_EQ(tls_alloc(&slot), 0);
    int mine = 1, theirs = 2;
    EXPECT_EQ(tls_set(&slot, &mine), 1);
    // Starts as non-null, so the null seen later must come from the new thread's own empty slot.
    void* seen = &mine;
    std::thread([&] {
        seen = tls_get(&slot);
        tls_set(&slot, &theirs);
    }).join();
    EXPECT_EQ(seen, nullptr);
    EXPECT_EQ(tls_get(&slot), &mine);
    EXPECT_EQ(tls_free(&slot), 1);
    EXPECT_EQ(tls_get(&slot), nullptr);
    // A freed slot refuses new values with 0 and, as above, reads as null.
    EXPECT_EQ(tls_set(&slot, &mine), 0);

    ASSERT_TRUE(runtime_tls_slot()->valid);
    std::thread([] { EXPECT_EQ(tls_get(runtime_tls_slot()), nullptr); }).join();
}

TEST(OsThread, CreateJoinIdsAndNames) {
    gate g;
    thread_t t = nullptr;
    uint32_t id = 0;
    ASSERT_EQ(thread_create(&t, wait_on_gate, &g, &id), 0);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(thread_id_of(t), id);
    uint32_t mine = 0;
    thread_current_id(&mine);
    EXPECT_EQ(thread_id_equal(&mine, &id), 0u);
    EXPECT_EQ(thread_id_equal(&id, &id), 1u);

    // A long name is cut to the kernel's 15 characters instead of being refused.
    EXPECT_EQ(thread_set_name(&t, "a_rather_long_thread_name"), 0);
    pthread_t native;
    ASSERT_TRUE(thread_native(t, &native));
    char name[32] = {};
    pthread_getname_np(native, name, sizeof name);
    EXPECT_STREQ(name, "a_rather_long_t");

    const int64_t t0 = now_ms();
    // The answer is 0 here as well as after a real join, so it cannot tell the two apart. The
    // elapsed time shows that the call waited.
    EXPECT_EQ(thread_join(&t, 2), 0);  // times out: the thread still waits on the gate
    EXPECT_GE(now_ms() - t0, 1);
    event_set(g.e);
    EXPECT_EQ(thread_join(&t, -1), 0);
    EXPECT_EQ(thread_close(&t), 0);
    EXPECT_EQ(t, nullptr);

    // Without an id pointer only the handle is stored; closing an unjoined thread detaches it.
    gate g2;
    ASSERT_EQ(thread_create(&t, wait_on_gate, &g2, nullptr), 0);
    ASSERT_NE(t, nullptr);
    thread_close(&t);
    event_set(g2.e);
    // A closed thread can no longer be joined, so the test polls the flag, for at most 2000
    // sleeps.
    for (int i = 0; i < 2000 && !g2.passed; ++i) thread_sleep(1);
    EXPECT_TRUE(g2.passed);
    thread_sleep(1);  // let it leave the gate's event before the gate goes

    thread_t self = nullptr;
    thread_current(&self);
    uint32_t self_id = thread_id_of(self);
    EXPECT_EQ(self_id, mine);
    EXPECT_EQ(thread_close(&self), 0);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// An encoder runs about a hundred threads; under an address-space limit (or with overcommit off) each thread's
// stack is reserved whole, so the C runtime's default of the process stack limit (often 8 MiB) ran out at once.
TEST(OsThread, HundredThreadsFitInASmallAddressSpace) {
    constexpr int threads = 100;
    // The limit applies to a whole process and would hamper the tests that follow, so a child
    // takes it.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        unsigned long long size_kb = 0;
        if (FILE* f = std::fopen("/proc/self/status", "r")) {
            char line[256];
            while (std::fgets(line, sizeof line, f))
                if (std::sscanf(line, "VmSize: %llu", &size_kb) == 1) break;
            std::fclose(f);
        }
        // Exit code 3 means the setup failed, 1 that threads were missing. _exit also keeps the
        // child from running the test program's own exit handlers.
        if (size_kb == 0) _exit(3);
        // The status file counts in KiB: 160 << 10 is 160 MiB in KiB, and the outer shift turns
        // the sum into bytes. That leaves about 1.6 MiB for each of 100 threads, while stacks of 8
        // MiB would need 800 MiB.
        const rlimit limit{rlim_t(size_kb + (160u << 10)) << 10, RLIM_INFINITY};
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
        gate g;
        thread_t t[threads] = {};
        int made = 0;
        while (made < threads && thread_create(&t[made], wait_on_gate, &g, nullptr) == 0) ++made;
        // The gate must open before the joins, which wait without a limit.
        event_set(g.e);
        for (int i = 0; i < made; ++i) thread_join(&t[i], -1), thread_close(&t[i]);
        _exit(made == threads ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: threads could not be made within 160 MiB more address space";
}
#endif

TEST(OsProcessors, GroupsAreNonEmpty64ProcessorChunks) {
    // Word i of the mask is group i, and the result counts the words that are not zero. A group
    // keeps its own number even when earlier ones are empty: {0, 0x41} gives one entry for group
    // 1. A small capacity cuts the list, so two groups with room for one give 1.
    const struct {
        std::vector<uint64_t> mask;
        uint32_t capacity, result;
        std::vector<group_affinity_t> filled;
    } rows[] = {
        {{0x0F}, 16, 1, {}},  // one group: nothing to place
        {{}, 16, 0, {}},
        {{0}, 16, 0, {}},
        {{~0ull, 0xFFFF}, 16, 2, {{~0ull, 0, {}}, {0xFFFF, 1, {}}}},
        {{0, 0x41}, 16, 1, {{0x41, 1, {}}}},
        {{0xF, 0, 0x3}, 16, 2, {{0xF, 0, {}}, {0x3, 2, {}}}},  // the empty group is left out
        {{0xF, 0x3}, 1, 1, {{0xF, 0, {}}}},
    };
    for (const auto& r : rows) {
        group_affinity_t out[16] = {};
        EXPECT_EQ(processor_groups_of_mask(r.mask.data(), uint32_t(r.mask.size()), out, r.capacity), r.result);
        for (size_t i = 0; i < r.filled.size(); ++i) {
            EXPECT_EQ(out[i].mask, r.filled[i].mask);
            EXPECT_EQ(out[i].group, r.filled[i].group);
        }
        if (r.filled.empty()) {
            // When nothing is to be placed, the output must stay untouched, even for the single
            // group that is counted as 1.
            EXPECT_EQ(out[0].mask, 0u);
        }
    }

    cpu_set_t set;
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    // The count follows the processors this process may run on, which can be fewer than the
    // machine has.
    EXPECT_EQ(logical_processor_count(), uint32_t(CPU_COUNT(&set)));
}
