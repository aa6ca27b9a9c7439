// Conversions into the encoder's coded layouts: every one the engine builds keeps its writes inside the buffers of
// its steps and of its destination, every one it refuses names the missing step, and the semi-planar 10-bit
// pictures that go through a middle format arrive as a plain computation of the same conversion says, or as their
// planar twin's pictures do.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "pxm/converter.h"
#include "pxm/pipeline.h"
#include "stage_reference.h"

namespace {

using pxm_test::fourcc;
using pxm_test::picture;

constexpr int32_t F = PXM_RANGE_FULL, S = PXM_RANGE_SHORT;

// The converter's heap: every block is followed by guard bytes, and everything between the end of what the caller
// asked for (the aligned allocator's recorded size, when the block is one of its) and the end of the guard must
// still hold the fill pattern when the block is checked or freed.
class fenced_heap {
public:
    static constexpr size_t guard = 64;
    kr_callbacks_t cb{};

    fenced_heap() {
        cb.context = this;
        cb.malloc = &take;
        cb.free = &give;
    }
    ~fenced_heap() {
        for (auto& [p, n] : live_) std::free(p);
    }
    // Faults found since the last call, then forgotten.
    std::string faults() {
        std::lock_guard<std::mutex> g(m_);
        for (auto& [p, n] : live_) verify(p, n);
        std::string f;
        f.swap(faults_);
        return f;
    }

private:
    static uint8_t pattern(size_t i) { return uint8_t(0xA5 ^ (i * 29)); }
    static void* take(void* ctx, uint64_t size, int32_t) {
        auto* h = static_cast<fenced_heap*>(ctx);
        const size_t n = size_t(size);
        auto* raw = static_cast<uint8_t*>(std::malloc(n + guard));
        if (!raw) return nullptr;
        for (size_t i = 0; i < n + guard; i++) raw[i] = pattern(i);
        std::lock_guard<std::mutex> g(h->m_);
        h->live_[raw] = n;
        return raw;
    }
    static void give(void* ctx, void* block) {
        if (!block) return;
        auto* h = static_cast<fenced_heap*>(ctx);
        std::lock_guard<std::mutex> g(h->m_);
        auto it = h->live_.find(static_cast<uint8_t*>(block));
        if (it == h->live_.end()) {
            h->faults_ += "free of an unknown block\n";
            return;
        }
        h->verify(it->first, it->second);
        std::free(it->first);
        h->live_.erase(it);
    }
    // Where the caller's bytes start and end: an aligned block keeps its raw pointer, size and alignment just
    // before itself.
    static std::pair<size_t, size_t> used(const uint8_t* raw, size_t n) {
        for (size_t o = 16; o < n && o < 16 + 4096; o++) {
            uint64_t w;
            uint32_t size, align;
            std::memcpy(&w, raw + o - 16, 8);
            if (w != uint64_t(reinterpret_cast<uintptr_t>(raw))) continue;
            std::memcpy(&size, raw + o - 8, 4);
            std::memcpy(&align, raw + o - 4, 4);
            const bool power = align && !(align & (align - 1));
            if (power && o - 16 < align && reinterpret_cast<uintptr_t>(raw + o) % align == 0 && o + size <= n)
                return {o, o + size};
        }
        return {0, n};
    }
    void verify(const uint8_t* raw, size_t n) {
        const auto [start, end] = used(raw, n);
        for (size_t i = end; i < n + guard; i++)
            if (raw[i] != pattern(i)) {
                faults_ += "block of " + std::to_string(end - start) + " bytes written " + std::to_string(i - end) +
                           " bytes past its end\n";
                return;
            }
    }

