#include "runtime/lockfree_queue.h"

#include <algorithm>
#include <new>

#include "runtime/fiber.h"

namespace korvane {

namespace {

void construct_block(void* item) { ::new (item) task_block_t(); }
void construct_node(void* item) { ::new (item) memory::tagged_node_t(); }

constexpr uint64_t CHUNK_HEADER = 16;
constexpr uint64_t CHUNK_ALIGN = 64;

template <typename T, typename... Args>
T* place_new(const memory::Object& mem, Args&&... args) {
    void* block = memory::memory_object_alloc(mem, sizeof(T));
    try {
        return ::new (block) T(std::forward<Args>(args)...);
    } catch (...) {
        memory::memory_object_free(mem, block);
        throw;
    }
}

template <typename T>
void place_delete(const memory::Object& owner_mem, T* p) {
    if (!p) return;
    const memory::Object keep(owner_mem);
    p->~T();
    memory::memory_object_free(keep, p);
}

int32_t default_bind(void*, thread::thread_t thread, const hardware::Threads& processors) {
    return processors.bind(thread);
}

inline bool before(uint32_t a, uint32_t b) { return int32_t(a - b) < 0; }

}  // namespace

void queue_capabilities(const hardware::topology_t& topo, bool* bind_by_handle, bool* bind_self) {
    *bind_by_handle = topo.core.binding[6] != 0;
    *bind_self = topo.core.binding[4] != 0;
}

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

// ---- the queue --------------------------------------------------------------------------------------------------

LockfreeQueue::LockfreeQueue(const memory::Object& mem, uint16_t workers, uint16_t pure_consumers,
                             uint16_t pure_producers, uint32_t stack_classes, const thread_placement_t& placement)
    : mem_(mem), bind_fn_(default_bind) {
    placement_ = placement;
    if (thread::tls_alloc(&worker_slot_) != 0) throw std::bad_alloc();
    if (thread::tls_alloc(&producer_slot_) != 0) {
        thread::tls_free(&worker_slot_);
        throw std::bad_alloc();
    }
    try {
        build(workers, pure_consumers, pure_producers, stack_classes, placement);
    } catch (...) {
        destroy_endpoints();
        thread::tls_free(&producer_slot_);
        thread::tls_free(&worker_slot_);
        throw;
    }
}

LockfreeQueue::~LockfreeQueue() {
    destroy_endpoints();
    thread::tls_free(&producer_slot_);
    thread::tls_free(&worker_slot_);
}

void LockfreeQueue::build(uint16_t workers, uint16_t pure_consumers, uint16_t pure_producers,
                          uint32_t stack_classes, const thread_placement_t& placement) {
    placement_ = placement;
    const hardware::topology_t& topo = *module().threads.topo();
    bool by_handle = false, self = false;
    queue_capabilities(topo, &by_handle, &self);
    flat_ = topo.proximity_overflow != 0;
    if (flat_ || (!by_handle && !self)) placement_.affinity_level = placement_.creator_level = LEVEL_NONE;
    if (placement_.node_level > 4) placement_.node_level = 2;
    if (workers == 0 && pure_consumers == 0 && pure_producers == 0) return;
    if (!records_.empty()) destroy_endpoints();
    stack_classes_ = stack_classes;
    pure_consumers_ = pure_consumers;
    pure_producers_ = pure_producers;

    build_records();
    if (placement_.creator_level != LEVEL_NONE) {
        thread::thread_t self_handle = nullptr;
        thread::thread_current(&self_handle);
        bind_to_level(self_handle, records_[0], placement_.creator_level);
        thread::thread_close(&self_handle);
    }

    pending_count_ = uint32_t(pure_consumers) + pure_producers + workers;
    pending_ = static_cast<std::atomic<uint32_t>*>(
        memory::memory_object_alloc(mem_, sizeof(std::atomic<uint32_t>) * pending_count_));
    for (uint32_t i = 0; i < pending_count_; ++i) ::new (pending_ + i) std::atomic<uint32_t>(0);

    uint32_t next_pending = 0;
    std::vector<LockfreeQueueConsumer*> pure_c;
    std::vector<LockfreeQueueProducer*> pure_p;
    auto place = [&](auto* endpoint, uint32_t rec) {
        endpoint->record = &records_[rec];
        endpoint->owner = this;
        endpoint->pending = pending_ + next_pending++;
        endpoint->processor_index = flat_ ? rec : hardware::topology_ref_logical_index(records_[rec].mem.placement.refs[4]);
    };
    // Each kind is spread node group by node group from record 0, wrapping around.
    auto spread = [&](uint16_t count, auto make) {
        const uint32_t L = placement_.node_level;
        uint32_t start = 0;
        uint16_t made = 0;
        while (made < count) {
            const uint32_t size = records_[start].group_size[L];
            for (uint32_t k = 0; k < size && made < count; ++k, ++made) make(start + k);
            start += size;
            if (start >= records_.size()) start = 0;
        }
    };
    spread(pure_consumers, [&](uint32_t rec) {
        auto* c = memory::memory_new<LockfreeQueueConsumer>(records_[rec].mem, records_[rec].mem);
        pure_.push_back(c);
        place(c, rec);
        pure_c.push_back(c);
    });
    spread(pure_producers, [&](uint32_t rec) {
        auto* p = memory::memory_new<LockfreeQueueProducer>(records_[rec].mem, records_[rec].mem);
        pure_.push_back(p);
        place(p, rec);
        pure_p.push_back(p);
    });
    spread(workers, [&](uint32_t rec) {
        auto* w = memory::memory_new<LockfreeQueueWorker>(records_[rec].mem, records_[rec].mem);
        w->worker_index = uint16_t(workers_.size());
        workers_.push_back(w);
        place(static_cast<LockfreeQueueMember*>(w), rec);
        w->worker = w;
    });
    consumers_ = pure_c;
    for (LockfreeQueueWorker* w : workers_) consumers_.push_back(w);
    producers_ = pure_p;
    for (LockfreeQueueWorker* w : workers_) producers_.push_back(w);
    for (size_t i = 0; i < consumers_.size(); ++i) consumers_[i]->consumer_index = uint16_t(i);
    for (size_t i = 0; i < producers_.size(); ++i) producers_[i]->producer_index = uint16_t(i);

    build_visiting_lists();
    build_level4_tables();
    build_descriptors();

    const size_t m = consumers_.size();
    for (size_t i = 0; i < m; ++i) consumers_[(i + 1) % m]->prev = consumers_[i];

    const uint16_t lanes = uint16_t(producers_.size());
    for (LockfreeQueueConsumer* c : consumers_) {
        c->groups_to_visit = group_counts_[4];
        c->pool = c->record->node_pool;
        c->lane_count = lanes;
        c->lanes = static_cast<lane_t*>(memory::memory_object_alloc(*c, sizeof(lane_t) * std::max<size_t>(lanes, 1)));
        c->cursors = static_cast<lane_cursor_t*>(
            memory::memory_object_alloc(*c, sizeof(lane_cursor_t) * std::max<size_t>(size_t(lanes) * m, 1)));
        for (uint16_t l = 0; l < lanes; ++l) {
            lane_t* lane = ::new (c->lanes + l) lane_t();
            lane->lane_of_producer.store(0xFFFF, std::memory_order_relaxed);
            lane->cursors = c->cursors + size_t(l) * m;
            for (size_t k = 0; k < m; ++k) lane->cursors[k] = lane_cursor_t{nullptr, 0};
        }
    }
    for (LockfreeQueueProducer* p : producers_) p->pool = p->record->node_pool;
    active_workers.store(workers, std::memory_order_release);
    bind_cursor.store(0, std::memory_order_release);
}

void LockfreeQueue::build_records() {
    const hardware::Threads& set = module().threads;
    const uint32_t n = std::max<uint32_t>(set.count(), 1);
    records_.reserve(n);
    uint16_t group[5] = {};
    uint32_t group_start[5] = {};
    LockfreeNodePool* pool = nullptr;
    for (uint32_t i = 0; i < n; ++i) {
        records_.emplace_back(mem_);
        LockfreeQueueThread& rec = records_.back();
        memory::memory_placement_t& pl = rec.mem.placement;
        pl = memory::memory_placement_t{};
        pl.kind = 2;
        pl.levels = 4;
        memory::memory_placement_t::fill(&pl, set.processor_at(i));
        for (uint32_t L = 0; L < 5; ++L) {
            bool differs;
            if (i == 0)
                differs = true;
            else if (flat_)
                differs = L >= 3;
            else
                differs = pl.refs[L].object != records_[i - 1].mem.placement.refs[L].object;
            if (differs) {
                if (i > 0) {
                    ++group[L];
                    for (uint32_t k = group_start[L]; k < i; ++k) records_[k].group_size[L] = uint16_t(i - group_start[L]);
                }
                group_start[L] = i;
                rec.first_of_group[L] = 1;
                if (L == placement_.node_level) pool = place_new<LockfreeNodePool>(rec.mem, rec.mem, stack_classes_);
                if (L == placement_.node_level) pools_.push_back(pool);
            }
            rec.group[L] = group[L];
        }
        rec.node_pool = pool;
    }
    for (uint32_t L = 0; L < 5; ++L) {
        for (uint32_t k = group_start[L]; k < n; ++k) records_[k].group_size[L] = uint16_t(n - group_start[L]);
        group_counts_[L] = L < 2 ? 1 : uint16_t(group[L] + 1);
    }
}

void LockfreeQueue::build_visiting_lists() {
    const size_t m = consumers_.size();
    const size_t W = workers_.size();
    const size_t C = pure_consumers_;
    for (size_t w = 0; w < W; ++w) {
        std::vector<LockfreeQueueConsumer*>& list = workers_[w]->visiting;
        list.clear();
        if (flat_) {
            for (size_t j = 0; j < m; ++j) list.push_back(consumers_[(j + w) % m]);
            continue;
        }
        std::vector<uint8_t> listed(W, 0);
        const LockfreeQueueThread& rec = records_[w % records_.size()];
        const hardware::proximity_record_t* row = hardware::topology_ref_proximity_row(rec.mem.placement.refs[4]);
        // One walk over the row, then whatever it did not name, so the list always ends with every worker.
        if (row) {
            for (uint32_t e = 0; e < row->level_size && list.size() < W; ++e) {
                if (!row[e].ref.object) continue;
                const uint32_t logical = row[e].ref.object->logical_index;
                for (size_t k = 0; k < W; ++k) {
                    if (!listed[k] && workers_[k]->processor_index == logical) {
                        listed[k] = 1;
                        list.push_back(workers_[k]);
                        break;
                    }
                }
            }
        }
        for (size_t k = 0; k < W; ++k)
            if (!listed[k]) list.push_back(workers_[k]);
        for (size_t c = 0; c < C; ++c) list.push_back(consumers_[c]);
    }
    auto pure_list = [&](LockfreeQueueMember* e, size_t p) {
        e->visiting.clear();
        for (size_t j = 0; j < C; ++j) e->visiting.push_back(consumers_[(j + p) % C]);
        if (W)
            for (LockfreeQueueConsumer* c : workers_[p % W]->visiting) e->visiting.push_back(c);
    };
    for (size_t p = 0; p < C; ++p) pure_list(consumers_[p], p);
    for (size_t p = 0; p < pure_producers_; ++p) pure_list(producers_[p], p);
}

void LockfreeQueue::build_level4_tables() {
    auto build_one = [&](LockfreeQueueMember* e) {
        e->level4.assign(group_counts_[4], level4_entry_t{0, 0, 0});
        const auto& list = e->visiting;
        for (size_t u = 0; u < list.size(); ++u) {
            const uint16_t g = list[u]->record->group[4];
            if (e->level4[g].count) continue;
            uint16_t count = 0;
            while (u + count < list.size() && list[u + count]->record->group[4] == g) ++count;
            uint16_t first = list[u]->consumer_index;
            for (size_t k = u; k < u + count; ++k)
                if (list[k]->record->first_of_group[4]) {
                    first = list[k]->consumer_index;
                    break;
                }
            e->level4[g] = level4_entry_t{uint16_t(u), count, first};
        }
    };
    for (LockfreeQueueConsumer* c : consumers_) build_one(c);
    for (size_t p = 0; p < pure_producers_; ++p) build_one(producers_[p]);
}

void LockfreeQueue::build_descriptors() {
    descriptors_.clear();
    uint16_t node = 0, l3 = 0, in_group = 0;
    for (size_t w = 0; w < workers_.size(); ++w) {
        const LockfreeQueueThread& rec = *workers_[w]->record;
        if (w == 0) {
        } else if (rec.first_of_group[2]) {
            ++node;
            l3 = 0;
            in_group = 0;
        } else if (rec.first_of_group[3]) {
            ++l3;
            in_group = 0;
        } else {
            ++in_group;
        }
        descriptors_.push_back(worker_descriptor_t{node, l3, in_group, 0, workers_[w]});
    }
    std::stable_sort(descriptors_.begin(), descriptors_.end(), [](const worker_descriptor_t& a, const worker_descriptor_t& b) {
        if (a.in_group != b.in_group) return a.in_group < b.in_group;
        if (a.level3 != b.level3) return a.level3 < b.level3;
        return a.node < b.node;
    });
}

void LockfreeQueue::destroy_endpoints() {
    for (LockfreeQueueWorker* w : workers_) memory::memory_delete<LockfreeQueueMember>(w);
    for (LockfreeQueueMember* p : pure_) memory::memory_delete(p);
    for (LockfreeNodePool* p : pools_) place_delete(p->mem, p);
    workers_.clear();
    pure_.clear();
    pools_.clear();
    consumers_.clear();
    producers_.clear();
    descriptors_.clear();
    records_.clear();
    if (pending_) memory::memory_object_free(mem_, pending_);
    pending_ = nullptr;
    pending_count_ = 0;
    pure_consumers_ = pure_producers_ = 0;
    for (uint16_t& g : group_counts_) g = 1;
    active_workers.store(0, std::memory_order_release);
    bind_cursor.store(0, std::memory_order_release);
    stack_classes_ = 0;
    // Threads of the old generation must not find their endpoints again.
    thread::tls_free(&worker_slot_);
    thread::tls_free(&producer_slot_);
    thread::tls_alloc(&worker_slot_);
    thread::tls_alloc(&producer_slot_);
}

void LockfreeQueue::reserve(uint32_t tasks, uint32_t stacks) {
    const uint32_t blocks = (tasks + TASK_BLOCK_WORDS - 1) / TASK_BLOCK_WORDS;
    for (LockfreeNodePool* p : pools_) {
        if (blocks) {
            p->blocks.requested += blocks;
            if (p->blocks.requested > p->blocks.reserved) {
                p->blocks.grow(p->mem, p->blocks.requested - p->blocks.reserved, sizeof(task_block_t));
                p->blocks.reserved = p->blocks.requested;
            }
        }
        if (stacks) {
            chunked_list_t& s = p->stack_class.stacks;
            s.requested += stacks;
            if (s.requested > s.reserved) {
                s.grow(p->mem, s.requested - s.reserved, p->stack_class.size + 16);
                s.reserved = s.requested;
            }
        }
    }
}

void LockfreeQueue::stop_consumers() {
    for (LockfreeQueueConsumer* c : consumers_) {
        c->active.store(0, std::memory_order_seq_cst);
        c->wake.set();
    }
}

void LockfreeQueue::wake_sleepers() {
    for (LockfreeQueueConsumer* c : consumers_) {
        uint8_t one = 1;
        if (c->sleeping.compare_exchange_strong(one, 0, std::memory_order_acq_rel)) {
            c->wake.set();
            if (!wake_all) return;
        }
    }
}

LockfreeQueueWorker* LockfreeQueue::bind_worker() {
    uint32_t id = 0;
    thread::thread_current_id(&id);
    bool by_handle = false, self = false;
    queue_capabilities(*module().threads.topo(), &by_handle, &self);
    if (!by_handle) {
        thread::thread_t h = nullptr;
        thread::thread_current(&h);
        on_worker_start(h, id);
        thread::thread_close(&h);
    }
    for (LockfreeQueueWorker* w : workers_) {
        const uint32_t bound = w->bound_thread_id.load(std::memory_order_acquire);
        if (thread::thread_id_equal(&bound, &id)) {
            thread::tls_set(&worker_slot_, w);
            thread::tls_set(&producer_slot_, static_cast<LockfreeQueueProducer*>(w));
            w->bound.store(1, std::memory_order_release);
            return w;
        }
    }
    return nullptr;
}

void LockfreeQueue::on_worker_start(thread::thread_t thread, uint32_t thread_id) {
    const uint16_t n = bind_cursor.fetch_add(1, std::memory_order_acq_rel);
    if (n >= active_workers.load(std::memory_order_acquire) || n >= descriptors_.size()) return;
    LockfreeQueueWorker* w = descriptors_[n].worker;
    w->bound_thread_id.store(thread_id, std::memory_order_release);
    w->active.store(1, std::memory_order_seq_cst);
    software::set_thread_ideal_processor(*w, thread);
    bind_to_level(thread, *w->record, placement_.affinity_level);
}

void LockfreeQueue::bind_to_level(thread::thread_t thread, const LockfreeQueueThread& rec, uint32_t level) {
    const hardware::topology_t& topo = *module().threads.topo();
    const memory::memory_placement_t& pl = rec.mem.placement;
    switch (level) {
        case 0: bind_fn_(bind_context_, thread, hardware::topology_all_threads(topo)); break;
        case 1: bind_fn_(bind_context_, thread, module().threads); break;
        case 2: bind_fn_(bind_context_, thread, hardware::topology_ref_threads(pl.refs[2], false)); break;
        case 3: bind_fn_(bind_context_, thread, hardware::topology_ref_threads(hardware::topology_ref_parent(pl.refs[3]), false)); break;
        case 4: bind_fn_(bind_context_, thread, hardware::topology_ref_threads(pl.refs[4], false)); break;
        default: break;
    }
}

LockfreeQueueWorker* LockfreeQueue::current_worker() {
    return static_cast<LockfreeQueueWorker*>(thread::tls_get(&worker_slot_));
}

LockfreeQueueProducer* LockfreeQueue::current_producer() {
    return static_cast<LockfreeQueueProducer*>(thread::tls_get(&producer_slot_));
}

void LockfreeQueue::seed_counts(uint16_t consumer_index, uint32_t count) {
    LockfreeQueueConsumer* c = consumers_[consumer_index];
    for (uint16_t l = 0; l < c->lane_count; ++l) {
        c->lanes[l].write.store(count, std::memory_order_relaxed);
        c->lanes[l].read.store(count, std::memory_order_relaxed);
    }
}

uint32_t LockfreeQueue::pending_sum() const {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < pending_count_; ++i) sum += pending_[i].load(std::memory_order_relaxed);
    return sum;
}

}  // namespace korvane
