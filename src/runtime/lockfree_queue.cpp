// The queue itself: building its records, visiting lists and endpoints over the Module's topology, reserving
// blocks and stacks, stopping and waking consumers, and binding worker threads.
#include "runtime/lockfree_queue.h"

#include <algorithm>
#include <new>

#include "runtime/fiber.h"

namespace korvane {

namespace {

// Builds a work-stealing queue from a Module's processor set and binds threads to its workers.
// build makes one record per processor, then endpoints on those records, then the visiting lists,
// the level-4 tables and binding order derived from them, and last each consumer's lanes. Later
// steps read what earlier ones filled in, so the order matters. A thread claims a worker through
// on_worker_start and finds it again through bind_worker, which leaves its pointers in two
// thread-local slots. destroy_endpoints undoes a build, so the same queue can be built again with
// other counts.
template <typename T, typename... Args>
T* place_new(const memory::Object& mem, Args&&... args) {
    void* block = memory::memory_object_alloc(mem, sizeof(T));
    // A constructor that throws leaves no object to destroy, so only the raw block goes back
    // before the exception travels on.
    try {
        return ::new (block) T(std::forward<Args>(args)...);
    } catch (...) {
        memory::memory_object_free(mem, block);
        throw;
    }
}

// Callers pass p->mem as owner_mem, a reference into the object being destroyed. The copy in keep
// outlives the destructor and is still valid for the free.
template <typename T>
void place_delete(const memory::Object& owner_mem, T* p) {
    if (!p) return;
    const memory::Object keep(owner_mem);
    p->~T();
    memory::memory_object_free(keep, p);
}

// In force until set_bind_fn is called. Since that can only happen after construction, a
// constructor given non-zero counts binds its creator thread through this function; constructing
// with zero counts and calling build later lets a replacement take part.
int32_t default_bind(void*, thread::thread_t thread, const hardware::Threads& processors) {
    return processors.bind(thread);
}

}  // namespace

// build turns both binding levels off when neither result is true, and bind_worker uses the first
// to decide whether a thread has to claim its worker itself.
void queue_capabilities(const hardware::topology_t& topo, bool* bind_by_handle, bool* bind_self) {
    *bind_by_handle = topo.core.binding[6] != 0;
    *bind_self = topo.core.binding[4] != 0;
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
    // The destructor does not run for a constructor that throws, so a partial build is undone by
    // hand. destroy_endpoints allocates both slots anew, which is why they are still freed after
    // it, here and in the destructor.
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
    // Without usable proximity data or any way to bind, both levels become LEVEL_NONE, and
    // bind_to_level then does nothing for them.
    if (flat_ || (!by_handle && !self)) placement_.affinity_level = placement_.creator_level = LEVEL_NONE;
    if (placement_.node_level > 4) placement_.node_level = 2;
    // With all counts zero only the settings above change; this is the path LockfreeThreadPoolBase
    // takes. Endpoints of an earlier build, if there are any, stay as they are.
    if (workers == 0 && pure_consumers == 0 && pure_producers == 0) return;
    // Must come before the three assignments below, because destroy_endpoints resets those fields
    // to 0.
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

    // One counter per endpoint. A worker takes a single one, since its consumer and producer parts
    // share one LockfreeQueueMember.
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
        // build_visiting_lists compares this with the logical indices in a proximity row. A flat
        // queue uses no rows, so the record number is enough there.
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
    // Pure endpoints come first in both arrays, so a worker's two indices can differ: with no pure
    // consumers and 2 pure producers, worker 0 is consumer 0 but producer 2.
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
    // Closes the ring the epoch travels around: with 3 consumers, 1 follows 0, 2 follows 1 and 0
    // follows 2. A lone consumer is its own predecessor.
    for (size_t i = 0; i < m; ++i) consumers_[(i + 1) % m]->prev = consumers_[i];

    const uint16_t lanes = uint16_t(producers_.size());
    for (LockfreeQueueConsumer* c : consumers_) {
        c->groups_to_visit = group_counts_[4];
        c->pool = c->record->node_pool;
        c->lane_count = lanes;
        c->lanes = static_cast<lane_t*>(memory::memory_object_alloc(*c, sizeof(lane_t) * std::max<size_t>(lanes, 1)));
        // One array holds the cursors of every lane, m per lane: with 6 lanes and 4 consumers it
        // has 24 entries and lane 2 starts at entry 8. The minimum of 1 avoids a request for zero
        // bytes.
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
    // Stored with release after everything above is in place; on_worker_start reads it with
    // acquire before it touches descriptors_.
    active_workers.store(workers, std::memory_order_release);
    bind_cursor.store(0, std::memory_order_release);
}

void LockfreeQueue::build_records() {
    const hardware::Threads& set = module().threads;
    const uint32_t n = std::max<uint32_t>(set.count(), 1);
    // Endpoints keep pointers into records_, and rec is a reference into it, so the vector must
    // not reallocate. Reserving the full count up front guarantees that.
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
        // A group at level L is a run of neighbouring records with the same object at that level.
        // If the level-2 object changes at record 4 of 8, group[2] becomes 1 and records 0-3 get
        // size 4. A flat queue has one group at levels 0 to 2 and one per record at levels 3 and
        // 4.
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
                // The first record of each node_level group creates the pool through its own
                // memory object, and the records after it inherit the pointer until the next group
                // begins.
                if (L == placement_.node_level) pool = place_new<LockfreeNodePool>(rec.mem, rec.mem, stack_classes_);
                if (L == placement_.node_level) pools_.push_back(pool);
            }
            rec.group[L] = group[L];
        }
        rec.node_pool = pool;
    }
    // No later record closes the last group of a level, so its size is filled in here.
    for (uint32_t L = 0; L < 5; ++L) {
        for (uint32_t k = group_start[L]; k < n; ++k) records_[k].group_size[L] = uint16_t(n - group_start[L]);
        group_counts_[L] = L < 2 ? 1 : uint16_t(group[L] + 1);
    }
}

