#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "runtime/allocator.h"
#include "runtime/clock.h"

namespace {

struct recording_host {
    std::vector<uint64_t> requests;
    long live = 0;
    bool refuse = false;
    static void* alloc(void* ctx, uint64_t size, int32_t) {
        auto* h = static_cast<recording_host*>(ctx);
        h->requests.push_back(size);
        if (h->refuse) return nullptr;
        ++h->live;
        return ::operator new(size);
    }
    static void release(void* ctx, void* p) {
        --static_cast<recording_host*>(ctx)->live;
        ::operator delete(p);
    }
    CExtAllocator allocator() { return CExtAllocator(alloc, release, -1, this); }
};

struct throws_in_constructor : CExtAllocator {
    explicit throws_in_constructor(const CExtAllocator& a) : CExtAllocator(a) { throw std::runtime_error("no"); }
};

struct owns_a_block : CExtAllocator {
    void* block;
    explicit owns_a_block(const CExtAllocator& a) : CExtAllocator(a), block(a.aligned_alloc(100, 32)) {}
    ~owns_a_block() override { aligned_free(block); }
};

}  // namespace

TEST(Allocator, AlignedBlocksRequestPaddingForTheSampleSize) {
    recording_host host;
    const CExtAllocator a = host.allocator();
    const struct {
        uint64_t count, alignment, sample, expect;
    } rows[] = {{1000, 64, 1, 1071}, {1000, 64, 2, 2071}, {0, 64, 1, 71}, {3, 16, 2, 29}};
    for (const auto& r : rows) {
        void* p = a.aligned_alloc(r.count, r.alignment, r.sample);
        EXPECT_EQ(host.requests.back(), r.expect);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % r.alignment, 0u);
        // The raw block sits in the 8 bytes before the result and at least 8 bytes precede it.
        void* raw = reinterpret_cast<void**>(p)[-1];
        EXPECT_GE(reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(raw), 8u);
        // The whole range is writable inside the raw block.
        std::memset(p, 0x5A, r.count * r.sample);
        a.aligned_free(p);
    }
    EXPECT_EQ(host.live, 0);
    uint16_t* w = a.aligned_alloc_samples<uint16_t>(10, 64);
    EXPECT_EQ(host.requests.back(), 20u + 71u);
    a.aligned_free(w);
}

TEST(Allocator, FreeingNothingIsHarmless) {
    recording_host host;
    const CExtAllocator a = host.allocator();
    a.aligned_free(nullptr);
    alignas(16) void* fake[2] = {nullptr, nullptr};
    a.aligned_free(&fake[1]);  // stored raw pointer null
    EXPECT_EQ(host.live, 0);
    EXPECT_TRUE(host.requests.empty());
}

TEST(Allocator, ExhaustionThrowsFromBlocksAndContainers) {
    recording_host host;
    host.refuse = true;
    const CExtAllocator a = host.allocator();
    EXPECT_THROW(a.aligned_alloc(16, 64), std::bad_alloc);
    EXPECT_THROW(a.aligned_alloc(UINT64_MAX / 2, 64, 4), std::bad_alloc);
    std::vector<int, StlAllocatorT<int>> v{StlAllocatorT<int>(a)};
    EXPECT_THROW(v.resize(10), std::bad_alloc);
}

TEST(Allocator, FactoryReturnsNullAndReleasesTheBlockWhenConstructionFails) {
    recording_host host;
    const CExtAllocator a = host.allocator();
    EXPECT_EQ(kr_new<throws_in_constructor>(a, a), nullptr);
    EXPECT_EQ(host.requests.size(), 1u);
    EXPECT_EQ(host.live, 0);

    host.refuse = true;
    EXPECT_EQ(kr_new<owns_a_block>(a, a), nullptr);
    host.refuse = false;

    auto* o = kr_new<owns_a_block>(a, a);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(host.live, 2);
    kr_delete(o);  // releases itself through the functions it carries
    EXPECT_EQ(host.live, 0);
}

TEST(Allocator, ContainersUseTheHostFunctions) {
    recording_host host;
    {
        std::vector<uint64_t, StlAllocatorT<uint64_t>> v{StlAllocatorT<uint64_t>(host.allocator())};
        v.assign(100, 7);
        EXPECT_GE(host.live, 1);
        EXPECT_EQ(host.requests.back(), v.capacity() * sizeof(uint64_t));
    }
    EXPECT_EQ(host.live, 0);
}

TEST(Clock, MillisecondsAreMonotonic) {
    const uint64_t a = ms_clock(1000);
    const uint64_t b = ms_clock(1000);
    EXPECT_LE(a, b);
    const uint64_t us = ms_clock(1000000);
    EXPECT_GE(us / 1000, b - 1);
}

// Zeroed blocks, also those to be written whole, read zero whichever pair hands them out (the host's comes back
// dirty here), keep what they hold when populated, and go back through the pair that made them.
TEST(Allocator, ZeroedBlocksReadZeroAndReturnThroughTheirPair) {
    struct dirty_host : recording_host {
        static void* dirty_alloc(void* ctx, uint64_t size, int32_t node) {
            void* p = recording_host::alloc(ctx, size, node);
            if (p) std::memset(p, 0xA5, size);
            return p;
        }
    } host;
    const CExtAllocator hosted(dirty_host::dirty_alloc, recording_host::release, -1, &host);
    const CExtAllocator own;
    for (const CExtAllocator* a : {&hosted, &own})
        for (const bool whole : {false, true})
            for (uint64_t size : {uint64_t(1), uint64_t(100), uint64_t(64 * 1024 - 1), uint64_t(64 * 1024), uint64_t(3 << 20)}) {
                SCOPED_TRACE(testing::Message() << size << (whole ? " written whole" : ""));
                auto* p = static_cast<uint8_t*>(a->alloc_zeroed(size, whole));
                ASSERT_NE(p, nullptr);
                uint64_t nonzero = 0;
                for (uint64_t i = 0; i < size; ++i) nonzero += p[i] != 0;
                EXPECT_EQ(nonzero, 0u);
                // Populating gives pages, never changes what a block holds.
                std::memset(p, 0x5A, size / 2);
                a->populate_zeroed(p, size);
                uint64_t changed = 0;
                for (uint64_t i = 0; i < size; ++i) changed += p[i] != (i < size / 2 ? 0x5A : 0);
                EXPECT_EQ(changed, 0u);
                a->free_zeroed(p, size);
            }
    EXPECT_EQ(host.requests.size(), 10u);
    EXPECT_EQ(host.live, 0);
    host.refuse = true;
    EXPECT_EQ(hosted.alloc_zeroed(100), nullptr);
}
