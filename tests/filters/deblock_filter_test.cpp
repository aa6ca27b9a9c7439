#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <tuple>
#include <vector>

#include "filters/deblock_filter.h"

using namespace lib_enc_vvc_common;

namespace {

constexpr uint8_t mode_bits_bdpcm_both = 5;  // luma and chroma BDPCM

std::unique_ptr<coding_params_t> make_params(int bit_depth) {
    auto p = std::make_unique<coding_params_t>();
    p->bit_depth_luma = p->bit_depth_chroma = uint8_t(bit_depth);
    p->ctu_size = 64;
    p->log2_ctu = 6;
    p->sps.sps_log2_min_luma_coding_block_size_minus2 = 0;
    p->sps.sps_qp_table_start_minus26[0] = 0;
    return p;
}

TEST(DeblockParams, BetaAndTc) {
    struct case_t {
        int bit_depth, comp, qp, bs, tc_offset;
        int beta, tc;
    } cases[] = {
        {8, 0, 37, 2, 0, 36, 5},     {10, 0, 37, 2, 0, 144, 21}, {8, 0, 15, 2, 0, 0, 0},
        {8, 0, 17, 1, 0, 7, 0},      {10, 0, 52, 1, 0, 264, 89}, {10, 0, 63, 2, 6, 352, 395},
        {10, 1, 37, 2, 0, 144, 21},  {8, 2, 30, 1, 1, 22, 3},     {10, 0, 51, 2, 0, 256, 100},
    };
    for (const case_t& c : cases) {
        auto params = make_params(c.bit_depth);
        params->luma_tc_offset = params->cb_tc_offset = params->cr_tc_offset = c.tc_offset;
        deblock_filter_t<uint16_t> f(params.get());
        int32_t beta = -1, tc = -1;
        f.edge_beta_tc(c.comp, c.qp, c.bs, &beta, &tc);
        EXPECT_EQ(beta, c.beta) << "bit depth " << c.bit_depth << " comp " << c.comp << " qp " << c.qp;
        EXPECT_EQ(tc, c.tc) << "bit depth " << c.bit_depth << " comp " << c.comp << " qp " << c.qp;
    }
}

TEST(DeblockParams, OffsetsApplyOncePerComponent) {
    auto params = make_params(8);
    params->luma_beta_offset = 2;
    params->cb_beta_offset = -3;
    params->cr_beta_offset = 1;
    deblock_filter_t<uint8_t> f(params.get());
    int32_t beta, tc;
    f.edge_beta_tc(0, 30, 2, &beta, &tc);
    EXPECT_EQ(beta, deblock_beta_table[0][34]);
    f.edge_beta_tc(1, 30, 2, &beta, &tc);
    EXPECT_EQ(beta, deblock_beta_table[0][24]) << "Cb takes the cb offset alone";
    f.edge_beta_tc(2, 30, 2, &beta, &tc);
    EXPECT_EQ(beta, deblock_beta_table[0][32]) << "Cr takes the cr offset alone";

    params->luma_beta_offset = 5;
    params->adaptive_deblocking = 1;
    deblock_filter_t<uint8_t> g(params.get());
    const int32_t expect[5] = {5, 5, 5, 6, 6};
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(g.luma_beta_offset(k), expect[k]) << "kind " << k;
        EXPECT_EQ(g.beta_lookup[k][30], deblock_beta_table[0][30 + 2 * expect[k]]);
        EXPECT_EQ(g.beta_lookup[k][60], deblock_beta_table[0][63]);
    }
}

// ---- a synthetic picture: CU layout, maps, motion ---------------------------------------------------------------

struct cu_t {
    int x, y, w, h;
    bool split;
};

struct picture_fixture_t {
    int width, height, ctus_x, ctus_y;
    std::vector<cu_t> cus, chroma_cus;
    std::vector<std::vector<uint8_t>> size, size_chroma, mode, cbf, qp;
    std::vector<deblock_ctu_maps_t> maps;
    std::vector<deblock_motion_t> motion[2];
    deblock_picture_t pic{};

    static constexpr int unit = 4, units = 16;

