// Intra pictures coded by the CTU coder with its own intra decision and written as a decodable stream: the shared
// parts of the stream tests that judge the coder by the independent decoder.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "ctu/entropy_writer.h"
#include "ctu_fixture.h"
#include "search/intra/intra_decision.h"
#include "syntax/param_writers.h"
#include "syntax/slice_header.h"

namespace ctu_test {

namespace hl = __lib_enc_vvc_common__;

// Draws a synthetic 4:2:0 picture, has the CTU coder code it as an intra picture and writes the
// stored decisions out as SPS, PPS and one IDR slice. One case drives all steps, so the same case
// and layer parameters have to reach the coder, the stream writer and the mismatch report. The
// caller wraps the CTU loop in begin_picture and end_picture and only then writes the stream from
// the coded_picture. The reconstruction is flattened in the decoder's layout, and the first
// differing sample is traced back to its CU.
struct coding_case {
    const char* name;
    int width, height;  // 0: the clip's first frame
    int bit_depth;
    int log2_ctu;
    bool dual_tree;
    bool cclm;
    bool rdoq, dq;
    bool bdpcm;
    int qp;
    int fixed_intra_mode = -1;
    int tiles = 1;  // tile columns and rows
    bool wpp = false;
    bool fast = false;  // one full-RD candidate, no refinement pass, no extra MPMs
    bool sign_hiding = false;
};

struct yuv_t {
    int width = 0, height = 0;
    std::vector<uint16_t> plane[3];
};

// Smooth shading, edges, a disc and fine texture: every mode family has something to win.
inline yuv_t synthetic(int w, int h, int bd) {
    yuv_t p;
    p.width = w;
    p.height = h;
    uint32_t seed = 12345;
    // The seed is fixed, so two calls with the same arguments draw the same picture. The top four
    // bits, 0 to 15, become noise of -8 to 7.
    auto noise = [&]() {
        seed = seed * 1664525u + 1013904223u;
        return int(seed >> 28) - 8;
    };
    for (int c = 0; c < 3; ++c) {
        const int cw = c ? w / 2 : w, ch = c ? h / 2 : h, s = c ? 2 : 1;
        p.plane[c].resize(size_t(cw * ch));
        for (int y = 0; y < ch; ++y)
            for (int x = 0; x < cw; ++x) {
                const int X = x * s, Y = y * s;
                double v = 110 + 50 * std::sin(X * 0.045 + c) * std::cos(Y * 0.03) + 0.3 * X - 0.2 * Y;
                if (X > Y + w / 5 && X < Y + w / 2) v += 45;  // diagonal band
                // For 136x72 the centre is (95, 32) and the radius 12. The disc replaces the
                // value, so it covers the diagonal band, and it ends above the stripes.
                const int dx = X - w * 7 / 10, dy = Y - h * 9 / 20, r = h / 6;
                if (dx * dx + dy * dy < r * r) v = 40 + 30 * c;     // disc
                if (Y > h * 2 / 3 && ((X / 3) & 1)) v += 25;      // vertical stripes
                v += noise();
                const int max = (1 << bd) - 1;
                // The value is built on the 8-bit scale and scaled up last: 110 becomes 440 at 10
                // bits. A depth below 8 would make the shift count negative.
                p.plane[c][size_t(y * cw + x)] = uint16_t(std::clamp(int(std::lround(v * (1 << (bd - 8)))), 0, max));
            }
    }
    return p;
}

// RD lambdas of the usual QP law, in 1/32768; the SATD lambda is the square root.
inline void fill_lambdas(coding_params_t& p, int bd) {
    for (int t = 0; t < 5; ++t)
        for (int q = 0; q < 64; ++q) {
            // Doubles every 3 QP and grows with the square of the sample scale, 16 times at 10
            // bits. At QP 12 and 8 bits l is 0.57, stored as 18677, and its root as 24739: the
            // root is taken before the scaling, not from the stored lambda.
            const double l = 0.57 * std::pow(2.0, (q - 12) / 3.0) * double(1 << (2 * (bd - 8)));
            p.sqrt_lambda[t][q] = uint64_t(std::sqrt(l) * 32768.0);
            p.lambda[t][q] = p.chroma_lambda[t][q] = uint64_t(l * 32768.0);
        }
}

template <typename Sample>
struct coded_picture : picture_with_planes<Sample> {
    coded_picture(const layer_params_t& p, const yuv_t& in, int qp) : picture_with_planes<Sample>(p, 0, qp, in.plane) {}
};

inline layer_params_t make_case_params(const coding_case& k, int width, int height) {
    layer_config lc;
    lc.width = width;
    lc.height = height;
    lc.log2_ctu = k.log2_ctu;
    lc.dual_tree = 1;
    layer_params_t p = make_params(lc);
    sps_t& s = p.sps;
    s.sps_log2_diff_max_bt_min_qt_intra_slice_luma = uint32_t(k.log2_ctu - 2);
    stream_sps(s, width, height, k.bit_depth, k.dual_tree);
    s.sps_bdpcm_enabled_flag = k.bdpcm;
    s.sps_cclm_enabled_flag = k.cclm;
    s.sps_dep_quant_enabled_flag = k.dq;
    s.sps_sign_data_hiding_enabled_flag = k.sign_hiding;
    // Each tool is switched twice: the SPS flags above are what the stream tells the decoder,
    // these fields are the layer's own. The two have to agree, or the stream would announce other
    // tools than the coded ones.
    p.cclm = k.cclm;
    p.rdo_quantization = k.rdoq;
    p.dependent_quantization = k.dq;
    p.bdpcm_intra = k.bdpcm;
    p.fixed_intra_mode = k.fixed_intra_mode;
    p.dual_tree = k.dual_tree;
    // The search keys as the settings defaults have them; a fast case keeps one full-RD candidate.
    p.chroma_intra_mode_search = 1;
    p.extra_full_rd_intra_cands = k.fast ? 0 : 1;
    p.single_full_rd_intra_cand = k.fast ? 1 : 0;
    p.fast_intra_search_2 = k.fast ? 0 : 1;
    s.sps_entropy_coding_sync_enabled_flag = k.wpp;
    s.sps_entry_point_offsets_present_flag = k.wpp || k.tiles > 1;
    if (k.tiles > 1) {
        const uint32_t n = uint32_t(k.tiles), ctu = 1u << k.log2_ctu;
        p.num_tile_cols = p.num_tile_rows = int32_t(n);
        // Sizes are in CTUs, and the last column and row take the remainder: 5x3 CTUs in two tiles
        // each way give columns of 2 and 3 and rows of 1 and 2. More tiles than CTUs in a
        // direction would leave tiles of size zero.
        const uint32_t tw = p.width_in_ctus / n, th = p.height_in_ctus / n;
        for (uint32_t r = 0; r < n; ++r)
            for (uint32_t c = 0; c < n; ++c) {
                tile_rect_t& t = p.tiles[r * n + c];
                t.width = c + 1 == n ? p.width_in_ctus - c * tw : tw;
                t.height = r + 1 == n ? p.height_in_ctus - r * th : th;
                // Origins are in luma samples. In the 5x3 example with 64-sample CTUs the last
                // tile starts at (128, 64), and its first CTU has the picture address 1 * 5 + 2 =
                // 7.
                t.x0 = c * tw * ctu;
                t.y0 = r * th * ctu;
                t.x0_chroma = t.x0 / 2;
                t.y0_chroma = t.y0 / 2;
                t.first_ctu = r * th * p.width_in_ctus + c * tw;
            }
    }
    fill_lambdas(p, k.bit_depth);
    derive_block_sizes(p);
    return p;
}

// The CTU coder with the intra decision, set up for one case.
template <typename Sample>
struct intra_coder_t {
    // Has to stay declared before est, which is built from this member: members are initialised in
    // declaration order.
    layer_params_t params;
    cabac_estimator_t est;
    ctu_coder_c<Sample> coder{CExtAllocator(), nullptr};
    std::unique_ptr<intra_decision_c<Sample>> md;

