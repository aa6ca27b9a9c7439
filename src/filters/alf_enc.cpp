/*
 * Applies the adaptive loop filter, a CTU at a time, to one tile or to the whole picture as one
 * area. setup_tile comes first, as it binds the picture and derives the geometry, coefficients and
 * clips the other methods read. copy_ctu and pad_ctu then put unfiltered samples into separate
 * input planes, so filter_ctu can write the reconstruction without disturbing its own input.
 * analyse_ctu fills the class map and statistics, decide_ctu turns them into a record, and
 * filter_ctu applies it. Statistics and QP are members that each analysis overwrites, so a CTU
 * must be decided before the next is analysed.
 */
#include "filters/alf_enc.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace lib_enc_vvc_common {
namespace {

constexpr int32_t pad_of(int comp) { return comp ? 2 : 3; }

// Pads the w x h block at p (stride in samples) by n samples on the chosen sides.
template <typename T>
void pad_block(T* p, int32_t stride, int32_t w, int32_t h, int32_t n, bool left, bool right, bool top, bool bottom) {
    for (int32_t y = 0; y < h; ++y) {
        T* row = p + std::ptrdiff_t(y) * stride;
        // Sides that were not chosen stay untouched, because a neighbouring CTU's samples belong
        // there.
        if (left) std::fill(row - n, row, row[0]);
        if (right) std::fill(row + w, row + w + n, row[w - 1]);
    }
    // The top and bottom rows are copied from rows the side pass has already widened, so the
    // corners are filled as well; the other order would copy unset margin samples into them. With
    // w = 64, n = 3 and only left set, each copied row spans x = -3 to 63.
    const int32_t x0 = left ? -n : 0, x1 = right ? w + n : w;
    if (top)
        for (int32_t y = 1; y <= n; ++y) std::copy(p + x0, p + x1, p - std::ptrdiff_t(y) * stride + x0);
    if (bottom) {
        T* last = p + std::ptrdiff_t(h - 1) * stride;
        for (int32_t y = 1; y <= n; ++y) std::copy(last + x0, last + x1, last + std::ptrdiff_t(y) * stride + x0);
    }
}

}  // namespace

alf_enc_t::alf_enc_t(const korvane::memory::CExtAllocator& allocator, const coding_params_t* p)
    : params(p), kernels(p->alf_kernels), alloc_(allocator) {
    // One allocation holds the pointer table and then the floats, pointers first because their
    // alignment is at least as strict. For 25 classes of 13 coefficients that is 25 * (13 + 169) =
    // 4550 floats.
    constexpr size_t per_class = sizeof(float) * (alf_luma_coeffs + alf_luma_coeffs * alf_luma_coeffs);
    const size_t bytes = alf_classes * (per_class + sizeof(float*));
    stats_block_ = alloc_.alloc(bytes);
    if (!stats_block_) throw std::bad_alloc();
    auto* ptrs = static_cast<float**>(stats_block_);
    auto* floats = reinterpret_cast<float*>(ptrs + alf_classes);
    for (int k = 0; k < alf_classes; ++k) {
        // With one bin per class, the E table of a class is a single slot of the shared pointer
        // array. reset() writes through y and E, so both must be set before it is called.
        stats[k].E = ptrs + k;
        stats[k].y = floats;
        ptrs[k] = floats + alf_luma_coeffs;
        floats += alf_luma_coeffs + alf_luma_coeffs * alf_luma_coeffs;
        stats[k].reset();
    }
}

alf_enc_t::~alf_enc_t() { alloc_.free(stats_block_); }

alf_enc_t* alf_enc_create(const korvane::memory::CExtAllocator& allocator, const coding_params_t* params) {
    void* mem = allocator.alloc(sizeof(alf_enc_t));
    if (!mem) throw std::bad_alloc();
    // When the constructor throws there is no object to destroy, so just the raw memory goes back
    // before the exception continues.
    try {
        return new (mem) alf_enc_t(allocator, params);
    } catch (...) {
        allocator.free(mem);
        throw;
    }
}

