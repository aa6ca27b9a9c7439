// The HDR stage's vector kernels: each body equals a plain float model of its steps bit for bit (the 256-bit one
// with fused multiply-adds where it fuses), the last 4 to 7 pixels equal the scalar kernel, grey reaches the
// transfer callback as R' = G' = B' = Y', and out-of-range table indices take the last entry.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "adjust_tiers.h"
#include "described_frames.h"
#include "pxm_tiers.h"
#include "pxm/hdr_mapping.h"
#include "support/tier_check.h"

namespace {

using pxm_test::bt2020;

// Below 16 steps the tables hold 4096 entries a step ahead of the whole steps.
uint32_t index_of(float v) {
    if (v < 16.0f) return std::min(uint32_t(int32_t(std::nearbyint(v * 4096.0f))), 65535u);
    const uint32_t n = v < 2147483648.0f ? uint32_t(int32_t(std::nearbyint(v))) : 0x80000000u;
    return 65536 + std::min(n, PXM_HDR_INDEX_MAX);
}
uint16_t saturate(float v) {
    const int64_t n = v < 2147483648.0f && v >= -2147483648.0f ? int64_t(std::nearbyint(v)) : INT32_MIN;
    return uint16_t(std::clamp<int64_t>(n, 0, 65535));
}

// One pixel through the body's steps; fused picks the 256-bit nesting.
void model_pixel(const pxm_hdr_params_t& p, const pxm_hdr_lut_t& t, bool fused, uint16_t in[3], uint16_t out[3]) {
    const pxm_hdr_to_rgb_float_t& f = p.to_rgb_float;
    const float y = float(in[0]), u = float(in[1]) - f.offset[0], v = float(in[2]) - f.offset[0];
    float r, g, b;
    if (fused) {
        r = std::fma(v, f.r_cr[0], y), b = std::fma(u, f.b_cb[0], y);
        g = std::fma(u, f.g_cb[0], std::fma(y, f.g_y[0], v * f.g_cr[0]));
    } else {
        r = y + v * f.r_cr[0], b = y + u * f.b_cb[0];
        g = (v * f.g_cr[0] + y * f.g_y[0]) + u * f.g_cb[0];
    }
    uint16_t c[3] = {saturate(r), saturate(g), saturate(b)};
    if (t.mode == 0) {
        // the identity transfer: the matrix steps alone
    } else if (t.mode == PXM_HDR_PQ_TO_SDR || t.mode == PXM_HDR_SDR_TO_PQ) {
        const auto& table = t.mode == PXM_HDR_PQ_TO_SDR ? t.pq_to_sdr_table : t.sdr_to_pq_table;
        for (uint16_t& s : c) s = table[s];
    } else {
        const float wr = float(t.weight_r), wg = float(t.weight_g), wb = float(t.weight_b);
        const float l[3] = {t.decode_table[c[0]], t.decode_table[c[1]], t.decode_table[c[2]]};
        const float lum = fused ? std::fma(wb, l[2], std::fma(wg, l[1], wr * l[0])) : (l[0] * wr + l[1] * wg) + l[2] * wb;
        const float gain = t.gain_table[index_of(lum)];
        for (int k = 0; k < 3; k++) c[k] = t.encode_table[index_of(l[k] * gain)];
    }
    const pxm_hdr_to_yuv_float_t& k = p.to_yuv_float;
    const float R = c[0], G = c[1], B = c[2];
    const float Y = fused ? std::fma(B, k.k_y_b[0], std::fma(R, k.k_y_r[0], G * k.k_y_g[0]))
                          : (G * k.k_y_g[0] + R * k.k_y_r[0]) + B * k.k_y_b[0];
    out[0] = saturate(Y);
    out[1] = uint16_t(std::clamp<int64_t>(int64_t(std::nearbyint((B - Y) * k.k_cb[0])) + k.chroma_mid[0], 0, 65535));
    out[2] = uint16_t(std::clamp<int64_t>(int64_t(std::nearbyint((R - Y) * k.k_cr[0])) + k.chroma_mid[0], 0, 65535));
}

struct hdr_fixture {
    adjust_tiers::owned_stage st;
    pxm_hdr_lut_t* lut = nullptr;
    pxm_frame_t frame = bt2020();
    explicit hdr_fixture(uint32_t mode) {
        pxm_convert_desc_t d{};
        d.src_frame = d.dst_frame = &frame;
        pxm_colour_t colour{};
        colour.content_light_level_present = 1;
        colour.content_light_level.max_content_light_level = 1000;
        EXPECT_EQ(pxm_hdr_stage(&st.st, adjust_tiers::take, nullptr, nullptr, d, mode, &lut, colour), PXM_OK);
    }
    ~hdr_fixture() { pxm_hdr_luts_destroy(lut); }
    pxm_hdr_params_t& params() { return *static_cast<pxm_hdr_params_t*>(st.st.record); }
};

using rows_t = std::vector<std::vector<uint16_t>>;

rows_t run(pxm_k_bank_fn k, const rows_t& in, int32_t w, const void* params) {
    rows_t out(3, std::vector<uint16_t>(size_t(w) + 8, 0xcdcd));
    const uint8_t* s[8] = {};
    uint8_t* d[8] = {};
    for (int c = 0; c < 3; c++) {
        s[c] = reinterpret_cast<const uint8_t*>(in[size_t(c)].data());
        d[c] = reinterpret_cast<uint8_t*>(out[size_t(c)].data());
    }
    k(d, s, w, params);
    return out;
}

rows_t random_rows(int32_t w, uint32_t seed) {
    rows_t in(3, std::vector<uint16_t>(size_t(w) + 8));
    uint32_t x = seed * 2654435761u + 1;
    for (auto& r : in)
        for (uint16_t& v : r) {
            x = x * 1664525u + 1013904223u;
            v = uint16_t(x >> 16);
        }
    // A few grey and extreme pixels.
    for (int32_t i = 0; i < w; i += 5) in[1][size_t(i)] = in[2][size_t(i)] = 32768;
    if (w > 2) in[0][2] = 65535, in[1][2] = 0, in[2][2] = 65535;
    return in;
}

const struct {
    const char* name;
    pxm_k_bank_fn kernel;
    bool fused;
    uint32_t cpu_bit;
} vector_forms[] = {{"128-bit", pxm_k_hdr_sse41, false, CPU_FLAG_SSE41}, {"256-bit", pxm_k_hdr_avx2, true, CPU_FLAG_AVX2}};

void identity(const pxm_hdr_lut_t*, uint16_t* const*, uint32_t) {}

// Mode 0 stands for an identity transfer in every path, so that the matrix steps show unmasked by the tables.
TEST(HdrKernels, BodiesFollowTheirModelAndTailsTheScalarKernel) {
    const cpu_features_t cpu{tier_check::machine_word(), 1};
    for (uint32_t mode = 0; mode <= 4; mode++) {
        hdr_fixture fx(mode ? mode : 1);
        pxm_hdr_lut_t plain = *fx.lut;
        if (mode == 0) {
            plain.mode = 0;
            plain.row_fn_exact = plain.row_fn_128 = plain.row_fn_256 = identity;
            fx.params().lut = &plain;
        }
        const pxm_hdr_lut_t& lut = *fx.params().lut;
        for (const auto& form : vector_forms) {
            if (!cpu_features_has(&cpu, form.cpu_bit) || (form.fused && !cpu_fma_usable())) continue;
            for (int32_t w : {1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 13, 15, 16, 17, 31, 40, 1283}) {
                const rows_t in = random_rows(w, uint32_t(w * 7 + mode));
                const rows_t got = run(form.kernel, in, w, &fx.params());
                int32_t t = w % 8;
                if (t < 4) t = 4;
                const int32_t b = w > t ? w - t : 0;
                // The tail from the scalar kernel on the same pixels.
                rows_t tail_in(3);
                for (int c = 0; c < 3; c++) tail_in[size_t(c)].assign(in[size_t(c)].begin() + b, in[size_t(c)].end());
                const rows_t tail = run(pxm_k_hdr_c, tail_in, w - b, &fx.params());
                for (int32_t i = 0; i < w; i++) {
                    uint16_t px[3] = {in[0][size_t(i)], in[1][size_t(i)], in[2][size_t(i)]}, want[3];
                    if (i < b) {
                        model_pixel(fx.params(), lut, form.fused, px, want);
                    } else {
                        for (int c = 0; c < 3; c++) want[c] = tail[size_t(c)][size_t(i - b)];
                    }
                    for (int c = 0; c < 3; c++)
                        ASSERT_EQ(got[size_t(c)][size_t(i)], want[c])
                            << form.name << " mode " << mode << " width " << w << " pixel " << i << " plane " << c;
                }
                for (int c = 0; c < 3; c++) ASSERT_EQ(got[size_t(c)][size_t(w)], 0xcdcd) << form.name << " width " << w;
            }
        }
    }
}

// The callbacks see what the matrix step made of grey: three equal rows, equal to Y'.
// Y' of pixel i is 1000 i + 17, so every value a callback sees must end in 17 in its thousands.
uint32_t spied = 0;
void grey_spy(const pxm_hdr_lut_t*, uint16_t* const* rows, uint32_t count) {
    for (uint32_t i = 0; i < count; i++) {
        EXPECT_EQ(rows[0][i], rows[1][i]) << i;
        EXPECT_EQ(rows[0][i], rows[2][i]) << i;
        EXPECT_EQ(rows[0][i] % 1000, 17) << i;
        spied++;
    }
}

TEST(HdrKernels, GreyReachesTheTransferAsEqualChannels) {
    hdr_fixture fx(PXM_HDR_PQ_TO_HLG);
    pxm_hdr_lut_t spy = *fx.lut;
    spy.row_fn_exact = spy.row_fn_128 = spy.row_fn_256 = grey_spy;
    fx.params().lut = &spy;
    const int32_t w = 40;
    rows_t in(3, std::vector<uint16_t>(w + 8, 32768));
    for (int32_t i = 0; i < w + 8; i++) in[0][size_t(i)] = uint16_t(i * 1000 + 17);
    const cpu_features_t cpu{tier_check::machine_word(), 1};
    spied = 0;
    run(pxm_k_hdr_c, in, w, &fx.params());
    EXPECT_EQ(spied, uint32_t(w));
    for (const auto& form : vector_forms)
        if (cpu_features_has(&cpu, form.cpu_bit) && (!form.fused || cpu_fma_usable())) {
            spied = 0;
            run(form.kernel, in, w, &fx.params());
            EXPECT_GE(spied, uint32_t(w)) << form.name;
        }
}

// Channel and luminance indices past 2^20 - 1 read the last entry; the 256-bit word fetch there covers the spare
// entry (ASan watches the tables' ends).
TEST(HdrKernels, IndicesBeyondTheTablesTakeTheLastEntry) {
    hdr_fixture fx(PXM_HDR_HLG_TO_PQ);
    pxm_hdr_lut_t big = *fx.lut;
    big.decode_table[65535] = 3.0e9f;  // beyond the 32-bit conversion
    big.decode_table[65534] = 2.0e6f;  // beyond 2^20 - 1
    big.encode_table[PXM_HDR_TABLE_LAST] = 4321;
    fx.params().lut = &big;
    const int32_t w = 24;
    rows_t in(3, std::vector<uint16_t>(w + 8));
    for (int32_t i = 0; i < w + 8; i++) {
        in[0][size_t(i)] = i % 2 ? 65535 : 65534;
        in[1][size_t(i)] = in[2][size_t(i)] = 32768;
    }
    const cpu_features_t cpu{tier_check::machine_word(), 1};
    for (const auto& form : vector_forms) {
        if (!cpu_features_has(&cpu, form.cpu_bit) || (form.fused && !cpu_fma_usable())) continue;
        const rows_t got = run(form.kernel, in, w, &fx.params());
        for (int32_t i = 0; i < 16; i++) {
            uint16_t px[3] = {in[0][size_t(i)], in[1][size_t(i)], in[2][size_t(i)]}, want[3];
            model_pixel(fx.params(), big, form.fused, px, want);
            for (int c = 0; c < 3; c++) ASSERT_EQ(got[size_t(c)][size_t(i)], want[c]) << form.name << " " << i;
        }
        uint16_t* rows[3];
        std::vector<uint16_t> r(8, 65535), g(8, 65535), b(8, 65535);
        rows[0] = r.data(), rows[1] = g.data(), rows[2] = b.data();
        (form.fused ? pxm_hdr_row_tables_256 : pxm_hdr_row_tables_128)(&big, rows, 8);
        for (int i = 0; i < 8; i++) EXPECT_EQ(r[size_t(i)], 4321) << form.name;
    }
}

TEST(HdrKernels, ShortRowsEqualTheScalarKernelInTheTierTester) {
    const tier_check::report_t r = tier_check::check(pxm_tiers::rows_named(pxm_tiers::pxm_family(), "hdr"));
    EXPECT_TRUE(r.ok()) << r.text();
    EXPECT_FALSE(r.compared.empty());
}

}  // namespace
