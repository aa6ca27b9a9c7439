// The RGB -> Y'CbCr kernels of fixed-point arithmetic: the literal blocks' pixels in every 8-bit layout, the bits
// and bytes that must not matter, alpha, and the 10-bit DPX10 -> W410 entry; every form of an entry (the scalar
// kernel alone, each vector kernel over whole groups with the scalar kernel on the tail) must give them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "pxm/kernels/kernel_table.h"
#include "pxm/kernels/matrix/colour_records.h"
#include "own_table.h"
#include "rgb_yuv_tiers.h"
#include "support/guarded_buffer.h"

namespace {

using matrix8_tiers::planes_t;
using rgb_yuv_tiers::entry_t;
using pxm_test::form_t;

const pxm_kernel_entry_t& table_entry(uint32_t src, uint32_t dst) { return pxm_test::own_entry(src, dst); }
entry_t find(const std::string& name) { return pxm_test::named(rgb_yuv_tiers::entries(), name); }
std::vector<form_t> forms_of(const entry_t& x) { return pxm_test::forms_of(table_entry(x.src, x.dst).sse41_fix); }

// One form over a row, every plane against a guard page, destinations 32-byte aligned.
planes_t run(const entry_t& x, const form_t& f, const planes_t& in, int32_t w, const pxm_rgb_yuv_params_t& record) {
    pxm_rgb_yuv_fixed_block_t block;
    pxm_rgb_yuv_fixed_block_fill(&block, record, x.deep ? 10 : 8);
    return matrix8_tiers::guarded_row(x, f.vector, f.group, table_entry(x.src, x.dst).c_fix.kernel, in, w, &block,
                                      &record, x.name + " " + f.name);
}

// ---- 8-bit layouts ----

// Writing a pixel in a source layout and reading one from a target layout, for every 8-bit entry.
struct layout_t {
    entry_t e;
    void (*write)(uint8_t* const* d, int32_t i, rgba8 c);
    yuva8 (*read)(const uint8_t* const* s, int32_t i);
    rgba8 (*read_source)(const uint8_t* const* s, int32_t i);
    bool alpha;  // source and target both carry it
};

std::vector<layout_t> layouts() {
    std::vector<layout_t> out;
#define PXM_TEST_LAYOUT(sf, df, shape, name, si, di)                                                     \
    out.push_back({find(#name), [](uint8_t* const* d, int32_t i, rgba8 c) { rgb8_write<sf>(d, i, c); }, \
                   [](const uint8_t* const* s, int32_t i) { return yuv8_read<df>(s, i); },               \
                   [](const uint8_t* const* s, int32_t i) { return rgb8_read<sf>(s, i); },               \
                   rgb8_has_alpha(sf) && yuv8_has_alpha(df)});
    PXM_RGB_YUV8_KERNELS(PXM_TEST_LAYOUT)
#undef PXM_TEST_LAYOUT
    return out;
}

planes_t source_row(const layout_t& l, const std::vector<rgba8>& px) {
    planes_t in(size_t(l.e.s), std::vector<uint8_t>(px.size() * size_t(l.e.src_bytes)));
    uint8_t* d[4] = {};
    for (int p = 0; p < l.e.s; p++) d[p] = in[size_t(p)].data();
    for (size_t i = 0; i < px.size(); i++) l.write(d, int32_t(i), px[i]);
    return in;
}

std::vector<yuva8> target_row(const layout_t& l, const planes_t& out, size_t n) {
    const uint8_t* s[4] = {};
    for (int p = 0; p < l.e.d; p++) s[p] = out[size_t(p)].data();
    std::vector<yuva8> v;
    for (size_t i = 0; i < n; i++) v.push_back(l.read(s, int32_t(i)));
    return v;
}

struct pixel_case {
    const char* block;
    pxm_rgb_yuv_params_t record;
    uint8_t r, g, b;
    uint8_t y, cb, cr;
};

// The literal blocks' pixels, as 37 copies (two vector groups and a tail of 5), in every layout that holds the
// pixel exactly; alpha rides along unchanged whatever the colour becomes.
TEST(RgbToYuvFixed, PixelsOfTheLiteralBlocks) {
    const pxm_rgb_yuv_params_t f601 = rgb_yuv_tiers::bt601_full(), f709 = rgb_yuv_tiers::bt709_full(),
                               l601 = rgb_yuv_tiers::bt601_limited();
    const std::vector<pixel_case> cases = {
        {"BT.601 full", f601, 255, 0, 0, 76, 85, 255},       {"BT.601 full", f601, 0, 255, 0, 150, 43, 21},
        {"BT.601 full", f601, 0, 0, 255, 29, 255, 107},      {"BT.601 full", f601, 255, 255, 255, 255, 128, 128},
        {"BT.601 full", f601, 0, 0, 0, 0, 128, 128},         {"BT.601 full", f601, 128, 128, 128, 128, 128, 128},
        {"BT.709 full", f709, 255, 0, 0, 54, 99, 255},       {"BT.709 full", f709, 0, 255, 0, 182, 30, 12},
        {"BT.709 full", f709, 0, 0, 255, 18, 255, 117},      {"BT.709 full", f709, 10, 200, 30, 147, 65, 41},
        {"BT.601 limited", l601, 16, 16, 16, 16, 128, 128},  {"BT.601 limited", l601, 235, 235, 235, 235, 128, 128},
        {"BT.601 limited", l601, 235, 16, 16, 81, 90, 240},  {"BT.601 limited", l601, 0, 0, 0, 16, 128, 128},
        {"BT.601 limited", l601, 0, 0, 255, 29, 240, 107},
    };
    for (const layout_t& l : layouts())
        for (const pixel_case& c : cases) {
            std::vector<rgba8> px;
            for (int i = 0; i < 37; i++) px.push_back({c.r, c.g, c.b, uint8_t(i * 7)});
            const planes_t in = source_row(l, px);
            const uint8_t* s[4] = {};
            for (int p = 0; p < l.e.s; p++) s[p] = in[size_t(p)].data();
            const rgba8 back = l.read_source(s, 0);
            if (back.r != c.r || back.g != c.g || back.b != c.b) continue;  // R555, R565: not representable
            for (const form_t& f : forms_of(l.e)) {
                const std::vector<yuva8> got = target_row(l, run(l.e, f, in, 37, c.record), 37);
                for (size_t i = 0; i < got.size(); i++) {
                    const std::string at = std::string(c.block) + " (" + std::to_string(c.r) + "," +
                                           std::to_string(c.g) + "," + std::to_string(c.b) + ") " + l.e.name + " " +
                                           f.name + " pixel " + std::to_string(i);
                    EXPECT_EQ(got[i].y, c.y) << at;
                    EXPECT_EQ(got[i].cb, c.cb) << at;
                    EXPECT_EQ(got[i].cr, c.cr) << at;
                    if (l.alpha) {
                        EXPECT_EQ(got[i].a, px[i].a) << at;
                    }
                }
            }
        }
}

// The fixed-point rule gives the literal blocks from Kr and Kb and the range.
TEST(RgbToYuvFixed, RecordRuleGivesTheLiteralBlocks) {
    struct rule_case {
        const char* name;
        pxm_rgb_yuv_params_t got, want;
    };
    const rule_case cases[] = {
        {"BT.601 full", matrix8_tiers::rgb_yuv_record(0.299, 0.114, false), rgb_yuv_tiers::bt601_full()},
        {"BT.709 full", matrix8_tiers::rgb_yuv_record(0.2126, 0.0722, false), rgb_yuv_tiers::bt709_full()},
        {"BT.601 limited", matrix8_tiers::rgb_yuv_record(0.299, 0.114, true), rgb_yuv_tiers::bt601_limited()},
    };
    for (const rule_case& c : cases) {
        const int32_t got[] = {c.got.kq_y_r, c.got.pre_y_r, c.got.kq_y_g, c.got.pre_y_g, c.got.kq_y_b,
                               c.got.pre_y_b, c.got.post_y, c.got.round_y, c.got.kq_cb, c.got.kq_cr,
                               c.got.pre_cb, c.got.pre_cr, c.got.post_c, c.got.round_c};
        const int32_t want[] = {c.want.kq_y_r, c.want.pre_y_r, c.want.kq_y_g, c.want.pre_y_g, c.want.kq_y_b,
                                c.want.pre_y_b, c.want.post_y, c.want.round_y, c.want.kq_cb, c.want.kq_cr,
                                c.want.pre_cb, c.want.pre_cr, c.want.post_c, c.want.round_c};
        for (size_t i = 0; i < std::size(got); i++) EXPECT_EQ(got[i], want[i]) << c.name << " field " << i;
    }
}

// R555's bit 15 and BGR4's fourth byte change nothing; R565 0xFFFF enters as (248, 252, 248).
TEST(RgbToYuvFixed, IgnoredBitsAndWordFields) {
    const pxm_rgb_yuv_params_t f601 = rgb_yuv_tiers::bt601_full();
    std::mt19937 rng(5);
    const auto random_row = [&](size_t bytes) {
        std::vector<uint8_t> v(bytes);
        for (uint8_t& b : v) b = uint8_t(rng());
        return v;
    };
    struct ignore_case {
        const char* entry;
        int bytes;         // per pixel
        int byte;          // the byte holding the ignored bits
        uint8_t mask;      // the ignored bits
    };
    const ignore_case cases[] = {{"r555_to_yv24", 2, 1, 0x80}, {"bgr4_to_yv24", 4, 3, 0xFF}};
    for (const ignore_case& c : cases) {
        const entry_t x = find(c.entry);
        const std::vector<uint8_t> row = random_row(size_t(37 * c.bytes));
        std::vector<uint8_t> cleared = row, set = row;
        for (size_t i = size_t(c.byte); i < row.size(); i += size_t(c.bytes)) {
            cleared[i] = uint8_t(cleared[i] & ~c.mask);
            set[i] = uint8_t(set[i] | c.mask);
        }
        for (const form_t& f : forms_of(x)) {
            const planes_t want = run(x, f, {cleared}, 37, f601);
            EXPECT_EQ(run(x, f, {row}, 37, f601), want) << c.entry << " " << f.name;
            EXPECT_EQ(run(x, f, {set}, 37, f601), want) << c.entry << " " << f.name;
        }
    }
    const entry_t r565 = find("r565_to_yv24");
    std::vector<uint8_t> white(2 * 37, 0xFF);
    for (const form_t& f : forms_of(r565))
        EXPECT_EQ(run(r565, f, {white}, 37, f601),
                  (planes_t{std::vector<uint8_t>(37, 250), std::vector<uint8_t>(37, 127),
                            std::vector<uint8_t>(37, 127)}))
            << f.name;
}

// Alpha passes through unchanged: every value, beside random colours and the limited block's clamps.
TEST(RgbToYuvFixed, AlphaPassesThrough) {
    std::mt19937 rng(9);
    for (const layout_t& l : layouts()) {
        if (!l.alpha) continue;
        std::vector<rgba8> px;
        for (int i = 0; i < 256 + 21; i++) px.push_back({uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), uint8_t(i)});
        const planes_t in = source_row(l, px);
        for (const form_t& f : forms_of(l.e)) {
            const std::vector<yuva8> got =
                target_row(l, run(l.e, f, in, int32_t(px.size()), rgb_yuv_tiers::bt601_limited()), px.size());
            for (size_t i = 0; i < px.size(); i++) EXPECT_EQ(got[i].a, px[i].a) << l.e.name << " " << f.name << " " << i;
        }
    }
}

// ---- DPX10 -> W410 ----

struct rgb10_t {
    int32_t r, g, b;
};

std::vector<uint8_t> dpx10_row(const std::vector<rgb10_t>& px, const std::vector<uint8_t>& low_bits = {}) {
    std::vector<uint8_t> row;
    for (size_t i = 0; i < px.size(); i++) {
        const uint32_t w = uint32_t(px[i].b) << 22 | uint32_t(px[i].g) << 12 | uint32_t(px[i].r) << 2 |
                           (low_bits.empty() ? 0u : low_bits[i] & 3u);
        row.insert(row.end(), {uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w)});
    }
    return row;
}