// The destructor comes first because it releases the statistics block through the object's own
// allocator member. The object's memory then goes back through the argument, which must match the
// allocator given at creation. A null alf is accepted, and the caller's pointer ends up null.
void alf_enc_destroy(const korvane::memory::CExtAllocator& allocator, alf_enc_t*& alf) {
    if (alf) {
        alf->~alf_enc_t();
        allocator.free(alf);
    }
    alf = nullptr;
}

// Monochrome video (chroma_format 0) has no chroma planes, so luma is handled alone whatever the
// picture asks for. Reads picture, so setup_tile must have run.
int alf_enc_t::comps() const { return picture->chroma_alf && params->chroma_format != 0 ? 3 : 1; }

// Keeps the pointer to pic rather than a copy, so the picture record must stay alive while this
// tile is processed. The coefficient and clip tables are rebuilt here, so changed parameters take
// effect at the next call.
void alf_enc_t::setup_tile(const alf_picture_t* pic, int32_t index) {
    const coding_params_t& cp = *params;
    picture = pic;
    tile_index = index;
    area_rect = filter_area(cp, uint32_t(index));
    tile = &area_rect;
    kernels = cp.alf_kernels;
    bit_depth = cp.bit_depth_luma;
    // One sample size serves all planes: if either bit depth is not 8, luma and chroma both use
    // two bytes.
    sample_bytes = (cp.bit_depth_luma == 8 && cp.bit_depth_chroma == 8) ? 1 : 2;
    // Format 1 (4:2:0) halves both chroma dimensions, 2 (4:2:2) just the width, and 3 (4:4:4)
    // neither.
    sub_x = cp.chroma_format < 3 ? 1 : 0;
    sub_y = cp.chroma_format < 2 ? 1 : 0;
    log2_ctu = cp.log2_ctu;
    const int32_t ctb = 1 << log2_ctu;
    ctu_w[0] = ctu_h[0] = ctb;
    ctu_w[1] = ctb >> sub_x;
    ctu_h[1] = ctb >> sub_y;
    pic_w[0] = cp.coding_width, pic_h[0] = cp.coding_height;
    pic_w[1] = cp.chroma_coding_width, pic_h[1] = cp.chroma_coding_height;
    const int32_t W = int32_t(cp.width_in_ctus);
    const int32_t tcx = int32_t(tile->first_ctu) % W, tcy = int32_t(tile->first_ctu) / W;
    for (int c = 0; c < 2; ++c) {
        // Edges from the CTU grid, clipped to the coded plane.
        tile_left[c] = tcx * ctu_w[c];
        tile_top[c] = tcy * ctu_h[c];
        tile_right[c] = std::min(pic_w[c], tile_left[c] + int32_t(tile->width) * ctu_w[c]);
        tile_bottom[c] = std::min(pic_h[c], tile_top[c] + int32_t(tile->height) * ctu_h[c]);
    }
    first_row = tcy;
    end_row = tcy + int32_t(tile->height);
    // A map row covers whole CTUs even where the picture ends inside the last one: 15 CTUs of 128
    // samples give 32 * 15 = 480 entries.
    map_stride = (ctb / 4) * W;
    const int32_t tile_cols = std::max(cp.num_tile_cols, 1);
    // The whole picture as one area sits where tile 0 does.
    const bool whole = uint32_t(index) == whole_picture_area;
    const int32_t tr = whole ? 0 : index / tile_cols, tc = whole ? 0 : index % tile_cols;
    for (int c = 0; c < 3; ++c) {
        const int g = c ? 1 : 0;
        src_stride[c] = pic->source_stride[c];
        rec_stride[c] = c ? cp.chroma_stride : cp.luma_stride;
        // Tiles lie 8 samples apart in the input planes so that their padding cannot collide: 3
        // samples right of one tile and 3 left of the next use 6 of the 8. Tile row 1, column 2 is
        // thus moved 8 rows down and 16 samples right of its picture position.
        in_stride[c] = pic_w[g] + 8 * tile_cols;
        in_origin[c] = (in_stride[c] * tr + tc) * 8;
    }
    for (int s = 0; s < alf_fixed_sets; ++s)
        for (int k = 0; k < alf_classes; ++k) {
            const int8_t* f = alf_fixed_filter_coeffs[alf_fixed_set_map[s][k]];
            for (int j = 0; j < alf_luma_taps; ++j) fixed_coeffs[s][k][j] = f[j];
            fixed_coeffs[s][k][alf_luma_taps] = 128;
        }
    for (int r = 0; r < 2; ++r) {
        const int32_t bd = r ? cp.bit_depth_chroma : cp.bit_depth_luma;
        // At 10 bits the four values are 1024, 128, 32 and 8. The first is larger than any
        // difference of two samples, so index 0 means no clipping.
        clip_values[r][0] = uint16_t(1 << bd);
        clip_values[r][1] = uint16_t(1 << (bd - 3));
        clip_values[r][2] = uint16_t(1 << (bd - 5));
        clip_values[r][3] = uint16_t(1 << (bd - 7));
    }
    const alf_params_t& ap = cp.alf;
    for (int k = 0; k < alf_classes; ++k) {
        // Classes may share a filter. Expanding them here lets the kernel index by class alone: if
        // class 7 maps to filter 2, row 7 becomes a copy of filter 2. The clamp keeps the index
        // inside the table.
        const int32_t f = std::clamp(ap.luma_filter_idx[k], 0, alf_classes - 1);
        for (int j = 0; j < alf_luma_coeffs; ++j) {
            // Fixed sets are applied unclipped, so each entry here is the widest value.
            luma_clips[k][j] = clip_values[0][0];
            const int32_t idx = ap.chroma_clip_flag ? std::clamp(ap.chroma_clip_idx[k][j], 0, 3) : 0;
            chroma_clips[k][j] = clip_values[1][idx];
            aps_coeffs[k][j] = j < alf_luma_taps ? int16_t(ap.luma_coeffs[f][j]) : int16_t(128);
            const int32_t lidx = ap.luma_clip_flag && j < alf_luma_taps ? std::clamp(ap.luma_clip_idx[f][j], 0, 3) : 0;
            aps_clips[k][j] = clip_values[0][lidx];
        }
    }
}

