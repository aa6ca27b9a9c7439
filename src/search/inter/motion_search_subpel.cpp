// Sub-sample refinement of the motion search: eight half-sample neighbours of the integer winner, then eight
// quarter-sample neighbours of the half winner, each interpolated with the motion-search filters.
#include "search/inter/motion_search.h"

namespace lib_enc_vvc_common {

namespace {

constexpr me_point_t k_half_offsets[8] = {{0, -8}, {0, 8}, {-8, 0}, {8, 0}, {-8, -8}, {8, -8}, {-8, 8}, {8, 8}};
constexpr me_point_t k_quarter_offsets[8] = {{0, -4}, {0, 4}, {-4, -4}, {4, -4}, {-4, 0}, {4, 0}, {-4, 4}, {4, 4}};

constexpr int32_t P = me_plane_stride;

// Planes of the half stage, and the scratch of the quarter stage.
enum : int32_t { plane_h = 0, plane_v = 1, plane_hv = 2, plane_qh = 3, plane_out = 5 };
enum : int32_t { mid_h = 0, mid_qh = 1 };

// Where a filter pass over a direction starts, relative to the integer position, for a phase of 4, 8 or 12:
// the half and the quarter-after filters centre output 0 after tap 3, the quarter-before filter before tap 3.
inline int32_t pass_start(int32_t integer, int32_t phase) { return integer - (phase == 12 ? 2 : 3); }

}  // namespace

template <typename T>
const T* motion_search_c<T>::quarter_block(const T* p, int32_t ox, int32_t oy, int32_t& stride) {
    const interp_table_t<T>& k = *interp_;
    T* planes = buffers_->plane;
    int16_t* mids = buffers_->mid;
    const int32_t ix = ox >> 4, fx = ox & 15, iy = oy >> 4, fy = oy & 15, rs = ref_stride_, bd = bit_depth_;
    const int32_t w = width_, h = height_;
    const int32_t sx = pass_start(ix, fx), sy = pass_start(iy, fy);
    T* out = planes + plane_out * me_plane_size;
    stride = P;
    if (fy == 0) {
        // The horizontal pass's samples: from the half stage, or a quarter pass over the block's rows.
        if (fx == 8) return planes + plane_h * me_plane_size + 4 * P + ix + 1;
        T* qh = planes + plane_qh * me_plane_size;
        k.me_qpel_planes_h(qh, mids + mid_qh * me_plane_size, p + sx, w, h, rs, bd);
        return qh + (fx == 12 ? 0 : me_plane_size);
    }
    if (fx == 0) {
        if (fy == 8) return planes + plane_v * me_plane_size + (iy + 1) * P;
        k.me_qpel_planes_v(out, p + ptrdiff_t(sy) * rs, w, h, rs, bd);
        return out + (fy == 12 ? 0 : me_plane_size);
    }
    // Vertical over horizontal intermediates: the half stage's rows -4.. for a half column, else a quarter pass
    // over the rows this vertical filter reads.
    const int16_t* mid;
    if (fx == 8) {
        mid = mids + mid_h * me_plane_size + (sy + 4) * P + ix + 1;
    } else {
        int16_t* qm = mids + mid_qh * me_plane_size;
        k.me_qpel_planes_h(planes + plane_qh * me_plane_size, qm, p + ptrdiff_t(sy) * rs + sx, w,
                           h + (fy == 8 ? 7 : 6), rs, bd);
        mid = qm + (fx == 12 ? 0 : me_plane_size);
    }
    if (fy == 8) {
        k.me_hpel_plane_hv(out, mid, w, h, bd);
        return out;
    }
    k.me_qpel_planes_hv(out, mid, w, h, bd);
    return out + (fy == 12 ? 0 : me_plane_size);
}

template <typename T>
void motion_search_c<T>::subpel_refine(me_result_t& r, const T* source, const T* ref, me_cost_ref cost,
                                       me_window_ref window) {
    const int32_t u = r.mv.x >> 4, v = r.mv.y >> 4;
    if (u - 4 < window_[0] || u + width_ + 5 > window_[1] || v - 4 < window_[2] || v + height_ + 5 > window_[3])
        return;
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
    best = {0, 0};
    for (const me_point_t& o : k_quarter_offsets) {
        int32_t stride = 0;
        const T* blk = quarter_block(p, half.x + o.x, half.y + o.y, stride);
        test(blk, stride, o, imv_quarter, best);
    }
    r.mv.x += best.x, r.mv.y += best.y;
}

#define KR_ME_SUBPEL(T)                                                                                          \
    template const T* motion_search_c<T>::quarter_block(const T*, int32_t, int32_t, int32_t&);                      \
    template void motion_search_c<T>::subpel_refine(me_result_t&, const T*, const T*, me_cost_ref, me_window_ref);
KR_ME_SUBPEL(uint8_t)
KR_ME_SUBPEL(uint16_t)
#undef KR_ME_SUBPEL

}  // namespace lib_enc_vvc_common
