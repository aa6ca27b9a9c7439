#include "search/inter/me_start.h"

#include <algorithm>
#include <cstdlib>

namespace lib_enc_vvc_common {

bool add_start_candidate(start_cand_list_t& l, const mv_window_t& w, int32_t margin, me_vector_t v) {
    v.x = v.x < w.min_x + margin ? w.min_x + margin : std::min(v.x, w.max_x - margin);
    v.y = v.y < w.min_y + margin ? w.min_y + margin : std::min(v.y, w.max_y - margin);
    if (v.x == 0 && v.y == 0) l.has_zero = 1;
    for (int32_t i = 0; i < l.count; ++i)
        if (l.cand[i].x == v.x && l.cand[i].y == v.y) return false;
    if (l.count >= start_cands_max) return false;
    l.cand[l.count++] = v;
    return true;
}

namespace {

struct pa_reader_t {
    const pa_motion_t& pa;
    const uint32_t* field;

    // The entry of block (bx, by), or none outside the field.
    bool at(int32_t bx, int32_t by, me_vector_t& v) const {
        if (!field || bx < 0 || by < 0 || bx >= pa.width || by >= pa.height) return false;
        const uint32_t e = field[size_t(by) * size_t(pa.width) + size_t(bx)];
        if (e == pa_no_vector) return false;
        v = pa_vector(e);
        return true;
    }
};

void add_pre_analysis(start_cand_list_t& l, const start_inputs_t& in) {
    const pa_reader_t r{*in.pa, in.pa->of(in.list, in.ref)};
    const int32_t s = in.pa->log2_block;
    const start_block_t& b = in.block;
    const int32_t bx = b.x >> s, by = b.y >> s, wb = b.w >> s, hb = b.h >> s;
    me_vector_t v;
    if (r.at(bx, by, v)) add_start_candidate(l, in.window, in.margin, v);
    if (!in.neighbours) return;
    const int32_t around[4][2] = {{bx - 1, by}, {bx, by - 1}, {bx + wb + 1, by}, {bx, by + hb + 1}};
    for (const auto& p : around)
        if (r.at(p[0], p[1], v)) add_start_candidate(l, in.window, in.margin, v);

    // The mean of the block's own entries, when they agree well enough.
    int32_t n = 0, sx = 0, sy = 0, lo_x = 0, hi_x = 0, lo_y = 0, hi_y = 0;
    for (int32_t j = by; j < by + hb; ++j)
        for (int32_t i = bx; i < bx + wb; ++i) {
            if (!r.at(i, j, v)) continue;
            lo_x = n ? std::min(lo_x, v.x) : v.x, hi_x = n ? std::max(hi_x, v.x) : v.x;
            lo_y = n ? std::min(lo_y, v.y) : v.y, hi_y = n ? std::max(hi_y, v.y) : v.y;
            sx += v.x, sy += v.y, ++n;
        }
    if (n > 0 && hi_x - lo_x < (b.w >> 1) && hi_y - lo_y < (b.h >> 1))
        add_start_candidate(l, in.window, in.margin, {sx / n, sy / n});
}

}  // namespace

void collect_start_candidates(start_cand_list_t& l, const start_inputs_t& in) {
    l.count = 0;
    l.has_zero = 0;
    if (in.amvp)
        for (const list_motion_t& p : in.amvp->p)
            add_start_candidate(l, in.window, in.margin, {p.mv.x >> 4, p.mv.y >> 4});
    if (in.pa) add_pre_analysis(l, in);
    if (!l.has_zero) add_start_candidate(l, in.window, in.margin, {0, 0});

    // Vectors a sample apart start the same search.
    for (int32_t i = 0; i < l.count; ++i) {
        int32_t kept = i + 1;
        for (int32_t j = i + 1; j < l.count; ++j)
            if (std::abs(l.cand[i].x - l.cand[j].x) >= 2 || std::abs(l.cand[i].y - l.cand[j].y) >= 2)
                l.cand[kept++] = l.cand[j];
        l.count = kept;
    }
    for (int32_t i = 0; i < l.count; ++i) l.cand[i] = {l.cand[i].x * 16, l.cand[i].y * 16};
}

namespace {

// Far ends close to the end of their CTU also wait for the next one: the resampled rows near a CTU edge depend
// on rows beyond it.
int32_t extend_far_end(int32_t v, int32_t ctu, int32_t scale, int32_t granularity) {
    const int32_t g = int32_t((int64_t(scale) * granularity + 8192) >> 14);
    if (g <= 0) return v;
    const int32_t e = (v + ctu - 1) / ctu * ctu - 1;
    return v > e - e % g - e / g ? v + ctu : v;
}

}  // namespace

bool mv_window_check_t::operator()(int32_t x0, int32_t y0, int32_t x1, int32_t y1, const me_vector_t& mv,
                                   int32_t margin) const {
    if (mv.x < window.min_x + margin || mv.x > window.max_x - margin || mv.y < window.min_y + margin ||
        mv.y > window.max_y - margin)
        return false;
    x0 = std::clamp(x0, 0, pic_width - 1), x1 = std::clamp(x1, 0, pic_width - 1);
    y0 = std::clamp(y0, 0, pic_height - 1), y1 = std::clamp(y1, 0, pic_height - 1);
    if (scaling) {
        const ref_scaling_t& s = *scaling;
        const plane_geometry_t& g = ref->geometry[0];
        const int32_t pad = g.ref_margin;
        const auto map = [](int32_t v, int32_t offset, int32_t scale) {
            return int32_t((int64_t(v - offset) * scale) >> 14);
        };
        x0 = map(x0, s.cur_left2, s.scale_x), y0 = map(y0, s.cur_top2, s.scale_y);
        x1 = map(x1, s.cur_left2, s.scale_x) + 4, y1 = map(y1, s.cur_top2, s.scale_y) + 4;
        if (x0 - 4 < -pad || y0 - 4 < -pad || x1 > g.width - 1 + pad || y1 > g.height - 1 + pad) return false;
        x1 = extend_far_end(x1, ctu_size, s.scale_x, s.width_step);
        y1 = extend_far_end(y1, ctu_size, s.scale_y, s.height_step);
    }
    ref->wait_area(x0, y0, x1, y1, 0);
    return true;
}

}  // namespace lib_enc_vvc_common
