// Whole intra pictures from hand-built coding trees, written with the parameter-set and slice-header writers and
// checked by the independent decoder.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "ctu/entropy_writer.h"
#include "ctu_fixture.h"
#include "support/independent_decoder.h"
#include "syntax/param_writers.h"
#include "syntax/slice_header.h"

using namespace ctu_test;
namespace hl = __lib_enc_vvc_common__;

namespace {


struct stream_config {
    int width = 200, height = 136;
    int log2_ctu = 7;
    int bit_depth = 8;
    bool dual_tree_intra = false;
    bool wpp = false;
    int tile_cols = 1;
    int qp = 32;
    // Leaf contents.
    bool bdpcm = true;
    bool cclm = true;
    // Luma residual of the picture's last leaf at QP 4: 0 none, 1 transform skip through the regular residual
    // syntax, 2 vertical and 3 horizontal BDPCM through the transform-skip residual syntax.
    int residual = 0;
    int leaf_qp = 0;  // with cu_qp_delta: the residual leaf's QP, coded as a delta against the slice QP
    // In-loop filter syntax: SAO band offset on CTU 0 merged into CTUs 1 and 2; luma ALF with fixed filters.
    bool sao = false, alf = false;
};

// Level of position i of the residual leaf.
int residual_level(int i, int kind) {
    const uint32_t h = (uint32_t(i) * 2654435761u) >> 7;
    if (kind >= 2) return i % 29 == 3 ? 30 : int(h % 5) - 2;
    if (i % 13 == 5) return (i & 1 ? -1 : 1) * (20 + i % 40);
    return int(h % 7) - 3;
}

uint32_t mix(uint32_t a) {
    a ^= a >> 16;
    a *= 0x7feb352d;
    a ^= a >> 15;
    a *= 0x846ca68b;
    return a ^ (a >> 16);
}

struct stream_builder : stream_t {
    stream_config cfg;
    layer_params_t params;
    test_picture* tp = nullptr;
    cu_node_t* residual_leaf = nullptr;
    int slice_type = 0;
    bool residual_picture = true;  // the residual leaf goes into the last picture of the stream
    int leaf_x = 0, leaf_y = 0, leaf_w = 0, leaf_h = 0;

    void fill_sps(sps_t& s) {
        s = params.sps;
        stream_sps(s, cfg.width, cfg.height, cfg.bit_depth, cfg.dual_tree_intra);
        s.sps_entropy_coding_sync_enabled_flag = cfg.wpp;
        s.sps_entry_point_offsets_present_flag = cfg.wpp || cfg.tile_cols > 1;
        s.sps_bdpcm_enabled_flag = 1;
        s.sps_qp_table_start_minus26[0] = 0;
        s.sps_num_points_in_qp_table_minus1[0] = 0;
        s.sps_cclm_enabled_flag = cfg.cclm;
        s.sps_sao_enabled_flag = cfg.sao;
        s.sps_alf_enabled_flag = cfg.alf;
    }

    // Codes every CTU with leaves chosen from the candidate tree by a position hash.
    template <typename Sample>
    void code_maps(ctu_coder_c<Sample>& coder) {
        coder.begin_picture(&tp->pic, nullptr);
        tp->pic.sps = &params.sps;
        const uint32_t count = params.width_in_ctus * params.height_in_ctus;
        for (uint32_t a = 0; a < count; ++a) {
            uint32_t tile = 0;
            for (uint32_t t = 0; t < uint32_t(params.num_tile_cols); ++t)
                if (a % params.width_in_ctus >= params.tiles[t].first_ctu) tile = t;
            coder.load_ctu(int(tile), int(a));
            build(coder, coder.root(), nullptr, cfg.dual_tree_intra ? pass_luma : pass_single);
            if (residual_leaf) {
                leaf_x = int(residual_leaf->pic_x);
                leaf_y = int(residual_leaf->pic_y);
                leaf_w = residual_leaf->w;
                leaf_h = residual_leaf->h;
                residual_leaf = nullptr;
            }
            coder.completion().finish_ctu(cfg.dual_tree_intra ? pass_luma : pass_single);
            if (cfg.dual_tree_intra) {
                build(coder, coder.root(), nullptr, pass_chroma);
                coder.completion().finish_ctu(pass_chroma);
            }
        }
    }

