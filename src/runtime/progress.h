// Waiting for progress that other threads or fibers make, without time-outs and without polling. A Progress counts
// changes: a waiter notes the count, tests its own condition, and when the condition does not hold sleeps until
// the count moves past what it noted; whoever changes what a waiter may be testing advances the count after the
// change. A change between the note and the sleep is never missed, so a waiter needs no time-out to notice a stop,
// a flush or a failure: those are changes like any other.
//
// advance() takes only this object's own lock, briefly and without waiting, so fibers may call it (a fiber must not
// park while it holds a lock that a thread waits under).
#pragma once

#include <cstdint>

#include "runtime/os_thread.h"

namespace korvane::thread {

class Progress {
public:
    Progress() = default;  // throws std::bad_alloc when the system refuses the lock or the condition
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // The count now: note it before testing the condition.
    uint64_t seen() {
        lock_.enter();
        const uint64_t c = count_;
        lock_.leave();
        return c;
    }

    // One change more; wakes every waiter.
    void advance() {
        lock_.enter();
        ++count_;
        changed_.wake_all();
        lock_.leave();
    }

    // Returns once the count differs from `noted` (at once when it already does).
    void wait_past(uint64_t noted) {
        lock_.enter();
        while (count_ == noted) changed_.wait(lock_);
        lock_.leave();
    }

    // Returns once ready() holds; ready() runs without this object's lock and is tested again after every change.
    template <typename Ready>
    void wait_until(Ready ready) {
        for (;;) {
            const uint64_t noted = seen();
            if (ready()) return;
            wait_past(noted);
        }
    }

private:
    CriticalSection lock_;
    ConditionVariable changed_;
    uint64_t count_ = 0;
};

}  // namespace korvane::thread