    picture_fixture_t(int w, int h, uint32_t seed, bool big_first) : width(w), height(h) {
        ctus_x = (w + 63) / 64;
        ctus_y = (h + 63) / 64;
        std::mt19937 rng(seed);
        for (int cy = 0; cy < ctus_y; ++cy)
            for (int cx = 0; cx < ctus_x; ++cx) {
                if (big_first && cx == 0 && cy == 0) {
                    cus.push_back({0, 0, 64, 64, true});
                    chroma_cus.push_back({0, 0, 64, 64, false});
                    continue;
                }
                split_cu(rng, cus, cx * 64, cy * 64, 64, 64);
                split_cu(rng, chroma_cus, cx * 64, cy * 64, 64, 64);
            }
        const size_t n = size_t(ctus_x) * ctus_y;
        size.assign(n, std::vector<uint8_t>(units * units * 2));
        size_chroma = size;
        mode.assign(n, std::vector<uint8_t>(units * units * 4));
        cbf.assign(n, std::vector<uint8_t>(units * units));
        qp.assign(n, std::vector<uint8_t>(units * units * 4));
        auto fill = [&](std::vector<std::vector<uint8_t>>& map, const cu_t& c) {
            const uint8_t code = uint8_t(__builtin_ctz(c.w) | (__builtin_ctz(c.h) << 3) | (c.split ? 64 : 0));
            for (int y = c.y; y < c.y + c.h; y += unit)
                for (int x = c.x; x < c.x + c.w; x += unit) map[index(x, y).first][index(x, y).second * 2 + 1] = code;
        };
        for (const cu_t& c : cus) fill(size, c);
        for (const cu_t& c : chroma_cus) fill(size_chroma, c);
        maps.resize(n);
        for (size_t i = 0; i < n; ++i)
            maps[i] = {reinterpret_cast<const uint8_t(*)[2]>(size[i].data()),
                       reinterpret_cast<const uint8_t(*)[2]>(size_chroma[i].data()),
                       reinterpret_cast<const uint8_t(*)[4]>(mode[i].data()), cbf[i].data(),
                       reinterpret_cast<const int8_t(*)[4]>(qp[i].data())};
        pic.ctus = maps.data();
        const uint32_t mu = uint32_t(ctus_x * 64 / 4);
        for (int l = 0; l < 2; ++l) {
            motion[l].assign(size_t(mu) * (ctus_y * 64 / 4), deblock_motion_t{0, 0, 0, {}});
            pic.motion[l] = {mu, 2, motion[l].size(), motion[l].data()};
        }
        for (int l = 0; l < 2; ++l)
            for (int r = 0; r < 16; ++r) pic.ref_ids[l][r] = 100 * l + r;
        pic.kind = 0;
        pic.slice_type = 0;
        pic.slice_qp = 37;
    }
    std::pair<size_t, int> index(int x, int y) const {
        return {size_t(y / 64) * ctus_x + x / 64, ((y & 63) / unit) * units + (x & 63) / unit};
    }
    static void split_cu(std::mt19937& rng, std::vector<cu_t>& out, int x, int y, int w, int h) {
        const int r = int(rng() % 8);
        if ((w > 4 && h > 4 && r < 2) || (w == 64 && h == 64 && r < 4)) {
            for (int i = 0; i < 4; ++i) split_cu(rng, out, x + (i & 1) * w / 2, y + (i >> 1) * h / 2, w / 2, h / 2);
        } else if (w > 4 && r < 4) {
            split_cu(rng, out, x, y, w / 2, h);
            split_cu(rng, out, x + w / 2, y, w / 2, h);
        } else if (h > 4 && r < 6) {
            split_cu(rng, out, x, y, w, h / 2);
            split_cu(rng, out, x, y + h / 2, w, h / 2);
        } else {
            out.push_back({x, y, w, h, false});
        }
    }
    const cu_t& cu_at(const std::vector<cu_t>& list, int x, int y) const {
        for (const cu_t& c : list)
            if (x >= c.x && x < c.x + c.w && y >= c.y && y < c.y + c.h) return c;
        static const cu_t none{};
        return none;
    }
};

// ---- recording kernels --------------------------------------------------------------------------------------------

