#include "runtime/os_thread.h"

#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

namespace korvane::thread {

namespace {

// Condition variables time out against the monotonic clock so that wall-clock steps do not stretch a wait.
void init_monotonic_cond(pthread_cond_t* cond) {
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    const int rc = pthread_cond_init(cond, &attr);
    pthread_condattr_destroy(&attr);
    if (rc != 0) throw std::bad_alloc();
}

timespec deadline_after(uint32_t ms) {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    t.tv_sec += ms / 1000;
    t.tv_nsec += long(ms % 1000) * 1000000L;
    if (t.tv_nsec >= 1000000000L) {
        t.tv_nsec -= 1000000000L;
        ++t.tv_sec;
    }
    return t;
}

// Waits on cond until ready() holds or the deadline passes (forever when infinite); mutex is held on entry and
// on return. Returns ready().
template <typename Ready>
bool wait_until(pthread_cond_t* cond, pthread_mutex_t* mutex, bool infinite, uint32_t ms, Ready ready) {
    if (ready()) return true;
    if (infinite) {
        while (!ready()) pthread_cond_wait(cond, mutex);
        return true;
    }
    if (ms == 0) return false;
    const timespec deadline = deadline_after(ms);
    while (!ready()) {
        if (pthread_cond_timedwait(cond, mutex, &deadline) == ETIMEDOUT) return ready();
    }
    return true;
}

uint32_t current_tid() { return uint32_t(syscall(SYS_gettid)); }

}  // namespace

// ---- processor counts -------------------------------------------------------------------------------------------

bool process_affinity_words(std::vector<uint64_t>* words) {
    // The kernel refuses a buffer smaller than its own mask, so grow until it fits.
    for (size_t bytes = 128; bytes <= (size_t(1) << 20); bytes *= 2) {
        std::vector<uint64_t> buf(bytes / 8, 0);
        if (sched_getaffinity(0, bytes, reinterpret_cast<cpu_set_t*>(buf.data())) == 0) {
            while (buf.size() > 1 && buf.back() == 0) buf.pop_back();
            *words = std::move(buf);
            return true;
        }
        if (errno != EINVAL) return false;
    }
    return false;
}

uint32_t logical_processor_count() {
    std::vector<uint64_t> words;
    uint32_t n = 0;
    if (process_affinity_words(&words)) {
        for (uint64_t w : words) n += uint32_t(__builtin_popcountll(w));
    } else {
        const long online = sysconf(_SC_NPROCESSORS_ONLN);
        n = online > 0 ? uint32_t(online) : 0;
    }
    return n ? n : 1;
}

uint32_t processor_groups_of_mask(const uint64_t* words, uint32_t word_count, group_affinity_t* entries,
                                  uint32_t capacity) {
    uint32_t used = 0;  // words up to the last non-empty one
    for (uint32_t w = 0; w < word_count; ++w)
        if (words[w]) used = w + 1;
    if (used <= 1) return used;
    uint32_t filled = 0;
    for (uint32_t w = 0; w < used && filled < capacity; ++w) {
        if (!words[w]) continue;
        entries[filled] = group_affinity_t{words[w], uint16_t(w), {0, 0, 0}};
        ++filled;
    }
    return filled;
}

uint32_t processor_group_count(group_affinity_t* entries, uint32_t capacity) {
    std::vector<uint64_t> words;
    if (!process_affinity_words(&words)) return 0;
    return processor_groups_of_mask(words.data(), uint32_t(words.size()), entries, capacity);
}

// ---- events -----------------------------------------------------------------------------------------------------

struct os_event {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    bool manual;
    bool signalled;
};

int32_t event_create(event_t* handle, bool manual_reset, bool initially_set) {
    *handle = nullptr;
    auto* e = new (std::nothrow) os_event;
    if (!e) return 1;
    if (pthread_mutex_init(&e->mutex, nullptr) != 0) {
        delete e;
        return 1;
    }
    try {
        init_monotonic_cond(&e->cond);
    } catch (const std::bad_alloc&) {
        pthread_mutex_destroy(&e->mutex);
        delete e;
        return 1;
    }
    e->manual = manual_reset;
    e->signalled = initially_set;
    *handle = e;
    return 0;
}

void event_close(event_t* handle) {
    if (!handle || !*handle) return;
    os_event* e = *handle;
    *handle = nullptr;
    pthread_cond_destroy(&e->cond);
    pthread_mutex_destroy(&e->mutex);
    delete e;
}

void event_set(event_t e) {
    if (!e) return;
    pthread_mutex_lock(&e->mutex);
    e->signalled = true;
    // A manual event releases every waiter; an auto event lets exactly one through.
    if (e->manual)
        pthread_cond_broadcast(&e->cond);
    else
        pthread_cond_signal(&e->cond);
    pthread_mutex_unlock(&e->mutex);
}

void event_reset(event_t e) {
    if (!e) return;
    pthread_mutex_lock(&e->mutex);
    e->signalled = false;
    pthread_mutex_unlock(&e->mutex);
}

int32_t event_wait(event_t e, uint32_t timeout_ms) {
    if (!e) return WAIT_TIMEOUT_RESULT;
    pthread_mutex_lock(&e->mutex);
    const bool got =
        wait_until(&e->cond, &e->mutex, timeout_ms == INFINITE_WAIT, timeout_ms, [e] { return e->signalled; });
    if (got && !e->manual) e->signalled = false;
    pthread_mutex_unlock(&e->mutex);
    return got ? 0 : WAIT_TIMEOUT_RESULT;
}

// ---- semaphores -------------------------------------------------------------------------------------------------

struct os_semaphore {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    int32_t count;
    int32_t maximum;
};

int32_t semaphore_create(semaphore_t* handle, int32_t initial, int32_t maximum) {
    *handle = nullptr;
    if (maximum <= 0 || initial < 0 || initial > maximum) return 1;
    auto* s = new (std::nothrow) os_semaphore;
    if (!s) return 1;
    if (pthread_mutex_init(&s->mutex, nullptr) != 0) {
        delete s;
        return 1;
    }
    try {
        init_monotonic_cond(&s->cond);
    } catch (const std::bad_alloc&) {
        pthread_mutex_destroy(&s->mutex);
        delete s;
        return 1;
    }
    s->count = initial;
    s->maximum = maximum;
    *handle = s;
    return 0;
}

void semaphore_close(semaphore_t* handle) {
    if (!handle || !*handle) return;
    os_semaphore* s = *handle;
    *handle = nullptr;
    pthread_cond_destroy(&s->cond);
    pthread_mutex_destroy(&s->mutex);
    delete s;
}

int32_t semaphore_release(semaphore_t* handle, int32_t* previous) {
    if (!handle || !*handle) return 0;
    os_semaphore* s = *handle;
    pthread_mutex_lock(&s->mutex);
    if (s->count >= s->maximum) {
        pthread_mutex_unlock(&s->mutex);
        return 0;
    }
    if (previous) *previous = s->count;
    ++s->count;
    pthread_cond_signal(&s->cond);
    pthread_mutex_unlock(&s->mutex);
    return 1;
}

int32_t semaphore_wait(semaphore_t* handle, int32_t timeout_ms) {
    if (!handle || !*handle) return WAIT_TIMEOUT_RESULT;
    os_semaphore* s = *handle;
    pthread_mutex_lock(&s->mutex);
    const bool got =
        wait_until(&s->cond, &s->mutex, timeout_ms < 0, uint32_t(timeout_ms), [s] { return s->count > 0; });
    if (got) --s->count;
    pthread_mutex_unlock(&s->mutex);
    return got ? 0 : WAIT_TIMEOUT_RESULT;
}

// ---- locks ------------------------------------------------------------------------------------------------------

CriticalSection::CriticalSection() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    const int rc = pthread_mutex_init(&mutex_, &attr);
    pthread_mutexattr_destroy(&attr);
    if (rc != 0) throw std::bad_alloc();
}