    std::mutex m_;
    std::map<uint8_t*, size_t> live_;
    std::string faults_;
};

// Bytes behind a destination picture's last plane that the conversion must leave alone.
void fence_tail(picture& p) {
    const size_t start = size_t(p.desc.plane[0] - p.bytes.data()) + p.layout.total_size;
    for (size_t i = start; i < p.bytes.size(); i++) p.bytes[i] = uint8_t(0x5A ^ i);
}
bool tail_intact(const picture& p) {
    const size_t start = size_t(p.desc.plane[0] - p.bytes.data()) + p.layout.total_size;
    for (size_t i = start; i < p.bytes.size(); i++)
        if (p.bytes[i] != uint8_t(0x5A ^ i)) return false;
    return true;
}

const char* const coded_layouts[] = {"YV12", "W010", "YV16", "W210", "YV24", "W410"};

// The source and destination sides an import may differ in besides the format.
struct import_variant {
    const char* name;
    int32_t src_range, dst_range;
    uint32_t width_div, height_div;
};
const import_variant variants[] = {
    {"same range", S, S, 1, 1},     {"full to short", F, S, 1, 1}, {"short to full", S, F, 1, 1},
    {"half width", S, S, 2, 1},     {"half size", F, S, 2, 2},
};

}  // namespace

// Every format of the table into every coded layout, at the sizes and ranges an import meets.
TEST(ImportRoutes, StepBuffersHoldWhatTheirKernelsWrite) {
    fenced_heap heap;
    pxm_master_t* m = pxm_create(&heap.cb);
    ASSERT_NE(m, nullptr);
    const pxm_t* inst = m->instances.instances[0];
    uint32_t seen[PXM_FORMAT_COUNT] = {};
    uint32_t multi_step = 0, semi_planar_10 = 0;
    for (const pixel_format_desc_t& row : pixel_format_table) {
        // Aliases share their layout; one FOURCC each is enough.
        const uint32_t index = pxm_index_from_fourcc(row.fourcc);
        if (index >= PXM_FORMAT_COUNT || seen[index]++) continue;
        // The float, RGB and XYZ layouts exist in full range only.
        const bool full_only = row.colour_model != PXM_CM_YCBCR || row.bit_depth == 32;
        for (const char* target : coded_layouts)
            for (const import_variant& v : variants) {
                const std::string what = std::string(row.name) + " to " + target + ", " + v.name;
                picture src(row.fourcc, 96, 32, full_only ? F : v.src_range);
                picture dst(fourcc(target), 96 / v.width_div, 32 / v.height_div, v.dst_range);
                src.fill(index * 7 + 3);
                fence_tail(dst);
                pxm_config_s cfg{};
                cfg.threads = 1;  // slices are built alike; their pool would only come and go with the slice count
                const int32_t r = pxm_convert(m, &dst.frame, &src.frame, &cfg);
                const std::string faults = heap.faults();
                EXPECT_TRUE(faults.empty()) << what << ":\n" << faults;
                EXPECT_TRUE(tail_intact(dst)) << what << ": written past the destination";
                if (r == PXM_ERR_UNSUPPORTED) {
                    pxm_route_gap_t gap;
                    EXPECT_TRUE(pxm_last_route_gap(m, &gap)) << what << ": refused without naming a missing step";
                    continue;
                }
                ASSERT_EQ(r, PXM_OK) << what;
                if (inst->stage_count >= 2) {
                    multi_step++;
                    if (index == 37 || index == 26) semi_planar_10++;
                }
            }
    }
    pxm_destroy(m);
    EXPECT_TRUE(heap.faults().empty());
    // The walk only proves something while it meets chains of steps, the P010/P210 split among them.
    EXPECT_GE(multi_step, 100u);
    EXPECT_GE(semi_planar_10, 20u);
}