    cu_node_t* build(ctu_coder_base_c& coder, cu_node_t* n, cu_node_t* prev, int pass) {
        coder.setup_node(n, prev, pass);
        coder.fetch_split_neighbours(n, pass);
        uint32_t cands[6];
        const int nc = coder.search().split_candidates(n, pass, false, cands);
        const bool crossing = uint32_t(coder.ctu_x() + n->x + n->w) > uint32_t(params.coding_width) ||
                              uint32_t(coder.ctu_y() + n->y + n->h) > uint32_t(params.coding_height);
        // The dual-tree CTU of 128 is always split into its 64 x 64 quadrants without syntax.
        const bool implicit = cfg.dual_tree_intra && n->w > 64;
        const bool holds_last = uint32_t(coder.ctu_x() + n->x + n->w) >= uint32_t(params.coding_width) &&
                                uint32_t(coder.ctu_y() + n->y + n->h) >= uint32_t(params.coding_height) &&
                                uint32_t(coder.ctu_x() + n->x) < uint32_t(params.coding_width) &&
                                uint32_t(coder.ctu_y() + n->y) < uint32_t(params.coding_height);
        uint32_t s = split_none;
        const uint32_t h = mix(uint32_t(coder.ctu_x() + n->x) * 131 + uint32_t(coder.ctu_y() + n->y) * 7919 +
                               uint32_t(n->w) * 31 + uint32_t(n->h) + uint32_t(pass) * 1000003);
        if (implicit) {
            s = split_qt;
        } else if (crossing || n->w > 64 || n->h > 64 ||
                   (cfg.residual && residual_picture && holds_last && (n->w > 16 || n->h > 16))) {
            if (nc) s = cands[0];
        } else if (cfg.residual && residual_picture && holds_last) {
            s = split_none;  // the residual leaf: 16 x 16 where the picture size allows
        } else if (nc && n->w * n->h > 16 && (h & 3) != 0) {
            s = cands[(h >> 2) % uint32_t(nc)];
        }
        n->split = s;
        if (s == split_none) {
            EXPECT_FALSE(crossing) << "leaf across the picture edge";
            cu_decision_t* d = coder.acquire_cu_decision(n);
            d->flags = dec_coded | dec_intra;
            d->ref_idx[0] = d->ref_idx[1] = ref_idx_none;
            // Inter leaves in P and B pictures: skipped merge, or AMVP without residual.
            int kind = slice_type && n->w >= 8 && n->h >= 8 && pass == pass_single ? int((h >> 5) % 3) : 2;
            const bool residual_here = cfg.residual && residual_picture && holds_last && pass != pass_chroma;
            if (residual_here && slice_type) kind = slice_type == 1 ? 3 : 1;  // merge with residual / AMVP
            if (kind == 3) {
                d->flags = dec_coded | dec_merge;
                d->merge_idx = 2;
            }
            if (kind < 2) {
                d->flags = dec_coded;
                if (residual_here) {
                    tu_node_t* t = d->tu_root;
                    t->transform_skip[0] = 1;
                    t->coded_flags |= 1;
                    for (int i = 0; i < n->w * n->h; ++i) t->coeffs[0][i] = int16_t(residual_level(i, 1));
                    residual_leaf = n;
                }
                if (kind == 0) {
                    d->flags |= dec_skip | dec_merge;
                    d->merge_idx = uint8_t((h >> 9) % 6);
                } else {
                    const int lists = slice_type == 2 ? int((h >> 9) % 3) : 0;  // 0 L0, 1 L1, 2 both
                    d->ref_idx[0] = lists != 1 ? 0 : ref_idx_none;
                    d->ref_idx[1] = slice_type == 2 && lists != 0 ? 0 : ref_idx_none;
                    for (int l = 0; l < 2; ++l) {
                        d->mvd[l] = {int((h >> (11 + 4 * l)) % 9) - 4, int((h >> (13 + 4 * l)) % 7) - 3};
                        d->mvp_flag[l] = (h >> (19 + l)) & 1;
                    }
                    d->amvr_idx = uint8_t((h >> 21) % 4);
                }
                n->best = d;
                return n;
            }
            static const uint8_t ascending[5] = {1, 18, 46, 50, 54};
            std::memcpy(d->mpm, ascending, 5);
            const uint8_t modes[6] = {0, 18, 50, 66, 2, 34};
            d->luma_mode = modes[(h >> 8) % 6];
            // The chroma mode list is built around the luma mode at the block's centre.
            int centre_mode = d->luma_mode;
            if (pass == pass_chroma) {
                const int u = int(((n->y + n->h / 2) >> params.log2_min_cb) * params.ctu_in_min_cbs) + ((n->x + n->w / 2) >> params.log2_min_cb);
                centre_mode = tp->pic.ctus[coder.ctu_address()].luma_mode[u];
            }
            int list[4] = {0, 50, 18, 1};
            for (int& e : list)
                if (e == centre_mode) e = 66;
            const int pick = int((h >> 12) % 6);
            d->chroma_mode = uint8_t(pick < 4 ? list[pick] : 70);
            if (cfg.cclm) {
                d->flags |= dec_cclm;  // every CU of a single tree may use it
                if (((h >> 16) & 3) == 1) d->chroma_mode = uint8_t(81 + (h >> 18) % 3);
            }
            if (cfg.bdpcm && ((h >> 20) & 7) == 1 && n->w <= 32 && n->h <= 32) {
                d->flags |= dec_bdpcm_luma;
                d->bdpcm_dir_luma = (h >> 23) & 1;
            }
            if (cfg.bdpcm && ((h >> 24) & 7) == 1 && n->w_c <= 32 && n->h_c <= 32) {
                d->flags |= dec_bdpcm_chroma;
                d->bdpcm_dir_chroma = (h >> 27) & 1;
            }
            if (kind == 3) {
                tu_node_t* t = d->tu_root;
                t->transform_skip[0] = 1;
                t->coded_flags |= 1;
                for (int i = 0; i < n->w * n->h; ++i) t->coeffs[0][i] = int16_t(residual_level(i, 1));
                residual_leaf = n;
                n->best = d;
                return n;
            }
            if (residual_here) {
                residual_leaf = n;
                tu_node_t* t = d->tu_root;
                d->flags &= uint8_t(~dec_bdpcm_luma);
                if (cfg.residual >= 2) {
                    d->flags |= dec_bdpcm_luma;
                    d->bdpcm_dir_luma = cfg.residual == 2;
                } else {
                    t->transform_skip[0] = 1;
                }
                t->coded_flags |= 1;
                for (int i = 0; i < n->w * n->h; ++i) t->coeffs[0][i] = int16_t(residual_level(i, cfg.residual));
                if (params.pps.pps_cu_qp_delta_enabled_flag) {
                    n->qp_pred = uint8_t(cfg.qp);
                    n->qp_luma = int8_t(cfg.leaf_qp);
                    n->qp_chroma = uint8_t(cfg.leaf_qp);
                    n->qp_coded = 1;
                }
            }
            n->best = d;
            return n;
        }
        cu_node_t* last = prev;
        for (cu_node_t* c : n->children(s)) {
            c->outside = uint32_t(coder.ctu_x() + c->x) >= uint32_t(params.coding_width) ||
                         uint32_t(coder.ctu_y() + c->y) >= uint32_t(params.coding_height);
            if (!c->outside) last = build(coder, c, last, pass);
        }
        return last;
    }

