// The queue's endpoints: the chunked node lists, the per-node pool of lane blocks, the consumers (lane scans,
// the epoch step, sleeping) and the producers (lane blocks, push, retiring blocks).
#include <new>

#include "runtime/fiber.h"
#include "runtime/lockfree_queue.h"

namespace korvane {

namespace {

void construct_block(void* item) { ::new (item) task_block_t(); }
void construct_node(void* item) { ::new (item) memory::tagged_node_t(); }

constexpr uint64_t CHUNK_HEADER = 16;
constexpr uint64_t CHUNK_ALIGN = 64;

inline bool before(uint32_t a, uint32_t b) { return int32_t(a - b) < 0; }

}  // namespace

// ---- chunked lists ----------------------------------------------------------------------------------------------

void chunked_list_t::grow(const memory::Object& mem, uint32_t count, uint64_t item_size) {
    if (count == 0) return;
    auto* chunk = static_cast<uint8_t*>(memory::allocate(mem, CHUNK_HEADER + uint64_t(count) * item_size, CHUNK_ALIGN));
    if (!chunk) throw std::bad_alloc();
    ::new (chunk) memory::tagged_node_t();
    const bool blocks = item_size == sizeof(task_block_t);
    memory::tagged_node_t* first = nullptr;
    memory::tagged_node_t* prev = nullptr;
    for (uint32_t i = 0; i < count; ++i) {
        void* item = chunk + CHUNK_HEADER + uint64_t(i) * item_size;
        if (blocks)
            construct_block(item);
        else
            construct_node(item);
        auto* node = static_cast<memory::tagged_node_t*>(item);
        if (prev)
            prev->link.store(reinterpret_cast<uintptr_t>(node), std::memory_order_relaxed);
        else
            first = node;
        prev = node;
    }
    memory::tagged_stack_push(chunks, reinterpret_cast<memory::tagged_node_t*>(chunk));
    memory::tagged_push_chain(free, first, prev);
}

memory::tagged_node_t* chunked_list_t::take(const memory::Object& mem, uint32_t grow_count, uint64_t item_size) {
    for (;;) {
        if (memory::tagged_node_t* n = memory::tagged_stack_pop(free)) return n;
        grow(mem, grow_count, item_size);
    }
}

void chunked_list_t::release_chunks(const memory::Object& mem) {
    memory::tagged_list_take_all(free);
    for (memory::tagged_node_t* c = memory::tagged_list_take_all(chunks); c;) {
        memory::tagged_node_t* next = memory::tagged_next(c);
        memory::free(mem, c, CHUNK_ALIGN);
        c = next;
    }
    reserved = requested = 0;
}

LockfreeNodePool::~LockfreeNodePool() {
    blocks.release_chunks(mem);
    stack_class.stacks.release_chunks(mem);
}

task_block_t* LockfreeNodePool::take_block() {
    return static_cast<task_block_t*>(blocks.take(mem, BLOCK_GROWTH, sizeof(task_block_t)));
}

void LockfreeNodePool::give_blocks(task_block_t* first, task_block_t* last) {
    memory::tagged_push_chain(blocks.free, first, last);
}

// ---- consumers --------------------------------------------------------------------------------------------------

LockfreeQueueConsumer::LockfreeQueueConsumer(const memory::Object& m) : LockfreeQueueMember(m) {}

LockfreeQueueConsumer::~LockfreeQueueConsumer() {
    memory::memory_object_free(*this, cursors);
    memory::memory_object_free(*this, lanes);
}

void LockfreeQueueConsumer::epoch_step() {
    // A consumer that was stopped in the middle of a pass still holds block pointers: it stays in the ring
    // until the pass ends.
    LockfreeQueueConsumer* p = prev;
    while (p != this && !p->active.load(std::memory_order_seq_cst) && !p->in_pass.load(std::memory_order_seq_cst))
        p = p->prev;
    const uint32_t seen = p->epoch.load(std::memory_order_seq_cst);
    const uint32_t mine = epoch.load(std::memory_order_relaxed);
    if (consumer_index == 0) {
        if (seen == mine) epoch.store(mine + 1, std::memory_order_seq_cst);
    } else if (seen != mine) {
        epoch.store(seen, std::memory_order_seq_cst);
    }
}

ThreadTaskItem* LockfreeQueueConsumer::scan(LockfreeQueueConsumer* target) {
    const uint16_t in_use = target->lanes_in_use.load(std::memory_order_acquire);
    for (uint16_t l = 0; l < in_use && l < target->lane_count; ++l) {
        lane_t& lane = target->lanes[l];
        const uint32_t w = lane.write.load(std::memory_order_acquire);
        uint32_t r = lane.read.load(std::memory_order_acquire);
        if (!before(r, w)) continue;
        lane_cursor_t& cur = lane.cursors[consumer_index];
        task_block_t* head = lane.head.load(std::memory_order_seq_cst);
        if (!cur.block || before(cur.base, head->base)) cur = lane_cursor_t{head, head->base};
        bool got = false;
        while (before(r, w)) {
            if (lane.read.compare_exchange_weak(r, r + 1, std::memory_order_acq_rel, std::memory_order_acquire)) {
                got = true;
                break;
            }
        }
        if (!got) continue;
        while (r - cur.base >= TASK_BLOCK_WORDS) {
            cur.block = cur.block->next.load(std::memory_order_acquire);
            cur.base = cur.block->base;
        }
        const uint64_t word = cur.block->words[r - cur.base].load(std::memory_order_relaxed);
        pending->fetch_sub(1, std::memory_order_relaxed);
        if (word & FIBER_WORD_BIT) {
            auto* task = reinterpret_cast<FiberTask*>(word & ~FIBER_WORD_BIT);
            task->worker_producer = worker ? static_cast<LockfreeQueueProducer*>(worker) : nullptr;
            return static_cast<ThreadTaskItem*>(task);
        }
        return reinterpret_cast<ThreadTaskItem*>(word);
    }
    return nullptr;
}

ThreadTaskItem* LockfreeQueueConsumer::take() {
    in_pass.store(1, std::memory_order_seq_cst);
    if (!active.load(std::memory_order_seq_cst)) {
        in_pass.store(0, std::memory_order_release);
        return nullptr;
    }
    epoch_step();
    ThreadTaskItem* item = nullptr;
    const uint16_t groups = owner->group_counts_[4];
    uint16_t g = record->group[4];
    for (uint16_t k = 0; k < groups_to_visit && !item; ++k) {
        const level4_entry_t& e = level4[g];
        if (e.count) item = scan(owner->consumers_[e.first]);
        if (++g >= groups) g = 0;
    }
    in_pass.store(0, std::memory_order_release);
    return item;
}

ThreadTaskItem* LockfreeQueueConsumer::take_or_sleep() {
    LockfreeQueue& q = *owner;
    for (;;) {
        if (ThreadTaskItem* item = take()) return item;
        if (!active.load(std::memory_order_acquire)) return nullptr;
        sleeping.store(1, std::memory_order_seq_cst);
        bool counted = false;
        if (!wake.wait(q.idle_wait_ms)) {
            for (;;) {
                if (q.pending_sum() != 0) break;
                if (!counted) {
                    q.sleeping_consumers.fetch_add(1, std::memory_order_acq_rel);
                    counted = true;
                }
                const bool all = q.sleeping_consumers.load(std::memory_order_acquire) >=
                                 q.active_workers.load(std::memory_order_acquire);
                if (wake.wait(all ? q.idle_wait_ms * 100 : q.idle_wait_ms)) break;
                epoch_step();
                if (!active.load(std::memory_order_acquire)) break;
            }
        }
        sleeping.store(0, std::memory_order_seq_cst);
        if (counted) q.sleeping_consumers.fetch_sub(1, std::memory_order_acq_rel);
        if (!active.load(std::memory_order_acquire)) return nullptr;
    }
}

// ---- producers --------------------------------------------------------------------------------------------------

LockfreeQueueProducer::~LockfreeQueueProducer() = default;

void LockfreeQueueProducer::rotate_retired() {
    const uint32_t e = owner->consumers_[0]->epoch.load(std::memory_order_seq_cst);
    // A consumer inside a pass holds an epoch at most one behind consumer 0's, so two steps past the epoch read
    // after the unlink no pass that saw the block can still run.
    if (older_.first && int32_t(e - older_.epoch) >= 2) {
        pool->give_blocks(older_.first, older_.last);
        older_ = retire_list_t{};
    }
    if (!older_.first && current_.first) {
        older_ = current_;
        current_ = retire_list_t{};
    }
}

void LockfreeQueueProducer::retire(task_block_t* block) {
    block->link.store(0, std::memory_order_relaxed);
    if (current_.last)
        current_.last->link.store(reinterpret_cast<uintptr_t>(block), std::memory_order_relaxed);
    else
        current_.first = block;
    current_.last = block;
    current_.epoch = owner->consumers_[0]->epoch.load(std::memory_order_seq_cst);
}

thread_local bool LockfreeQueueProducer::failure_allowed = false;

task_block_t* LockfreeQueueProducer::new_block(LockfreeQueueConsumer* target) {
    for (;;) {
        try {
            return pool->take_block();
        } catch (const std::bad_alloc&) {
            // Outside threads learn of the failure; a worker thread keeps its task and tries again while the
            // target still runs (it may be the only one that can free blocks).
            if (failure_allowed || owner->current_worker() == nullptr || !target->active.load(std::memory_order_acquire))
                throw;
            thread::thread_sleep(owner->idle_wait_ms);
            rotate_retired();
            if (LockfreeQueueProducer* mine = owner->current_producer(); mine && mine != this) mine->rotate_retired();
        }
    }
}

void LockfreeQueueProducer::push(uint64_t task_word, uint16_t, uint16_t target_group, uint32_t) {
    LockfreeQueue& q = *owner;
    rotate_retired();
    const uint16_t groups = q.group_counts_[4];
    const uint16_t g = target_group == OWN_GROUP ? record->group[4] : uint16_t(target_group % groups);
    const level4_entry_t& e = level4[g];
    LockfreeQueueConsumer* target = e.count ? q.consumers_[e.first] : visiting.front();

    uint16_t ln = target->lanes[producer_index].lane_of_producer.load(std::memory_order_relaxed);
    if (ln == 0xFFFF) {
        ln = target->lanes_in_use.load(std::memory_order_relaxed);
        // The lane is ready (empty) before its number is published.
        while (!target->lanes_in_use.compare_exchange_weak(ln, uint16_t(ln + 1), std::memory_order_acq_rel)) {
        }
        target->lanes[producer_index].lane_of_producer.store(ln, std::memory_order_relaxed);
    }
    lane_t& lane = target->lanes[ln];
    const uint32_t w = lane.write.load(std::memory_order_relaxed);
    if (w % TASK_BLOCK_WORDS == 0) {
        task_block_t* b = new_block(target);
        for (auto& word : b->words) word.store(0, std::memory_order_relaxed);
        b->base = w;
        b->owner_group = target->record->group[4];
        b->next.store(nullptr, std::memory_order_relaxed);
        if (lane.tail) {
            lane.tail->next.store(b, std::memory_order_release);
        } else {
            lane.head.store(b, std::memory_order_seq_cst);
        }
        lane.tail = b;
    }
    pending->fetch_add(1, std::memory_order_relaxed);
    lane.tail->words[w - lane.tail->base].store(task_word, std::memory_order_relaxed);
    lane.write.store(w + 1, std::memory_order_release);

    for (task_block_t* h = lane.head.load(std::memory_order_relaxed);
         h != lane.tail && !before(lane.read.load(std::memory_order_acquire), h->base + TASK_BLOCK_WORDS);) {
        task_block_t* next = h->next.load(std::memory_order_relaxed);
        lane.head.store(next, std::memory_order_seq_cst);
        retire(h);
        h = next;
    }

    LockfreeQueueConsumer* v = target->visiting.empty() ? target : target->visiting.front();
    uint8_t one = 1;
    if (v->sleeping.compare_exchange_strong(one, 0, std::memory_order_acq_rel)) v->wake.set();
}

}  // namespace korvane