namespace {

int32_t short_black(int32_t d) { return 16 << (d - 8); }
int32_t short_white(int32_t d, bool chroma) { return (chroma ? 240 : 235) << (d - 8); }

// The level map of a plane as the depth and level stage defines it: the ratio of the nominal ranges carried by a
// multiplier of at most 15 bits, rounded half up, then clipped.
struct level_map {
    int32_t src_black, dst_black, clip_lo, clip_hi;
    double m, scale;
    // Chroma of a deep side scales about mid-range, so that neutral stays neutral.
    int32_t src_pivot, dst_pivot;
    level_map(int32_t src_depth, int32_t src_range, int32_t dst_depth, int32_t dst_range, bool chroma) {
        const bool src_full = src_range == F, dst_full = dst_range == F;
        src_black = src_full ? 0 : short_black(src_depth);
        const int32_t src_white = src_full ? (1 << src_depth) - 1 : short_white(src_depth, chroma);
        dst_black = dst_full ? 0 : short_black(dst_depth);
        const int32_t dst_white = dst_full ? (1 << dst_depth) - 1 : short_white(dst_depth, chroma);
        clip_lo = dst_black;
        clip_hi = dst_white;
        const bool mid = chroma && (src_depth > 8 || dst_depth > 8);
        src_pivot = mid ? 1 << (src_depth - 1) : src_black;
        dst_pivot = mid ? 1 << (dst_depth - 1) : dst_black;
        const double r = double(dst_white - dst_black) / double(src_white - src_black);
        int32_t k = 0;
        while (k < 30 && std::floor(r * std::ldexp(1.0, k + 1) + 0.5) <= 32767) k++;
        scale = std::ldexp(1.0, k);
        m = std::floor(r * scale + 0.5);
    }
    int32_t operator()(int32_t x) const {
        const double v = std::floor(((double(x) - src_pivot) * m + scale / 2) / scale) + dst_pivot;
        return int32_t(std::fmin(std::fmax(v, clip_lo), clip_hi));
    }
};

struct plane_ref {
    int32_t w, h;
    std::vector<int32_t> v;
};

uint32_t word(const uint8_t* row, uint32_t i) {
    uint16_t w;
    std::memcpy(&w, row + 2 * i, 2);
    return w;
}

}  // namespace

// P010 and P210 into every coded layout, range and size the engine takes them to, in one slice and in several.
TEST(ImportRoutes, SemiPlanarTenBitArriveAsThePlainComputation) {
    const struct {
        const char* src;
        const char* dst;
        int32_t src_range, dst_range;
        uint32_t dw, dh;
    } cases[] = {
        {"P010", "W010", S, S, 64, 32}, {"P010", "W010", F, S, 64, 32}, {"P010", "W010", S, F, 64, 32},
        {"P010", "YV12", S, S, 64, 32}, {"P010", "YV12", F, F, 64, 32}, {"P010", "YV12", F, S, 64, 32},
        {"P010", "W010", S, S, 32, 32}, {"P010", "W010", F, S, 32, 16}, {"P010", "YV12", S, S, 32, 16},
        {"P210", "W210", S, S, 64, 32}, {"P210", "W210", F, S, 64, 32}, {"P210", "YV16", S, S, 64, 32},
        {"P210", "YV16", S, F, 64, 32}, {"P210", "W210", S, S, 32, 32}, {"P210", "YV16", F, S, 32, 16},
    };
    pxm_master_t* m = pxm_create(nullptr);
    ASSERT_NE(m, nullptr);
    for (const auto& c : cases)
        for (uint32_t threads : {1u, 4u}) {
            SCOPED_TRACE(std::string(c.src) + " to " + c.dst + " " + std::to_string(c.src_range) + "->" +
                         std::to_string(c.dst_range) + " " + std::to_string(c.dw) + "x" + std::to_string(c.dh) +
                         " threads " + std::to_string(threads));
            const bool half_chroma_rows = std::strcmp(c.src, "P010") == 0;
            picture src(fourcc(c.src), 64, 32, c.src_range), dst(fourcc(c.dst), c.dw, c.dh, c.dst_range);
            // 10-bit samples in the high bits, noise below them that the conversion must drop.
            plane_ref y{64, 32, {}}, cb{32, half_chroma_rows ? 16 : 32, {}}, cr = cb;
            uint32_t seed = 12345;
            const auto next = [&] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
            const auto put = [](uint8_t* row, uint32_t i, uint32_t v) {
                const uint16_t w = uint16_t(v);
                std::memcpy(row + 2 * i, &w, 2);
            };
            for (int32_t r = 0; r < y.h; r++)
                for (int32_t x = 0; x < y.w; x++) {
                    y.v.push_back(int32_t(next() % 1024));
                    put(src.row(0, uint32_t(r)), uint32_t(x), uint32_t(y.v.back()) << 6 | (next() & 63));
                }
            for (int32_t r = 0; r < cb.h; r++)
                for (int32_t x = 0; x < cb.w; x++) {
                    cb.v.push_back(int32_t(next() % 1024));
                    cr.v.push_back(int32_t(next() % 1024));
                    put(src.row(1, uint32_t(r)), uint32_t(2 * x), uint32_t(cb.v.back()) << 6 | (next() & 63));
                    put(src.row(1, uint32_t(r)), uint32_t(2 * x + 1), uint32_t(cr.v.back()) << 6 | (next() & 63));
                }
            pxm_config_s cfg{};
            cfg.threads = threads;
            ASSERT_EQ(pxm_convert(m, &dst.frame, &src.frame, &cfg), PXM_OK);

            const int32_t dst_depth = c.dst[0] == 'W' ? 10 : 8;
            // Planes of the destination: Y, then V, then U.
            const plane_ref* order[3] = {&y, &cr, &cb};
            for (uint32_t p = 0; p < 3; p++) {
                const plane_ref& in = *order[p];
                const bool chroma = p > 0;
                const int32_t dw = int32_t(dst.layout.plane_width[p]), dh = int32_t(dst.layout.plane_height[p]);
                // Scaling runs at the source depth and clips to the source range, the shrinking side first.
                std::vector<int32_t> v = in.v;
                const int32_t lo = c.src_range == F ? 0 : short_black(10);
                const int32_t hi = c.src_range == F ? 1023 : short_white(10, chroma);
                if (dh != in.h) v = pxm_test::scale_pass(v, in.w, in.h, in.w, dh, true, 16, lo, hi);
                if (dw != in.w) v = pxm_test::scale_pass(v, in.w, dh, dw, dh, false, 16, lo, hi);
                const bool mapped = dst_depth != 10 || c.src_range != c.dst_range;
                const level_map map(10, c.src_range, dst_depth, c.dst_range, chroma);
                for (int32_t r = 0; r < dh; r++)
                    for (int32_t x = 0; x < dw; x++) {
                        const int32_t want = mapped ? map(v[size_t(r) * dw + x]) : v[size_t(r) * dw + x];
                        const uint8_t* row = dst.row(p, uint32_t(r));
                        const int32_t got = dst_depth == 8 ? row[x] : int32_t(word(row, uint32_t(x)));
                        ASSERT_EQ(got, want) << "plane " << p << " at " << x << "," << r;
                    }
            }
        }
    pxm_destroy(m);
}

