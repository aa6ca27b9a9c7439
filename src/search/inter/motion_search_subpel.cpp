// Sub-sample refinement of the motion search: eight half-sample neighbours of the integer winner, then eight
// quarter-sample neighbours of the half winner, each interpolated with the motion-search filters.
#include "search/inter/motion_search.h"

namespace lib_enc_vvc_common {

namespace {

constexpr me_point_t k_half_offsets[8] = {{0, -8}, {0, 8}, {-8, 0}, {8, 0}, {-8, -8}, {8, -8}, {-8, 8}, {8, 8}};
constexpr me_point_t k_quarter_offsets[8] = {{0, -4}, {0, 4}, {-4, -4}, {4, -4}, {-4, 0}, {4, 0}, {-4, 4}, {4, 4}};

constexpr int32_t P = me_plane_stride;

// Planes of the half stage; the quarter stage reuses 0 and 1 once the half positions are tested.
enum : int32_t { plane_h = 0, plane_v = 1, plane_hv = 2, plane_qh = 3, plane_qv_minus = 5, plane_qv_plus = 0,
                 plane_qv_mid = 7, plane_half_minus = 2, plane_half_plus = 9 };
enum : int32_t { mid_h = 0, mid_qh = 1 };

// Where a filter pass over a direction starts, relative to the integer position, for a phase of 4, 8 or 12:
// the half and the quarter-after filters centre output 0 after tap 3, the quarter-before filter before tap 3.
inline int32_t pass_start(int32_t offset) { return (offset >> 4) - ((offset & 15) == 12 ? 2 : 3); }

// The first quarter pass of a direction around a half winner h covers both quarter positions next to it: its
// start, and how many outputs it needs beyond the block's.
inline int32_t quarter_start(int32_t h) { return h < 0 ? -4 : -3; }
inline int32_t quarter_extra(int32_t h) { return h == 0 ? 0 : 1; }

}  // namespace

template <typename T>
void motion_search_c<T>::build_quarter_planes(const T* p, int32_t hx, int32_t hy) {
    const interp_table_t<T>& k = *interp_;
    T* planes = buffers_->plane;
    int16_t* mids = buffers_->mid;
    const int32_t rs = ref_stride_, bd = bit_depth_, w = width_, h = height_;
    const auto plane = [&](int32_t i) { return planes + i * me_plane_size; };
    const int32_t sx = quarter_start(hx), sy = quarter_start(hy), rows = h + quarter_extra(hy);
    // Horizontal quarter pass over rows -4 .. h + 3: samples for the winner's row, intermediates for the rest.
    int16_t* qm = mids + mid_qh * me_plane_size;
    k.me_qpel_planes_h(plane(plane_qh), qm, p - 4 * rs + sx, w + quarter_extra(hx), h + 8, rs, bd);
    // Of the two quarter columns one lies a quarter before a sample (the pass's first planes), one after it.
    const int32_t before = ((hx - 4) & 15) == 12 ? hx - 4 : hx + 4, after = 2 * hx - before;
    const int16_t* minus = qm + pass_start(before) - sx;
    const int16_t* plus = qm + me_plane_size + pass_start(after) - sx;
    // Vertical quarter passes of the three columns.
    k.me_qpel_planes_hv(plane(plane_qv_minus), minus + (sy + 4) * P, w, rows, bd);
    k.me_qpel_planes_hv(plane(plane_qv_plus), plus + (sy + 4) * P, w, rows, bd);
    if (hx == 0)
        k.me_qpel_planes_v(plane(plane_qv_mid), p + ptrdiff_t(sy) * rs, w, rows, rs, bd);
    else
        k.me_qpel_planes_hv(plane(plane_qv_mid), mids + mid_h * me_plane_size + (sy + 4) * P + (hx >> 4) + 1, w,
                            rows, bd);
    // The winner's half row in the quarter columns.
    if (hy != 0) {
        const int32_t hr = (hy >> 4) - 3 + 4;
        k.me_hpel_plane_hv(plane(plane_half_minus), minus + hr * P, w, h, bd);
        k.me_hpel_plane_hv(plane(plane_half_plus), plus + hr * P, w, h, bd);
    }
}

template <typename T>
const T* motion_search_c<T>::quarter_block(int32_t hx, int32_t hy, int32_t ox, int32_t oy) const {
    const T* planes = buffers_->plane;
    const auto plane = [&](int32_t i) { return planes + i * me_plane_size; };
    const int32_t qx = hx + ox, qy = hy + oy;
    const bool first_row = (qy & 15) == 12;  // the quarter before a row is a pass's first output plane
    const int32_t row = pass_start(qy) - quarter_start(hy);
    if (ox == 0) return plane(plane_qv_mid) + (first_row ? 0 : me_plane_size) + row * P;
    const bool minus = (qx & 15) == 12;
    if (oy != 0) return plane(minus ? plane_qv_minus : plane_qv_plus) + (first_row ? 0 : me_plane_size) + row * P;
    if (hy != 0) return plane(minus ? plane_half_minus : plane_half_plus);
    const int32_t col = pass_start(qx) - quarter_start(hx);
    return plane(plane_qh) + (minus ? 0 : me_plane_size) + 4 * P + col;
}

template <typename T>
void motion_search_c<T>::subpel_refine(me_result_t& r, const T* source, const T* ref, me_cost_ref cost,
                                       me_window_ref window) {
    const int32_t u = r.mv.x >> 4, v = r.mv.y >> 4;
    // The planes read from four samples before the block to five past its end; the window's bounds are MVs,
    // its maximum already counting the block's size.
    if (u - 4 < window_[0] || u + 5 > window_[1] || v - 4 < window_[2] || v + 5 > window_[3]) return;
    // Only for its wait on the reference rows the planes read.
    (void)window(x_ + u - 4, y_ + v - 4, x_ + u + width_ + 5, y_ + v + height_ + 5, {u, v}, 0);

    const interp_table_t<T>& k = *interp_;
    const int32_t rs = ref_stride_, bd = bit_depth_, w = width_, h = height_;
    const T* p = ref + ptrdiff_t(y_ + v) * rs + (x_ + u);
    T* planes = buffers_->plane;
    int16_t* hmid = buffers_->mid + mid_h * me_plane_size;
    T* hp = planes + plane_h * me_plane_size;
    T* vp = planes + plane_v * me_plane_size;
    T* dp = planes + plane_hv * me_plane_size;
    // Column 0 of the horizontal planes is x - 1/2 and the block's top row is their row 4; row 0 of the vertical
    // and diagonal planes is y - 1/2.
    k.me_hpel_plane_h(hp, hmid, p - 4 * rs - 4, w + 1, h + 8, rs, bd);
    k.me_hpel_plane_v(vp, p - 4 * rs, w, h + 1, rs, bd);
    k.me_hpel_plane_hv(dp, hmid, w + 1, h + 1, bd);
    const T* half_blocks[8] = {vp, vp + P, hp + 4 * P, hp + 4 * P + 1, dp, dp + 1, dp + P, dp + P + 1};

    const auto test = [&](const T* blk, int32_t stride, me_point_t o, imv_mode_t m, me_point_t& best) {
        const uint32_t sad = sad_(source, blk, uint32_t(stride), uint32_t(h));
        if (cost_floor_ && (uint64_t(sad) << 15) >= r.cost) return;
        enc_mv_t coded{};
        imv_mode_t mode = m;
        const uint64_t c = cost(sad, {r.mv.x + o.x, r.mv.y + o.y}, m, coded, mode);
        if (c < r.cost) {
            r.cost = c, r.distortion = sad, r.coded = coded, r.precision = mode;
            best = o;
        }
    };
    me_point_t best{0, 0};
    for (int i = 0; i < 8; ++i) test(half_blocks[i], P, k_half_offsets[i], imv_half, best);
    r.mv.x += best.x, r.mv.y += best.y;
    if (level_ < 2) return;

    const me_point_t half = best;
    build_quarter_planes(p, half.x, half.y);
    best = {0, 0};
    for (const me_point_t& o : k_quarter_offsets) test(quarter_block(half.x, half.y, o.x, o.y), P, o, imv_quarter, best);
    r.mv.x += best.x, r.mv.y += best.y;
}

#define KR_ME_SUBPEL(T)                                                                                          \
    template void motion_search_c<T>::build_quarter_planes(const T*, int32_t, int32_t);                             \
    template const T* motion_search_c<T>::quarter_block(int32_t, int32_t, int32_t, int32_t) const;                  \
    template void motion_search_c<T>::subpel_refine(me_result_t&, const T*, const T*, me_cost_ref, me_window_ref);
KR_ME_SUBPEL(uint8_t)
KR_ME_SUBPEL(uint16_t)
#undef KR_ME_SUBPEL

}  // namespace lib_enc_vvc_common