    std::unique_ptr<sps_t> sps_owner = std::make_unique<sps_t>();
    std::unique_ptr<pps_t> pps_owner = std::make_unique<pps_t>();

    void write_headers() {
        sps_t& sps = *sps_owner;
        fill_sps(sps);
        hl::vui_t vui{};
        pps_t& pps = *pps_owner;
        pps.pps_pic_width_in_luma_samples = uint32_t(cfg.width);
        pps.pps_pic_height_in_luma_samples = uint32_t(cfg.height);
        pps.pps_init_qp_minus26 = cfg.qp - 26;
        pps.pps_no_pic_partition_flag = cfg.tile_cols == 1;
        pps.pps_cu_qp_delta_enabled_flag = params.pps.pps_cu_qp_delta_enabled_flag;
        if (cfg.residual) {
            // Samples next to the residual block stay as coded.
            pps.pps_deblocking_filter_control_present_flag = 1;
            pps.pps_deblocking_filter_disabled_flag = 1;
        }
        if (cfg.tile_cols > 1) {
            pps.pps_log2_ctu_size_minus5 = uint32_t(cfg.log2_ctu - 5);
            pps.pps_num_exp_tile_columns_minus1 = uint32_t(params.num_tile_cols - 1);
            for (uint32_t t = 0; t < uint32_t(params.num_tile_cols); ++t)
                pps.pps_tile_column_width_minus1[t] = params.tiles[t].width - 1;
            pps.pps_num_exp_tile_rows_minus1 = 0;
            pps.pps_tile_row_height_minus1[0] = params.height_in_ctus - 1;
            pps.pps_rect_slice_flag = 1;
            pps.pps_single_slice_per_subpic_flag = 0;  // one rectangular slice over every tile
        }
        bs_init(bs, payload.data(), payload.size());
        out.assign(8 << 20, 0);
        pos = 0;
        hl::write_sps(bs, sps, vui);
        nal(hl::SPS_NUT, 0, nullptr, nullptr);
        hl::write_pps(bs, pps);
        nal(hl::PPS_NUT, 0, nullptr, nullptr);
    }