// Into the other chroma layouts the semi-planar 10-bit pictures arrive as their planar twin's pictures do: the
// repacking and the chroma resampling of one conversion give what the two conversions give one after the other.
TEST(ImportRoutes, SemiPlanarTenBitIntoOtherChromaLayoutsMatchTheirPlanarTwin) {
    pxm_master_t* m = pxm_create(nullptr);
    ASSERT_NE(m, nullptr);
    const struct {
        const char *from, *twin, *to;
    } cases[] = {{"P010", "W010", "W210"}, {"P010", "W010", "YV24"}, {"P210", "W210", "W010"}, {"P210", "W210", "YV12"}};
    for (const auto& c : cases) {
        picture src(fourcc(c.from), 64, 32, S), twin(fourcc(c.twin), 64, 32, S);
        picture direct(fourcc(c.to), 64, 32, S), stepped(fourcc(c.to), 64, 32, S);
        src.fill(5);
        pxm_config_s cfg{};
        ASSERT_EQ(pxm_convert(m, &direct.frame, &src.frame, &cfg), PXM_OK) << c.from << " to " << c.to;
        ASSERT_EQ(pxm_convert(m, &twin.frame, &src.frame, &cfg), PXM_OK) << c.from << " to " << c.twin;
        ASSERT_EQ(pxm_convert(m, &stepped.frame, &twin.frame, &cfg), PXM_OK) << c.twin << " to " << c.to;
        for (uint32_t p = 0; p < direct.layout.plane_count; p++)
            for (uint32_t y = 0; y < direct.layout.plane_height[p]; y++)
                ASSERT_EQ(std::memcmp(direct.row(p, y), stepped.row(p, y), size_t(direct.layout.stride[p])), 0)
                    << c.from << " to " << c.to << ": plane " << p << " row " << y;
    }
    pxm_destroy(m);
}
