// The ALF stages CTU by CTU against a whole-picture reference, and the per-CTB decisions.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "alf_reference.h"
#include "filters/alf_enc.h"

using namespace lib_enc_vvc_common;

namespace {

struct picture_fixture_t {
    coding_params_t cp;
    alf_kernel_table_t kernels{};
    int sb = 1;
    std::vector<uint8_t> src[3], rec[3], input[3];
    std::vector<alf_ctb_record_t> records;
    std::vector<alf_class_entry_t> class_map;
    std::vector<int8_t> qps;
    alf_picture_t pic;

    // Tile columns / rows split at the given CTU columns / rows.
    picture_fixture_t(int w, int h, int log2_ctu, int bd, std::vector<int> col_splits, std::vector<int> row_splits,
                      int chroma_format = 1) {
        const int ctb = 1 << log2_ctu;
        sb = bd > 8 ? 2 : 1;
        cpu_features_t f{0, 1};
        if (sb == 1) lib_enc_vvc::alf_kernels_init(&kernels, &f);
        else lib_enc_vvc_wide::alf_kernels_init(&kernels, &f);
        cp.alf_kernels = &kernels;
        cp.bit_depth_luma = cp.bit_depth_chroma = uint8_t(bd);
        cp.log2_ctu = log2_ctu;
        cp.chroma_format = chroma_format;
        cp.width = cp.coding_width = w, cp.height = cp.coding_height = h;
        const int sx = chroma_format < 3, sy = chroma_format < 2;
        cp.chroma_coding_width = w >> sx, cp.chroma_coding_height = h >> sy;
        cp.width_in_ctus = uint32_t((w + ctb - 1) / ctb), cp.height_in_ctus = uint32_t((h + ctb - 1) / ctb);
        cp.luma_stride = w + 24, cp.chroma_stride = (w >> sx) + 20;
        col_splits.insert(col_splits.begin(), 0), col_splits.push_back(int(cp.width_in_ctus));
        row_splits.insert(row_splits.begin(), 0), row_splits.push_back(int(cp.height_in_ctus));
        cp.num_tile_cols = int(col_splits.size()) - 1, cp.num_tile_rows = int(row_splits.size()) - 1;
        for (int r = 0; r < cp.num_tile_rows; ++r)
            for (int c = 0; c < cp.num_tile_cols; ++c) {
                tile_rect_t& t = cp.tiles[r * cp.num_tile_cols + c];
                t.first_ctu = uint32_t(row_splits[r] * int(cp.width_in_ctus) + col_splits[c]);
                t.width = uint32_t(col_splits[c + 1] - col_splits[c]);
                t.height = uint32_t(row_splits[r + 1] - row_splits[r]);
            }
        const int pw[3] = {w, w >> sx, w >> sx}, ph[3] = {h, h >> sy, h >> sy};
        std::mt19937 rng(uint32_t(w * 31 + h + bd));
        std::uniform_int_distribution<int> noise(-6, 6);
        for (int c = 0; c < 3; ++c) {
            const int rs = c ? cp.chroma_stride : cp.luma_stride;
            src[c].assign(size_t(pw[c]) * ph[c] * sb, 0);
            rec[c].assign(size_t(rs) * ph[c] * sb, 0);
            const int is = pw[c] + 8 * cp.num_tile_cols;
            input[c].assign(size_t(is) * (ph[c] + 8 * cp.num_tile_rows + 16) * sb, 0);
            const int mx = (1 << bd) - 1;
            for (int y = 0; y < ph[c]; ++y)
                for (int x = 0; x < pw[c]; ++x) {
                    const int s = ((x * 7 + y * 3) % 97) * mx / 96 / (1 + (x / 16 + y / 8) % 3);
                    const int r = std::clamp(s + noise(rng) * (1 << (bd - 8)), 0, mx);
                    put(src[c], size_t(y) * pw[c] + x, s);
                    put(rec[c], size_t(y) * rs + x, r);
                }
            pic.source[c] = src[c].data();
            pic.source_stride[c] = pw[c];
            pic.recon[c] = rec[c].data();
            pic.alf_input[c] = input[c].data() + (size_t(8) * is + 8) * sb;
        }
        cp.ctu_count = cp.width_in_ctus * cp.height_in_ctus;
        records.assign(cp.ctu_count, alf_ctb_record_t{});
        class_map.assign(size_t(ctb / 4) * cp.width_in_ctus * (cp.height_in_ctus * ctb / 4), alf_class_entry_t{});
        qps.assign(cp.ctu_count, 30);
        pic.records = records.data();
        pic.class_map = class_map.data();
        pic.ctu_qp = qps.data();
        for (auto& row : cp.lambda)
            for (auto& v : row) v = 1000ull << 15;
    }
    void put(std::vector<uint8_t>& v, size_t i, int s) {
        if (sb == 1) v[i] = uint8_t(s);
        else reinterpret_cast<uint16_t*>(v.data())[i] = uint16_t(s);
    }
    int get(const std::vector<uint8_t>& v, size_t i) const {
        return sb == 1 ? v[i] : reinterpret_cast<const uint16_t*>(v.data())[i];
    }
};

// Runs both stages over every tile, ALF-2 one CTU row behind ALF-1; override may rewrite each decision.
template <typename F>
void run_schedule(picture_fixture_t& fx, alf_enc_t& alf, F&& override) {
    const uint32_t W = fx.cp.width_in_ctus;
    for (int ti = 0; ti < fx.cp.num_tile_cols * fx.cp.num_tile_rows; ++ti) {
        const tile_rect_t& t = fx.cp.tiles[ti];
        alf.setup_tile(&fx.pic, ti);
        auto stage2_row = [&](uint32_t r) {
            for (uint32_t c = 0; c < t.width; ++c) {
                const uint32_t a = t.first_ctu + r * W + c;
                alf.analyse_ctu(&fx.records[a], a);
                alf.decide_ctu(&fx.records[a], a);
                override(fx.records[a], a);
                alf.filter_ctu(&fx.records[a], a);
            }
        };
        for (uint32_t r = 0; r < t.height; ++r) {
            for (uint32_t c = 0; c < t.width; ++c) {
                const uint32_t a = t.first_ctu + r * W + c;
                alf.copy_ctu(a);
                alf.pad_ctu(a);
            }
            if (r) stage2_row(r - 1);
        }
        stage2_row(t.height - 1);
    }
}

// H.266's clipping value of a clipping index.
int clip_value(int bd, int idx) {
    static const int shift[4] = {0, 3, 5, 7};
    return 1 << (bd - shift[idx]);
}

// The whole-picture result: each tile filtered on its own with replicated tile borders, records per CTU.
std::vector<int> reference_plane(const picture_fixture_t& fx, const std::vector<uint8_t> pre[3], int comp) {
    const coding_params_t& cp = fx.cp;
    const int ctb = 1 << cp.log2_ctu, bd = cp.bit_depth_luma;
    const int sx = cp.chroma_format < 3, sy = cp.chroma_format < 2;
    const int pw = comp ? cp.chroma_coding_width : cp.coding_width, ph = comp ? cp.chroma_coding_height : cp.coding_height;
    const int cw = comp ? ctb >> sx : ctb, ch = comp ? ctb >> sy : ctb;
    const int rs = comp ? cp.chroma_stride : cp.luma_stride;
    std::vector<int> out(size_t(pw) * ph);
    for (int y = 0; y < ph; ++y)
        for (int x = 0; x < pw; ++x) out[size_t(y) * pw + x] = fx.get(pre[comp], size_t(y) * rs + x);
    for (int ti = 0; ti < cp.num_tile_cols * cp.num_tile_rows; ++ti) {
        const tile_rect_t& t = cp.tiles[ti];
        const int tx = int(t.first_ctu % cp.width_in_ctus), ty = int(t.first_ctu / cp.width_in_ctus);
        auto cut = [&](int c, int cw_, int ch_, int pw_, int ph_, int rs_) {
            alf_ref::plane_t p;
            const int x0 = tx * cw_, y0 = ty * ch_;
            p.w = std::min(pw_, x0 + int(t.width) * cw_) - x0, p.h = std::min(ph_, y0 + int(t.height) * ch_) - y0;
            p.s.resize(size_t(p.w) * p.h);
            for (int y = 0; y < p.h; ++y)
                for (int x = 0; x < p.w; ++x) p.s[size_t(y) * p.w + x] = fx.get(pre[c], size_t(y0 + y) * rs_ + x0 + x);
            return p;
        };
        const alf_ref::plane_t tp = cut(comp, cw, ch, pw, ph, rs);
        const alf_ref::plane_t tl = cut(0, ctb, ctb, cp.coding_width, cp.coding_height, cp.luma_stride);
        const int x0 = tx * cw, y0 = ty * ch;
        for (int y = 0; y < tp.h; ++y)
            for (int x = 0; x < tp.w; ++x) {
                const uint32_t a = uint32_t((y0 + y) / ch) * cp.width_in_ctus + uint32_t((x0 + x) / cw);
                const alf_ctb_record_t& r = fx.records[a];
                int v = tp.at(x, y);
                if (comp == 0 && r.luma_on) {
                    const alf_ref::cls_t k = alf_ref::classify_block(tp, x & ~3, y & ~3, ctb, bd);
                    int f[12], c[12];
                    // Set 16: the APS filter of the class, with its clipping.
                    const int af = cp.alf.luma_filter_idx[k.cls];
                    for (int j = 0; j < 12; ++j) {
                        f[j] = r.luma_set == 16 ? cp.alf.luma_coeffs[af][j]
                                                : alf_fixed_filter_coeffs[alf_fixed_set_map[r.luma_set][k.cls]][j];
                        c[j] = r.luma_set == 16 && cp.alf.luma_clip_flag ? clip_value(bd, cp.alf.luma_clip_idx[af][j])
                                                                         : 1 << bd;
                    }
                    v = alf_ref::filter_luma_sample(tp, x, y, f, c, k.transpose, ctb, bd);
                }
                if (comp) {
                    if (comp == 1 ? r.cb_on : r.cr_on) {
                        const int alt = comp == 1 ? r.cb_alt : r.cr_alt;
                        int f[6], c[6];
                        for (int j = 0; j < 6; ++j)
                            f[j] = cp.alf.chroma_coeffs[alt][j],
                            c[j] = cp.alf.chroma_clip_flag ? clip_value(bd, cp.alf.chroma_clip_idx[alt][j]) : 1 << bd;
                        v = alf_ref::filter_chroma_sample(tp, x, y, f, c, ch, bd);
                    }
                    const int k = comp == 1 ? r.ccalf_cb_idx : r.ccalf_cr_idx;
                    int corr = 0, f[7];
                    for (int j = 0; j < 7; ++j) f[j] = comp == 1 ? cp.alf.ccalf_cb_coeffs[k ? k - 1 : 0][j]
                                                                 : cp.alf.ccalf_cr_coeffs[k ? k - 1 : 0][j];
                    if (k && alf_ref::ccalf_correction(tl, x, y, f, ctb, sx, sy, bd, corr))
                        v = std::clamp(v + corr, 0, (1 << bd) - 1);
                }
                out[size_t(y0 + y) * pw + x0 + x] = v;
            }
    }
    return out;
}

struct flow_case {
    int w, h, log2_ctu, bd;
    std::vector<int> cols, rows;
    bool chroma;
    int chroma_format;
};

}  // namespace