    intra_coder_t(const coding_case& k, const layer_params_t& p) : params(p), est(make_estimator(params)) {
        cabac_init_slice_contexts<Sample>(est.ctx_set, 2, k.qp, false);
        EXPECT_EQ(coder.init(params, nullptr, &est, intra_subobject_makers()), 0);
        EXPECT_EQ(coder.cclm_state() != nullptr, k.cclm);
        md = std::make_unique<intra_decision_c<Sample>>(coder);
        coder.set_mode_decision(md.get());
    }
    ~intra_coder_t() { coder.release(); }
    // The coder was handed the addresses of params, est and the decision, which a copy would not
    // replace with its own.
    intra_coder_t(const intra_coder_t&) = delete;
    intra_coder_t& operator=(const intra_coder_t&) = delete;
};

// Every CTU row of every tile, tile by tile, as the sequential row tasks code them; a post-processing pipeline,
// when given, set up for each tile and run behind every CTU.
template <typename Sample, typename Post = std::nullptr_t>
void code_row_tasks(intra_coder_t<Sample>& ic, Post* post = nullptr) {
    const layer_params_t& params = ic.params;
    for (uint32_t t = 0; t < uint32_t(params.num_tile_cols * params.num_tile_rows); ++t) {
        const tile_rect_t& ti = params.tiles[t];
        // Without a pipeline type the calls must vanish at compile time, as nullptr_t has no
        // members. The run-time test covers a real type passed as null, as the loop-filter test
        // does when filtering across tiles.
        if constexpr (!std::is_same_v<Post, std::nullptr_t>)
            if (post) post->setup_tile(t);
        for (uint32_t r = 0; r < ti.height; ++r)
            for (uint32_t c = 0; c < ti.width; ++c) {
                // Steps whole picture rows inside the tile: from first_ctu 7 in 5x3 CTUs, r = 1
                // and c = 2 give 7 + 5 + 2 = 14, the last CTU.
                const uint32_t a = ti.first_ctu + r * params.width_in_ctus + c;
                ic.coder.load_ctu(int(t), int(a));
                ic.coder.code_ctu();
                if constexpr (!std::is_same_v<Post, std::nullptr_t>)
                    if (post) post->process_ctu(a);
            }
    }
}

// What the parameter sets and the slice header say of the in-loop filters.
struct loop_filter_syntax_t {
    bool deblocking = false;
    bool sao_luma = false, sao_chroma = false;
    bool across_tiles = false;
    bool alf = false;  // luma, fixed filter sets
};

// SPS, PPS and the picture as one IDR slice (substreams per tile, or per CTU row of each tile with wavefronts);
// `bytes` gets the size of the slice data.
template <typename Sample>
std::vector<uint8_t> write_intra_stream(const coding_case& k, const layer_params_t& params,
                                        coded_picture<Sample>& pic, const loop_filter_syntax_t& lf, uint64_t& bytes) {
    stream_t st;
    auto sps_owner = std::make_unique<sps_t>(params.sps);
    sps_t& sps = *sps_owner;
    sps.sps_sao_enabled_flag = lf.sao_luma || lf.sao_chroma;
    sps.sps_alf_enabled_flag = lf.alf;
    auto pps_owner = std::make_unique<pps_t>();
    pps_t& pps = *pps_owner;
    pps.pps_pic_width_in_luma_samples = uint32_t(params.coding_width);
    pps.pps_pic_height_in_luma_samples = uint32_t(params.coding_height);
    pps.pps_init_qp_minus26 = k.qp - 26;
    pps.pps_no_pic_partition_flag = k.tiles == 1;
    if (k.tiles > 1) {
        pps.pps_log2_ctu_size_minus5 = uint32_t(k.log2_ctu - 5);
        const uint32_t cols = uint32_t(params.num_tile_cols), rows = uint32_t(params.num_tile_rows);
        pps.pps_num_exp_tile_columns_minus1 = cols - 1;
        for (uint32_t t = 0; t < cols; ++t) pps.pps_tile_column_width_minus1[t] = params.tiles[t].width - 1;
        pps.pps_num_exp_tile_rows_minus1 = rows - 1;
        for (uint32_t t = 0; t < rows; ++t) pps.pps_tile_row_height_minus1[t] = params.tiles[t * cols].height - 1;
        pps.pps_loop_filter_across_tiles_enabled_flag = lf.across_tiles;
        pps.pps_rect_slice_flag = 1;
        pps.pps_single_slice_per_subpic_flag = 0;  // one rectangular slice over every tile
    }
    // The disabled flag is coded only under this control flag; without it a decoder infers that
    // deblocking is on, even for a picture coded without it.
    pps.pps_deblocking_filter_control_present_flag = 1;
    pps.pps_deblocking_filter_disabled_flag = !lf.deblocking;
    hl::vui_t vui{};
    hl::write_sps(st.bs, sps, vui);
    st.nal(hl::SPS_NUT, 0, nullptr, nullptr);
    hl::write_pps(st.bs, pps);
    st.nal(hl::PPS_NUT, 0, nullptr, nullptr);

    // The local PPS dies with this function, so the picture's own pointer is put back once the
    // substreams are written. The filter flags set below stay on the picture.
    const pps_t* coded_pps = pic.pic.pps;
    pic.pic.pps = &pps;
    pic.pic.sh_sao_luma_used_flag = lf.sao_luma;
    pic.pic.sh_sao_chroma_used_flag = lf.sao_chroma;
    pic.pic.sh_alf_enabled_flag = lf.alf;
    pic.pic.alf_params.luma_filtered = lf.alf;
    const uint32_t tiles = uint32_t(params.num_tile_cols * params.num_tile_rows);
    uint32_t subs = 0;
    // With tile heights of 1, 1, 2 and 2 CTU rows this makes 6 substreams with wavefronts and 4
    // without.
    for (uint32_t t = 0; t < tiles; ++t) subs += k.wpp ? params.tiles[t].height : 1;
    entropy_writers_t writers{StlAllocatorT<entropy_writer_c>(CExtAllocator())};
    writers.resize(subs);
    std::vector<std::vector<uint8_t>> bufs(subs, std::vector<uint8_t>(1 << 20));
    for (uint32_t i = 0; i < subs; ++i) {
        entropy_writer_c& w = writers[i];
        // Wipes the whole writer, so its picture, contexts and output buffer can be set only after
        // this.
        std::memset(static_cast<void*>(&w), 0, sizeof(w));
        w.picture = &pic.pic;
        cabac_init_slice_contexts<uint8_t>(w.ctx_set, 2, k.qp, false);
        w.coder.out = bufs[i].data();
        w.coder.capacity = bufs[i].size();
        w.coder.reset();
    }
    uint32_t sub = 0;
    for (uint32_t t = 0; t < tiles; ++t) {
        if (!k.wpp) {
            write_tile(writers, pic.pic, t);
            ++sub;
            continue;
        }
        // Each CTU row fills its own store and is given that of the row above; the first row of a
        // tile gets none. The vector has its full size before the loop, so the pointers stay
        // valid.
        std::vector<cabac_ctx_set_t> stores(params.tiles[t].height);
        for (uint32_t r = 0; r < params.tiles[t].height; ++r, ++sub)
            write_substream(writers, pic.pic, t, r, sub, r ? &stores[r - 1] : nullptr, &stores[r]);
    }
    pic.pic.pps = coded_pps;

    auto sh_owner = std::make_unique<hl::slice_header_t>();
    hl::slice_header_t& sh = *sh_owner;
    sh.sh_picture_header_in_slice_header_flag = 1;
    sh.ph_gdr_or_irap_pic_flag = 1;
    sh.ph_intra_slice_allowed_flag = 1;
    sh.sh_slice_type = 2;
    sh.sh_sao_luma_used_flag = lf.sao_luma;
    sh.sh_sao_chroma_used_flag = lf.sao_chroma;
    sh.sh_alf_enabled_flag = lf.alf;
    sh.sh_dep_quant_used_flag = k.dq;
    // The syntax codes this flag only when dependent quantization is unused, so that tool wins
    // when a case asks for both.
    sh.sh_sign_data_hiding_used_flag = k.sign_hiding && !k.dq;
    sh.sps = &sps;
    sh.pps = &pps;
    const slice_data_t data = slice_data(writers, bufs, sh);
    bytes = data.bytes;
    hl::nal_header_s slice_nal{};
    slice_nal.temporal_id_plus1 = 1;
    slice_nal.nal_unit_type = hl::IDR_N_LP;
    hl::write_slice_header(st.bs, sh, slice_nal);
    st.nal(slice_nal.nal_unit_type, subs, data.chunks.data(), data.sizes.data());
    st.out.resize(st.pos);
    return st.out;
}

// Y, Cb, Cr of the picture's reconstruction, one 16-bit value a sample, as the decoder's output is laid out.
template <typename Sample>
std::vector<uint16_t> planar_recon(const coded_picture<Sample>& pic) {
    std::vector<uint16_t> out;
    for (int c = 0; c < 3; ++c) out.insert(out.end(), pic.rec[c].begin(), pic.rec[c].end());
    return out;
}

// A failure naming the first sample where the decoder and the coder differ, with the CU that holds it.
inline void report_first_mismatch(const std::vector<uint16_t>& decoded, const std::vector<uint16_t>& recon,
                                  const coding_case& k, const layer_params_t& params, const coder_picture_t& pic) {
    if (decoded.size() != recon.size()) return;
    const int width = params.coding_width, height = params.coding_height;
    const size_t luma = size_t(width) * size_t(height);
    for (size_t i = 0; i < decoded.size(); ++i) {
        if (decoded[i] == recon[i]) continue;
        // Luma is followed by two quarter-size planes. For 136x72 Cb starts at 9792 and Cr at
        // 12240, so index 10000 is Cb offset 208, at (4, 3) in the plane and (8, 6) in luma.
        const int c = i < luma ? 0 : i < luma * 5 / 4 ? 1 : 2;
        const size_t o = c == 0 ? i : c == 1 ? i - luma : i - luma * 5 / 4;
        const int cw = c ? width / 2 : width;
        const int x = int(o % size_t(cw)), y = int(o / size_t(cw));
        const int lx = c ? 2 * x : x, ly = c ? 2 * y : y, ctu = 1 << k.log2_ctu;
        const ctu_record_t& R = pic.ctus[(ly / ctu) * int(params.width_in_ctus) + lx / ctu];
        const int u =
            ((ly % ctu) >> params.log2_min_cb) * int(params.ctu_in_min_cbs) + ((lx % ctu) >> params.log2_min_cb);
        // Only a dual tree has separate chroma shapes; in a single tree chroma shares the luma
        // entry.
        const uint16_t e = R.shape[k.dual_tree && c ? 1 : 0][u];
        ADD_FAILURE() << "plane " << c << " (" << x << ", " << y << "): decoded " << decoded[i] << ", coder "
                      << recon[i] << "; CU " << (1 << shape_log2_w(e)) << "x" << (1 << shape_log2_h(e))
                      << " luma mode " << int(R.luma_mode[u]) << " chroma mode " << int(R.chroma_mode[u])
                      << " flags " << int(R.mode[u][1]);
        return;
    }
}

}  // namespace ctu_test