CriticalSection::~CriticalSection() { pthread_mutex_destroy(&mutex_); }

ConditionVariable::ConditionVariable() { init_monotonic_cond(&cond_); }

ConditionVariable::~ConditionVariable() { pthread_cond_destroy(&cond_); }

bool ConditionVariable::wait(CriticalSection& lock, uint32_t timeout_ms) {
    if (timeout_ms == INFINITE_WAIT) return pthread_cond_wait(&cond_, &lock.mutex_) == 0;
    const timespec deadline = deadline_after(timeout_ms);
    return pthread_cond_timedwait(&cond_, &lock.mutex_, &deadline) == 0;
}

RwLock::RwLock() {
    if (pthread_rwlock_init(&lock_, nullptr) != 0) throw std::bad_alloc();
}

RwLock::~RwLock() { pthread_rwlock_destroy(&lock_); }

// ---- thread-local storage ---------------------------------------------------------------------------------------

int32_t tls_alloc(tls_slot_t* slot) {
    slot->valid = pthread_key_create(&slot->key, nullptr) == 0;
    return slot->valid ? 0 : 1;
}

void* tls_get(tls_slot_t* slot) { return slot && slot->valid ? pthread_getspecific(slot->key) : nullptr; }

int32_t tls_set(tls_slot_t* slot, void* value) {
    return slot && slot->valid && pthread_setspecific(slot->key, value) == 0 ? 1 : 0;
}