TEST(AlfEnc, CtuScheduleEqualsWholePictureReference) {
    const flow_case cases[] = {
        {128, 96, 5, 8, {}, {}, false, 1},          // one tile
        {160, 136, 5, 10, {3}, {2}, false, 1},      // 2x2 tiles, last CTU row 8 rows high
        {96, 32, 5, 10, {}, {}, false, 1},          // one CTU row: first and last row at once
        {192, 128, 6, 8, {2}, {}, true, 1},         // chroma ALF and CC-ALF on, two tile columns
        {128, 96, 5, 10, {2}, {1}, true, 1},        // chroma paths with tile rows
        {96, 96, 5, 10, {}, {}, true, 3},           // 4:4:4 chroma paths
        {136, 72, 5, 8, {2}, {}, true, 2},          // 4:2:2, last CTU column and row 8 samples wide / high
    };
    for (const auto& c : cases) {
        picture_fixture_t fx(c.w, c.h, c.log2_ctu, c.bd, c.cols, c.rows, c.chroma_format);
        if (c.chroma) {
            // Every part a slice can switch on: the APS luma filters with clipping among the luma states, two
            // chroma alternatives with clipping, CC-ALF for both components.
            fx.pic.chroma_alf = 1;
            fx.pic.luma_aps = 1;
            fx.pic.cb = fx.pic.cr = 1;
            fx.pic.chroma_alts = 2;
            fx.pic.cc_count[0] = 3, fx.pic.cc_count[1] = 2;
            fx.cp.alf.chroma_enable = 1;
            fx.cp.alf.chroma_alt_count = 2;
            fx.cp.alf.chroma_clip_flag = 1;
            const int16_t cf[2][6] = {{-3, 9, 20, -4, 5, 30}, {12, -20, 7, 3, -9, 60}};
            std::memcpy(fx.cp.alf.chroma_coeffs, cf, sizeof(cf));
            fx.cp.alf.luma_filter_count = 3;
            fx.cp.alf.luma_clip_flag = 1;
            for (int k = 0; k < 25; ++k) fx.cp.alf.luma_filter_idx[k] = k % 3;
            for (int f = 0; f < 3; ++f)
                for (int j = 0; j < 12; ++j) {
                    fx.cp.alf.luma_coeffs[f][j] = (j * 5 + f * 7) % 23 - 6;
                    fx.cp.alf.luma_clip_idx[f][j] = (j + f) % 4;
                    fx.cp.alf.chroma_clip_idx[f][j % 6] = (j + 2 * f) % 4;
                }
            fx.cp.alf.ccalf_cb_enable = fx.cp.alf.ccalf_cr_enable = 1;
            fx.cp.alf.ccalf_cb_count = 3, fx.cp.alf.ccalf_cr_count = 2;
            const int16_t k[7] = {-8, 4, 4, 2, 16, -2, -32};
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 7; ++j)
                    fx.cp.alf.ccalf_cb_coeffs[i][j] = int16_t(k[(i + j) % 7]), fx.cp.alf.ccalf_cr_coeffs[i][j] = int16_t(-k[j]);
        }
        std::vector<uint8_t> pre[3] = {fx.rec[0], fx.rec[1], fx.rec[2]};
        alf_enc_t* alf = alf_enc_create(korvane::memory::CExtAllocator(), &fx.cp);
        // Every luma state: off, and the sets in turn (with the APS filters when the slice names them), so the
        // delayed band of an off CTU under an on one and the reverse both occur.
        const int sets = fx.pic.luma_aps ? 17 : 16;
        run_schedule(fx, *alf, [sets](alf_ctb_record_t& r, uint32_t a) {
            r.luma_on = (a % 3) != 1;
            r.luma_set = r.luma_on ? int32_t(a % uint32_t(sets)) : -1;
            if (a % 4 == 3) r.cb_on = 0;
        });
        alf_enc_destroy(korvane::memory::CExtAllocator(), alf);
        EXPECT_EQ(alf, nullptr);
        for (int comp = 0; comp < (c.chroma ? 3 : 1); ++comp) {
            const std::vector<int> ref = reference_plane(fx, pre, comp);
            const int pw = comp ? fx.cp.chroma_coding_width : fx.cp.coding_width;
            const int ph = comp ? fx.cp.chroma_coding_height : fx.cp.coding_height;
            const int rs = comp ? fx.cp.chroma_stride : fx.cp.luma_stride;
            int bad = 0;
            for (int y = 0; y < ph && bad < 5; ++y)
                for (int x = 0; x < pw && bad < 5; ++x)
                    if (fx.get(fx.rec[comp], size_t(y) * rs + x) != ref[size_t(y) * pw + x]) {
                        ++bad;
                        ADD_FAILURE() << c.w << "x" << c.h << " comp " << comp << " at " << x << "," << y << ": "
                                      << fx.get(fx.rec[comp], size_t(y) * rs + x) << " vs " << ref[size_t(y) * pw + x];
                    }
        }
    }
}

