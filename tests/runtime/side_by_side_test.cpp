#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "runtime/side_by_side.h"

using korvane::thread::side_by_side;

// Every index runs exactly once whatever the width, on no more threads than the width; none or a negative count
// runs nothing.
TEST(SideBySide, EveryJobOnceOnAtMostWidthThreads) {
    const struct {
        int32_t count, width;
    } cases[] = {{0, 4}, {-3, 4}, {1, 8}, {5, 1}, {7, 0}, {64, 8}, {3, 16}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " jobs, width " << c.width);
        std::vector<std::atomic<int>> runs(size_t(std::max(c.count, 0)));
        std::mutex lock;
        std::set<std::thread::id> threads;
        side_by_side(c.count, c.width, [&](int32_t i) {
            runs[size_t(i)].fetch_add(1);
            std::lock_guard<std::mutex> g(lock);
            threads.insert(std::this_thread::get_id());
        });
        for (const auto& r : runs) EXPECT_EQ(r.load(), 1);
        EXPECT_LE(int32_t(threads.size()), std::max(c.width, 1));
    }
}

// A failing job does not stop the others; the caller gets the failure of the lowest index once all have ended.
TEST(SideBySide, FirstFailureByIndexAfterAllJobs) {
    std::atomic<int> ran{0};
    try {
        side_by_side(32, 6, [&](int32_t i) {
            ran.fetch_add(1);
            if (i == 9 || i == 20) throw std::runtime_error(std::to_string(i));
        });
        ADD_FAILURE() << "no exception reached the caller";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "9");
    }
    EXPECT_EQ(ran.load(), 32);
}
