/*
 * Checks the kernel lookup table, the rules that pick kernels from an entry, and the scalar fill
 * and overlay kernels. The table tests walk entries by flat index: conversions are addressed as
 * source times PXM_TABLE_FORMATS plus destination, and stage entries sit from PXM_STAGE_BANK_START
 * on. The choice test builds its own entries from stub functions, so its results do not depend on
 * which kernels are registered. The kernel tests call the scalar functions directly on guarded
 * rows and compare each output sample with a hand-computed value.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "support/guarded_buffer.h"
#include "pxm/converter.h"
#include "pxm/kernels/kernel_table.h"
#include "pxm/kernels/matrix/matrix8_layouts.h"
#include "pxm/kernels/stage/stage_params.h"
#include "own_table.h"

namespace {

void k_a() {}
void k_b() {}
void k_c() {}
void k_d() {}
void k_e() {}
void k_f() {}

const pxm_kernel_entry_t& bank(uint32_t b) { return pxm_bank_entry(b); }
// The table at every level, whatever this machine runs.
const pxm_kernel_entry_t& every_level(uint32_t index) { return pxm_test::own_entry(index); }
const pxm_kernel_entry_t& every_level_bank(uint32_t b) { return every_level(PXM_STAGE_BANK_START + b); }

// The 8-bit colour-matrix entries, whose float forms land after their fixed-point ones.
bool float_forms_pending(uint32_t i) {
// Only the two indices matter; the other macro arguments are accepted because the kernel lists
// pass them. Each list row becomes one test against the flat index.
#define PXM_TEST_MATRIX(sf, df, shape, name, si, di) \
    if (i == (si)*PXM_TABLE_FORMATS + (di)) return true;
    // The lists expand to a chain of early returns. The BGR4 to YV24 pair is tested separately in
    // the final return.
    PXM_YUV_RGB8_KERNELS(PXM_TEST_MATRIX)
    PXM_RGB_YUV8_KERNELS(PXM_TEST_MATRIX)
#undef PXM_TEST_MATRIX
    return i == PXM_MATRIX8_BGR4 * PXM_TABLE_FORMATS + PXM_MATRIX8_YV24;
}

// A pixels-per-call left behind without a kernel also counts as not empty.
bool slot_empty(const pxm_kernel_slot_t& s) { return !s.kernel && !s.kernel_nt && !s.pixels_per_call; }
// Compares field by field, so padding bytes inside the slots cannot affect the answer. The two
// flags must be clear as well as the nine slots.
bool entry_empty(const pxm_kernel_entry_t& e) {
    for (const pxm_kernel_slot_t* s : {&e.c_fix, &e.c_flt, &e.c_rep, &e.sse41_fix, &e.sse41_flt, &e.sse41_rep,
                                       &e.avx2_fix, &e.avx2_flt, &e.avx2_rep})
        if (!slot_empty(*s)) return false;
    return !e.has_kernel && !e.float_only;
}

TEST(KernelTable, LayoutAndOneTimeFill) {
    // The difference, 13282 - 13225 = 57, is the number of stage entries, so bank numbers run from
    // 0 to 56; 56 is the 16-bit fill checked below.
    static_assert(PXM_KERNEL_TABLE_SIZE == 13282 && PXM_STAGE_BANK_START == 13225);
    // These offsets pin the slot order: fix, flt, rep for C, then SSE4.1, then AVX2, with the
    // flags straight after the ninth slot. Reordering the fields breaks the build here.
    static_assert(offsetof(pxm_kernel_entry_t, c_rep) == 2 * sizeof(pxm_kernel_slot_t));
    static_assert(offsetof(pxm_kernel_entry_t, avx2_rep) == 8 * sizeof(pxm_kernel_slot_t));
    static_assert(offsetof(pxm_kernel_entry_t, has_kernel) == 9 * sizeof(pxm_kernel_slot_t));
    static_assert(sizeof(pxm_kernel_slot_t) == 24);

    // Many threads race to make the first master; each must find the table complete once it has one.
    std::vector<std::thread> threads;
    // One int per thread rather than vector<bool>, whose packed bits would make neighbouring
    // writes a data race. The main thread reads the results only after joining.
    std::vector<int> complete(16, 0);
    for (int t = 0; t < 16; t++)
        threads.emplace_back([t, &complete] {
            pxm_master_t* m = pxm_create(nullptr);
            // Looks at the table as soon as this thread has its master, without waiting for the
            // other threads, so a half-filled table would show up as 0.
            complete[t] = m && bank(PXM_BANK_COPY).has_kernel && bank(PXM_BANK_FILL + 1).has_kernel;
            pxm_destroy(m);
        });
    for (auto& th : threads) th.join();
    for (int t = 0; t < 16; t++) EXPECT_EQ(complete[t], 1) << t;

    for (uint32_t i = 0; i < PXM_TABLE_FORMATS; i++)
        for (uint32_t none : {52u, 112u}) {
            // Formats 52 and 112 must have no conversion in either direction, so both their column
            // and their row are checked.
            EXPECT_TRUE(entry_empty(pxm_conversion_entry(i, none))) << i;
            EXPECT_TRUE(entry_empty(pxm_conversion_entry(none, i))) << i;
        }
}

// The entries this family owns, slot by slot; other families add theirs to the table as they land.
TEST(KernelTable, CopyOverlayAndFillEntries) {
    pxm_master_t* m = pxm_create(nullptr);
    const pxm_kernel_ptr copy = pxm_erase(&pxm_k_copy), copy256 = pxm_erase(&pxm_k_copy_avx2);
    // The two conversions, 9 to 8 and 27 to 26, must hold the same kernels as the bank's copy
    // entry; pxm_conversion_is_copy is asked about the same pairs below.
    for (const pxm_kernel_entry_t* e : {&every_level(9 * PXM_TABLE_FORMATS + 8), &every_level(27 * PXM_TABLE_FORMATS + 26),
                                        &every_level_bank(PXM_BANK_COPY)}) {
        EXPECT_EQ(e->c_rep.kernel, copy);
        EXPECT_EQ(e->c_rep.pixels_per_call, 1);
        EXPECT_EQ(e->avx2_rep.kernel, copy256);
        EXPECT_EQ(e->avx2_rep.kernel_nt, nullptr);
        EXPECT_EQ(e->avx2_rep.pixels_per_call, 1);
        EXPECT_TRUE(slot_empty(e->sse41_rep));
        EXPECT_EQ(e->has_kernel, 1);
    }
    EXPECT_TRUE(pxm_conversion_is_copy(9, 8));
    EXPECT_TRUE(pxm_conversion_is_copy(27, 26));
    const struct {
        uint32_t b;
        pxm_k_bank_fn k;
    } plain[] = {{53, pxm_k_overlay_u8_c}, {54, pxm_k_overlay_u16_c}, {55, pxm_k_fill_u8_c}, {56, pxm_k_fill_u16_c}};
    // These four stages are scalar only: the SIMD rep slots must be wholly empty, including their
    // pixels-per-call.
    for (const auto& c : plain) {
        const pxm_kernel_entry_t& e = every_level_bank(c.b);
        EXPECT_EQ(e.c_rep.kernel, pxm_erase(c.k)) << c.b;
        EXPECT_EQ(e.c_rep.kernel_nt, nullptr);
        EXPECT_TRUE(slot_empty(e.sse41_rep) && slot_empty(e.avx2_rep)) << c.b;
        EXPECT_EQ(e.has_kernel, 1);
    }
    // Every filled entry has a scalar kernel with no twin and, at the SIMD levels, a usable pixels-per-call.
    for (uint32_t i = 0; i < PXM_KERNEL_TABLE_SIZE; i++) {
        const pxm_kernel_entry_t& e = every_level(i);
        if (!e.has_kernel) continue;
        EXPECT_TRUE(e.c_fix.kernel || e.c_flt.kernel || e.c_rep.kernel) << i;
        for (const pxm_kernel_slot_t* s : {&e.c_fix, &e.c_flt, &e.c_rep}) EXPECT_EQ(s->kernel_nt, nullptr) << i;
        for (const pxm_kernel_slot_t* s :
             {&e.sse41_fix, &e.sse41_flt, &e.sse41_rep, &e.avx2_fix, &e.avx2_flt, &e.avx2_rep})
            if (s->kernel) {
                const int32_t p = s->pixels_per_call;
                EXPECT_TRUE(p == 1 || p == 4 || p == 8 || p == 12 || p == 16 || p == 32 || p == 48 || p == 64) << i;
                // Every SIMD kernel has its twin but the 256-bit copy, the 256-bit horizontal scalers and the HDR
                // kernels, which have none.
                const bool twinless =
                    s->kernel == copy256 ||
                    (i >= PXM_STAGE_BANK_START + 39 && i <= PXM_STAGE_BANK_START + 44 && s == &e.avx2_rep) ||
                    i == PXM_STAGE_BANK_START + 48;
                // An equality, so it fails both ways: when a kernel lacks a twin it should have,
                // and when one listed as twinless gains one. For banks 39 to 44 only the avx2_rep
                // slot is exempt; for bank 48 every SIMD slot is.
                EXPECT_EQ(s->kernel_nt == nullptr, twinless) << i;
            } else {
                EXPECT_EQ(s->kernel_nt, nullptr) << i;
            }
        // A fixed-point slot always comes with the float slot of its level.
        if (float_forms_pending(i)) continue;
        // An implication in one direction: a float slot may stand without a fixed-point one. The
        // checks on twins and pixels-per-call come before the skip above, so they still cover the
        // pending entries.
        EXPECT_TRUE(!e.c_fix.kernel || e.c_flt.kernel) << i;
        EXPECT_TRUE(!e.sse41_fix.kernel || e.sse41_flt.kernel) << i;
        EXPECT_TRUE(!e.avx2_fix.kernel || e.avx2_flt.kernel) << i;
    }
    pxm_destroy(m);
}

TEST(KernelChoice, RuleTable) {
    const auto nk = pxm_kernel_ptr(nullptr);
    // avx2_fix and sse41_rep stay empty on purpose: the first case needs a gap at AVX2 to show
    // that the rep slot of that level is taken before any SSE4.1 kernel.
    pxm_kernel_entry_t full{};
    full.c_fix = {k_a, nullptr, 1};
    full.c_flt = {k_b, nullptr, 1};
    full.c_rep = {k_c, nullptr, 1};
    full.sse41_fix = {k_d, k_e, 8};
    full.sse41_flt = {k_e, k_f, 4};
    full.avx2_flt = {k_f, nullptr, 16};
    full.avx2_rep = {k_b, k_c, 32};
    full.has_kernel = 1;
    pxm_kernel_entry_t float_only{};
    float_only.c_flt = {k_b, nullptr, 1};
    float_only.sse41_flt = {k_e, k_f, 4};
    float_only.has_kernel = float_only.float_only = 1;
    // has_kernel stays 0 here, yet the last case still expects c_rep to be chosen.
    pxm_kernel_entry_t scalar_only{};
    scalar_only.c_rep = {k_c, nullptr, 1};

    const struct {
        const pxm_kernel_entry_t* e;
        uint32_t flags;
        bool nt;
        pxm_kernel_ptr scalar, simd, plain;
        // 0 means no vector kernel was found; simd and simd_plain then both equal the scalar
        // kernel.
        int32_t ppc;
    } cases[] = {
        {&full, PXM_SEL_FIX | PXM_SEL_FLT, true, k_a, k_c, k_b, 32},     // fix beats float; empty avx2_fix -> avx2_rep
        {&full, PXM_SEL_FLT, true, k_b, k_f, k_f, 16},                   // no twin: the ordinary form
        {&full, PXM_SEL_FIX | PXM_SEL_NO_AVX2, true, k_a, k_e, k_d, 8},  // SSE4.1 with its twin
        {&full, PXM_SEL_FIX | PXM_SEL_NO_AVX2, false, k_a, k_d, k_d, 8},
        {&full, PXM_SEL_FLT | PXM_SEL_NO_AVX2 | PXM_SEL_NO_SSE41, true, k_b, k_b, k_b, 0},
        {&full, 0, true, k_c, k_c, k_b, 32},
        {&float_only, PXM_SEL_FIX, true, k_b, k_f, k_e, 4},  // float-only forces the float slots
        {&scalar_only, PXM_SEL_FIX, true, k_c, k_c, k_c, 0},
    };
    for (const auto& c : cases) {
        const pxm_kernel_choice_t r = pxm_choose_kernels(*c.e, c.flags, c.nt);
        EXPECT_EQ(r.scalar, c.scalar) << c.flags;
        EXPECT_EQ(r.simd, c.simd) << c.flags;
        EXPECT_EQ(r.simd_plain, c.plain) << c.flags;
        EXPECT_EQ(r.pixels_per_call, c.ppc) << c.flags;
    }
    (void)nk;

    // The main part is the largest multiple of ppc that fits: 100 with 16 gives 6 x 16 = 96 and a
    // tail of 4. A width below ppc is all tail, while a ppc of 0 puts the whole width in main.
    const struct {
        uint32_t width;
        int32_t ppc;
        uint32_t main, tail;
    } splits[] = {{100, 16, 96, 4}, {15, 16, 0, 15}, {64, 16, 64, 0}, {37, 0, 37, 0}, {720 / 2, 16, 352, 8}};
    for (const auto& s : splits) {
        uint32_t main = 0, tail = 0;
        pxm_split_width(s.width, s.ppc, &main, &tail);
        EXPECT_EQ(main, s.main) << s.width;
        EXPECT_EQ(tail, s.tail) << s.width;
    }
    // Tail offsets: single-precision product, truncated.
    EXPECT_EQ(pxm_tail_offset(352, 1.0f, 1.0f), 352);
    EXPECT_EQ(pxm_tail_offset(96, 2.0f, 1.0f), 192);
    // 16/6 has no exact float, but the single-precision product with 12 rounds to 32, so
    // truncation does not lose one.
    EXPECT_EQ(pxm_tail_offset(12, 16.0f / 6.0f, 1.0f), 32);
    // Both factors apply: 32 x 0.5 x 2 = 32.
    EXPECT_EQ(pxm_tail_offset(32, 0.5f, 2.0f), 32);
}

TEST(StageKernels, Fill) {
    // Sized for exactly 77 two-byte samples, an odd count, so a kernel writing in larger steps
    // would run past the end.
    kr_test::guarded_buffer row(2 * 77);
    uint8_t* dst[8] = {row.data()};
    for (uint16_t v : {uint16_t(1023), uint16_t(0)}) {
        // Refilled for each value, so a sample the kernel skips reads 0x5a5a, which matches
        // neither 1023 nor 0.
        std::memset(row.data(), 0x5a, row.size());
        pxm_fill_params_t p{v};
        pxm_k_fill_u16_c(dst, nullptr, 77, &p);
        for (int i = 0; i < 77; i++) {
            uint16_t s;
            std::memcpy(&s, row.data() + 2 * i, 2);
            ASSERT_EQ(s, v) << i;
        }
    }
    kr_test::guarded_buffer bytes(33);
    uint8_t* d8[8] = {bytes.data()};
    pxm_fill_params_t p{255};
    pxm_k_fill_u8_c(d8, nullptr, 33, &p);
    for (int i = 0; i < 33; i++) ASSERT_EQ(bytes.data()[i], 255);
}

// One row of output per case. The overlay rectangle is in full-resolution samples, while row and
// the changed columns are in samples of the plane being drawn.
struct overlay_case {
    const char* name;
    uint8_t depth, is_luma, is_alpha, hf, vf;
    int32_t row;
    uint32_t type, x, y, w, h;
    uint8_t overlay_value;  // every overlay sample, except that even columns are 0 when zero_even is set
    bool zero_even;
    uint16_t under;        // source sample everywhere
    // first greater than last, as in 1 and 0, means that no column changes and the row must equal
    // the source.
    uint32_t first, last;  // changed output columns
    uint16_t expect;
};

TEST(StageKernels, OverlayCases) {
    // A logo sample a over u gives a*a*a/255^2 + (255-a)*u/255, each term truncated: 128 over 255
    // is 32 + 127 = 159. At 10 bits the first term is 32 x 4 = 128. Chroma under an overlay
    // becomes 128 whatever the overlay value, and x = 10, w = 8 halves to columns 5 to 8. Alpha
    // keeps the larger of the two values.
    const overlay_case cases[] = {
        {"no overlay on row", 8, 1, 0, 1, 1, 9, OVERLAY_LOGO, 2, 2, 4, 4, 200, false, 77, 1, 0, 0},
        {"osd 10-bit", 10, 1, 0, 1, 1, 3, OVERLAY_OSD, 4, 2, 6, 3, 200, true, 5, 4, 9, 800},
        {"logo 128 over 255", 8, 1, 0, 1, 1, 0, OVERLAY_LOGO, 0, 0, 3, 1, 128, false, 255, 0, 2, 159},
        {"logo 10-bit", 10, 1, 0, 1, 1, 0, OVERLAY_LOGO, 0, 0, 3, 1, 128, false, 1023, 0, 2, 128 + 509},
        {"chroma 4:2:0", 8, 0, 0, 2, 2, 3, OVERLAY_LOGO, 10, 6, 8, 4, 9, false, 40, 5, 8, 128},
        {"chroma 4:2:0 row 4", 8, 0, 0, 2, 2, 4, OVERLAY_LOGO, 10, 6, 8, 4, 9, false, 40, 5, 8, 128},
        {"chroma 4:2:0 row 5", 8, 0, 0, 2, 2, 5, OVERLAY_LOGO, 10, 6, 8, 4, 9, false, 40, 1, 0, 0},
        {"odd x on chroma", 8, 0, 0, 2, 1, 0, OVERLAY_OSD, 3, 0, 4, 1, 9, false, 40, 1, 2, 128},
        {"alpha keeps 255", 8, 0, 1, 1, 1, 0, OVERLAY_LOGO, 0, 0, 4, 1, 100, false, 255, 1, 0, 0},
        {"alpha raises 50", 8, 0, 1, 1, 1, 0, OVERLAY_LOGO, 0, 0, 4, 1, 100, false, 50, 0, 3, 100},
        {"bad type draws nothing", 8, 1, 0, 1, 1, 0, 7, 0, 0, 4, 1, 100, false, 50, 1, 0, 0},
    };
    constexpr int32_t W = 24;
    for (const auto& c : cases) {
        std::vector<uint8_t> lum(c.w * c.h);
        // Parity is taken from the column within the overlay, not from the running index, so rows
        // of odd width would still start on an even column.
        for (uint32_t i = 0; i < lum.size(); i++) lum[i] = c.zero_even && (i % c.w) % 2 == 0 ? 0 : c.overlay_value;
        pxm_overlay_config_s node{};
        node.type = c.type;
        node.luma = lum.data();
        node.x = c.x;
        node.y = c.y;
        node.width = c.w;
        node.height = c.h;
        pxm_overlay_params_t p{&node, c.depth, c.is_luma, c.is_alpha, c.row, c.hf, c.vf};
        const size_t bps = c.depth > 8 ? 2 : 1;
        kr_test::guarded_buffer src(W * bps), dst(W * bps);
        for (int32_t i = 0; i < W; i++) {
            if (bps == 2)
                std::memcpy(src.data() + 2 * i, &c.under, 2);
            else
                src.data()[i] = uint8_t(c.under);
        }
        uint8_t* d[8] = {dst.data()};
        const uint8_t* s[8] = {src.data()};
        (bps == 2 ? pxm_k_overlay_u16_c : pxm_k_overlay_u8_c)(d, s, W, &p);
        for (int32_t i = 0; i < W; i++) {
            // For 16-bit samples this first read is only a placeholder, replaced by the memcpy on
            // the next line.
            uint16_t got = dst.data()[i];
            if (bps == 2) std::memcpy(&got, dst.data() + 2 * i, 2);
            const bool inside = uint32_t(i) >= c.first && uint32_t(i) <= c.last;
            // Columns left of the overlay wrap in the unsigned subtraction, which keeps their
            // parity, and inside already excludes them. With x = 4, columns 4, 6 and 8 keep the
            // source value 5 while 5, 7 and 9 become 800.
            const bool transparent = c.zero_even && (uint32_t(i) - c.x) % 2 == 0;
            EXPECT_EQ(got, inside && !transparent ? c.expect : c.under) << c.name << " col " << i;
        }
    }

    // Overlapping logos blend in list order: the second blends over the result of the first.
    uint8_t a1 = 128, a2 = 64;
    // Declared before first, which links to it by address; the initialiser starts with the next
    // pointer, so the list runs first, then second.
    pxm_overlay_config_s second{nullptr, OVERLAY_LOGO, &a2, 0, 0, 1, 1};
    pxm_overlay_config_s first{&second, OVERLAY_LOGO, &a1, 0, 0, 1, 1};
    pxm_overlay_params_t p{&first, 8, 1, 0, 0, 1, 1};
    uint8_t in = 255, out = 0;
    uint8_t* d[8] = {&out};
    const uint8_t* s[8] = {&in};
    pxm_k_overlay_u8_c(d, s, 1, &p);
    // 159 is the result of the first logo, so this is 4 + 119 = 123. In the opposite order the
    // result would be 129, so the check does tell the two orders apart.
    EXPECT_EQ(out, 64 * 64 * 64 / (255 * 255) + (255 - 64) * 159 / 255);
}

}  // namespace