TEST(AlfEnc, TwoTileColumnsKeepPaddingApart) {
    picture_fixture_t fx(128, 64, 5, 8, {2}, {});
    alf_enc_t* alf = alf_enc_create(korvane::memory::CExtAllocator(), &fx.cp);
    alf->setup_tile(&fx.pic, 1);
    EXPECT_EQ(alf->input_stride(0), 128 + 16);
    EXPECT_EQ(alf->input_at(0, 64, 0) - static_cast<uint8_t*>(fx.pic.alf_input[0]), 64 + 8);
    // Copy and pad both tiles; the 3 pad samples of the left tile's right edge stay left of the right tile's pad.
    run_schedule(fx, *alf, [](alf_ctb_record_t&, uint32_t) {});
    const uint8_t* in = static_cast<uint8_t*>(fx.pic.alf_input[0]);
    for (int y = 0; y < 64; ++y) {
        const uint8_t* row = in + size_t(y) * (128 + 16);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(row[64 + i], row[63]) << "left tile right pad";
            EXPECT_EQ(row[64 + 5 + i], row[64 + 8]) << "right tile left pad";
        }
    }
    alf_enc_destroy(korvane::memory::CExtAllocator(), alf);
}

TEST(AlfEnc, LumaDecisionUsesFourLambdaRateAndTheNamedApsFilters) {
    picture_fixture_t fx(64, 64, 5, 10, {}, {});
    alf_enc_t* alf = alf_enc_create(korvane::memory::CExtAllocator(), &fx.cp);
    alf->setup_tile(&fx.pic, 0);
    // No samples: off, whatever lambda.
    fx.cp.lambda[0][30] = 0;
    for (auto& s : alf->stats) s.reset();
    alf->ctu_qp = 30;
    alf_ctb_record_t r{};
    alf->decide_ctu(&r, 0);
    EXPECT_EQ(r.luma_on, 0u);
    EXPECT_EQ(r.luma_set, -1);
    EXPECT_EQ(r.second_luma_set, -1);

    // One class whose cross-correlation is Y on the 12 taps: dD(set) = -2 Y S / 128 with S the coefficient sum of
    // the set's filter for that class. The largest S wins; the first set holding it on ties.
    const int k = 1;
    int best = -1, best_sum = -1000;
    for (int s = 0; s < 16; ++s) {
        int sum = 0;
        for (int j = 0; j < 12; ++j) sum += alf_fixed_filter_coeffs[alf_fixed_set_map[s][k]][j];
        if (sum > best_sum) best_sum = sum, best = s;
    }
    ASSERT_GT(best_sum, 0);
    const double gain = 2.0 * 1024 * best_sum / 128;  // with Y = 1024
    struct lambda_case {
        int64_t delta;  // lambda * 2^15 relative to 4 lambda == gain
        bool on;
    } cases[] = {{-8192, true}, {0, false}, {8192, false}};
    for (const auto& c : cases) {
        for (auto& s : alf->stats) s.reset();
        auto& st = alf->stats[k];
        for (int j = 0; j < 12; ++j) st.y[j] = 1024.0f;
        st.D0 = 5000.0f;
        st.empty = 0;
        fx.cp.lambda[0][30] = uint64_t(int64_t(gain * 8192) + c.delta);
        alf->decide_ctu(&r, 0);
        EXPECT_EQ(r.luma_on, c.on ? 1u : 0u) << c.delta;
        EXPECT_EQ(r.luma_set, c.on ? best : -1) << c.delta;
        EXPECT_EQ(r.second_luma_set, -1);
    }

    // The APS filters are the candidate after the fixed sets, only when the slice names the APS: with the same
    // statistics the filter of the larger coefficient sum wins, the fixed set on a tie.
    fx.cp.lambda[0][30] = 0;
    struct aps_case {
        int extra;  // APS coefficient sum minus the best fixed sum
        bool named;
        int32_t set;
    } aps_cases[] = {{1, true, 16}, {1, false, best}, {0, true, best}, {-1, true, best}};
    for (const auto& c : aps_cases) {
        fx.cp.alf = {};
        fx.cp.alf.luma_filter_count = 2;
        fx.cp.alf.luma_filter_idx[k] = 1;
        for (int j = 0; j < 12; ++j)
            fx.cp.alf.luma_coeffs[1][j] = alf_fixed_filter_coeffs[alf_fixed_set_map[best][k]][j];
        fx.cp.alf.luma_coeffs[1][11] += c.extra;
        fx.cp.alf.luma_coeffs[0][11] = 100;  // the filter of the other classes never counts
        fx.pic.luma_aps = c.named ? 1 : 0;
        alf->setup_tile(&fx.pic, 0);
        alf->ctu_qp = 30;
        for (auto& s : alf->stats) s.reset();
        auto& st = alf->stats[k];
        for (int j = 0; j < 12; ++j) st.y[j] = 1024.0f;
        st.D0 = 5000.0f;
        st.empty = 0;
        alf->decide_ctu(&r, 0);
        EXPECT_EQ(r.luma_on, 1u) << c.extra << " " << c.named;
        EXPECT_EQ(r.luma_set, c.set) << c.extra << " " << c.named;
    }
    fx.pic.luma_aps = 0;
    alf_enc_destroy(korvane::memory::CExtAllocator(), alf);
}