void LockfreeQueue::build_visiting_lists() {
    const size_t m = consumers_.size();
    const size_t W = workers_.size();
    const size_t C = pure_consumers_;
    // A flat queue rotates the consumer array by w, so workers start at different places: with 4
    // consumers, worker 1 visits 1, 2, 3, 0. Otherwise workers come in the order of the proximity
    // row, followed by the pure consumers.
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
                // The break lets one row entry name one worker. When several workers share a
                // processor, those left over are added by the loop after the row.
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
    // Copies a worker's finished list, so it has to run after the worker loop. With C or W at 0
    // the matching modulo is never evaluated.
    auto pure_list = [&](LockfreeQueueMember* e, size_t p) {
        e->visiting.clear();
        for (size_t j = 0; j < C; ++j) e->visiting.push_back(consumers_[(j + p) % C]);
        if (W)
            for (LockfreeQueueConsumer* c : workers_[p % W]->visiting) e->visiting.push_back(c);
    };
    for (size_t p = 0; p < C; ++p) pure_list(consumers_[p], p);
    for (size_t p = 0; p < pure_producers_; ++p) pure_list(producers_[p], p);
}

// For each level-4 group, records where its run lies in the visiting list. A list with groups 1,
// 1, 0, 0 gives group 1 start 0, count 2 and group 0 start 2, count 2. A group that is absent
// keeps count 0.
void LockfreeQueue::build_level4_tables() {
    auto build_one = [&](LockfreeQueueMember* e) {
        e->level4.assign(group_counts_[4], level4_entry_t{0, 0, 0});
        const auto& list = e->visiting;
        for (size_t u = 0; u < list.size(); ++u) {
            const uint16_t g = list[u]->record->group[4];
            // Skips the remaining members of a run already recorded, and also later repeats of the
            // group, so the earliest run counts.
            if (e->level4[g].count) continue;
            uint16_t count = 0;
            while (u + count < list.size() && list[u + count]->record->group[4] == g) ++count;
            // Prefers the consumer on the group's first record and falls back to the first one in
            // the run when none sits there.
            uint16_t first = list[u]->consumer_index;
            for (size_t k = u; k < u + count; ++k)
                if (list[k]->record->first_of_group[4]) {
                    first = list[k]->consumer_index;
                    break;
                }
            e->level4[g] = level4_entry_t{uint16_t(u), count, first};
        }
    };
    // consumers_ includes the workers, whose table is shared with their producer part, so only
    // pure producers remain.
    for (LockfreeQueueConsumer* c : consumers_) build_one(c);
    for (size_t p = 0; p < pure_producers_; ++p) build_one(producers_[p]);
}