// Y', Cr, Cb of pixel i.
std::vector<int32_t> w410_at(const planes_t& out, size_t i) {
    std::vector<int32_t> v;
    for (const auto& plane : out) v.push_back(int32_t(plane[2 * i]) | int32_t(plane[2 * i + 1]) << 8);
    return v;
}

// Every pixel of a random 10-bit row lies within one code of the double-precision matrix, in full and limited
// range, whatever the two lowest bits of its word hold; greys give themselves and the middle chroma code.
TEST(RgbToYuvFixed, Dpx10NearTheMatrix) {
    struct matrix_t {
        double kr, kb;
        bool limited;
    };
    const entry_t x = find("dpx10_to_w410");
    std::mt19937 rng(3);
    std::vector<rgb10_t> px;
    std::vector<uint8_t> low;
    for (int32_t v = 0; v < 1024; v++) px.push_back({v, v, v}), low.push_back(uint8_t(rng()));
    for (int i = 0; i < 3003; i++)
        px.push_back({int32_t(rng() % 1024), int32_t(rng() % 1024), int32_t(rng() % 1024)}), low.push_back(uint8_t(rng()));
    px.push_back({1023, 0, 0}), low.push_back(0);
    const int32_t w = int32_t(px.size());
    for (const matrix_t m : {matrix_t{0.2126, 0.0722, false}, matrix_t{0.299, 0.114, true},
                             matrix_t{0.2627, 0.0593, false}}) {
        const pxm_rgb_yuv_params_t rec = rgb_yuv_tiers::deep_record(m.kr, m.kb, m.limited);
        const double q = m.limited ? 896.0 / 876.0 : 1.0;
        const double kcb = 0.5 / (1 - m.kb) * q, kcr = 0.5 / (1 - m.kr) * q;
        for (const form_t& f : forms_of(x)) {
            const planes_t out = run(x, f, {dpx10_row(px, low)}, w, rec);
            EXPECT_EQ(out, run(x, f, {dpx10_row(px)}, w, rec)) << f.name << ": the low bits of a word mattered";
            int bad = 0;
            for (size_t i = 0; i < px.size() && bad < 5; i++) {
                const double y = m.kr * px[i].r + (1 - m.kr - m.kb) * px[i].g + m.kb * px[i].b;
                const double want[3] = {y, 512 + kcr * (px[i].r - y), 512 + kcb * (px[i].b - y)};
                const int32_t hi[3] = {rec.luma_max, rec.chroma_max, rec.chroma_max};
                const std::vector<int32_t> got = w410_at(out, i);
                for (int k = 0; k < 3; k++) {
                    const double c = std::clamp(std::floor(want[k] + 0.5), double(rec.min), double(hi[k]));
                    const bool grey = i < 1024;
                    if (grey ? got[size_t(k)] != c : std::abs(got[size_t(k)] - c) > 1) {
                        ADD_FAILURE() << f.name << " pixel " << i << " plane " << k << ": " << got[size_t(k)]
                                      << " vs " << want[k];
                        bad++;
                    }
                }
            }
        }
    }
}

