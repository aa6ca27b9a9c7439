/*
 * Runs the scalar range-map and deep repack kernels directly on small buffers and compares the
 * output with worked values, then sends whole pictures through pxm_convert to check the repacking
 * inside the engine. For the range kernels, range_records builds a stage and owns its memory, and
 * map_one hands the record to a kernel for a single sample. The repack kernels are called with a
 * null parameter pointer, on byte vectors that hold 16-bit words.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "pxm/converter.h"
#include "pxm/kernels/repack/repack16.h"
#include "pxm/kernels/stage/range_map.h"
#include "pxm/pipeline.h"
#include "stage_reference.h"

using pxm_test::picture;
using pxm_test::fourcc;

namespace {


// A range stage's records as the engine sets them up, freed with the holder.
struct range_records {
    pxm_stage_t st{};
    range_records(uint32_t in_lo, uint32_t in_hi, uint32_t out_lo, uint32_t out_hi, uint32_t clo, uint32_t chi,
                  bool flt) {
        pxm_range_desc_t d{in_lo, in_hi, 8, out_lo, out_hi, clo, chi, 8, uint8_t(flt), 0};
        // A failed setup is reported but doesn't stop the test, because the fatal ASSERT macros
        // return from the function and can't be used in a constructor.
        EXPECT_EQ(pxm_range_stage(&st, korvane::memory::default_malloc, nullptr, d), PXM_OK);
    }
    // The stage was built with default_malloc, so its blocks go back through the matching
    // default_free. A pointer from params() ends with the holder, which must outlive the kernel
    // calls that use it.
    ~range_records() {
        for (void* b : {st.record, st.block, static_cast<void*>(st.pattern)})
            pxm_aligned_free(korvane::memory::default_free, nullptr, b);
    }
    const pxm_range_params_t* params() const { return static_cast<const pxm_range_params_t*>(st.record); }
};

template <class S, class D>
int32_t map_one(pxm_k_bank_fn k, const void* p, uint32_t x) {
    // The marker is cut to 0xCD for byte output. A sample the kernel didn't write then comes back
    // as 205 or 43981, values no row expects.
    S in = S(x);
    D out = D(0xABCD);
    uint8_t* dst[8] = {reinterpret_cast<uint8_t*>(&out)};
    const uint8_t* src[8] = {reinterpret_cast<const uint8_t*>(&in)};
    k(dst, src, 1, p);
    return int32_t(out);
}

}  // namespace

// The records and both arithmetic kinds against the worked values of the mapping, per container pair.
TEST(RangeMap, FixedAndFloatFormsPerBank) {
    const range_records lim_to_full(16, 235, 0, 255, 0, 255, false);
    const pxm_range_params_t* p = lim_to_full.params();
    // Sample 255 shows why the clamp is needed with this record: 255 * 19077 - 297040 = 4567595,
    // which shifted right by 14 is 278, above the byte range.
    EXPECT_EQ(p->shift, 14);
    EXPECT_EQ(p->mul, 19077);
    EXPECT_EQ(p->rounding, 8192u);
    EXPECT_EQ(p->add, -297040);
    struct row_t {
        const char* name;
        uint32_t in_lo, in_hi, out_lo, out_hi, clo, chi;
        pxm_k_bank_fn fix, flt;
        uint32_t x;
        int32_t want_fix, want_flt;
    } cases[] = {
        {"limited to full 16", 16, 235, 0, 255, 0, 255, pxm_k_range_u8_u8_fix_c, pxm_k_range_u8_u8_flt_c, 16, 0, 0},
        {"limited to full 235", 16, 235, 0, 255, 0, 255, pxm_k_range_u8_u8_fix_c, pxm_k_range_u8_u8_flt_c, 235, 255,
         255},
        {"limited to full 0", 16, 235, 0, 255, 0, 255, pxm_k_range_u8_u8_fix_c, pxm_k_range_u8_u8_flt_c, 0, 0, 0},
        {"limited to full 255 clamps", 16, 235, 0, 255, 0, 255, pxm_k_range_u8_u8_fix_c, pxm_k_range_u8_u8_flt_c, 255,
         255, 255},
        // Halves go up in fixed point, to even in float.
        {"10 to 8 bit 66", 64, 940, 16, 235, 0, 255, pxm_k_range_u16_u8_fix_c, pxm_k_range_u16_u8_flt_c, 66, 17, 16},
        {"10 to 8 bit 70", 64, 940, 16, 235, 0, 255, pxm_k_range_u16_u8_fix_c, pxm_k_range_u16_u8_flt_c, 70, 18, 18},
        // The byte-to-byte fixed form does not extrapolate below in_lo; float does.
        {"identity below black", 16, 235, 16, 235, 0, 255, pxm_k_range_u8_u8_fix_c, pxm_k_range_u8_u8_flt_c, 10, 16,
         10},
        {"far above the range clamps", 64, 940, 16, 235, 16, 235, pxm_k_range_u16_u8_fix_c, pxm_k_range_u16_u8_flt_c,
         65535, 235, 235},
        {"below the range clamps", 64, 940, 16, 235, 16, 235, pxm_k_range_u16_u8_fix_c, pxm_k_range_u16_u8_flt_c, 0, 16,
         16},
        {"8 to 10 bit limited", 16, 235, 64, 940, 0, 1023, pxm_k_range_u8_u16_fix_c, pxm_k_range_u8_u16_flt_c, 128, 512,
         512},
        {"10-bit full to limited", 0, 1023, 64, 940, 0, 1023, pxm_k_range_u16_u16_fix_c, pxm_k_range_u16_u16_flt_c,
         1023, 940, 940},
    };
    for (const row_t& c : cases) {
        const range_records fx(c.in_lo, c.in_hi, c.out_lo, c.out_hi, c.clo, c.chi, false);
        const range_records fl(c.in_lo, c.in_hi, c.out_lo, c.out_hi, c.clo, c.chi, true);
        // The containers are read off the high ends: 940 and 1023 need words, while 235 and 255
        // fit in bytes. The result must agree with the kernels named in the row, since those see
        // only byte pointers.
        const bool s16 = c.in_hi > 255, d16 = c.out_hi > 255;
        auto run = [&](pxm_k_bank_fn k, const void* prm) {
            if (s16) return d16 ? map_one<uint16_t, uint16_t>(k, prm, c.x) : map_one<uint16_t, uint8_t>(k, prm, c.x);
            return d16 ? map_one<uint8_t, uint16_t>(k, prm, c.x) : map_one<uint8_t, uint8_t>(k, prm, c.x);
        };
        EXPECT_EQ(run(c.fix, fx.params()), c.want_fix) << c.name;
        EXPECT_EQ(run(c.flt, fl.params()), c.want_flt) << c.name;
    }
    // Whole rows agree with the affine map rounded half up, and a width of 0 writes nothing.
    const range_records r(0, 255, 16, 235, 0, 255, false);
    std::vector<uint8_t> in(256), out(256, 0);
    for (int i = 0; i < 256; i++) in[size_t(i)] = uint8_t(i);
    uint8_t* dst[8] = {out.data()};
    const uint8_t* src[8] = {in.data()};
    // Sample 0 maps to 16, so a kernel that wrote even one sample at width 0 would change the 0
    // that out was filled with.
    pxm_k_range_u8_u8_fix_c(dst, src, 0, r.params());
    EXPECT_EQ(out[0], 0);
    pxm_k_range_u8_u8_fix_c(dst, src, 256, r.params());
    // Rounding to nearest is off by at most half a step, and the tiny extra absorbs error in the
    // double arithmetic. For 128 the exact value is 125.93, so 126 passes.
    for (int i = 0; i < 256; i++) EXPECT_NEAR(out[size_t(i)], 16 + i * 219.0 / 255.0, 0.5 + 1e-9) << i;
}

TEST(DeepRepack, ShiftsInterleavesAndGrey) {
    auto words = [](std::initializer_list<uint16_t> v) {
        std::vector<uint8_t> b(v.size() * 2);
        std::memcpy(b.data(), std::data(v), b.size());
        return b;
    };
    auto at = [](const std::vector<uint8_t>& b, size_t i) {
        uint16_t w;
        std::memcpy(&w, b.data() + 2 * i, 2);
        return w;
    };
    // MSB-aligned pairs lose their low six bits on the way to the LSB-aligned planes.
    const std::vector<uint8_t> pairs = words({0xFFC0, 0x003F, 0x8040, 0x1234});
    std::vector<uint8_t> cb(4, 0), cr(4, 0), back(8, 0);
    // The width counts pairs, so 2 reads all four words. 0xFFC0 >> 6 is 1023, 0x003F has only low
    // bits and becomes 0, 0x8040 gives 513 and 0x1234 gives 72.
    pxm_k_p210_to_p210i_rep_c(cb.data(), cr.data(), nullptr, pairs.data(), 2, nullptr);
    EXPECT_EQ(at(cb, 0), 1023);
    EXPECT_EQ(at(cr, 0), 0);
    EXPECT_EQ(at(cb, 1), 0x8040 >> 6);
    EXPECT_EQ(at(cr, 1), 0x1234 >> 6);
    pxm_k_w210_to_p210i_rep_c(back.data(), cb.data(), cr.data(), nullptr, 2, nullptr);
    for (size_t i = 0; i < 4; i++) EXPECT_EQ(at(back, i), at(pairs, i) & 0xFFC0) << i;
    const std::vector<uint8_t> luma = words({0x07FF, 1023});
    std::vector<uint8_t> y(4, 0);
    // 0x07FF << 6 is 0x1FFC0, of which a 16-bit word keeps 0xFFC0, the same result as for 1023.
    pxm_k_p010i_to_p010_rep_c(y.data(), luma.data(), 2, nullptr);
    EXPECT_EQ(at(y, 0), 0xFFC0);  // bits above bit 9 are lost
    EXPECT_EQ(at(y, 1), 0xFFC0);
    // Source and destination are the same buffer here, so this also checks the kernel working in
    // place.
    pxm_k_p010i_to_w010_rep_c(y.data(), y.data(), 2, nullptr);
    EXPECT_EQ(at(y, 1), 1023);
    // Without a shift the round trip keeps every word; width 1 moves exactly one pair.
    std::vector<uint8_t> c2(4, 0xEE), r2(4, 0xEE), pairs2(8, 0);
    pxm_k_p216_to_w216_rep_c(c2.data(), r2.data(), nullptr, pairs.data(), 1, nullptr);
    EXPECT_EQ(at(c2, 0), 0xFFC0);
    EXPECT_EQ(at(r2, 0), 0x003F);
    EXPECT_EQ(at(c2, 1), 0xEEEE);
    pxm_k_p216_to_w216_rep_c(c2.data(), r2.data(), nullptr, pairs.data(), 2, nullptr);
    pxm_k_w210_to_210p_rep_c(pairs2.data(), c2.data(), r2.data(), nullptr, 2, nullptr);
    EXPECT_EQ(pairs2, pairs);
    // Grey into 4:4:4 gets neutral chroma of its depth; out of it keeps the luma alone.
    const std::vector<uint8_t> g = words({7, 4095});
    std::vector<uint8_t> gy(4), gr(4), gb(4), g2(4);
    // The call with 12 returns the kernel for that depth, whose neutral chroma is half of 4096, so
    // 2048. For depth 8, checked at the end, the result is null.
    pxm_k_grey_to_w4_rep_c(12)(gy.data(), gr.data(), gb.data(), g.data(), 2, nullptr);
    EXPECT_EQ(gy, g);
    EXPECT_EQ(at(gr, 1), 2048);
    EXPECT_EQ(at(gb, 0), 2048);
    pxm_k_w409_to_y09_rep_c(g2.data(), gy.data(), gr.data(), gb.data(), 2, nullptr);
    EXPECT_EQ(g2, g);
    EXPECT_EQ(pxm_k_grey_to_w4_rep_c(8), nullptr);
}

// Through the engine: a host P010 picture reaches W010 with the same 10-bit values in the right planes.
TEST(DeepRepack, P010ToW010ThroughTheConverter) {
    pxm_master_t* m = pxm_create(nullptr);
    ASSERT_NE(m, nullptr);
    for (const char* from : {"P010", "010P", "P016"}) {
        const bool msb = std::strcmp(from, "P010") == 0;
        const uint32_t depth = std::strcmp(from, "P016") == 0 ? 16 : 10;
        picture src(fourcc(from), 40, 6, PXM_RANGE_SHORT), dst(fourcc(depth == 16 ? "W016" : "W010"), 40, 6, PXM_RANGE_SHORT);
        // The planes differ by 300 at the same position, so swapped chroma can't pass. Values wrap
        // at the depth: luma at x 39, y 5 is 1498, stored as 474 in 10 bits and unchanged in 16.
        auto value = [depth](uint32_t p, uint32_t x, uint32_t y) { return (x * 37 + y * 11 + p * 300) % (1u << depth); };
        auto put = [](uint8_t* row, uint32_t i, uint32_t v) {
            const uint16_t w = uint16_t(v);
            std::memcpy(row + 2 * i, &w, 2);
        };
        // Only P010 is filled with its value in the high bits; the other two store it from bit 0.
        // The expected output is unshifted for all three, so the engine has to undo this shift for
        // P010 alone.
        const uint32_t s = msb ? 6 : 0;
        for (uint32_t y = 0; y < 6; y++)
            for (uint32_t x = 0; x < 40; x++) put(src.row(0, y), x, value(0, x, y) << s);
        for (uint32_t y = 0; y < 3; y++)
            for (uint32_t x = 0; x < 20; x++) {
                put(src.row(1, y), 2 * x, value(1, x, y) << s);  // Cb first in the pair
                put(src.row(1, y), 2 * x + 1, value(2, x, y) << s);
            }
        pxm_config_s cfg{};
        ASSERT_EQ(pxm_convert(m, &dst.frame, &src.frame, &cfg), PXM_OK) << from;
        auto get = [](const uint8_t* row, uint32_t i) {
            uint16_t w;
            std::memcpy(&w, row + 2 * i, 2);
            return uint32_t(w);
        };
        for (uint32_t y = 0; y < 6; y++)
            for (uint32_t x = 0; x < 40; x++) ASSERT_EQ(get(dst.row(0, y), x), value(0, x, y)) << from << x;
        // W-formats list Cr before Cb.
        for (uint32_t y = 0; y < 3; y++)
            for (uint32_t x = 0; x < 20; x++) {
                ASSERT_EQ(get(dst.row(2, y), x), value(1, x, y)) << from << " Cb " << x;
                ASSERT_EQ(get(dst.row(1, y), x), value(2, x, y)) << from << " Cr " << x;
            }
    }
    pxm_destroy(m);
}