// (slot, plane, x, y, a, b, c, d) with luma (len_p, len_q, p_large, q_large), chroma (large, ctu boundary, 0, 0).
using call_t = std::tuple<int, int, int, int, int, int, int, int>;
struct recorder_t {
    std::vector<call_t> calls;
    const void* base[3];
    intptr_t stride[3];
    size_t sample;
    std::vector<std::tuple<call_t, int32_t, int32_t>> args;  // with tc, beta
    void add(int slot, const void* at, intptr_t stride_, int a, int b, int c, int d, int32_t tc, int32_t beta) {
        for (int pl = 0; pl < 3; ++pl) {
            const intptr_t off = (static_cast<const char*>(at) - static_cast<const char*>(base[pl])) / intptr_t(sample);
            // Cb and Cr share a stride; their separate buffers tell them apart.
            if ((pl == 0) != (slot < 2)) continue;
            if (stride_ == stride[pl] && off >= 0 && off < stride[pl] * (pl == 0 ? 1024 : 512)) {
                const call_t k{slot, pl, int(off % stride[pl]), int(off / stride[pl]), a, b, c, d};
                calls.push_back(k);
                args.push_back({k, tc, beta});
                return;
            }
        }
        ADD_FAILURE() << "kernel called outside the planes";
    }
};
recorder_t* rec = nullptr;

void rec_luma_ver(void* q0, intptr_t s, int32_t tc, int32_t beta, uint32_t, uint8_t pl, uint8_t ql, int32_t lp, int32_t lq) {
    rec->add(0, q0, s, lp, lq, pl, ql, tc, beta);
}
void rec_luma_hor(void* q0, intptr_t s, int32_t tc, int32_t beta, uint32_t, uint8_t pl, uint8_t ql, int32_t lp, int32_t lq) {
    rec->add(1, q0, s, lp, lq, pl, ql, tc, beta);
}
void rec_chroma_ver(void* q0, intptr_t s, int32_t tc, int32_t beta, uint32_t, uint8_t large, uint8_t b) {
    rec->add(2, q0, s, large, b, 0, 0, tc, beta);
}
void rec_chroma_hor(void* q0, intptr_t s, int32_t tc, int32_t beta, uint32_t, uint8_t large, uint8_t b) {
    rec->add(3, q0, s, large, b, 0, 0, tc, beta);
}
const deblock_kernel_table_t recording_table{rec_luma_ver, rec_luma_hor, rec_chroma_ver, rec_chroma_hor};

int len_of(int side) { return side < 5 ? 1 : side < 32 ? 3 : 7; }

// The edges the rules give, worked out from the CU list rather than the maps.
std::vector<call_t> expected_calls(const picture_fixture_t& f, const std::vector<int>& tile_x,
                                   const std::vector<int>& tile_y, bool dual, bool implicit_split = false) {
    std::vector<call_t> out;
    auto tile_edge = [](const std::vector<int>& edges, int v) {
        return v == 0 || std::find(edges.begin(), edges.end(), v) != edges.end();
    };
    const int max_tb = 32;
    for (int tree = 0; tree < 2; ++tree) {
        const std::vector<cu_t>& list = tree == 0 ? f.cus : (dual ? f.chroma_cus : f.cus);
        for (int vertical = 0; vertical < 2; ++vertical)
            for (const cu_t& c : list) {
                const int extent = vertical ? c.w : c.h, along = vertical ? c.h : c.w;
                const int step = (c.split || implicit_split) && extent > max_tb ? max_tb : extent;
                for (int a = 0; a < extent; a += step) {
                    const int ex = vertical ? c.x + a : c.x, ey = vertical ? c.y : c.y + a;
                    if (vertical ? tile_edge(tile_x, ex) : tile_edge(tile_y, ey)) continue;
                    for (int g = 0; g < along; g += 4) {
                        const int x = vertical ? ex : ex + g, y = vertical ? ey + g : ey;
                        if (x >= f.width || y >= f.height) continue;
                        const cu_t& p = f.cu_at(list, vertical ? x - 1 : x, vertical ? y : y - 1);
                        const int q_side = step, p_side = vertical ? p.w : p.h;
                        if (tree == 0) {
                            int lp = len_of(p_side), lq = len_of(q_side);
                            if (lp == 1 || lq == 1) lp = lq = 1;
                            const int pl = lp > 3 && (vertical || y % 64 != 0);
                            out.push_back({vertical ? 0 : 1, 0, x, y, lp, lq, pl, lq > 3});
                        }
                        if ((tree == 1 || !dual) && (vertical ? x : y) % 16 == 0) {
                            const int large = p_side / 2 >= 8 && q_side / 2 >= 8;
                            for (int pl = 1; pl <= 2; ++pl)
                                out.push_back(
                                    {vertical ? 2 : 3, pl, x / 2, y / 2, large, vertical ? 0 : y % 64 == 0, 0, 0});
                        }
                    }
                }
            }
        if (!dual) break;
    }
    std::sort(out.begin(), out.end());
    return out;
}