    // One picture's slice NAL unit; slice_type internal (0 I, 1 P, 2 B), references the previous picture.
    void write_picture(int slice_type, int poc) {
        sps_t& sps = *sps_owner;
        pps_t& pps = *pps_owner;
        tp->pic.pps = &pps;
        tp->pic.sps = &sps;

        // Substreams: per tile, or per CTU row of each tile with wavefronts.
        entropy_writers_t writers{StlAllocatorT<entropy_writer_c>(CExtAllocator())};
        const uint32_t rows = params.height_in_ctus;
        const uint32_t subs = uint32_t(params.num_tile_cols) * (cfg.wpp ? rows : 1);
        writers.resize(subs);
        std::vector<std::vector<uint8_t>> bufs(subs, std::vector<uint8_t>(1 << 20));
        for (uint32_t i = 0; i < subs; ++i) {
            entropy_writer_c& w = writers[i];
            std::memset(static_cast<void*>(&w), 0, sizeof(w));
            w.picture = &tp->pic;
            cabac_init_slice_contexts<uint8_t>(w.ctx_set, sh_slice_type_of(slice_type), cfg.qp, false);
            w.coder.out = bufs[i].data();
            w.coder.capacity = bufs[i].size();
            w.coder.reset();
        }
        std::vector<cabac_ctx_set_t> stores(rows);
        uint32_t k = 0;
        for (uint32_t t = 0; t < uint32_t(params.num_tile_cols); ++t) {
            if (!cfg.wpp) {
                write_tile(writers, tp->pic, t);
                ++k;
                continue;
            }
            for (uint32_t r = 0; r < rows; ++r, ++k)
                write_substream(writers, tp->pic, t, r, k, r ? &stores[r - 1] : nullptr, &stores[r]);
        }

        auto sh_owner = std::make_unique<hl::slice_header_t>();
        hl::slice_header_t& sh = *sh_owner;
        sh.sh_picture_header_in_slice_header_flag = 1;
        sh.ph_gdr_or_irap_pic_flag = slice_type == 0;
        sh.ph_intra_slice_allowed_flag = 1;
        sh.ph_inter_slice_allowed_flag = slice_type != 0;
        sh.ph_pic_order_cnt_lsb = uint32_t(poc);
        sh.sh_slice_type = uint32_t(sh_slice_type_of(slice_type));
        sh.sh_ts_residual_coding_disabled_flag = cfg.residual == 1;
        sh.sh_sao_luma_used_flag = tp->pic.sh_sao_luma_used_flag;
        sh.sh_alf_enabled_flag = tp->pic.sh_alf_enabled_flag;
        for (int l = 0; l < 2; ++l) {
            const bool used = slice_type == 2 || (slice_type == 1 && l == 0);
            sh.rpl.num_ref_entries[l] = used ? 1 : 0;
            hl::rpl_entry_t& e = sh.rpl.entries[l][0];
            e.st_ref_pic_flag = 1;
            e.abs_delta_poc_st = 0;  // delta -1: the previous picture
            e.AbsDeltaPocSt = 1;
            e.strp_entry_sign_flag = 1;
        }
        sh.sps = &sps;
        sh.pps = &pps;
        const slice_data_t data = slice_data(writers, bufs, sh);
        hl::nal_header_s slice_nal{};
        slice_nal.temporal_id_plus1 = 1;
        slice_nal.nal_unit_type = slice_type == 0 ? hl::IDR_N_LP : hl::TRAIL_NUT;
        hl::write_slice_header(bs, sh, slice_nal);
        nal(slice_nal.nal_unit_type, subs, data.chunks.data(), data.sizes.data());
    }

