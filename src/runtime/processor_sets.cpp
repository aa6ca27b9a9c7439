// Processor and node sets, the set classes the runtime hands around (objects, threads, NUMA nodes) and binding a
// thread to a set.
#include <cstdlib>
#include <cstring>
#include <new>

#include "runtime/topology.h"

namespace korvane::hardware {

// ---- processor sets ---------------------------------------------------------------------------------------------

processor_set_t* processor_set_new(uint32_t bits) {
    if (bits > 0xFFFF) throw std::bad_alloc();
    const uint32_t words = std::max<uint32_t>(1, (bits + 63) / 64);
    void* block = std::malloc(sizeof(processor_set_t) + words * sizeof(uint64_t));
    if (!block) throw std::bad_alloc();
    auto* s = static_cast<processor_set_t*>(block);
    s->words = reinterpret_cast<uint64_t*>(s + 1);
    s->last_mask = ~uint64_t(0) >> ((64 - bits % 64) % 64);
    s->bits = uint16_t(bits);
    s->word_count = uint16_t(words);
    return s;
}

processor_set_t* processor_set_new_zero(uint32_t bits) {
    processor_set_t* s = processor_set_new(bits);
    processor_set_clear(s);
    return s;
}

processor_set_t* processor_set_clone(const processor_set_t* set) {
    processor_set_t* s = processor_set_new(set->bits);
    std::memcpy(s->words, set->words, s->word_count * sizeof(uint64_t));
    return s;
}

namespace {
uint64_t word_or_zero(const processor_set_t* s, uint32_t w) { return w < s->word_count ? s->words[w] : 0; }
}  // namespace

void processor_set_and(processor_set_t* dst, const processor_set_t* a, const processor_set_t* b) {
    for (uint32_t w = 0; w < dst->word_count; ++w) dst->words[w] = word_or_zero(a, w) & word_or_zero(b, w);
}

void processor_set_or(processor_set_t* dst, const processor_set_t* a) {
    for (uint32_t w = 0; w < dst->word_count; ++w) dst->words[w] |= word_or_zero(a, w);
}

void processor_set_free(processor_set_t* set) { std::free(set); }

bool processor_set_test(const processor_set_t* set, uint32_t bit) {
    return bit < set->bits && (set->words[bit / 64] >> (bit % 64) & 1);
}

void processor_set_set(processor_set_t* set, uint32_t bit) {
    if (bit < set->bits) set->words[bit / 64] |= uint64_t(1) << (bit % 64);
}

void processor_set_clear(processor_set_t* set) { std::memset(set->words, 0, set->word_count * sizeof(uint64_t)); }

bool processor_set_is_empty(const processor_set_t* set) {
    for (uint32_t w = 0; w < set->word_count; ++w)
        if (set->words[w]) return false;
    return true;
}

uint32_t processor_set_count(const processor_set_t* set) {
    uint32_t n = 0;
    for (uint32_t w = 0; w < set->word_count; ++w) n += uint32_t(__builtin_popcountll(set->words[w]));
    return n;
}

bool processor_set_is_subset(const processor_set_t* a, const processor_set_t* b) {
    for (uint32_t w = 0; w < a->word_count; ++w)
        if (a->words[w] & ~word_or_zero(b, w)) return false;
    return true;
}

bool processor_set_intersects(const processor_set_t* a, const processor_set_t* b) {
    for (uint32_t w = 0; w < a->word_count; ++w)
        if (a->words[w] & word_or_zero(b, w)) return true;
    return false;
}
// ---- set classes ------------------------------------------------------------------------------------------------

Objects::Objects(const topology_t* topo, const processor_set_t* set) : Objects(topo, set, topo->processor_bits) {}

Objects::Objects(const topology_t* topo, const processor_set_t* set, uint32_t empty_bits)
    : set_(set ? processor_set_clone(set) : processor_set_new_zero(empty_bits)), topo_(topo) {}

Objects::Objects(const Objects& other) : set_(processor_set_clone(other.set_)), topo_(other.topo_) {}

Objects& Objects::operator=(const Objects& other) {
    if (this != &other) {
        processor_set_t* copy = processor_set_clone(other.set_);
        processor_set_free(set_);
        set_ = copy;
        topo_ = other.topo_;
    }
    return *this;
}

Objects::~Objects() { processor_set_free(set_); }

uint32_t Objects::count() const { return processor_set_count(set_); }

topology_ref_t Threads::processor_at(uint32_t n) const {
    return topology_ref(topo_, topology_nth_object_in_set(*topo_, set_, 2, n));
}

topology_ref_t Threads::processor_by_id(uint32_t os_index) const {
    return topology_ref(topo_, topology_processor_by_os_index(*topo_, os_index));
}

int32_t Threads::bind(thread::thread_t thread) const { return set_thread_affinity(thread, set_); }

namespace {
processor_set_t* processors_of(const topology_t* topo, const processor_set_t* nodes) {
    processor_set_t* p = processor_set_new_zero(topo->processor_bits);
    try {
        topology_processors_of_nodes(*topo, p, nodes);
        processor_set_and(p, topo->root->complete_cpuset, p);
    } catch (...) {
        processor_set_free(p);
        throw;
    }
    return p;
}

processor_set_t* nodes_of(const topology_t* topo, const processor_set_t* processors) {
    processor_set_t* n = processor_set_new_zero(topo->node_bits);
    topology_nodes_of_processors(*topo, processors, n);
    return n;
}

// Takes ownership of a freshly made set for the duration of a constructor.
struct owned_set {
    processor_set_t* s;
    ~owned_set() { processor_set_free(s); }
};
}  // namespace

NumaNodes::NumaNodes(const Threads& processors, bool)
    : Objects(processors.topo(), owned_set{nodes_of(processors.topo(), processors.set())}.s),
      threads_(processors.topo(), owned_set{processors_of(processors.topo(), set_)}.s) {}

NumaNodes::NumaNodes(const topology_t* topo, const processor_set_t* nodes)
    : Objects(topo, nodes, topo->node_bits), threads_(topo, owned_set{processors_of(topo, set_)}.s) {}

uint32_t NumaNodes::count() const {
    const uint32_t n = processor_set_count(set_);
    return n ? n : 1;
}

topology_ref_t NumaNodes::node_at(uint32_t n) const {
    if (processor_set_is_empty(set_)) return topology_ref(topo_, nullptr);
    return topology_ref(topo_, topology_nth_object_in_set(*topo_, threads_.set(), 1, n));
}

topology_ref_t NumaNodes::node_by_id(uint32_t os_index) const {
    if (processor_set_is_empty(set_)) return topology_ref(topo_, nullptr);
    return topology_ref(topo_, topology_node_by_os_index(*topo_, os_index));
}

NumaNodes topology_numa_nodes(const topology_t& topo) { return NumaNodes(&topo, topo.root->complete_nodeset); }

Threads topology_all_threads(const topology_t& topo) { return Threads(&topo, topo.root->complete_cpuset); }

Threads topology_ref_threads(const topology_ref_t& ref, bool complete) {
    const topology_t& topo = *ref.topology;
    owned_set s{processor_set_new_zero(topo.processor_bits)};
    if (ref.object) {
        const processor_set_t* own = complete ? ref.object->complete_cpuset : ref.object->cpuset;
        processor_set_and(s.s, own, complete ? topo.root->complete_cpuset : topo.root->cpuset);
    }
    return Threads(&topo, s.s);
}

// ---- thread placement -------------------------------------------------------------------------------------------

bool affinity_group_of_set(const processor_set_t* set, thread::group_affinity_t* out) {
    int32_t low = -1, high = -1;
    for (uint32_t w = 0; w < set->word_count; ++w) {
        if (!set->words[w]) continue;
        if (low < 0) low = int32_t(w);
        high = int32_t(w);
    }
    if (low < 0 || low != high) {
        errno = ENOSYS;
        return false;
    }
    *out = thread::group_affinity_t{set->words[low], uint16_t(low), {0, 0, 0}};
    return true;
}

int32_t set_thread_affinity(thread::thread_t thread, const processor_set_t* set) {
    thread::group_affinity_t g;
    if (!affinity_group_of_set(set, &g)) return -1;
    return thread::thread_set_group_affinity(thread, g);
}

}  // namespace korvane::hardware