struct run_config_t {
    int width, height;
    std::vector<int> tile_x, tile_y;  // interior tile boundaries, luma samples
    bool dual;
};

void set_tiles(coding_params_t& p, const picture_fixture_t& f, const run_config_t& cfg) {
    std::vector<int> xs{0}, ys{0};
    for (int v : cfg.tile_x) xs.push_back(v);
    for (int v : cfg.tile_y) ys.push_back(v);
    xs.push_back(f.width);
    ys.push_back(f.height);
    int t = 0;
    for (size_t r = 0; r + 1 < ys.size(); ++r)
        for (size_t c = 0; c + 1 < xs.size(); ++c, ++t) {
            tile_rect_t& tr = p.tiles[t];
            tr.x0 = uint32_t(xs[c]);
            tr.x1 = uint32_t(xs[c + 1]);
            tr.y0 = uint32_t(ys[r]);
            tr.y1 = uint32_t(ys[r + 1]);
            tr.first_ctu = uint32_t(ys[r] / 64 * f.ctus_x + xs[c] / 64);
            tr.width = uint32_t((xs[c + 1] - xs[c] + 63) / 64);
            tr.height = uint32_t((ys[r + 1] - ys[r] + 63) / 64);
        }
    p.num_tile_cols = int(xs.size() - 1);
    p.num_tile_rows = int(ys.size() - 1);
}

// CTU-wise, tile by tile, each CTU's vertical pass then its horizontal pass.
template <typename T>
void run_ctu_wise(deblock_filter_t<T>& filter, const coding_params_t& p, const picture_fixture_t& f, T* const planes[3]) {
    for (int t = 0; t < p.num_tile_cols * p.num_tile_rows; ++t) {
        filter.setup_tile(&f.pic, uint32_t(t));
        const tile_rect_t& tr = p.tiles[t];
        for (uint32_t r = 0; r < tr.height; ++r)
            for (uint32_t c = 0; c < tr.width; ++c) {
                const uint32_t a = tr.first_ctu + r * uint32_t(f.ctus_x) + c;
                filter.filter_ctu_ver_edges(planes, a);
                filter.filter_ctu_hor_edges(planes, a);
            }
    }
}

const run_config_t configs[] = {
    {160, 128, {}, {}, false},
    {160, 128, {64}, {64}, false},
    {192, 120, {128}, {}, false},
    {160, 128, {}, {}, true},
};