    // Decodes the stream; the decoded planes as 16-bit samples.
    std::vector<uint16_t> decode(const std::string& name) {
        const kr_test::decoded_t d = kr_test::decode_stream(out, name, cfg.bit_depth);
        EXPECT_EQ(d.exit_code, 0) << d.log;
        EXPECT_TRUE(d.log.empty()) << d.log;
        return d.samples;
    }

    template <typename Sample>
    std::vector<uint16_t> run(const std::string& name, int second_slice_type = -1) {
        layer_config c;
        c.width = cfg.width;
        c.height = cfg.height;
        c.log2_ctu = cfg.log2_ctu;
        c.dual_tree = 1;  // small binary children for local dual trees
        c.tile_cols = cfg.tile_cols;
        params = make_params(c);
        params.sps.sps_bitdepth_minus8 = uint32_t(cfg.bit_depth - 8);
        params.sps.sps_qtbtt_dual_tree_intra_flag = cfg.dual_tree_intra;
        params.sps.sps_transform_skip_enabled_flag = 1;
        params.sps.sps_log2_transform_skip_max_size_minus2 = 3;
        params.sps.sps_bdpcm_enabled_flag = 1;
        params.sps.sps_amvr_enabled_flag = 1;
        params.bdpcm_intra = 1;
        params.sps.sps_log2_diff_max_bt_min_qt_intra_slice_luma = uint32_t(cfg.log2_ctu - 2);
        params.pps.pps_cu_qp_delta_enabled_flag = cfg.leaf_qp != 0;
        cabac_estimator_t est = make_estimator(params);
        ctu_coder_c<Sample> coder(CExtAllocator(), nullptr);
        EXPECT_EQ(coder.init(params, nullptr, &est), 0);
        write_headers();
        const int pictures = second_slice_type < 0 ? 1 : 2;
        for (int i = 0; i < pictures; ++i) {
            const int st = i == 0 ? 0 : second_slice_type;
            test_picture picture(params, st);
            picture.pic.slice_qp = cfg.qp;
            picture.pic.sh_ts_residual_coding_disabled_flag = cfg.residual == 1;
            for (int l = 0; l < 2; ++l) picture.pic.num_ref_idx_active[l] = st == 2 || (st == 1 && l == 0);
            for (auto& p : picture.shared.src) p = nullptr;
            for (auto& p : picture.shared.recon) p = nullptr;
            const uint32_t ctus = params.width_in_ctus * params.height_in_ctus;
            std::vector<sao_record_t> sao(ctus, sao_record_t{});
            std::vector<ctu_alf_words_t> alf(ctus, ctu_alf_words_t{});
            if (cfg.sao) {
                sao[0].type[0] = 1;
                sao[0].position[0] = 15;
                const int8_t offsets[4] = {1, 2, 3, 4};
                std::memcpy(sao[0].offset[0], offsets, 4);
                sao[1].merge_left = 1;
                sao[params.width_in_ctus].merge_up = 1;
                picture.pic.sao = sao.data();
                picture.pic.sh_sao_luma_used_flag = picture.pic.ph_sao_luma_enabled_flag = 1;
            }
            if (cfg.alf) {
                for (uint32_t a = 0; a < ctus; ++a) {
                    alf[a].w[0] = a % 3 != 1;
                    alf[a].w[5] = a % 16;
                }
                picture.pic.alf = alf.data();
                picture.pic.alf_params.luma_filtered = 1;
                picture.pic.sh_alf_enabled_flag = 1;
            }
            tp = &picture;
            slice_type = st;
            residual_picture = i == pictures - 1;
            code_maps(coder);
            write_picture(st, i);
        }
        out.resize(pos);
        return decode(name);
    }
};

void expect_flat(const std::vector<uint16_t>& s, const stream_config& cfg, int pictures = 1) {
    const size_t luma = size_t(cfg.width) * size_t(cfg.height);
    ASSERT_EQ(s.size(), luma * 3 / 2 * size_t(pictures));
    const uint16_t v = uint16_t(1 << (cfg.bit_depth - 1));
    size_t bad = 0;
    for (uint16_t x : s) bad += x != v;
    EXPECT_EQ(bad, 0u);
}

TEST(IntraPictureDecode, FlatPicturesFromHandBuiltTrees) {
    if (!kr_test::independent_decoder()) GTEST_SKIP() << "no independent decoder: set FFMPEG to an ffmpeg with the H.266 decoder";
    struct row {
        const char* name;
        int width, height, log2_ctu, bit_depth;
        bool dual, wpp;
        int tiles;
    } rows[] = {
        {"single_8bit", 200, 136, 7, 8, false, false, 1},
        {"single_10bit", 200, 136, 7, 10, false, false, 1},
        {"ctu64_edges", 136, 72, 6, 8, false, false, 1},
        {"dual_tree", 200, 136, 7, 8, true, false, 1},
        {"dual_tree_10bit_wpp", 264, 200, 7, 10, true, true, 1},
        {"wavefronts", 264, 200, 7, 8, false, true, 1},
        {"tiles", 392, 136, 7, 8, false, false, 2},
        {"tiles_wpp", 392, 264, 7, 10, false, true, 2},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        stream_builder b;
        b.cfg.width = r.width;
        b.cfg.height = r.height;
        b.cfg.log2_ctu = r.log2_ctu;
        b.cfg.bit_depth = r.bit_depth;
        b.cfg.dual_tree_intra = r.dual;
        b.cfg.wpp = r.wpp;
        b.cfg.tile_cols = r.tiles;
        b.cfg.cclm = !r.dual;
        const auto s = r.bit_depth > 8 ? b.run<uint16_t>(r.name) : b.run<uint8_t>(r.name);
        expect_flat(s, b.cfg);
    }
}

TEST(IntraPictureDecode, ResidualsOfTheLastLeafDecodeToTheirLevels) {
    if (!kr_test::independent_decoder()) GTEST_SKIP() << "no independent decoder: set FFMPEG to an ffmpeg with the H.266 decoder";
    for (int kind : {1, 2, 3}) {
        for (int bd : {8, 10}) {
            SCOPED_TRACE(kind * 100 + bd);
            stream_builder b;
            b.cfg.residual = kind;
            b.cfg.qp = 4 - 6 * (bd - 8);  // the transform-skip step size 1
            b.cfg.bit_depth = bd;
            b.cfg.bdpcm = false;
            b.cfg.width = 208;
            b.cfg.height = 144;
            const auto s = bd > 8 ? b.run<uint16_t>("residual") : b.run<uint8_t>("residual");
            const int W = b.cfg.width, H = b.cfg.height;
            ASSERT_EQ(s.size(), size_t(W * H * 3 / 2));
            ASSERT_GT(b.leaf_w, 0);
            const int mid = 1 << (bd - 1);
            size_t bad = 0;
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    int expect = mid;
                    const int lx = x - b.leaf_x, ly = y - b.leaf_y;
                    if (lx >= 0 && ly >= 0 && lx < b.leaf_w && ly < b.leaf_h) {
                        int r = 0;
                        if (kind == 1) r = residual_level(ly * b.leaf_w + lx, kind);
                        if (kind == 2)
                            for (int j = 0; j <= ly; ++j) r += residual_level(j * b.leaf_w + lx, kind);
                        if (kind == 3)
                            for (int j = 0; j <= lx; ++j) r += residual_level(ly * b.leaf_w + j, kind);
                        expect = std::clamp(mid + r, 0, (1 << bd) - 1);
                    }
                    bad += s[size_t(y) * W + x] != expect;
                }
            EXPECT_EQ(b.leaf_w * b.leaf_h, 256);
            EXPECT_EQ(bad, 0u) << "leaf " << b.leaf_w << "x" << b.leaf_h << " at " << b.leaf_x << "," << b.leaf_y;
            for (size_t i = size_t(W * H); i < s.size(); ++i) ASSERT_EQ(s[i], mid);
        }
    }
}