TEST(AlfEnc, ChromaAndCrossComponentDecisionsFollowTheSlice) {
    // The parameters switch every chroma part on; the picture's slice switches decide what a CTB may use, since a
    // CTB flag the slice does not carry would filter what no decoder sees.
    struct idx_case {
        int cb, cr, alts, cc_cb, cc_cr;
    } cases[] = {{0, 1, 3, 0, 3}, {1, 1, 2, 1, 4}, {1, 0, 1, 2, 0}, {0, 0, 1, 0, 0}};
    picture_fixture_t fx(256, 32, 5, 8, {}, {});
    fx.cp.alf.chroma_enable = fx.cp.alf.cb_enable = fx.cp.alf.cr_enable = 1;
    fx.cp.alf.chroma_alt_count = 4;
    fx.cp.alf.ccalf_cb_enable = fx.cp.alf.ccalf_cr_enable = 1;
    fx.cp.alf.ccalf_cb_count = fx.cp.alf.ccalf_cr_count = 4;
    for (const auto& c : cases) {
        fx.pic.cb = uint8_t(c.cb), fx.pic.cr = uint8_t(c.cr);
        fx.pic.chroma_alts = uint32_t(c.alts);
        fx.pic.cc_count[0] = uint32_t(c.cc_cb), fx.pic.cc_count[1] = uint32_t(c.cc_cr);
        alf_enc_t* alf = alf_enc_create(korvane::memory::CExtAllocator(), &fx.cp);
        alf->setup_tile(&fx.pic, 0);
        for (uint32_t a = 0; a < 8; ++a) {
            for (auto& s : alf->stats) s.reset();
            alf_ctb_record_t r{};
            alf->decide_ctu(&r, a);
            const uint32_t alts = uint32_t(c.alts);
            EXPECT_EQ(r.cb_on, uint32_t(c.cb)) << a;
            EXPECT_EQ(r.cr_on, uint32_t(c.cr)) << a;
            EXPECT_EQ(r.cb_alt, c.cb ? int32_t(a % alts) : 0) << a;
            EXPECT_EQ(r.cr_alt, c.cr ? int32_t(a % alts) : 0) << a;  // never past the signalled count
            EXPECT_EQ(r.ccalf_cb_idx, c.cc_cb ? int32_t(a % uint32_t(c.cc_cb)) : 0) << a;
            EXPECT_EQ(r.ccalf_cr_idx, c.cc_cr ? int32_t(a % uint32_t(c.cc_cr)) : 0) << a;
            EXPECT_EQ(r.ccalf_cb_on, c.cc_cb ? 1 : 0) << a;
            EXPECT_EQ(r.ccalf_cr_on, c.cc_cr ? 1 : 0) << a;
        }
        alf_enc_destroy(korvane::memory::CExtAllocator(), alf);
    }
}