TEST(DeblockWalk, VisitsEveryEdgeOnceWithItsLengths) {
    for (const run_config_t& cfg : configs) {
        for (uint32_t seed = 1; seed <= 6; ++seed) {
            picture_fixture_t f(cfg.width, cfg.height, seed, seed == 1);
            // Seeds 3 and 4: the maps say nothing of transform splits, every block above 32 has them.
            const bool implicit_split = seed == 3 || seed == 4;
            f.pic.split_above_max_tb = implicit_split;
            auto p = make_params(8);
            // Seed 5: a minimum quadtree size above the minimum block; the maps stay in minimum blocks.
            if (seed == 5) p->sps.sps_log2_diff_min_qt_min_cb_intra_slice_luma = 2;
            p->width_in_ctus = uint32_t(f.ctus_x);
            p->luma_stride = f.ctus_x * 64 + 32;
            p->chroma_stride = p->luma_stride / 2;
            p->sps.sps_qtbtt_dual_tree_intra_flag = cfg.dual;
            p->deblock_kernels = &recording_table;
            set_tiles(*p, f, cfg);
            std::vector<uint8_t> y(size_t(p->luma_stride) * 1024), cb(size_t(p->chroma_stride) * 512), cr(cb.size());
            uint8_t* planes[3] = {y.data(), cb.data(), cr.data()};
            recorder_t r{};
            r.base[0] = y.data();
            r.base[1] = cb.data();
            r.base[2] = cr.data();
            r.stride[0] = p->luma_stride;
            r.stride[1] = r.stride[2] = p->chroma_stride;
            r.sample = 1;
            rec = &r;
            deblock_filter_t<uint8_t> filter(p.get());
            run_ctu_wise(filter, *p, f, planes);
            rec = nullptr;
            std::vector<call_t> got = r.calls;
            std::sort(got.begin(), got.end());
            const std::vector<call_t> want = expected_calls(f, cfg.tile_x, cfg.tile_y, cfg.dual, implicit_split);
            ASSERT_EQ(std::adjacent_find(got.begin(), got.end()), got.end()) << "a segment filtered twice";
            ASSERT_EQ(got, want) << "width " << cfg.width << " seed " << seed << " dual " << cfg.dual;
            if (seed == 1) {
                // The 64x64 CU with a split tree: internal edge at 32, Q halved to 32, lengths 7/7.
                EXPECT_TRUE(std::binary_search(got.begin(), got.end(), call_t{0, 0, 32, 0, 7, 7, 1, 1}));
                EXPECT_TRUE(std::binary_search(got.begin(), got.end(), call_t{1, 0, 0, 32, 7, 7, 1, 1}));
            }
        }
    }
}