int32_t tls_free(tls_slot_t* slot) {
    if (!slot || !slot->valid) return 0;
    slot->valid = false;
    return pthread_key_delete(slot->key) == 0 ? 1 : 0;
}

namespace {
struct runtime_tls_holder {
    tls_slot_t slot{};
    runtime_tls_holder() { tls_alloc(&slot); }
    ~runtime_tls_holder() { tls_free(&slot); }
};
runtime_tls_holder& runtime_tls() {
    static runtime_tls_holder holder;
    return holder;
}
// Taken at load time, so the slot exists before any thread asks for it.
[[maybe_unused]] tls_slot_t* const g_runtime_slot_at_load = runtime_tls_slot();
}  // namespace

tls_slot_t* runtime_tls_slot() { return &runtime_tls().slot; }

// ---- threads ----------------------------------------------------------------------------------------------------

namespace {

// The C runtime would give every thread the stack limit of the process (often 8 MiB), and all of it counts against
// the commit limit from the start. The deepest users measured are the encode thread's parameter-set parser (its
// records sit on the stack, about 190 KiB) and the coding-tree search (about 64 KiB); the rest is margin, also for
// the host's callbacks, which run on these threads. Sanitizers make frames several times larger.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t thread_stack_bytes = size_t(4) << 20;
#else
constexpr size_t thread_stack_bytes = size_t(512) << 10;
#endif

}  // namespace

struct os_thread {
    pthread_t native{};
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    std::atomic<int> refs{2};  // the handle and the running thread
    thread_entry_t entry = nullptr;
    void* argument = nullptr;
    uint32_t tid = 0;
    bool started = false;
    bool finished = false;
    bool joined = false;
    bool pseudo = false;

    os_thread() = default;
    explicit os_thread(bool is_pseudo) : refs(1), pseudo(is_pseudo) {}
};

namespace {

os_thread g_current_pseudo_thread(true);

void release_thread(os_thread* t) {
    if (t->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    pthread_cond_destroy(&t->cond);
    pthread_mutex_destroy(&t->mutex);
    delete t;
}

void* thread_trampoline(void* p) {
    auto* t = static_cast<os_thread*>(p);
    pthread_mutex_lock(&t->mutex);
    t->tid = current_tid();
    t->started = true;
    pthread_cond_broadcast(&t->cond);
    pthread_mutex_unlock(&t->mutex);

    t->entry(t->argument);

    pthread_mutex_lock(&t->mutex);
    t->finished = true;
    pthread_cond_broadcast(&t->cond);
    pthread_mutex_unlock(&t->mutex);
    release_thread(t);
    return nullptr;
}

}  // namespace

int32_t thread_create(thread_t* handle, thread_entry_t entry, void* argument, uint32_t* thread_id) {
    *handle = nullptr;
    auto* t = new (std::nothrow) os_thread;
    if (!t) return 1;
    if (pthread_mutex_init(&t->mutex, nullptr) != 0) {
        delete t;
        return 1;
    }
    try {
        init_monotonic_cond(&t->cond);
    } catch (const std::bad_alloc&) {
        pthread_mutex_destroy(&t->mutex);
        delete t;
        return 1;
    }
    t->entry = entry;
    t->argument = argument;
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        t->refs = 1;
        release_thread(t);
        return 1;
    }
    const bool created = pthread_attr_setstacksize(&attr, thread_stack_bytes) == 0 &&
                         pthread_create(&t->native, &attr, thread_trampoline, t) == 0;
    pthread_attr_destroy(&attr);
    if (!created) {
        t->refs = 1;
        release_thread(t);
        return 1;
    }
    // The kernel id exists only once the thread runs; callers bind and name threads by it right away.
    pthread_mutex_lock(&t->mutex);
    while (!t->started) pthread_cond_wait(&t->cond, &t->mutex);
    const uint32_t tid = t->tid;
    pthread_mutex_unlock(&t->mutex);
    if (thread_id) *thread_id = tid;
    *handle = t;
    return 0;
}

