// Work-stealing task queue under the fiber scheduler: one worker endpoint per logical processor of a Module's set
// and a few producer endpoints for outside threads. A producer appends task words to its own lane in the target
// worker's lane table without locks; any consumer takes from any lane by a compare-and-swap on the lane's read
// count. Blocks of lanes are recycled through per-node free lists once the epoch passed around the ring of active
// consumers shows that no consumer can still be reading them.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "runtime/allocator.h"
#include "runtime/event.h"
#include "runtime/module.h"
#include "runtime/tagged_list.h"
#include "runtime/thread_pool.h"

namespace korvane {

class FiberTask;
class LockfreeQueue;
class LockfreeQueueConsumer;
class LockfreeQueueProducer;
class LockfreeQueueWorker;

// Levels: 0 / 1 the machine, 2 the NUMA node, 3 / 4 the processor; 6 means none.
struct thread_placement_t {
    uint32_t affinity_level;  // workers are bound to the processors of this level's object
    uint32_t creator_level;   // the building thread binds itself to this level's object
    uint32_t node_level;      // groups of this level own a node pool
    uint8_t flag;
    uint8_t reserved[3];
};
static_assert(sizeof(thread_placement_t) == 16);
constexpr thread_placement_t FIBER_PLACEMENT = {2, 6, 2, 0, {0, 0, 0}};
constexpr uint32_t LEVEL_NONE = 6;
constexpr uint16_t OWN_GROUP = 0xFFFF;

constexpr uint32_t TASK_BLOCK_WORDS = 64;
constexpr uint32_t BLOCK_GROWTH = 1024;
constexpr uint64_t STACK_CLASS_SIZE = 65520;

// A task word is a ThreadTaskItem pointer, or a FiberTask pointer with bit 0 set; 0 never holds a task.
constexpr uint64_t FIBER_WORD_BIT = 1;

struct task_block_t : memory::tagged_node_t {
    std::atomic<uint64_t> words[TASK_BLOCK_WORDS];
    uint32_t base;          // write count of words[0]
    uint16_t owner_group;   // level-4 group of the consumer that owns the lane
    std::atomic<task_block_t*> next;
};
static_assert(sizeof(task_block_t) == 536);

// Items allocated in chunks and kept on a tagged free list; the chunks go back when the list is destroyed.
struct chunked_list_t {
    memory::tagged_head_t free;
    memory::tagged_head_t chunks;
    uint32_t reserved = 0;
    uint32_t requested = 0;

    // Allocates count items of item_size bytes in one chunk and pushes them; throws std::bad_alloc.
    void grow(const memory::Object& mem, uint32_t count, uint64_t item_size);
    // Pops an item, growing by grow_count items first when the list is empty; throws std::bad_alloc.
    memory::tagged_node_t* take(const memory::Object& mem, uint32_t grow_count, uint64_t item_size);
    void release_chunks(const memory::Object& mem);
};

struct stack_class_t {
    uint64_t size = STACK_CLASS_SIZE;
    chunked_list_t stacks;
};

// Free blocks and stacks of one NUMA node, allocated on that node.
struct LockfreeNodePool {
    explicit LockfreeNodePool(const memory::Object& m, uint32_t stack_class_count)
        : mem(m), stack_classes(stack_class_count) {}
    ~LockfreeNodePool();

    task_block_t* take_block();  // throws std::bad_alloc when the list cannot grow
    void give_blocks(task_block_t* first, task_block_t* last);

    memory::Object mem;
    uint32_t stack_classes;
    chunked_list_t blocks;
    stack_class_t stack_class;  // one class is built
};

// One logical processor of the queue's set.
struct LockfreeQueueThread {
    explicit LockfreeQueueThread(const memory::Object& m) : mem(m) {}
    memory::Object mem;  // placement: kind 2, this processor
    uint16_t group[5] = {};
    uint8_t first_of_group[5] = {};
    uint16_t group_size[5] = {};
    LockfreeNodePool* node_pool = nullptr;
};

struct level4_entry_t {
    uint16_t start;  // first position in the visiting list
    uint16_t count;  // 0: no consumer of this group
    uint16_t first;  // consumer index
};

// Membership in a queue; shared by a worker's consumer and producer parts.
class LockfreeQueueMember : public software::Thread {
public:
    explicit LockfreeQueueMember(const memory::Object& m) : software::Thread(m) {}
    ~LockfreeQueueMember() override = default;