alf_enc_t::ctu_area_t alf_enc_t::area(uint32_t ctu, int comp) const {
    const int g = comp ? 1 : 0;
    const uint32_t W = params->width_in_ctus;
    const int32_t x = int32_t(ctu % W) * ctu_w[g], y = int32_t(ctu / W) * ctu_h[g];
    // In a 1920x1080 picture with 128-sample CTUs (15 per row), CTU 121 starts at (128, 1024) and
    // its luma height is cut to 1080 - 1024 = 56.
    return {x, y, std::min(ctu_w[g], pic_w[g] - x), std::min(ctu_h[g], pic_h[g] - y)};
}

uint8_t* alf_enc_t::input_at(int comp, int32_t x, int32_t y) const {
    // x and y stay picture coordinates, since in_origin accounts for the tile gaps. The offset
    // counts samples until the final scaling to bytes.
    const std::ptrdiff_t off = in_origin[comp] + std::ptrdiff_t(y) * in_stride[comp] + x;
    return static_cast<uint8_t*>(picture->alf_input[comp]) + off * sample_bytes;
}

bool alf_enc_t::first_row_of_tile(uint32_t ctu) const { return int32_t(ctu / params->width_in_ctus) == first_row; }
bool alf_enc_t::last_row_of_tile(uint32_t ctu) const {
    return int32_t(ctu / params->width_in_ctus) == std::max(end_row - 1, 0);
}