void LockfreeQueue::build_descriptors() {
    descriptors_.clear();
    uint16_t node = 0, l3 = 0, in_group = 0;
    for (size_t w = 0; w < workers_.size(); ++w) {
        const LockfreeQueueThread& rec = *workers_[w]->record;
        // Record 0 starts a group at every level; without this empty case the first worker would
        // push node to 1.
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
    // Spreads the first threads as widely as possible. With 2 nodes of 2 level-3 groups of 2
    // workers each, the binding order is 0, 4, 2, 6, 1, 5, 3, 7: one worker in each level-3 group,
    // alternating nodes, before any group gets its second.
    std::stable_sort(descriptors_.begin(), descriptors_.end(), [](const worker_descriptor_t& a, const worker_descriptor_t& b) {
        if (a.in_group != b.in_group) return a.in_group < b.in_group;
        if (a.level3 != b.level3) return a.level3 < b.level3;
        return a.node < b.node;
    });
}

// No thread may still be using an endpoint when this runs. Endpoints go before the pools and
// records they point to; consumers_ and producers_ own nothing and are only cleared.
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
    // Rounds up to whole blocks: 64 tasks need 1, 65 need 2, 0 need none.
    const uint32_t blocks = (tasks + TASK_BLOCK_WORDS - 1) / TASK_BLOCK_WORDS;
    // Every pool gets the full amount, not a share. Requests add up over calls, and a pool grows
    // only by what exceeds its reserve: two calls for 100 tasks on an empty pool add 2 blocks
    // each.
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
                // Updated after grow, which may throw, so the reserve never counts items that were
                // not allocated.
                s.reserved = s.requested;
            }
        }
    }
}

void LockfreeQueue::stop_consumers() {
    for (LockfreeQueueConsumer* c : consumers_) {
        // active is cleared before the signal so that a consumer woken by it finds itself
        // deactivated instead of going back to sleep.
        c->active.store(0, std::memory_order_seq_cst);
        c->wake.set();
    }
}

void LockfreeQueue::wake_sleepers() {
    for (LockfreeQueueConsumer* c : consumers_) {
        // Set again on each turn because a failed exchange overwrites it with the value found. The
        // exchange from 1 to 0 lets only one waker signal a given sleeper.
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
    // Where threads cannot be bound by handle, the thread claims its worker here, on itself.
    // Otherwise on_worker_start must already have run for this thread's id, or the search below
    // finds nothing.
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
            // The slots hold untyped pointers, and the producer part lies at a different address
            // from the worker. The cast before storing makes the cast back in current_producer
            // valid.
            thread::tls_set(&producer_slot_, static_cast<LockfreeQueueProducer*>(w));
            w->bound.store(1, std::memory_order_release);
            return w;
        }
    }
    return nullptr;
}

void LockfreeQueue::on_worker_start(thread::thread_t thread, uint32_t thread_id) {
    // The atomic increment gives each caller its own position in descriptors_. Threads beyond the
    // number of workers return unplaced, and bind_worker later gives them null.
    const uint16_t n = bind_cursor.fetch_add(1, std::memory_order_acq_rel);
    if (n >= active_workers.load(std::memory_order_acquire) || n >= descriptors_.size()) return;
    LockfreeQueueWorker* w = descriptors_[n].worker;
    w->bound_thread_id.store(thread_id, std::memory_order_release);
    w->active.store(1, std::memory_order_seq_cst);
    software::set_thread_ideal_processor(*w, thread);
    bind_to_level(thread, *w->record, placement_.affinity_level);
}

// LEVEL_NONE reaches the default case and leaves the thread's binding alone. Level 0 allows the
// whole topology, level 1 only the Module's set, and level 3 the parent of the record's level-3
// object.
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
        // Equal write and read counts mean an empty lane, so seeding adds no tasks. Starting at
        // 0xFFFFFFFF, the next count is 0.
        c->lanes[l].write.store(count, std::memory_order_relaxed);
        c->lanes[l].read.store(count, std::memory_order_relaxed);
    }
}

uint32_t LockfreeQueue::pending_sum() const {
    uint32_t sum = 0;
    // The counters are read one after another with relaxed order, so the sum is only an estimate
    // while endpoints are running.
    for (uint32_t i = 0; i < pending_count_; ++i) sum += pending_[i].load(std::memory_order_relaxed);
    return sum;
}

}  // namespace korvane
