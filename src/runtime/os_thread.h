// Thin operating-system layer for threads, synchronisation, thread-local storage and processor counts. The pools,
// the fiber runtime and the input queues go through it, never through pthreads directly, and rely on its fixed
// result conventions (0 success / 1 failure for creation, 0 / 258 for waits).
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace korvane::thread {

// Result of a wait that did not acquire: time-out and failure alike.
constexpr int32_t WAIT_TIMEOUT_RESULT = 258;
// Event waits take an unsigned time-out in milliseconds; this one never expires.
constexpr uint32_t INFINITE_WAIT = 0xFFFFFFFFu;

// ---- processor counts -------------------------------------------------------------------------------------------

// One group of up to 64 logical processors: bit b of mask is the processor with os index group * 64 + b.
struct group_affinity_t {
    uint64_t mask;
    uint16_t group;
    uint16_t reserved[3];
};
static_assert(sizeof(group_affinity_t) == 16);

// The calling process's affinity mask, 64 processors a word (bit i = os index i); false when the system refuses.
bool process_affinity_words(std::vector<uint64_t>* words);

// Number of logical processors the process may run on, never 0.
uint32_t logical_processor_count();

// Fills up to capacity groups from the process's allowed processors and returns their number; a mask that fits in
// one group returns 1 and fills nothing (the caller then needs no placement). Empty groups are left out.
uint32_t processor_group_count(group_affinity_t* entries, uint32_t capacity);
// The same from a given processor mask (words of 64 bits, bit i = os index i); used by the function above.
uint32_t processor_groups_of_mask(const uint64_t* words, uint32_t word_count, group_affinity_t* entries,
                                  uint32_t capacity);

// ---- events -----------------------------------------------------------------------------------------------------

struct os_event;
using event_t = os_event*;

// 0 on success (handle stored), 1 on failure.
int32_t event_create(event_t* handle, bool manual_reset, bool initially_set);
void event_close(event_t* handle);  // clears the word; null allowed
void event_set(event_t event);      // null does nothing
void event_reset(event_t event);    // null does nothing
// 0 when the event was signalled (an auto-reset event is then cleared), 258 on time-out or a null handle.
int32_t event_wait(event_t event, uint32_t timeout_ms);

// ---- semaphores -------------------------------------------------------------------------------------------------

struct os_semaphore;
using semaphore_t = os_semaphore*;

// 0 on success, 1 when the counts are invalid or creation failed.
int32_t semaphore_create(semaphore_t* handle, int32_t initial, int32_t maximum);
void semaphore_close(semaphore_t* handle);
// 1 when one count was released, 0 when the semaphore is already at its maximum (or the handle is null).
int32_t semaphore_release(semaphore_t* handle, int32_t* previous);
// A negative time-out waits forever; 0 when acquired, 258 otherwise.
int32_t semaphore_wait(semaphore_t* handle, int32_t timeout_ms);

// ---- locks ------------------------------------------------------------------------------------------------------

// Recursive lock: its holder may take it again. Meets BasicLockable for std::lock_guard / std::unique_lock.
class CriticalSection {
public:
    CriticalSection();  // throws std::bad_alloc when the system refuses the lock
    ~CriticalSection();
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void enter() { pthread_mutex_lock(&mutex_); }
    bool try_enter() { return pthread_mutex_trylock(&mutex_) == 0; }
    void leave() { pthread_mutex_unlock(&mutex_); }
    void lock() { enter(); }
    void unlock() { leave(); }

private:
    friend class ConditionVariable;
    pthread_mutex_t mutex_;
};

class ConditionVariable {
public:
    ConditionVariable();  // throws std::bad_alloc
    ~ConditionVariable();
    ConditionVariable(const ConditionVariable&) = delete;
    ConditionVariable& operator=(const ConditionVariable&) = delete;

    // The caller holds lock exactly once. False on time-out; spurious wake-ups are possible, callers re-test.
    bool wait(CriticalSection& lock, uint32_t timeout_ms = INFINITE_WAIT);
    void wake_one() { pthread_cond_signal(&cond_); }
    void wake_all() { pthread_cond_broadcast(&cond_); }

private:
    pthread_cond_t cond_;
};

// Reader-writer lock (not recursive). Meets SharedLockable.
class RwLock {
public:
    RwLock();  // throws std::bad_alloc
    ~RwLock();
    RwLock(const RwLock&) = delete;
    RwLock& operator=(const RwLock&) = delete;

    void lock() { pthread_rwlock_wrlock(&lock_); }
    bool try_lock() { return pthread_rwlock_trywrlock(&lock_) == 0; }
    void unlock() { pthread_rwlock_unlock(&lock_); }
    void lock_shared() { pthread_rwlock_rdlock(&lock_); }
    bool try_lock_shared() { return pthread_rwlock_tryrdlock(&lock_) == 0; }
    void unlock_shared() { pthread_rwlock_unlock(&lock_); }

private:
    pthread_rwlock_t lock_;
};

// One-time initialisation: fn runs once per flag even when several threads arrive together; an exception leaves
// the flag unset so a later call tries again.
using once_flag_t = std::once_flag;
template <typename Fn>
void run_once(once_flag_t& flag, Fn&& fn) {
    std::call_once(flag, static_cast<Fn&&>(fn));
}

// ---- thread-local storage ---------------------------------------------------------------------------------------

struct tls_slot_t {
    pthread_key_t key;
    bool valid;
};

int32_t tls_alloc(tls_slot_t* slot);  // 0 on success, 1 on failure (slot stays invalid)
void* tls_get(tls_slot_t* slot);      // null for an invalid slot
int32_t tls_set(tls_slot_t* slot, void* value);  // 1 on success, 0 on failure
int32_t tls_free(tls_slot_t* slot);              // 1 on success, 0 on failure

// The runtime's process-wide slot (the fiber task running on this thread), allocated at load, freed at unload.
tls_slot_t* runtime_tls_slot();

// ---- threads ----------------------------------------------------------------------------------------------------

struct os_thread;
using thread_t = os_thread*;
using thread_entry_t = uint32_t (*)(void* argument);

// Starts entry(argument) at once on a stack of the library's own size (os_thread.cpp). 0 on success (handle and,
// when asked, id stored), 1 on failure.
int32_t thread_create(thread_t* handle, thread_entry_t entry, void* argument, uint32_t* thread_id);
// Releases the handle (a running thread goes on detached) and clears the word; returns 0.
int32_t thread_close(thread_t* handle);
// Stores a handle standing for the calling thread; closing it does nothing.
int32_t thread_current(thread_t* handle);
int32_t thread_current_id(uint32_t* id);
uint32_t thread_id_equal(const uint32_t* a, const uint32_t* b);
// Waits for the thread to end; a negative time-out waits forever. Always returns 0.
int32_t thread_join(thread_t* handle, int32_t timeout_ms);
// 0 yields the rest of the time slice.
void thread_sleep(uint32_t ms);
// Names the thread (at most 15 characters are kept); 0 on success.
int32_t thread_set_name(thread_t* handle, const char* name);
// The pthread behind a handle (the calling thread for the pseudo-handle); false for null.
bool thread_native(thread_t handle, pthread_t* out);
// The kernel id of the thread (0 when unknown).
uint32_t thread_id_of(thread_t handle);
// Restricts the thread to the processors of a mask (64 a word, bit i = os index i); 0 on success, -1 on failure.
int32_t thread_set_affinity_words(thread_t handle, const uint64_t* words, uint32_t word_count);
// The same for one group of 64 processors.
int32_t thread_set_group_affinity(thread_t handle, const group_affinity_t& group);

}  // namespace korvane::thread

namespace korvane {
using thread::event_close;
using thread::event_create;
using thread::event_reset;
using thread::event_set;
using thread::event_t;
using thread::event_wait;
using thread::logical_processor_count;
using thread::processor_group_count;
using thread::semaphore_close;
using thread::semaphore_create;
using thread::semaphore_release;
using thread::semaphore_t;
using thread::semaphore_wait;
using thread::thread_close;
using thread::thread_create;
using thread::thread_current;
using thread::thread_current_id;
using thread::thread_id_equal;
using thread::thread_join;
using thread::thread_sleep;
using thread::thread_t;
using thread::tls_alloc;
using thread::tls_free;
using thread::tls_get;
using thread::tls_set;
}  // namespace korvane