TEST(DeblockBoundaryStrength, Table) {
    struct mv_t {
        int x, y, ref;
    };
    struct case_t {
        const char* what;
        int slice_type, bdpcm;
        int p_mode0, q_mode0, p_mode1, q_mode1, p_cbf, q_cbf;
        mv_t p0, q0, p1, q1;
        bool drop_motion;
        int luma, cb, cr;
    } cases[] = {
        {"I slice, BDPCM off", 0, 0, 0, 0, 0, 0, 0, 0, {}, {}, {}, {}, false, 2, 2, 2},
        {"intra BDPCM both sides", 0, 1, 1, 1, 5, 5, 0, 0, {}, {}, {}, {}, false, 0, 0, 0},
        {"intra BDPCM luma only", 0, 1, 1, 1, 1, 1, 0, 0, {}, {}, {}, {}, false, 0, 2, 2},
        {"one side intra", 1, 1, 1, 0, 5, 0, 0, 0, {}, {}, {}, {}, false, 2, 2, 2},
        {"luma cbf", 1, 0, 0, 0, 0, 0, 1, 0, {}, {}, {}, {}, false, 1, 0, 0},
        {"Cb cbf on Q", 1, 0, 0, 0, 0, 0, 0, 2, {}, {}, {}, {}, false, 0, 1, 0},
        {"Cr cbf on P", 1, 0, 0, 0, 0, 0, 4, 0, {}, {}, {}, {}, false, 0, 0, 1},
        {"P, mv 7 apart", 1, 0, 0, 0, 0, 0, 0, 0, {7, 0, 0}, {0, 0, 0}, {}, {}, false, 0, 0, 0},
        {"P, mv 8 apart", 1, 0, 0, 0, 0, 0, 0, 0, {0, 0, 0}, {0, -8, 0}, {}, {}, false, 1, 0, 0},
        {"P, other reference", 1, 0, 0, 0, 0, 0, 0, 0, {0, 0, 1}, {0, 0, 0}, {}, {}, false, 1, 0, 0},
        {"P, no motion entry", 1, 0, 0, 0, 0, 0, 0, 0, {}, {}, {}, {}, true, 1, 0, 0},
        {"B a: same picture, close", 2, 0, 0, 0, 0, 0, 0, 0, {0, 0, 0}, {3, 0, 0}, {20, 0, 0}, {20, 0, 0}, false, 0, 0, 0},
        {"B a: straight far, crossed close", 2, 0, 0, 0, 0, 0, 0, 0, {0, 0, 0}, {8, 0, 0}, {8, 0, 0}, {0, 0, 0}, false, 0, 0, 0},
        {"B a: both far", 2, 0, 0, 0, 0, 0, 0, 0, {0, 0, 0}, {8, 0, 0}, {30, 0, 0}, {40, 0, 0}, false, 1, 0, 0},
        {"B b: same pairs, close", 2, 0, 0, 0, 0, 0, 0, 0, {0, 0, 0}, {7, 0, 0}, {0, 0, 1}, {0, 7, 1}, false, 0, 0, 0},
        {"B b: same pairs, far", 2, 0, 0, 0, 0, 0, 0, 0, {0, 0, 0}, {0, 0, 0}, {0, 0, 1}, {0, 8, 1}, false, 1, 0, 0},
        {"B c: swapped, close", 2, 0, 0, 0, 0, 0, 0, 0, {0, 0, 0}, {0, 0, 1}, {0, 0, 1}, {5, 0, 0}, false, 0, 0, 0},
        {"B c: swapped, far", 2, 0, 0, 0, 0, 0, 0, 0, {0, 0, 0}, {0, 0, 1}, {0, 0, 1}, {9, 0, 0}, false, 1, 0, 0},
        {"B c: different pictures", 2, 0, 0, 0, 0, 0, 0, 0, {0, 0, 0}, {0, 0, 2}, {0, 0, 1}, {0, 0, 1}, false, 1, 0, 0},
        {"B, unused list 1 on P", 2, 0, 0, 0, 0, 0, 0, 0, {0, 0, 0}, {0, 0, 0}, {0, 0, 31}, {0, 0, 1}, false, 1, 0, 0},
        {"B, no motion entry", 2, 0, 0, 0, 0, 0, 0, 0, {}, {}, {}, {}, true, 1, 0, 0},
    };
    for (const case_t& c : cases) {
        picture_fixture_t f(64, 64, 3, false);
        auto p = make_params(8);
        p->width_in_ctus = 1;
        p->bdpcm_intra = c.bdpcm;
        p->deblock_kernels = &recording_table;
        set_tiles(*p, f, {64, 64, {}, {}, false});
        f.pic.slice_type = uint8_t(c.slice_type);
        for (int r = 0; r < 16; ++r) f.pic.ref_ids[1][r] = f.pic.ref_ids[0][r];  // both lists over the same pictures
        // P at unit 1, Q at unit 2 of the first row.
        f.mode[0][4] = uint8_t(c.p_mode0);
        f.mode[0][5] = uint8_t(c.p_mode1);
        f.mode[0][8] = uint8_t(c.q_mode0);
        f.mode[0][9] = uint8_t(c.q_mode1);
        f.cbf[0][1] = uint8_t(c.p_cbf);
        f.cbf[0][2] = uint8_t(c.q_cbf);
        auto put = [&](int list, int unit, mv_t m) { f.motion[list][unit] = {m.x, m.y, uint8_t(m.ref), {}}; };
        put(0, 1, c.p0);
        put(0, 2, c.q0);
        put(1, 1, c.p1);
        put(1, 2, c.q1);
        if (c.drop_motion) f.pic.motion[0].count = f.pic.motion[1].count = 1;
        deblock_filter_t<uint8_t> filter(p.get());
        filter.setup_tile(&f.pic, 0);
        filter.fetch_edge(8, 0, true, 0);
        EXPECT_EQ(filter.bs_luma(), c.luma) << c.what;
        EXPECT_EQ(filter.bs_chroma(1), c.cb) << c.what;
        EXPECT_EQ(filter.bs_chroma(2), c.cr) << c.what;
    }
}

// BDPCM blocks exist whenever the sequence enables them, whatever the layer setting says.
TEST(DeblockBoundaryStrength, BdpcmEnabledBySequence) {
    picture_fixture_t f(64, 64, 3, false);
    auto p = make_params(8);
    p->width_in_ctus = 1;
    p->bdpcm_intra = 0;
    p->sps.sps_bdpcm_enabled_flag = 1;
    p->deblock_kernels = &recording_table;
    set_tiles(*p, f, {64, 64, {}, {}, false});
    for (int u : {1, 2}) {
        f.mode[0][u * 4] = 1;
        f.mode[0][u * 4 + 1] = mode_bits_bdpcm_both;
    }
    deblock_filter_t<uint8_t> filter(p.get());
    filter.setup_tile(&f.pic, 0);
    filter.fetch_edge(8, 0, true, 0);
    EXPECT_EQ(filter.bs_luma(), 0);
    EXPECT_EQ(filter.bs_chroma(1), 0);
}