    LockfreeQueueThread* record = nullptr;
    LockfreeQueue* owner = nullptr;
    LockfreeQueueWorker* worker = nullptr;  // null for pure endpoints
    std::atomic<uint32_t>* pending = nullptr;
    std::vector<LockfreeQueueConsumer*> visiting;
    std::vector<level4_entry_t> level4;
    std::atomic<uint8_t> bound{0};
    std::atomic<uint8_t> busy{0};  // a borrowed pure producer
    std::atomic<uint32_t> bound_thread_id{0};
    uint32_t processor_index = 0;
};

struct lane_cursor_t {
    task_block_t* block;
    uint32_t base;
};
static_assert(sizeof(lane_cursor_t) == 16);

struct lane_t {
    std::atomic<uint16_t> lane_of_producer;  // indexed by producer index; 0xFFFF until assigned
    lane_cursor_t* cursors;                  // one per consumer
    std::atomic<task_block_t*> head;
    task_block_t* tail;                      // written by the lane's producer only
    std::atomic<uint32_t> write;             // written by the lane's producer only
    std::atomic<uint32_t> read;              // advanced by consumers with compare-and-swap
};
static_assert(sizeof(lane_t) == 40);

class LockfreeQueueConsumer : public virtual LockfreeQueueMember {
public:
    explicit LockfreeQueueConsumer(const memory::Object& m);
    ~LockfreeQueueConsumer() override;

    // One non-blocking pass over every lane table.
    ThreadTaskItem* take();
    // Null only once the consumer has been deactivated.
    ThreadTaskItem* take_or_sleep();
    void epoch_step();

    uint16_t groups_to_visit = 0;
    lane_t* lanes = nullptr;  // one per producer of the queue
    uint16_t lane_count = 0;
    std::atomic<uint16_t> lanes_in_use{0};
    lane_cursor_t* cursors = nullptr;
    uint16_t consumer_index = 0;
    LockfreeNodePool* pool = nullptr;
    thread::Event wake{false, false};
    std::atomic<uint8_t> sleeping{0};
    std::atomic<uint8_t> active{0};
    std::atomic<uint8_t> in_pass{0};
    std::atomic<uint32_t> epoch{0};
    LockfreeQueueConsumer* prev = nullptr;

private:
    ThreadTaskItem* scan(LockfreeQueueConsumer* target);
};

class LockfreeQueueProducer : public virtual LockfreeQueueMember {
public:
    explicit LockfreeQueueProducer(const memory::Object& m) : LockfreeQueueMember(m) {}
    ~LockfreeQueueProducer() override;

    // Appends a task word to this producer's lane in the target group's worker and wakes it. Only level 0
    // exists; other levels are taken as 0. The word argument is carried, not interpreted.
    void push(uint64_t task_word, uint16_t level, uint16_t target_group, uint32_t word);
    // Returns what the epochs allow to the node pool.
    void rotate_retired();
    // Set on a thread while it posts a task whose caller can take a failure (a first post): with no free block the
    // push then throws std::bad_alloc at once, also on a worker. Other pushes of a worker (parked tasks going
    // back to the queue, which must not be lost) keep trying while the target runs.
    static thread_local bool failure_allowed;

    uint16_t producer_index = 0;
    LockfreeNodePool* pool = nullptr;

private:
    struct retire_list_t {
        task_block_t* first = nullptr;
        task_block_t* last = nullptr;
        uint32_t epoch = 0;  // consumer 0's epoch read after the latest retirement into it
    };
    void retire(task_block_t* block);
    task_block_t* new_block(LockfreeQueueConsumer* target);

    retire_list_t current_;
    retire_list_t older_;
};

class LockfreeQueueWorker : public LockfreeQueueConsumer, public LockfreeQueueProducer {
public:
    explicit LockfreeQueueWorker(const memory::Object& m)
        : LockfreeQueueMember(m), LockfreeQueueConsumer(m), LockfreeQueueProducer(m) {}
    ~LockfreeQueueWorker() override = default;
    uint16_t worker_index = 0;
};

struct worker_descriptor_t {
    uint16_t node;
    uint16_t level3;
    uint16_t in_group;
    uint16_t reserved;
    LockfreeQueueWorker* worker;
};

// How a worker thread is bound to a set of processors; replaced in tests that inject a topology.
using queue_bind_fn_t = int32_t (*)(void* context, thread::thread_t thread, const hardware::Threads& processors);

class LockfreeQueue {
public:
    // Builds with the given counts at once (all 0: nothing but the settings). Throws std::bad_alloc.
    LockfreeQueue(const memory::Object& mem, uint16_t workers, uint16_t pure_consumers, uint16_t pure_producers,
                  uint32_t stack_classes, const thread_placement_t& placement);
    virtual ~LockfreeQueue();
    LockfreeQueue(const LockfreeQueue&) = delete;
    LockfreeQueue& operator=(const LockfreeQueue&) = delete;