// A negative luma weight, as a change of primaries can give, makes green dark in every form: the luma sum and its
// shift stay signed in the scalar tail as in the vector body, so the tail does not come out near the top.
TEST(RgbToYuvFixed, NegativeLumaWeightStaysDark) {
    const entry_t x = find("dpx10_to_w410");
    pxm_rgb_yuv_params_t rec = rgb_yuv_tiers::deep_record(0.299, 0.114, true);
    rec.k_y_r = 0.6f, rec.k_y_g = -0.3f, rec.k_y_b = 0.7f;
    pxm_rgb_yuv_fixed_fields(&rec, 32);
    const std::vector<rgb10_t> px(37, rgb10_t{0, 1023, 0});
    for (const form_t& f : forms_of(x)) {
        const planes_t out = run(x, f, {dpx10_row(px)}, 37, rec);
        for (size_t i = 0; i < px.size(); i++) EXPECT_EQ(w410_at(out, i)[0], 64) << f.name << " pixel " << i;
    }
}

// The entries and their slots: BGR4 holds BGRA's kernels, DPX10 -> W410 takes eight pixels a call.
TEST(RgbToYuvFixed, Registration) {
    for (const entry_t& x : rgb_yuv_tiers::entries()) {
        const pxm_kernel_entry_t& e = table_entry(x.src, x.dst);
        EXPECT_EQ(e.has_kernel, 1) << x.name;
        EXPECT_EQ(e.float_only, 0) << x.name;
        EXPECT_NE(e.c_fix.kernel, nullptr) << x.name;
        EXPECT_NE(e.sse41_fix.kernel, nullptr) << x.name;
        EXPECT_NE(e.sse41_fix.kernel_nt, nullptr) << x.name;
        EXPECT_EQ(e.sse41_fix.pixels_per_call, x.deep ? 8 : 16) << x.name;
    }
    EXPECT_EQ(std::memcmp(&table_entry(49, 14).sse41_fix, &table_entry(43, 14).sse41_fix, sizeof(pxm_kernel_slot_t)),
              0);
}

// A width of 0 or less touches nothing in any form: every pointer sits on a guard page.
TEST(RgbToYuvFixed, EmptyWidthsTouchNothing) {
    const pxm_rgb_yuv_params_t rec = rgb_yuv_tiers::deep_record(0.2126, 0.0722, false);
    pxm_rgb_yuv_fixed_block_t block;
    pxm_rgb_yuv_fixed_block_fill(&block, rec, 10);
    kr_test::guarded_buffer fence(64);
    uint8_t* edge = fence.data() + 64;
    uint8_t* d[4] = {edge, edge, edge, edge};
    const uint8_t* s[4] = {edge, edge, edge, edge};
    const entry_t x = find("dpx10_to_w410");
    const pxm_kernel_entry_t& e = table_entry(x.src, x.dst);
    for (int32_t w : {0, -1, -9}) {
        rgb_yuv_tiers::call(x.shape, e.c_fix.kernel, d, s, w, &rec);
        for (const form_t& f : forms_of(x))
            if (f.vector) rgb_yuv_tiers::call(x.shape, f.vector, d, s, w, &block);
    }
    EXPECT_TRUE(fence.canary_intact());
}

}  // namespace