// Whole picture, decoder order: every vertical edge (left to right), then every horizontal edge (top down).
template <typename T>
void window_scheme_case(int bit_depth, const run_config_t& cfg, uint32_t seed) {
    picture_fixture_t f(cfg.width, cfg.height, seed, seed == 1);
    std::mt19937 rng(seed);
    f.pic.slice_type = uint8_t(seed % 3);
    f.pic.slice_qp = int8_t(30 + seed * 3);
    for (auto& m : f.mode)
        for (size_t i = 0; i < m.size(); i += 4) m[i] = rng() % 4 == 0;
    for (auto& m : f.cbf)
        for (auto& v : m) v = uint8_t(rng() % 8);
    for (int l = 0; l < 2; ++l)
        for (auto& m : f.motion[l]) m = {int(rng() % 24), int(rng() % 24), uint8_t(rng() % 2), {}};
    deblock_kernel_table_t plain{};
    const cpu_features_t none{0, 1};
    deblock_kernels_init<T>(&plain, &none);
    auto p = make_params(bit_depth);
    p->width_in_ctus = uint32_t(f.ctus_x);
    p->luma_stride = f.ctus_x * 64 + 32;
    p->chroma_stride = p->luma_stride / 2;
    p->sps.sps_qtbtt_dual_tree_intra_flag = cfg.dual;
    set_tiles(*p, f, cfg);
    const int maxv = (1 << bit_depth) - 1;
    std::vector<T> y(size_t(p->luma_stride) * 1024), cb(size_t(p->chroma_stride) * 512), cr(cb.size());
    for (auto* plane : {&y, &cb, &cr})
        for (size_t i = 0; i < plane->size(); ++i) {
            const int stride = plane == &y ? p->luma_stride : p->chroma_stride;
            const int v = int(i % stride) * 3 + int(i / stride) * 2 + int(rng() % (4 << (bit_depth - 8)));
            (*plane)[i] = T(std::min(v % (2 * maxv) > maxv ? 2 * maxv - v % (2 * maxv) : v % (2 * maxv), maxv));
        }
    std::vector<T> ry = y, rcb = cb, rcr = cr;

    // The calls and their arguments, recorded once.
    recorder_t r{};
    r.base[0] = y.data();
    r.base[1] = cb.data();
    r.base[2] = cr.data();
    r.stride[0] = p->luma_stride;
    r.stride[1] = r.stride[2] = p->chroma_stride;
    r.sample = sizeof(T);
    rec = &r;
    p->deblock_kernels = &recording_table;
    {
        deblock_filter_t<T> rf(p.get());
        T* planes[3] = {y.data(), cb.data(), cr.data()};
        run_ctu_wise(rf, *p, f, planes);
    }
    rec = nullptr;
    p->deblock_kernels = &plain;
    deblock_filter_t<T> filter(p.get());
    T* planes[3] = {y.data(), cb.data(), cr.data()};
    run_ctu_wise(filter, *p, f, planes);

    auto order = r.args;
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
        const call_t &x = std::get<0>(a), &z = std::get<0>(b);
        const bool va = std::get<0>(x) % 2 == 0 || std::get<0>(x) == 2, vb = std::get<0>(z) % 2 == 0 || std::get<0>(z) == 2;
        if (va != vb) return va;
        return va ? std::make_tuple(std::get<2>(x), std::get<3>(x), std::get<1>(x)) <
                        std::make_tuple(std::get<2>(z), std::get<3>(z), std::get<1>(z))
                  : std::make_tuple(std::get<3>(x), std::get<2>(x), std::get<1>(x)) <
                        std::make_tuple(std::get<3>(z), std::get<2>(z), std::get<1>(z));
    });
    T* ref_planes[3] = {ry.data(), rcb.data(), rcr.data()};
    for (const auto& [c, tc, beta] : order) {
        const auto [slot, pl, x, yy, a, b, cc, d] = c;
        T* at = ref_planes[pl] + intptr_t(yy) * r.stride[pl] + x;
        if (slot < 2)
            (slot == 0 ? plain.luma_ver : plain.luma_hor)(at, r.stride[pl], tc, beta, bit_depth, uint8_t(cc), uint8_t(d),
                                                          a, b);
        else
            (slot == 2 ? plain.chroma_ver : plain.chroma_hor)(at, r.stride[pl], tc, beta, bit_depth, uint8_t(a),
                                                              uint8_t(b));
    }
    ASSERT_GT(order.size(), 100u);
    EXPECT_TRUE(y != std::vector<T>(ry.size(), T(0)));
    ASSERT_EQ(y, ry) << "luma, seed " << seed;
    ASSERT_EQ(cb, rcb) << "Cb, seed " << seed;
    ASSERT_EQ(cr, rcr) << "Cr, seed " << seed;
}