// Must run before filter_ctu writes these samples, which happens in the calls for this CTU and for
// the one below; a later copy would feed filtered values back into the filter.
void alf_enc_t::copy_ctu(uint32_t ctu) {
    for (int c = 0; c < comps(); ++c) {
        const ctu_area_t a = area(ctu, c);
        const auto* rec = static_cast<const uint8_t*>(picture->recon[c]);
        for (int32_t y = 0; y < a.h; ++y)
            std::memcpy(input_at(c, a.x, a.y + y),
                        rec + (std::ptrdiff_t(a.y + y) * rec_stride[c] + a.x) * sample_bytes,
                        size_t(a.w) * sample_bytes);
    }
}

void alf_enc_t::pad_ctu(uint32_t ctu) {
    for (int c = 0; c < comps(); ++c) {
        const int g = c ? 1 : 0;
        const ctu_area_t a = area(ctu, c);
        // Padding is applied just where the CTU touches the tile border, since elsewhere the
        // neighbour's own copy supplies the samples. It replicates samples written by copy_ctu, so
        // that must come first.
        const bool l = a.x == tile_left[g], r = a.x + a.w == tile_right[g];
        const bool t = a.y == tile_top[g], b = a.y + a.h == tile_bottom[g];
        if (sample_bytes == 1)
            pad_block(input_at(c, a.x, a.y), in_stride[c], a.w, a.h, pad_of(c), l, r, t, b);
        else
            pad_block(reinterpret_cast<uint16_t*>(input_at(c, a.x, a.y)), in_stride[c], a.w, a.h, pad_of(c), l, r,
                      t, b);
    }
}

void alf_enc_t::analyse_ctu(alf_ctb_record_t* record, uint32_t ctu) {
    const ctu_area_t a = area(ctu, 0);
    const int32_t ctb = ctu_w[0];
    const bool first = first_row_of_tile(ctu), last = last_row_of_tile(ctu);
    // The band is shifted up by 4 rows inside a tile: a 128-row CTU at y = 128 classifies rows 124
    // to 251. Its last 4 rows get their classes when the CTU below is analysed, or here when no
    // row of the tile follows.
    const int32_t c0 = first ? a.y : a.y - 4;
    const int32_t c1 = last ? a.y + a.h : a.y + a.h - 4;
    alf_class_entry_t* map = picture->class_map;
    kernels->classify(map + std::ptrdiff_t(c0 / 4) * map_stride + a.x / 4, input_at(0, a.x, c0), in_stride[0], a.w,
                      c1 - c0, ctb, bit_depth, map_stride, c0);
    // Points at the CTU's own first block, not at the band start, which may lie one block row
    // higher.
    record->class_map = map + std::ptrdiff_t(a.y / 4) * map_stride + a.x / 4;
    for (auto& s : stats) s.reset();
    // Rows that are not classified yet are left out of the statistics, since their map entries do
    // not belong to this picture state.
    const int32_t s1 = last ? a.y + a.h : a.y + a.h - 4;
    const auto* src = static_cast<const uint8_t*>(picture->source[0]) +
                      (std::ptrdiff_t(a.y) * src_stride[0] + a.x) * sample_bytes;
    kernels->accumulate_stats(a.w, s1 - a.y, stats, record->class_map, map_stride, src, src_stride[0],
                              input_at(0, a.x, a.y), in_stride[0], ctb, a.y);
    ctu_qp = picture->ctu_qp ? picture->ctu_qp[ctu] : 0;
}

