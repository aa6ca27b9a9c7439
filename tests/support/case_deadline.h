// A time limit on one case of a stream test: a case that hangs ends the test process with a message naming it,
// so the suite fails at once instead of holding its runner until the runner's own time-out.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace kr_test {

// KR_CASE_SECONDS from the environment (for slow builds), else the given default.
inline int case_seconds(int fallback) {
    const char* env = std::getenv("KR_CASE_SECONDS");
    const int v = env ? std::atoi(env) : 0;
    return v > 0 ? v : fallback;
}

class case_deadline {
public:
    case_deadline(std::string name, int seconds) : name_(std::move(name)), seconds_(seconds) {
        watch_ = std::thread([this] {
            std::unique_lock<std::mutex> g(m_);
            if (cv_.wait_for(g, std::chrono::seconds(seconds_), [this] { return done_; })) return;
            std::fprintf(stderr, "case %s: still running after %d s (KR_CASE_SECONDS); the run is stopped\n",
                         name_.c_str(), seconds_);
            std::fflush(stderr);
            std::_Exit(124);
        });
    }
    ~case_deadline() {
        {
            std::lock_guard<std::mutex> g(m_);
            done_ = true;
        }
        cv_.notify_all();
        watch_.join();
    }
    case_deadline(const case_deadline&) = delete;
    case_deadline& operator=(const case_deadline&) = delete;

private:
    std::string name_;
    int seconds_;
    std::mutex m_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread watch_;
};

}  // namespace kr_test