    void build(uint16_t workers, uint16_t pure_consumers, uint16_t pure_producers, uint32_t stack_classes,
               const thread_placement_t& placement);
    void destroy_endpoints();
    // Makes sure the node pools hold blocks for tasks and the stack classes stacks.
    void reserve(uint32_t tasks, uint32_t stacks);
    void stop_consumers();
    // Wakes every sleeping consumer (only the first with wake_all 0).
    void wake_sleepers();
    // Binds the calling thread to the worker that worker start gave its id; null when none.
    LockfreeQueueWorker* bind_worker();
    // Gives the next worker in binding order to a thread and places the thread.
    void on_worker_start(thread::thread_t thread, uint32_t thread_id);

    LockfreeQueueWorker* current_worker();
    LockfreeQueueProducer* current_producer();
    uint32_t pending_sum() const;
    // Starts every lane of a consumer at count (before its first push); lets tests cross the 32-bit wrap.
    void seed_counts(uint16_t consumer_index, uint32_t count);

    void set_bind_fn(queue_bind_fn_t fn, void* context) {
        bind_fn_ = fn;
        bind_context_ = context;
    }

    const memory::Object& memory() const { return mem_; }
    const software::Module& module() const { return *mem_.module; }
    uint16_t worker_count() const { return workers_.size(); }
    uint16_t consumer_count() const { return consumers_.size(); }
    uint16_t producer_count() const { return producers_.size(); }
    LockfreeQueueWorker* worker(uint32_t i) const { return workers_[i]; }
    LockfreeQueueConsumer* consumer(uint32_t i) const { return consumers_[i]; }
    LockfreeQueueProducer* producer(uint32_t i) const { return producers_[i]; }
    // Pure producers come first in the producer array.
    uint16_t pure_producer_count() const { return pure_producers_; }
    const worker_descriptor_t& descriptor(uint32_t i) const { return descriptors_[i]; }
    uint16_t group_count(uint32_t level) const { return group_counts_[level]; }
    const LockfreeQueueThread& record(uint32_t i) const { return records_[i]; }
    uint16_t record_count() const { return uint16_t(records_.size()); }
    bool flat() const { return flat_; }
    const thread_placement_t& placement() const { return placement_; }

    std::atomic<uint16_t> active_workers{0};
    std::atomic<uint16_t> bind_cursor{0};
    std::atomic<uint32_t> sleeping_consumers{0};
    uint32_t idle_wait_ms = 1;
    uint8_t wake_all = 1;
    const char* name = nullptr;

protected:
    memory::Object mem_;

private:
    friend class LockfreeQueueConsumer;
    friend class LockfreeQueueProducer;

    void build_records();
    template <typename T>
    void make_endpoints(uint16_t count, std::vector<T*>& out);
    void build_visiting_lists();
    void build_level4_tables();
    void build_descriptors();
    void bind_to_level(thread::thread_t thread, const LockfreeQueueThread& rec, uint32_t level);

    thread_placement_t placement_{};
    uint32_t stack_classes_ = 0;
    bool flat_ = false;
    uint16_t pure_consumers_ = 0;
    uint16_t pure_producers_ = 0;
    uint16_t group_counts_[5] = {1, 1, 1, 1, 1};
    std::vector<LockfreeQueueThread> records_;
    std::vector<LockfreeNodePool*> pools_;
    std::vector<LockfreeQueueConsumer*> consumers_;  // pure consumers, then workers
    std::vector<LockfreeQueueProducer*> producers_;  // pure producers, then workers
    std::vector<LockfreeQueueWorker*> workers_;
    std::vector<LockfreeQueueMember*> pure_;         // pure endpoints, for destruction
    std::vector<worker_descriptor_t> descriptors_;
    std::atomic<uint32_t>* pending_ = nullptr;
    uint32_t pending_count_ = 0;
    thread::tls_slot_t worker_slot_{};
    thread::tls_slot_t producer_slot_{};
    queue_bind_fn_t bind_fn_;
    void* bind_context_ = nullptr;
};

// Flags 0 and 2 of the topology's capabilities (thread binding by handle, and of the calling thread).
void queue_capabilities(const hardware::topology_t& topo, bool* bind_by_handle, bool* bind_self);

}  // namespace korvane