TEST(DeblockWalk, CtuWindowsEqualWholePictureOrder) {
    for (const run_config_t& cfg : configs)
        for (uint32_t seed = 1; seed <= 4; ++seed) {
            window_scheme_case<uint8_t>(8, cfg, seed);
            window_scheme_case<uint16_t>(10, cfg, seed);
        }
}

// Per-block QPs: the luma edge QP averages the luma blocks' QPs beside the edge; the chroma edge QP averages the
// chroma QPs mapped from each side's chroma-block QP, which differs from the luma one in a chroma tree and where
// small luma blocks share one chroma block.
TEST(DeblockParams, PerBlockEdgeQp) {
    struct case_t {
        int qp_p, qp_q, table_start_minus26;
        int luma, chroma;
    } cases[] = {
        {30, 35, 0, 33, 32},   // start 26: mapped one below
        {20, 25, 0, 23, 23},   // below the start: unmapped
        {21, 33, 0, 27, 27},   // each side mapped first: (21 + 32 + 1) >> 1; mapping the average would give 26
        {26, 27, 1, 27, 27},   // start 27
        {60, 63, 0, 62, 51},   // chroma capped at 51
    };
    for (int tree = 0; tree < 2; ++tree)
    for (int slot = 1; slot <= 2; ++slot)
    for (int how = 0; how < 3; ++how)
    for (const case_t& c : cases) {
        // 0: the layer's per-block-QP setting, 1: the picture says QPs vary, 2: neither (slice QP).
        picture_fixture_t f(64, 64, 3, false);
        auto p = make_params(8);
        p->width_in_ctus = 1;
        p->aq_mode = how == 0;
        f.pic.per_block_qp = how == 1;
        f.pic.slice_qp = 40;
        p->sps.sps_qp_table_start_minus26[0] = c.table_start_minus26;
        p->deblock_kernels = &recording_table;
        set_tiles(*p, f, {64, 64, {}, {}, false});
        // The case's QPs go to one slot (1 luma, 2 chroma); the other slot holds 12 on both sides.
        for (int k = 1; k <= 2; ++k) {
            f.qp[0][1 * 4 + k] = uint8_t(k == slot ? c.qp_p : 12);
            f.qp[0][2 * 4 + k] = uint8_t(k == slot ? c.qp_q : 12);
        }
        deblock_filter_t<uint8_t> filter(p.get());
        filter.setup_tile(&f.pic, 0);
        filter.fetch_edge(8, 0, true, tree);
        filter.edge_qp();
        const int start = c.table_start_minus26 + 26;
        const int luma = how == 2 ? 40 : slot == 1 ? c.luma : 12;
        const int chroma = how == 2 ? (40 > start ? 39 : 40) : slot == 2 ? c.chroma : 12;
        EXPECT_EQ(filter.edge_qp_luma, luma) << c.qp_p << "/" << c.qp_q << " way " << how << " slot " << slot
                                             << " tree " << tree;
        EXPECT_EQ(filter.edge_qp_chroma, chroma) << c.qp_p << "/" << c.qp_q << " way " << how << " slot " << slot
                                                 << " tree " << tree;
    }
}

}  // namespace
