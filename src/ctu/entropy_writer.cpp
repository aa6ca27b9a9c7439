/*
 * Writes the stored decisions of finished CTUs as entropy-coded bins, choosing nothing itself.
 * write_tile and write_substream call write_ctu per CTU; it writes the SAO and ALF data, then
 * walks the split tree down to write_cu, which writes prediction and then transform data. The tree
 * is not stored as such: each unit keeps the depths and split path of its leaf, and the walk
 * rebuilds the splits from them. write_ctu sets cur_ctu, left_ctu and above_ctu, and write_cu sets
 * cu_mode, so the methods below them work only inside those calls. Block positions are luma
 * samples relative to the CTU.
 */
#include "ctu/entropy_writer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

#include "ctu/residual_syntax.h"

namespace lib_enc_vvc_common {

// Records are kept per unit of the smallest luma coding block, so a syntax value of 0 gives
// 4-sample units.
int entropy_writer_c::log2_unit() const { return int(sps().sps_log2_min_luma_coding_block_size_minus2) + 2; }

// Raster index of a unit inside its CTU. With 4-sample units and 32 units in a row, (8, 4) gives 1
// * 32 + 2 = 34.
uint32_t entropy_writer_c::unit_of(int x, int y) const {
    const int s = log2_unit();
    return uint32_t((y >> s) * int(units_per_row()) + (x >> s));
}

// Bypass binarisation with Rice parameter r: a unary prefix of v >> r while that is below 5, then
// an escape with an exponentially growing suffix. For v = 9, r = 1 the prefix is 11110 and the
// remainder bit is 1.
void entropy_writer_c::write_rice(uint32_t v, uint32_t r) {
    if (v < (5u << r)) {
        const uint32_t ones = v >> r;
        bypass_bins(((1u << ones) - 1) << 1, ones + 1);
        bypass_bins(v & ((1u << r) - 1), r);
        return;
    }
    // Escape group p starts at (1 << p) - 1 and holds 1 << p values. For v = 13, r = 1, e is 1 and
    // p becomes 1: six ones, then a 3-bit suffix 001.
    const uint32_t e = (v >> r) - 5;
    uint32_t p, suffix_len;
    // The prefix is capped at 12 + 5 = 17 ones. At the cap no zero ends it, and the suffix has a
    // fixed 15 bits.
    if (e >= 4095) {
        p = 12;
        suffix_len = 15;
    } else {
        p = 0;
        while (e > (2u << p) - 2) ++p;
        // The extra bit is the zero that ends the prefix: the suffix value fits in p + r bits, so
        // its top bit is always 0.
        suffix_len = p + r + 1;
    }
    bypass_bins((1u << (p + 5)) - 1, p + 5);
    const uint32_t suffix = ((e - ((1u << p) - 1)) << r) | (v & ((1u << r) - 1));
    bypass_bins(suffix, suffix_len);
}

// ---- neighbour look-ups ---------------------------------------------------------------------------------------

bool entropy_writer_c::entry_left(int x, int y, int tree, uint32_t* u, const ctu_record_t** rec) const {
    (void)tree;
    const int s = log2_unit();
    // Inside the CTU the neighbour is in the current record, and units coded earlier in this CTU
    // are found there too.
    if (x > 0) {
        *u = unit_of(x - 1, y);
        *rec = cur_ctu;
        return true;
    }
    // At the CTU's left edge the neighbour is the last unit of the same row in the left CTU. A
    // null left_ctu marks the tile edge, and then neither output is written, so callers must test
    // the result first.
    if (!left_ctu) return false;
    *u = uint32_t((y >> s) * int(units_per_row()) + int(units_per_row()) - 1);
    *rec = left_ctu;
    return true;
}

bool entropy_writer_c::entry_above(int x, int y, int tree, uint32_t* u, const ctu_record_t** rec) const {
    (void)tree;
    const int s = log2_unit();
    if (y > 0) {
        *u = unit_of(x, y - 1);
        *rec = cur_ctu;
        return true;
    }
    // Takes the bottom unit row of the CTU above: with 32 units in a row, index 31 * 32 plus the
    // column.
    if (!above_ctu) return false;
    *u = uint32_t((int(units_per_row()) - 1) * int(units_per_row()) + (x >> s));
    *rec = above_ctu;
    return true;
}

bool entropy_writer_c::left_skip_flag(int x, int y) const {
    uint32_t u;
    const ctu_record_t* r;
    // The && matters: u and r are uninitialised when there is no neighbour, which then counts as
    // not skipped.
    return entry_left(x, y, 1, &u, &r) && (r->mode[u][1] & mode_skip);
}
bool entropy_writer_c::above_skip_flag(int x, int y) const {
    uint32_t u;
    const ctu_record_t* r;
    return entry_above(x, y, 1, &u, &r) && (r->mode[u][1] & mode_skip);
}
bool entropy_writer_c::left_intra_flag(int x, int y) const {
    uint32_t u;
    const ctu_record_t* r;
    return entry_left(x, y, 1, &u, &r) && r->mode[u][0] == 1;
}
bool entropy_writer_c::above_intra_flag(int x, int y) const {
    uint32_t u;
    const ctu_record_t* r;
    return entry_above(x, y, 1, &u, &r) && r->mode[u][0] == 1;
}

// Recovers the split of the node at (x, y) from the leaf that covers its top-left unit. A node at
// the leaf's depths is that leaf; a smaller quadtree depth means a quad split, since quad splits
// all come before the others. Otherwise the type is in two bits of split_path: at mtt_depth 1
// these are bits 4 and 5, and their value 0 to 3 plus 2 is the split number.
uint32_t entropy_writer_c::stored_split(int x, int y, int qt_depth, int mtt_depth, int tree) const {
    const int m = tree == pass_chroma ? 1 : 0;
    const uint32_t u = unit_of(x, y);
    const uint16_t e = cur_ctu->shape[m][u];
    const int lq = shape_qt_depth(e), lm = shape_mtt_depth(e);
    if (qt_depth >= lq && mtt_depth >= lm) return split_none;
    if (qt_depth < lq) return split_qt;
    return ((cur_ctu->split_path[m][u] >> (2 * mtt_depth + 2)) & 3) + 2;
}

// ---- CTU ------------------------------------------------------------------------------------------------------

void entropy_writer_c::write_ctu(const tile_rect_t& tile, uint32_t address) {
    const coder_picture_t& p = pic();
    const int l2 = log2_ctu();
    cur_ctu = &p.ctus[address];
    ctu_x = (address % p.width_ctus) << l2;
    ctu_y = (address / p.width_ctus) << l2;
    // Neighbours count only within the tile, so no context or merge flag reaches across a tile
    // edge.
    left_ctu = ctu_x > tile.x0 ? &p.ctus[address - 1] : nullptr;
    above_ctu = ctu_y > tile.y0 ? &p.ctus[address - p.width_ctus] : nullptr;
    depth_offset = 0;

    if ((p.sh_sao_luma_used_flag || p.sh_sao_chroma_used_flag) && p.sao) {
        const sao_record_t& s = p.sao[address];
        bool merged = false;
        // A merge flag is written only for a neighbour that exists, and the up flag only if the
        // left one was not taken. A merged CTU writes no parameters of its own.
        if (left_ctu) {
            bin(ctx_sao_merge_flag, s.merge_left != 0);
            merged = s.merge_left != 0;
        }
        if (above_ctu && !merged) {
            bin(ctx_sao_merge_flag, s.merge_up != 0);
            merged = s.merge_up != 0;
        }
        if (!merged) {
            // The slice's used flags gate each component, as a decoder parses them.
            if (p.sh_sao_luma_used_flag) write_sao(s.type[0], s.position[0], s.offset[0], 0);
            if (p.sh_sao_chroma_used_flag) {
                // Both chroma components share type[1] but have their own positions and offsets.
                write_sao(s.type[1], s.position[1], s.offset[1], 1);
                write_sao(s.type[1], s.position[2], s.offset[2], 2);
            }
        }
    }
    if (p.sh_alf_enabled_flag) write_ctb_alf(address, left_ctu != nullptr, above_ctu != nullptr);

    const int size = 1 << l2;
    // Slice type 0 is the intra slice in this code, and 2 the one with two motion lists.
    if (p.slice_type == 0 && sps().sps_qtbtt_dual_tree_intra_flag)
        write_dual_tree(0, 0, size, 0);
    else
        write_coding_tree(0, 0, size, size, 0, 0, 0, pass_single, mode_type_all, 0);
    cur_ctu = left_ctu = above_ctu = nullptr;
}

// Quarters the CTU down to 64x64 without writing any bin for it, then codes a whole luma tree
// before the chroma tree of the same area. The depth reached is passed on as the quadtree depth,
// so a 128x128 CTU starts its trees at depth 1.
void entropy_writer_c::write_dual_tree(int x, int y, int size, int depth) {
    const picture_size_t& ps = head_picture_size(*this);
    if (size > 64) {
        const int h = size / 2;
        for (int i = 0; i < 4; ++i) {
            const int cx = x + (i & 1) * h, cy = y + (i >> 1) * h;
            // A quadrant that starts outside the picture has no syntax at all.
            if ((i & 1) && int(ctu_x) + cx >= ps.width) continue;
            if ((i >> 1) && int(ctu_y) + cy >= ps.height) continue;
            write_dual_tree(cx, cy, h, depth + 1);
        }
        return;
    }
    write_coding_tree(x, y, size, size, 0, depth, 0, pass_luma, mode_type_all, 0);
    write_coding_tree(x, y, size, size, 0, depth, 0, pass_chroma, mode_type_all, 0);
}

bool entropy_writer_c::write_split(uint32_t split, int x, int y, int w, int h, int* qt_depth, int* mtt_depth,
                                   int left_h, int above_w, int left_qt, int above_qt) {
    const picture_size_t& ps = head_picture_size(*this);
    return code_split_syntax(*this, uint32_t(ps.width), uint32_t(ps.height), ctu_x, ctu_y, split, x, y, w, h,
                             qt_depth, mtt_depth, left_h, above_w, left_qt, above_qt);
}

// Writes one node of the split tree, then its children in coding order or the CU itself. part is
// the node's index among its siblings and made_by the split that produced it.
void entropy_writer_c::write_coding_tree(int x, int y, int w, int h, int part, int q, int m, int tree, int mt,
                                         uint32_t made_by) {
    const coder_picture_t& p = pic();
    const picture_size_t& ps = head_picture_size(*this);
    const int mi = tree == pass_chroma ? 1 : 0;
    const uint32_t u = unit_of(x, y);
    // Sizes and depths stay 0 for a missing neighbour.
    int left_h = 0, left_q = 0, above_w = 0, above_q = 0;
    uint32_t nu;
    const ctu_record_t* r;
    if (entry_left(x, y, tree, &nu, &r)) {
        const uint16_t e = r->shape[mi][nu];
        left_h = 1 << shape_log2_h(e);
        left_q = shape_qt_depth(e);
    }
    if (entry_above(x, y, tree, &nu, &r)) {
        const uint16_t e = r->shape[mi][nu];
        above_w = 1 << shape_log2_w(e);
        above_q = shape_qt_depth(e);
    }
    // Bit 0 is the left neighbour, bit 1 the one above. This and allowed_splits are left in
    // members, so both must be set before write_split.
    neighbours = uint8_t(((x > 0 || left_ctu) ? 1 : 0) | ((y > 0 || above_ctu) ? 2 : 0));
    // Reads the bits that stored_split used one level up: at m = 1 these are bits 2 and 3. It must
    // come before write_split, which gets q and m by address; the children take them as that call
    // leaves them.
    const uint32_t parent_split = m > 0 ? ((cur_ctu->split_path[mi][u] >> (2 * m)) & 3) + 2u : uint32_t(split_none);
    const split_limits_t lim = split_limits_of(sps(), p.slice_type == 0, uint32_t(ps.width), uint32_t(ps.height));
    allowed_splits = allowed_split_mask(lim, ctu_x + uint32_t(x), ctu_y + uint32_t(y), w, h, part, m, tree, mt,
                                        parent_split, depth_offset);
    const uint32_t s = stored_split(x, y, q, m, tree);
    const bool raised = write_split(s, x, y, w, h, &q, &m, left_h, above_w, left_q, above_q);
    if (s != split_none) {
        const bool dual_i = p.slice_type == 0 && sps().sps_qtbtt_dual_tree_intra_flag;
        const int cf = int(sps().sps_chroma_format_idc);
        int child_mt = mt;
        // With subsampled chroma, splitting small blocks could leave chroma blocks that are too
        // small, so the children are bound to one prediction kind. In 4:2:0 an 8x8 quad split has
        // area 64 and forces intra (cond 1). A vertical binary split of 8x16 gives chroma 2 wide:
        // cond 2, which leaves the choice open outside intra slices.
        if (!dual_i && mt == mode_type_all && (cf == 1 || cf == 2)) {
            const int area = w * h;
            const bool binary = s == split_bt_h || s == split_bt_v;
            const bool ternary = s == split_tt_h || s == split_tt_v;
            int cond = 0;
            if ((area == 64 && s == split_qt) || (area == 64 && ternary) || (area == 32 && binary))
                cond = 1;
            else if ((cf == 1 && ((area == 64 && binary) || (area == 128 && ternary))) ||
                     (w == 8 && s == split_bt_v) || (w == 16 && s == split_tt_v))
                cond = 2;
            if (cond == 1 || (cond == 2 && p.slice_type == 0)) {
                child_mt = mode_type_intra;
            } else if (cond == 2) {
                // The kind is read from the top-left unit; it holds for the whole node, and
                // write_cu throws if a CU below disagrees with it.
                const bool intra = cur_ctu->mode[u][0] == 1;
                const bool nb_intra = ((x > 0 || left_ctu) && left_intra_flag(x, y)) ||
                                      ((y > 0 || above_ctu) && above_intra_flag(x, y));
                bin(ctx_non_inter_flag + (nb_intra ? 1 : 0), intra);
                child_mt = intra ? mode_type_intra : mode_type_inter;
            }
        }
        const int px = int(ctu_x), py = int(ctu_y);
        switch (s) {
            case split_qt: {
                const int hw = w / 2, hh = h / 2;
                write_coding_tree(x, y, hw, hh, 0, q, m, tree, child_mt, s);
                // Children that start beyond the picture edge are skipped, as in the dual tree.
                // Their records describe nothing that is coded.
                if (px + x + hw < ps.width) write_coding_tree(x + hw, y, hw, hh, 1, q, m, tree, child_mt, s);
                if (py + y + hh < ps.height) write_coding_tree(x, y + hh, hw, hh, 2, q, m, tree, child_mt, s);
                if (px + x + hw < ps.width && py + y + hh < ps.height)
                    write_coding_tree(x + hw, y + hh, hw, hh, 3, q, m, tree, child_mt, s);
                break;
            }
            case split_bt_h:
                write_coding_tree(x, y, w, h / 2, 0, q, m, tree, child_mt, s);
                if (py + y + h / 2 < ps.height) write_coding_tree(x, y + h / 2, w, h / 2, 1, q, m, tree, child_mt, s);
                break;
            case split_bt_v:
                write_coding_tree(x, y, w / 2, h, 0, q, m, tree, child_mt, s);
                if (px + x + w / 2 < ps.width) write_coding_tree(x + w / 2, y, w / 2, h, 1, q, m, tree, child_mt, s);
                break;
            case split_tt_h:
                write_coding_tree(x, y, w, h / 4, 0, q, m, tree, child_mt, s);
                write_coding_tree(x, y + h / 4, w, h / 2, 1, q, m, tree, child_mt, s);
                write_coding_tree(x, y + 3 * h / 4, w, h / 4, 2, q, m, tree, child_mt, s);
                break;
            default:
                write_coding_tree(x, y, w / 4, h, 0, q, m, tree, child_mt, s);
                write_coding_tree(x + w / 4, y, w / 2, h, 1, q, m, tree, child_mt, s);
                write_coding_tree(x + 3 * w / 4, y, w / 4, h, 2, q, m, tree, child_mt, s);
                break;
        }
        // Takes back the raise reported by write_split once the children are done, so the siblings
        // of this node see the earlier offset.
        if (raised) --depth_offset;
        return;
    }
    if (tree == pass_single) {
        const bool small = (w == 8 && h == 4) || (w == 4 && h == 8);
        // Such small blocks code luma alone, and the last sibling adds one chroma CU for the whole
        // parent. An 8x8 quad split gives four 4x4 luma CUs, and part 3 is followed by a 4x4
        // chroma CU in 4:2:0.
        const bool luma_only = (w == 4 && made_by == split_qt) || (small && made_by >= split_bt_h);
        write_cu(x, y, w, h, luma_only ? pass_luma : pass_single, mt, false);
        const bool last = (made_by == split_qt && part == 3) || (made_by >= split_bt_h && part == 1);
        if (luma_only && last) write_cu(x, y, w, h, pass_chroma, mt, true);
    } else {
        write_cu(x, y, w, h, tree, mt, false);
    }
}

// ---- coding unit ----------------------------------------------------------------------------------------------

void entropy_writer_c::write_cu(int x, int y, int w, int h, int tree, int mt, bool f) {
    const coder_picture_t& p = pic();
    const uint32_t u = unit_of(x, y);
    // Must be set before the prediction and transform writers, which read the CU's flags through
    // it.
    cu_mode = cur_ctu->mode[u];
    const bool small4 = w == 4 && h == 4;
    // The decoder infers the prediction mode of these blocks; one of the other kind would be read as garbage.
    if (tree != pass_chroma && p.slice_type != 0) {
        const bool intra = cu_mode[0] == 1;
        if (!intra && (small4 || mt == mode_type_intra)) throw std::runtime_error("Inter CU in an intra-only block");
        if (intra && mt == mode_type_inter) throw std::runtime_error("Intra CU in an inter-only block");
    }
    if (write_cu_prediction(x, y, w, h, tree, mt)) {
        // Shared by all transform units of the CU, so that the QP delta is written at most once.
        uint8_t qp_coded = 0;
        write_transform_tree(x, y, w, h, tree, f, 0, &qp_coded);
    }
    cu_mode = nullptr;
}

// Gathers the prediction syntax of a CU from its record without writing anything. Intra CUs and
// chroma passes return early, with the merge and motion fields left at zero.
cu_pred_syntax_t entropy_writer_c::stored_prediction(int x, int y, int w, int h, int tree, int mt) const {
    const coder_picture_t& p = pic();
    const uint32_t u = unit_of(x, y);
    const uint8_t* mode = cur_ctu->mode[u];
    const bool L = x > 0 || left_ctu, A = y > 0 || above_ctu;
    cu_pred_syntax_t c{};
    c.slice_type = int8_t(p.slice_type);
    c.tree = int8_t(tree);
    c.mode_type = int8_t(mt);
    c.log2_w = int8_t(__builtin_ctz(uint32_t(w)));
    c.log2_h = int8_t(__builtin_ctz(uint32_t(h)));
    c.intra = mode[0] == 1;
    if (p.slice_type != 0) {
        // Skip is reported only where its flag is coded: not for 4x4, intra-only areas or chroma
        // passes.
        const bool skip_coded = tree != pass_chroma && !(w == 4 && h == 4) && mt != mode_type_intra;
        c.skip = skip_coded && (mode[1] & mode_skip);
        // The skip context counts the skipped neighbours, 0 to 2, while the intra context only
        // says whether either is intra.
        c.skip_ctx = uint8_t((L && left_skip_flag(x, y) ? 1 : 0) + (A && above_skip_flag(x, y) ? 1 : 0));
        c.intra_ctx = (L && left_intra_flag(x, y)) || (A && above_intra_flag(x, y)) ? 1 : 0;
    }
    if (c.intra || tree == pass_chroma) return c;
    c.merge = c.skip || (mode[1] & mode_merge);
    c.merge_idx = cur_ctu->merge_idx[u];
    c.max_merge_cand = uint8_t(6 - sps().sps_six_minus_max_num_merge_cand);
    for (int l = 0; l < 2; ++l) {
        c.motion[l] = cur_ctu->motion[l][u];
        c.active_refs[l] = uint8_t(p.num_ref_idx_active[l]);
    }
    if (p.slice_type == 2) {
        // Direction from the lists in use: 0 for list 0 alone, 1 for list 1 alone, 2 for both.
        const bool l0 = coded_motion_ref(c.motion[0]) >= 0, l1 = coded_motion_ref(c.motion[1]) >= 0;
        c.idc = uint8_t(!l1 ? 0 : !l0 ? 1 : 2);
    }
    c.amvr_enabled = sps().sps_amvr_enabled_flag != 0;
    c.amvr_mode = cur_ctu->amvr[u];
    c.coded = shape_coded(cur_ctu->shape[0][u]);
    return c;
}

bool entropy_writer_c::write_cu_prediction(int x, int y, int w, int h, int tree, int mt) {
    const cu_pred_syntax_t c = stored_prediction(x, y, w, h, tree, mt);
    // The one-bin direction of 8x4 and 4x8 blocks has no path here: the search codes no inter CU of these sizes.
    if (!c.intra && !c.merge && tree != pass_chroma && c.slice_type == 2 && w + h <= 12)
        throw std::runtime_error("TODO");
    // For an inter CU the result of code_inter_prediction decides whether write_cu goes on to the
    // transform tree; an intra CU always does.
    code_skip_pred_mode(*this, c);
    if (!c.intra && tree != pass_chroma) return code_inter_prediction(*this, c);
    const uint32_t u = unit_of(x, y);
    // Each unit has five candidate modes in mpm, hence the 5 * u.
    if (tree != pass_chroma) write_intra_luma(w, h, cur_ctu->luma_mode[u], cur_ctu->mpm + 5 * u);
    if (tree != pass_luma && sps().sps_chroma_format_idc != 0) write_intra_chroma(x, y, w, h);
    return true;
}

// Skip and merge are taken from cu_mode again, not under the conditions of stored_prediction, so
// cu_mode must be set on entry.
void entropy_writer_c::write_merge_data(int x, int y, int w, int h) {
    cu_pred_syntax_t c = stored_prediction(x, y, w, h, pass_single, mode_type_all);
    c.skip = cu_mode[1] & mode_skip;
    c.merge = c.skip || (cu_mode[1] & mode_merge);
    code_merge_data(*this, c);
}

void entropy_writer_c::write_motion(int list, const coded_motion_t& m) {
    code_list_motion(*this, pic().num_ref_idx_active[list], m);
}

void entropy_writer_c::write_mvd(int32_t mx, int32_t my) { code_mvd(*this, mx, my); }

void entropy_writer_c::write_amvr(int x, int y) {
    const uint32_t u = unit_of(x, y);
    bool any = false;
    for (int l = 0; l < 2; ++l) {
        const coded_motion_t& m = cur_ctu->motion[l][u];
        // List 1 counts only in slice type 2. A precision is coded only if some used list has a
        // nonzero difference; with all differences zero it would change nothing.
        if (l == 1 && pic().slice_type != 2) break;
        if (coded_motion_ref(m) >= 0 && (m.mvd_x || m.mvd_y)) any = true;
    }
    if (any) code_amvr(*this, cur_ctu->amvr[u]);
}

void entropy_writer_c::write_intra_luma(int w, int h, int mode, const uint8_t* k) {
    const int max_ts = 1 << (int(sps().sps_log2_transform_skip_max_size_minus2) + 2);
    const bool bdpcm_allowed = sps().sps_bdpcm_enabled_flag && w <= max_ts && h <= max_ts;
    // Bit 0 says BDPCM is used, bit 1 that it is vertical.
    const uint8_t bdpcm =
        uint8_t(((cu_mode[1] & mode_bdpcm_luma) ? 1 : 0) | ((cu_mode[1] & mode_bdpcm_luma_ver) ? 2 : 0));
    // The stored candidates are the list in its order for a listed mode, else the list ascending.
    code_intra_luma_mode(*this, bdpcm_allowed, bdpcm, mode, k, k);
}

void entropy_writer_c::write_intra_chroma(int x, int y, int w, int h) {
    const int cf = int(sps().sps_chroma_format_idc);
    // A side of 4 is not halved, as chroma blocks are at least 4 wide and high here. In 4:2:0,
    // 16x4 gives 8x4.
    const int cw = (w > 4 && cf != 3) ? w / 2 : w, ch = (h > 4 && cf == 1) ? h / 2 : h;
    const int max_ts = 1 << (int(sps().sps_log2_transform_skip_max_size_minus2) + 2);
    const bool bdpcm_allowed = sps().sps_bdpcm_enabled_flag && cw <= max_ts && ch <= max_ts;
    const uint8_t bdpcm =
        uint8_t(((cu_mode[1] & mode_bdpcm_chroma) ? 1 : 0) | ((cu_mode[1] & mode_bdpcm_chroma_ver) ? 2 : 0));
    // The luma mode comes from the block's centre, since with separate trees several luma CUs can
    // lie under one chroma block. A 16x8 block at (32, 0) reads it at (40, 4).
    const int luma = cur_ctu->luma_mode[unit_of(x + w / 2, y + h / 2)];
    code_intra_chroma_pred(*this, bdpcm_allowed, bdpcm, (cu_mode[1] & mode_cclm) != 0,
                           cur_ctu->chroma_mode[unit_of(x, y)], luma);
}

void entropy_writer_c::write_chroma_mode(int x, int y, int w, int h) {
    const int luma = cur_ctu->luma_mode[unit_of(x + w / 2, y + h / 2)];
    code_intra_chroma_mode(*this, (cu_mode[1] & mode_cclm) != 0, cur_ctu->chroma_mode[unit_of(x, y)], luma);
}

// ---- transform tree and unit ----------------------------------------------------------------------------------

void entropy_writer_c::write_transform_tree(int x, int y, int w, int h, int tree, bool f, int depth,
                                            uint8_t* qp_coded) {
    // Blocks above the largest transform size are halved without any bin. The longer side goes
    // first and equal sides are cut by height, so 128x128 with a limit of 64 yields top left, top
    // right, bottom left, bottom right.
    const int max_tb = sps().sps_max_luma_transform_size_64_flag ? 64 : 32;
    if (w <= max_tb && h <= max_tb) {
        write_transform_unit(x, y, w, h, tree, f, depth, qp_coded);
        return;
    }
    if (w > max_tb && w > h) {
        write_transform_tree(x, y, w / 2, h, tree, false, depth + 1, qp_coded);
        write_transform_tree(x + w / 2, y, w / 2, h, tree, false, depth + 1, qp_coded);
    } else {
        write_transform_tree(x, y, w, h / 2, tree, false, depth + 1, qp_coded);
        write_transform_tree(x, y + h / 2, w, h / 2, tree, false, depth + 1, qp_coded);
    }
}

void entropy_writer_c::write_transform_unit(int x, int y, int w, int h, int tree, bool f, int depth,
                                            uint8_t* qp_coded) {
    const coder_picture_t& p = pic();
    const uint32_t u = unit_of(x, y);
    // Bits 0 to 2 are the coded flags of Y, Cb and Cr; bits 3 and 4 are transform skip for luma
    // and for both chroma components.
    const uint8_t F = cur_ctu->tu_flags[u];
    const bool bd_l = cu_mode[1] & mode_bdpcm_luma, bd_c = cu_mode[1] & mode_bdpcm_chroma;
    const bool cb = F & 2, cr = F & 4, yf = F & 1;
    const int cf = int(sps().sps_chroma_format_idc);
    // Chroma flags come before the luma flag, because whether the luma flag can be inferred
    // depends on them.
    if (tree != pass_luma && cf != 0) {
        code_tu_cb_coded_flag(*this, bd_c, cb);
        code_tu_cr_coded_flag(*this, bd_c, cb, cr);
    }
    if (tree != pass_chroma)
        code_tu_y_coded_flag(*this, bd_l,
                             tu_y_coded_flag_inferred(p.slice_type != 0 && cu_mode[0] != 1, depth == 0, cb, cr, yf), yf);
    cbf_y = yf;
    if (p.pps && p.pps->pps_cu_qp_delta_enabled_flag && tree != pass_chroma && !*qp_coded) {
        const uint16_t e = cur_ctu->shape[0][u];
        // A CU with a side above 64 carries the QP delta in its first unit even without
        // coefficients; others wait for a unit with a coded flag. The delta has to precede the
        // residuals.
        const bool big = (1 << shape_log2_w(e)) > 64 || (1 << shape_log2_h(e)) > 64;
        if (big || yf || cb || cr) {
            write_cu_qp_delta(x, y, tree);
            *qp_coded = 1;
        }
    }
    const int l2 = log2_ctu();
    const int sx = cf == 3 ? 0 : 1, sy = cf == 1 ? 1 : 0;
    const int max_ts_log2 = int(sps().sps_log2_transform_skip_max_size_minus2) + 2;
    for (int c = 0; c < 3; ++c) {
        if (c == 0 ? tree == pass_chroma : (tree == pass_luma || cf == 0)) continue;
        if (!(F & (1 << c))) continue;
        int lw = __builtin_ctz(uint32_t(w)), lh = __builtin_ctz(uint32_t(h));
        int xc = x, yc = y;
        if (c > 0) {
            if (w > 4 && sx) lw -= 1;
            if (h > 4 && sy) lh -= 1;
            lw = std::max(lw, 2);
            lh = std::max(lh, 2);
            // With f set, the position is that of the last small luma block, so it is rounded down
            // to the 4x4 chroma block shared with its siblings. In 4:2:0, x = 12 becomes 6 and
            // then 4.
            if (f) {
                xc = ((x >> sx) / 4) * 4;
                yc = ((y >> sy) / 4) * 4;
            } else {
                xc = x >> sx;
                yc = y >> sy;
            }
        }
        const bool bdpcm = c == 0 ? bd_l : bd_c;
        bool ts = false;
        // BDPCM blocks get no transform skip flag, yet take the same residual path as skipped ones
        // below.
        if (sps().sps_transform_skip_enabled_flag && !bdpcm && lw <= max_ts_log2 && lh <= max_ts_log2) {
            ts = c == 0 ? (F & 8) : (F & 16);
            bin(ctx_transform_skip_flag + (c ? 1 : 0), ts);
        }
        // Coefficients sit in CTU-sized planes. For a 128 CTU in 4:2:0 the chroma stride is 64,
        // and luma position (64, 32) maps to 16 * 64 + 32 = 1056.
        const int log2_stride = c ? l2 - sx : l2;
        const int16_t* coef = cur_ctu->coef[c] + (yc << log2_stride) + xc;
        if ((!ts && !bdpcm) || p.sh_ts_residual_coding_disabled_flag)
            write_residual(coef, xc, yc, lw, lh, log2_stride, c, p.sh_dep_quant_used_flag);
        else
            write_residual_ts(coef, xc, yc, lw, lh, log2_stride, c);
    }
}

void entropy_writer_c::write_cu_qp_delta(int x, int y, int) {
    // Nothing is written while q[3] is zero; otherwise the delta is q[1] minus q[0]. Stored bytes
    // 3 and 254 read as 3 and -2 and give 5.
    const uint8_t* q = cur_ctu->qp[unit_of(x, y)];
    if (!q[3]) return;
    // QPs below zero (high bit depths) are stored as two's complement bytes.
    const int d = int(int8_t(q[1])) - int(int8_t(q[0]));
    code_cu_qp_delta(*this, cu_qp_delta_value(d, int(sps().sps_bitdepth_minus8)));
}

// ---- residual coding ------------------------------------------------------------------------------------------

void entropy_writer_c::write_residual(const int16_t* coef, int, int, int log2_w, int log2_h, int log2_stride, int c,
                                      bool dep_quant) {
    // The result is kept in last_residual, so each coded block overwrites that of the one before.
    last_residual = code_residual(*this, {coef, log2_stride, log2_w, log2_h, c}, dep_quant,
                                  pic().sh_sign_data_hiding_used_flag != 0);
}

void entropy_writer_c::write_residual_ts(const int16_t* coef, int, int, int log2_w, int log2_h, int log2_stride,
                                         int c) {
    const bool bdpcm = c == 0 ? (cu_mode[1] & mode_bdpcm_luma) : (cu_mode[1] & mode_bdpcm_chroma);
    last_residual = code_residual_ts(*this, {coef, log2_stride, log2_w, log2_h, c}, bdpcm);
}

// ---- substream loops ------------------------------------------------------------------------------------------

entropy_writer_c& writer_at(entropy_writers_t& writers, uint64_t index) {
    if (index >= writers.size()) throw std::out_of_range("invalid vector subscript");
    return writers[index];
}

// Codes a whole tile as one substream with the writer of the same index. The contexts are used as
// they are found, so the caller has to initialise them.
void write_tile(entropy_writers_t& writers, const coder_picture_t& picture, uint32_t tile_index) {
    entropy_writer_c& w = writer_at(writers, tile_index);
    const tile_rect_t& t = picture.tiles[tile_index];
    for (uint32_t r = 0; r < t.height; ++r)
        for (uint32_t c = 0; c < t.width; ++c) w.write_ctu(t, t.first_ctu + r * picture.width_ctus + c);
    w.coder.finish();
}

// Codes one CTU row of a tile as its own substream. The caller must make sure that above_store is
// filled before this runs.
void write_substream(entropy_writers_t& writers, const coder_picture_t& picture, uint32_t tile_index, uint32_t row,
                     uint64_t writer_index, const cabac_ctx_set_t* above_store, cabac_ctx_set_t* this_store,
                     void (*stored)(void*), void* context) {
    entropy_writer_c& w = writer_at(writers, writer_index);
    const tile_rect_t& t = picture.tiles[tile_index];
    for (uint32_t c = 0; c < t.width; ++c) {
        // Contexts continue from the state after the first CTU of the row above, so they are
        // loaded before anything of this row is coded.
        if (c == 0 && row > 0 && above_store) w.ctx_set.load_states(*above_store);
        w.write_ctu(t, t.first_ctu + row * picture.width_ctus + c);
        if (c != 0) continue;
        // The states are copied before the callback runs, so a row started by it finds them
        // complete.
        if (this_store) *this_store = w.ctx_set;
        if (stored) stored(context);
    }
    // Ends the substream after its last CTU; no bins may follow.
    w.coder.finish();
}

}  // namespace lib_enc_vvc_common