TEST(IntraPictureDecode, QpDeltaBringsTheResidualLeafToItsQp) {
    if (!kr_test::independent_decoder()) GTEST_SKIP() << "no independent decoder: set FFMPEG to an ffmpeg with the H.266 decoder";
    for (int bd : {8, 10}) {
        SCOPED_TRACE(bd);
        stream_builder b;
        b.cfg.residual = 1;
        b.cfg.qp = 30;
        b.cfg.leaf_qp = 4 - 6 * (bd - 8);  // step size 1 only through the delta
        b.cfg.bit_depth = bd;
        b.cfg.bdpcm = false;
        b.cfg.width = 208;
        b.cfg.height = 144;
        const auto s = bd > 8 ? b.run<uint16_t>("qp_delta") : b.run<uint8_t>("qp_delta");
        const int W = b.cfg.width, mid = 1 << (bd - 1);
        ASSERT_EQ(s.size(), size_t(W * b.cfg.height * 3 / 2));
        size_t bad = 0;
        for (int y = 0; y < b.cfg.height; ++y)
            for (int x = 0; x < W; ++x) {
                const int lx = x - b.leaf_x, ly = y - b.leaf_y;
                const bool in = lx >= 0 && ly >= 0 && lx < b.leaf_w && ly < b.leaf_h;
                const int expect = in ? std::clamp(mid + residual_level(ly * b.leaf_w + lx, 1), 0, (1 << bd) - 1) : mid;
                bad += s[size_t(y) * W + x] != expect;
            }
        EXPECT_EQ(bad, 0u);
    }
}

