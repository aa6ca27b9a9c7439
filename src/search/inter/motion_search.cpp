// Set-up, start candidates and the integer stages of the motion search.
#include "search/inter/motion_search.h"

#include <algorithm>

namespace lib_enc_vvc_common {

namespace {

using point_t = me_point_t;

// Centre last; a point's index is its place in the list.
constexpr point_t k_diamond[9] = {{0, 2}, {-1, 1}, {-2, 0}, {-1, -1}, {0, -2}, {1, -1}, {2, 0}, {1, 1}, {0, 0}};
constexpr point_t k_hexagon[7] = {{-1, 1}, {-2, 0}, {-1, -1}, {1, -1}, {2, 0}, {1, 1}, {0, 0}};
constexpr point_t k_long_hexagon[7] = {{-1, 2}, {-2, 0}, {-1, -2}, {1, -2}, {2, 0}, {1, 2}, {0, 0}};
constexpr point_t k_small_diamond[5] = {{-1, 0}, {0, -1}, {1, 0}, {0, 1}, {0, 0}};

// Sub-sample levels by precision setting and picture kind: P, B with kept CU maps, other B. Each row refines one
// kind by one step more than the row before; the settings' default and highest precision, 6, refines every
// picture to quarter samples.
constexpr int32_t k_subpel_levels[7][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {2, 1, 0},
                                           {2, 1, 1}, {2, 2, 1}, {2, 2, 2}};

constexpr int32_t k_moves_max = 8;

}  // namespace

template <typename T>
bool motion_search_c<T>::init(const coding_params_t& p, const interp_table_t<T>* table, const CExtAllocator& a) {
    pattern_ = p.motion_search_pattern;
    precision_ = p.motion_search_precision;
    coded_width_ = p.coding_width, coded_height_ = p.coding_height;
    ref_margin_ = p.luma_margin, ref_stride_ = p.luma_stride;
    bit_depth_ = p.bit_depth_luma;
    cpu_ = p.cpu_features;
    interp_ = table;
    large_ = pattern_ == 0 ? k_diamond : pattern_ == 1 ? k_hexagon : k_long_hexagon;
    small_ = k_small_diamond;
    large_size_ = pattern_ == 0 ? 9 : 7;
    small_size_ = 5;
    for (int i = 0; i < large_size_; ++i) large_offsets_[i] = large_[i].y * ref_stride_ + large_[i].x;
    for (int i = 0; i < small_size_; ++i) small_offsets_[i] = small_[i].y * ref_stride_ + small_[i].x;
    me_sad_tables_t<T> t;
    me_sad_kernels_init(&t, &cpu_);
    sad_table_ = t.sad, mrsad_table_ = t.mrsad;
    if (!buffers_) {
        alloc_ = a;
        buffers_ = static_cast<me_plane_buffers_t<T>*>(alloc_.alloc_zeroed(sizeof(me_plane_buffers_t<T>)));
        if (!buffers_) return false;
    }
    return true;
}

template <typename T>
void motion_search_c<T>::set_subpel_level(const me_picture_t& pic) {
    pic_ = pic;
    const int32_t row = std::clamp(precision_, 0, 6);
    if (pic.slice_type == 1)
        level_ = k_subpel_levels[row][0];
    else if (pic.slice_type == 2)
        level_ = k_subpel_levels[row][pic.keep_cu_maps ? 1 : 2];
}

template <typename T>
void motion_search_c<T>::set_block(int32_t x, int32_t y, int32_t log2_width, int32_t log2_height) {
    x_ = x, y_ = y;
    log2_width_ = log2_width, log2_height_ = log2_height;
    width_ = 1 << log2_width, height_ = 1 << log2_height;
    const int32_t pad = ref_margin_;
    window_[0] = -(pad + x);
    window_[1] = coded_width_ - width_ - x - 1 + pad;
    window_[2] = -(pad + y);
    window_[3] = coded_height_ - height_ - y - 1 + pad;
    sad_ = (*sad_table_)[size_t(log2_width - 2)];
}

template <typename T>
void motion_search_c<T>::select_sad_table(int list) {
    sad_ = (*(pic_.mean_removed[list] ? mrsad_table_ : sad_table_))[size_t(log2_width_ - 2)];
}

template <typename T>
me_result_t& motion_search_c<T>::search(me_result_t& result, const T* source, const T* ref, int32_t count,
                                        const me_vector_t* cands, me_cost_ref cost, me_window_ref window,
                                        bool integer_only) {
    search_start_candidates(result, source, ref, count, cands, cost, window);
    if (result.cost == ~uint64_t(0)) return result;
    me_result_t w = result;
    const T* p = ref + ptrdiff_t(y_ + (w.mv.y >> 4)) * ref_stride_ + (x_ + (w.mv.x >> 4));
    if (pattern_ == 3)
        small_diamond_search(w, p, source, window, 4);
    else
        pattern_search(w, p, source, window);
    enc_mv_t coded{};
    imv_mode_t mode = imv_integer;
    const uint64_t c = cost(w.distortion, w.mv, imv_integer, coded, mode);
    if (c < result.cost) {
        result = w;
        result.cost = c, result.coded = coded, result.precision = mode;
    }
    if (level_ >= 1 && !integer_only) subpel_refine(result, source, ref, cost, window);
    return result;
}

template <typename T>
void motion_search_c<T>::search_start_candidates(me_result_t& r, const T* source, const T* ref, int32_t count,
                                                 const me_vector_t* cands, me_cost_ref cost, me_window_ref window) {
    r = me_result_t{};
    for (int32_t i = 0; i < count; ++i) {
        const int32_t u = cands[i].x >> 4, v = cands[i].y >> 4;
        if (!window(x_ + u, y_ + v, x_ + u + width_, y_ + v + height_, {u, v}, 0)) continue;
        const uint32_t sad = sad_at(source, ref + ptrdiff_t(y_ + v) * ref_stride_ + (x_ + u));
        if (cost_floor_ && (uint64_t(sad) << 15) >= r.cost) continue;
        enc_mv_t coded{};
        imv_mode_t mode = imv_integer;
        const uint64_t c = cost(sad, cands[i], imv_integer, coded, mode);
        if (c < r.cost) {
            r.mv = cands[i];
            r.cost = c, r.distortion = sad, r.coded = coded, r.precision = mode;
        }
    }
}

template <typename T>
void motion_search_c<T>::pattern_search(me_result_t& w, const T*& p, const T* source, me_window_ref window) {
    int32_t u = w.mv.x >> 4, v = w.mv.y >> 4;
    const int32_t n = large_size_, centre = n - 1;
    const bool diamond = pattern_ == 0;
    int32_t first = 0, last = n - 2;
    for (int moves = 0; moves < k_moves_max;) {
        if (!window(x_ + u - 2, y_ + v - 2, x_ + u + width_ + 2, y_ + v + height_ + 2, {u, v}, 2)) break;
        int32_t best = centre;
        for (int32_t k = first; k <= last; ++k) {
            const int32_t i = diamond ? k & 7 : k < 0 ? n - 2 : k > n - 2 ? 0 : k;
            const uint32_t sad = sad_at(source, p + large_offsets_[i]);
            if (sad < w.distortion) w.distortion = sad, best = i;
        }
        if (best == centre) break;
        u += large_[best].x, v += large_[best].y;
        p += large_offsets_[best];
        w.mv = {16 * u, 16 * v};
        ++moves;
        // After a diamond's axis point the next ring shares two more untested points with the new centre.
        const int32_t reach = diamond && (best & 1) == 0 ? 2 : 1;
        first = best - reach, last = best + reach;
    }
    small_diamond_search(w, p, source, window, 1);
}

template <typename T>
void motion_search_c<T>::small_diamond_search(me_result_t& w, const T*& p, const T* source, me_window_ref window,
                                              int max_moves) {
    int32_t u = w.mv.x >> 4, v = w.mv.y >> 4;
    int32_t first = 0, last = 3;
    for (int moves = 0; moves < max_moves;) {
        if (!window(x_ + u - 1, y_ + v - 1, x_ + u + width_ + 1, y_ + v + height_ + 1, {u, v}, 1)) break;
        int32_t best = 4;
        for (int32_t k = first; k <= last; ++k) {
            const int32_t i = k & 3;
            const uint32_t sad = sad_at(source, p + small_offsets_[i]);
            if (sad < w.distortion) w.distortion = sad, best = i;
        }
        if (best == 4) break;
        u += small_[best].x, v += small_[best].y;
        p += small_offsets_[best];
        w.mv = {16 * u, 16 * v};
        ++moves;
        first = best - 1, last = best + 1;
    }
}

template class motion_search_c<uint8_t>;
template class motion_search_c<uint16_t>;

}  // namespace lib_enc_vvc_common