namespace {
struct counting_t {
    int live = 0, fail_after = -1;
};
void* count_alloc(void* ctx, uint64_t size, int32_t) {
    auto* c = static_cast<counting_t*>(ctx);
    if (c->fail_after == 0) return nullptr;
    if (c->fail_after > 0) --c->fail_after;
    ++c->live;
    return std::malloc(size);
}
void count_free(void* ctx, void* p) {
    --static_cast<counting_t*>(ctx)->live;
    std::free(p);
}
}  // namespace

TEST(AlfEnc, CreateAndDestroyThroughTheAllocator) {
    picture_fixture_t fx(64, 64, 5, 8, {}, {});
    for (int fail : {-1, 0, 1}) {
        counting_t cnt;
        cnt.fail_after = fail;
        korvane::memory::CExtAllocator a(count_alloc, count_free, -1, &cnt);
        alf_enc_t* alf = nullptr;
        if (fail >= 0) {
            EXPECT_THROW(alf = alf_enc_create(a, &fx.cp), std::bad_alloc);
        } else {
            alf = alf_enc_create(a, &fx.cp);
            EXPECT_NE(alf, nullptr);
        }
        alf_enc_destroy(a, alf);
        EXPECT_EQ(alf, nullptr);
        EXPECT_EQ(cnt.live, 0) << "fail after " << fail;
    }
}