int32_t thread_close(thread_t* handle) {
    if (!handle || !*handle) return 0;
    os_thread* t = *handle;
    *handle = nullptr;
    if (t->pseudo) return 0;
    if (!t->joined) pthread_detach(t->native);
    release_thread(t);
    return 0;
}

int32_t thread_current(thread_t* handle) {
    *handle = &g_current_pseudo_thread;
    return 0;
}

int32_t thread_current_id(uint32_t* id) {
    *id = current_tid();
    return 0;
}

uint32_t thread_id_equal(const uint32_t* a, const uint32_t* b) { return *a == *b ? 1u : 0u; }

int32_t thread_join(thread_t* handle, int32_t timeout_ms) {
    if (!handle || !*handle) return 0;
    os_thread* t = *handle;
    if (t->pseudo || t->joined) return 0;
    if (timeout_ms >= 0) {
        pthread_mutex_lock(&t->mutex);
        const bool done = wait_until(&t->cond, &t->mutex, false, uint32_t(timeout_ms), [t] { return t->finished; });
        pthread_mutex_unlock(&t->mutex);
        if (!done) return 0;
    }
    pthread_join(t->native, nullptr);
    t->joined = true;
    return 0;
}

void thread_sleep(uint32_t ms) {
    if (ms == 0) {
        sched_yield();
        return;
    }
    timespec req{time_t(ms / 1000), long(ms % 1000) * 1000000L};
    while (nanosleep(&req, &req) != 0 && errno == EINTR) {
    }
}

bool thread_native(thread_t handle, pthread_t* out) {
    if (!handle) return false;
    *out = handle->pseudo ? pthread_self() : handle->native;
    return true;
}

uint32_t thread_id_of(thread_t handle) {
    if (!handle) return 0;
    return handle->pseudo ? current_tid() : handle->tid;
}

int32_t thread_set_affinity_words(thread_t handle, const uint64_t* words, uint32_t word_count) {
    pthread_t native;
    if (!thread_native(handle, &native) || word_count == 0) return -1;
    const size_t bytes = CPU_ALLOC_SIZE(size_t(word_count) * 64);
    cpu_set_t* set = CPU_ALLOC(size_t(word_count) * 64);
    if (!set) return -1;
    CPU_ZERO_S(bytes, set);
    bool any = false;
    for (uint32_t w = 0; w < word_count; ++w)
        for (uint32_t b = 0; b < 64; ++b)
            if (words[w] >> b & 1) {
                CPU_SET_S(size_t(w) * 64 + b, bytes, set);
                any = true;
            }
    const int rc = any ? pthread_setaffinity_np(native, bytes, set) : EINVAL;
    CPU_FREE(set);
    return rc == 0 ? 0 : -1;
}

int32_t thread_set_group_affinity(thread_t handle, const group_affinity_t& group) {
    std::vector<uint64_t> words(size_t(group.group) + 1, 0);
    words[group.group] = group.mask;
    return thread_set_affinity_words(handle, words.data(), uint32_t(words.size()));
}

int32_t thread_set_name(thread_t* handle, const char* name) {
    pthread_t native;
    if (!handle || !name || !thread_native(*handle, &native)) return 1;
    // The kernel keeps 15 characters and refuses longer names outright, so cut them.
    char buf[16];
    std::strncpy(buf, name, sizeof buf - 1);
    buf[sizeof buf - 1] = 0;
    return pthread_setname_np(native, buf) == 0 ? 0 : 1;
}

}  // namespace korvane::thread
