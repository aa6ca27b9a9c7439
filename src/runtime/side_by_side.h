// Independent jobs over a range, run on a few short-lived threads beside the caller's.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace korvane::thread {

// Runs job(i) once for every i in [0, count), on at most `width` threads counting the caller's. Without threads
// to spare the caller runs them all. The first failing job's exception, by index, reaches the caller after every
// job has ended.
template <typename Job>
void side_by_side(int32_t count, int32_t width, Job&& job) {
    if (count <= 0) return;
    std::vector<std::exception_ptr> failures;
    try {
        failures.resize(static_cast<size_t>(count));
    } catch (const std::bad_alloc&) {
        for (int32_t i = 0; i < count; ++i) job(i);
        return;
    }
    std::atomic<int32_t> next{0};
    auto work = [&] {
        for (int32_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) {
            try {
                job(i);
            } catch (...) {
                failures[size_t(i)] = std::current_exception();
            }
        }
    };
    std::vector<std::thread> helpers;
    const int32_t extra = std::clamp(width, 1, count) - 1;
    try {
        helpers.reserve(size_t(extra));
        for (int32_t t = 0; t < extra; ++t) helpers.emplace_back(work);
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
    work();
    for (std::thread& t : helpers) t.join();
    for (const std::exception_ptr& f : failures)
        if (f) std::rethrow_exception(f);
}

}  // namespace korvane::thread
