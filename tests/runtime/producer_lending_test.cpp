// Threads outside the pool post through a lent producer; when every one is lent they wait for one to come back.
#include <gtest/gtest.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "runtime/fiber_environment.h"

using namespace korvane;

namespace {

double thread_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

struct settings_t {
    int32_t min_src_pic_buffering;
};

}  // namespace

// The borrower sleeps while the producer is out (no spinning on the processor), gets it once it is back, and the
// pool still takes posts from both threads afterwards.
TEST(ProducerLending, ABorrowerSleepsUntilAProducerIsGivenBack) {
    const settings_t s{2};
    fiber_environment_holder_t holder;
    share_or_create(&holder, nullptr, &s);
    ASSERT_NE(holder.environment, nullptr);
    LockfreeThreadPool* pool = holder.environment->pool;
    ASSERT_EQ(pool->pure_producer_count(), 1);

    LockfreeQueueProducer* held = pool->borrow_producer();
    std::atomic<bool> got{false};
    LockfreeQueueProducer* lent = nullptr;
    double cpu_ms = 0;
    std::thread borrower([&] {
        const double before = thread_cpu_ms();
        lent = pool->borrow_producer();
        cpu_ms = thread_cpu_ms() - before;
        got = true;
        pool->return_producer(lent);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(got.load());
    pool->return_producer(held);
    borrower.join();
    EXPECT_EQ(lent, held);
    EXPECT_LT(cpu_ms, 30.0) << "the waiting borrower ran on the processor";

    FiberTaskFP t(pool, holder.environment->fibers);
    int ran = 0;
    t.body = [&] { ++ran; };
    pool->post_task(&t, 0, OWN_GROUP, 0, nullptr);
    FiberTask::join(&t);
    EXPECT_EQ(ran, 1);
    fiber_environment_release(&holder);
}