// Compares leaving luma unfiltered with each candidate set, using the statistics and QP from the
// latest analyse_ctu call. The cost is the estimated squared error plus a lambda term, and no
// sample is filtered to obtain it.
void alf_enc_t::choose_luma_filter_set(alf_ctb_record_t* record, uint32_t) {
    float d0_sum = 0.0f;
    for (const auto& s : stats) d0_sum += s.D0;
    const int32_t qp = std::clamp<int32_t>(ctu_qp, 0, lambda_qps - 1);
    const uint32_t kind = std::min<uint32_t>(picture->picture_kind, lambda_classes - 1);
    const double L = double(params->lambda[kind][qp]);
    constexpr double inv2_30 = 1.0 / 1073741824.0;
    double best_cost = L * inv2_30 * 0.0 + double(d0_sum);
    int32_t best = -1;
    // The APS candidate is costed like the fixed sets, without its clipping, which the statistics do not model.
    const int sets = alf_fixed_sets + (picture->luma_aps ? 1 : 0);
    for (int s = 0; s < sets; ++s) {
        float dd = 0.0f;
        for (int k = 0; k < alf_classes; ++k) {
            const alf_class_stats_t& st = stats[k];
            if (st.empty) continue;
            float c[alf_luma_coeffs];
            if (s < alf_fixed_sets) {
                const int8_t* f = alf_fixed_filter_coeffs[alf_fixed_set_map[s][k]];
                for (int j = 0; j < alf_luma_taps; ++j) c[j] = float(f[j]);
            } else {
                for (int j = 0; j < alf_luma_taps; ++j) c[j] = float(aps_coeffs[k][j]);
            }
            // The filter sums differences from the current sample, so the centre coefficient
            // contributes nothing to the estimate.
            c[alf_luma_taps] = 0.0f;
            const float* E = st.E[0];
            float acc = 0.0f;
            for (int i = 0; i < alf_luma_coeffs; ++i) {
                float t = 0.0f;
                for (int j = i + 1; j < alf_luma_coeffs; ++j) t += c[j] * E[i * alf_luma_coeffs + j];
                // Evaluates c'Ec - 2c'y with coefficients in units of 1/128. Only the upper
                // triangle of E is read, hence the doubled t. For a single coefficient 64 with E =
                // 4 and y = 4: (64 * 4 / 128 - 8) * 64 / 128 = -3, an error reduction of 3.
                acc += ((c[i] * E[i * alf_luma_coeffs + i] + 2.0f * t) * 0.0078125f - 2.0f * st.y[i]) * c[i];
            }
            dd += acc * 0.0078125f;
        }
        const float total = d0_sum + dd;
        const double cost = L * inv2_30 * 131072.0 + double(total);
        // Off starts as the best cost without a lambda term, whereas each set adds lambda / 8192.
        // The strict comparison lets off win a tie, and the lower set index win between equal
        // sets.
        if (cost < best_cost) best_cost = cost, best = s;
    }
    record->luma_on = best >= 0 ? 1 : 0;
    record->luma_set = best;
}

void alf_enc_t::decide_ctu(alf_ctb_record_t* record, uint32_t ctu) {
    choose_luma_filter_set(record, ctu);
    record->second_luma_set = -1;
    // Only what the slice switches on: a flag the CTB syntax does not carry would filter unseen. Both alternatives
    // rotate within the signalled count, so the coded index always exists.
    const alf_picture_t& pic = *picture;
    // The lower bound of 1 keeps the modulo below from dividing by zero. With 3 alternatives, CTU
    // 7 takes 7 % 3 = 1.
    const uint32_t alts = std::max<uint32_t>(pic.chroma_alts, 1);
    record->cb_on = pic.cb ? 1 : 0;
    record->cr_on = pic.cr ? 1 : 0;
    record->cb_alt = pic.cb ? int32_t(ctu % alts) : 0;
    record->cr_alt = pic.cr ? int32_t(ctu % alts) : 0;
    const uint32_t cb_n = std::min<uint32_t>(pic.cc_count[0], 4), cr_n = std::min<uint32_t>(pic.cc_count[1], 4);
    record->ccalf_cb_on = cb_n ? 1 : 0;
    record->ccalf_cr_on = cr_n ? 1 : 0;
    record->ccalf_cb_idx = cb_n ? int32_t(ctu % cb_n) : 0;
    record->ccalf_cr_idx = cr_n ? int32_t(ctu % cr_n) : 0;
}