TEST(IntraPictureDecode, SaoBandOffsetAndAlfCtbSyntax) {
    if (!kr_test::independent_decoder()) GTEST_SKIP() << "no independent decoder: set FFMPEG to an ffmpeg with the H.266 decoder";
    for (int filter : {0, 1}) {
        SCOPED_TRACE(filter ? "alf" : "sao");
        stream_builder b;
        b.cfg.width = b.cfg.height = 256;
        b.cfg.bit_depth = 10;
        b.cfg.sao = filter == 0;
        b.cfg.alf = filter == 1;
        const auto s = b.run<uint16_t>("sao_alf");
        ASSERT_EQ(s.size(), size_t(256 * 256 * 3 / 2));
        size_t bad = 0;
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x) {
                // Band 16 of a flat 512 is the second band from position 15: offset 2.
                const int expect = b.cfg.sao && !(x >= 128 && y >= 128) ? 514 : 512;
                bad += s[size_t(y) * 256 + x] != expect;
            }
        EXPECT_EQ(bad, 0u);
        for (size_t i = 256 * 256; i < s.size(); ++i) ASSERT_EQ(s[i], 512);
    }
}

TEST(InterPictureDecode, ResidualOfAMergedOrAmvpLeafLeavesTheRestFlat) {
    if (!kr_test::independent_decoder()) GTEST_SKIP() << "no independent decoder: set FFMPEG to an ffmpeg with the H.266 decoder";
    for (int st : {1, 2}) {
        for (int bd : {8, 10}) {
            SCOPED_TRACE(st * 100 + bd);
            stream_builder b;
            b.cfg.residual = 1;  // transform skip through the regular residual syntax, step size 1
            b.cfg.qp = 4 - 6 * (bd - 8);
            b.cfg.bit_depth = bd;
            b.cfg.bdpcm = false;
            b.cfg.width = 208;
            b.cfg.height = 144;
            const auto s = bd > 8 ? b.run<uint16_t>("inter_residual", st) : b.run<uint8_t>("inter_residual", st);
            const int W = b.cfg.width, H = b.cfg.height, mid = 1 << (bd - 1);
            const size_t frame = size_t(W * H * 3 / 2);
            ASSERT_EQ(s.size(), 2 * frame);
            ASSERT_EQ(b.leaf_w * b.leaf_h, 256);
            for (size_t i = 0; i < frame; ++i) ASSERT_EQ(s[i], mid);
            size_t bad = 0;
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    const int lx = x - b.leaf_x, ly = y - b.leaf_y;
                    const bool in = lx >= 0 && ly >= 0 && lx < b.leaf_w && ly < b.leaf_h;
                    const int expect = in ? std::clamp(mid + residual_level(ly * b.leaf_w + lx, 1), 0, (1 << bd) - 1) : mid;
                    bad += s[frame + size_t(y) * W + x] != expect;
                }
            EXPECT_EQ(bad, 0u);
            for (size_t i = frame + size_t(W * H); i < 2 * frame; ++i) ASSERT_EQ(s[i], mid);
        }
    }
}

TEST(InterPictureDecode, SkipMergeAndAmvpCusOverAFlatReference) {
    if (!kr_test::independent_decoder()) GTEST_SKIP() << "no independent decoder: set FFMPEG to an ffmpeg with the H.266 decoder";
    struct row {
        const char* name;
        int slice_type, bit_depth;
        bool wpp;
        int tiles;
    } rows[] = {
        {"p_8bit", 1, 8, false, 1},       {"b_8bit", 2, 8, false, 1}, {"p_10bit_wpp", 1, 10, true, 1},
        {"b_10bit_tiles", 2, 10, false, 2},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        stream_builder b;
        b.cfg.width = 392;
        b.cfg.height = 200;
        b.cfg.bit_depth = r.bit_depth;
        b.cfg.wpp = r.wpp;
        b.cfg.tile_cols = r.tiles;
        const auto s = r.bit_depth > 8 ? b.run<uint16_t>(r.name, r.slice_type) : b.run<uint8_t>(r.name, r.slice_type);
        expect_flat(s, b.cfg, 2);
    }
}

}  // namespace