void alf_enc_t::filter_chroma_band(const alf_ctb_record_t& rec, uint32_t ctu, int comp, int32_t row0, int32_t rows) {
    if (rows <= 0) return;
    const ctu_area_t a = area(ctu, comp);
    const alf_params_t& ap = params->alf;
    auto* out = static_cast<uint8_t*>(picture->recon[comp]) +
                (std::ptrdiff_t(row0) * rec_stride[comp] + a.x) * sample_bytes;
    const bool on = comp == 1 ? rec.cb_on : rec.cr_on;
    if (on) {
        const int32_t alt = std::clamp(comp == 1 ? rec.cb_alt : rec.cr_alt, 0, 7);
        kernels->filter_chroma(nullptr, input_at(comp, a.x, row0), out, rec_stride[comp], in_stride[comp],
                               ap.chroma_coeffs[alt], chroma_clips[alt], a.w, rows, ctu_h[1], bit_depth, 0, row0);
    }
    // This stage adds to the reconstruction, so it follows the chroma filter, which overwrites the
    // same samples from the input plane. Its luma comes from the input plane too, so luma already
    // filtered in the reconstruction does not affect it.
    const int32_t k = comp == 1 ? rec.ccalf_cb_idx : rec.ccalf_cr_idx;
    if (k > 0 && k <= 4) {
        const int16_t* f = comp == 1 ? ap.ccalf_cb_coeffs[k - 1] : ap.ccalf_cr_coeffs[k - 1];
        kernels->ccalf_filter(input_at(0, a.x << sub_x, row0 << sub_y), out, in_stride[0], rec_stride[comp], f, a.w,
                              rows, ctu_w[0], bit_depth, row0, sub_x, sub_y);
    }
}

void alf_enc_t::filter_ctu(alf_ctb_record_t* record, uint32_t ctu) {
    const ctu_area_t a = area(ctu, 0);
    const int32_t ctb = ctu_w[0];
    const bool first = first_row_of_tile(ctu), last = last_row_of_tile(ctu);
    const uint32_t W = params->width_in_ctus;
    // The record of the CTU above must already be decided and still hold its values, because its
    // last rows are filtered in this call.
    const alf_ctb_record_t* upper = first ? nullptr : &picture->records[ctu - W];
    auto* rec0 = static_cast<uint8_t*>(picture->recon[0]);
    auto luma_band = [&](const alf_ctb_record_t& r, int32_t y0, int32_t rows) {
        if (!r.luma_on || rows <= 0 || r.luma_set < 0 || r.luma_set > alf_fixed_sets) return;
        const bool aps = r.luma_set == alf_fixed_sets;
        kernels->filter_luma(picture->class_map + std::ptrdiff_t(y0 / 4) * map_stride + a.x / 4,
                             input_at(0, a.x, y0), rec0 + (std::ptrdiff_t(y0) * rec_stride[0] + a.x) * sample_bytes,
                             rec_stride[0], in_stride[0], aps ? &aps_coeffs[0][0] : &fixed_coeffs[r.luma_set][0][0],
                             aps ? &aps_clips[0][0] : &luma_clips[0][0], a.w, rows, ctb, bit_depth, map_stride, y0);
    };
    // For a 128-row CTU at y = 128, rows 124 to 127 use the upper record and rows 128 to 251 this
    // one. The classes of the first band were written by analyse_ctu for this CTU, so that call
    // must come before this one.
    if (upper) luma_band(*upper, a.y - 4, 4);
    luma_band(*record, a.y, last ? a.h : a.h - 4);
    if (comps() == 3) {
        // Chroma keeps the same two-stage shape as luma: the last two rows of a CTB (below the chroma virtual
        // boundary) read the CTU row below, so they are filtered with the CTU below, under the upper record.
        const ctu_area_t c = area(ctu, 1);
        for (int comp = 1; comp <= 2; ++comp) {
            if (upper) filter_chroma_band(*upper, ctu, comp, c.y - 2, 2);
            filter_chroma_band(*record, ctu, comp, c.y, last ? c.h : c.h - 2);
        }
    }
}

}  // namespace lib_enc_vvc_common
