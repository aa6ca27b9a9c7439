// Arithmetic shared by the reference tracers; nothing here depends on the sample type.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "lib_inque/aq_trace.h"

namespace inque::core {

namespace {

int32_t floor_div8(int32_t a) { return a >= 0 ? a / 8 : -((7 - a) / 8); }

}  // namespace

int32_t propagation_fraction(uint32_t intra, uint32_t inter) {
    if (inter == 0) return 32768;
    if (intra == 0) return 0;
    return int32_t(32768 - (uint64_t(std::min(intra, inter)) * 32768) / intra);
}

void ref_trace_overlap_blocks(trace_target_t& out, motion_vector_t v, uint32_t b, const trace_grid_t& g,
                              int32_t shift) {
    const int32_t bw = std::max(g.blocks_w, 1), bh = std::max(g.blocks_h, 1);
    const int32_t x = std::clamp(int32_t(b % uint32_t(bw)) * 16 + v.x, 0, std::max(g.width - 1, 0));
    const int32_t y = std::clamp(int32_t(b / uint32_t(bw)) * 16 + v.y, 0, std::max(g.height - 1, 0));
    int32_t fx = x & 15, fy = y & 15;
    int32_t cx = x >> 4, cy = y >> 4;
    // A block reaching past the last column or row lands on it whole.
    if (cx + (fx != 0) >= bw) fx = 0;
    if (cy + (fy != 0) >= bh) fy = 0;
    cx = std::min(cx, bw - 1);
    cy = std::min(cy, bh - 1);
    const uint32_t base = uint32_t(cy * bw + cx);
    int32_t n = 0;
    auto put = [&](uint32_t block, int32_t weight) {
        out.target[n].block = block;
        out.target[n].weight = uint32_t(weight) << shift;
        ++n;
    };
    put(base, (16 - fx) * (16 - fy));
    if (fx) put(base + 1, fx * (16 - fy));
    if (fy) put(base + uint32_t(bw), (16 - fx) * fy);
    if (fx && fy) put(base + uint32_t(bw) + 1, fx * fy);
    out.count = n;
}

bool importance_map(const float* li, const trace_grid_t& g, uint32_t k, uint8_t* map, uint32_t map_w,
                    uint32_t map_h) {
    if (g.blocks_w < 1 || g.blocks_h < 1 || !map_w || !map_h) return false;
    k = std::max(k, 1u);
    bool any = false;
    for (uint32_t my = 0; my < map_h; ++my)
        for (uint32_t mx = 0; mx < map_w; ++mx) {
            double s = 0;
            for (uint32_t ay = 0; ay < k; ++ay)
                for (uint32_t ax = 0; ax < k; ++ax) s += li[map_member(g, k, mx, my, ax, ay)];
            const double v = s / double(k * k) * importance_map_unit;
            const uint8_t m = uint8_t(std::clamp(std::lround(v), 0l, 255l));
            map[my * map_w + mx] = m;
            any = any || m != 0;
        }
    return any;
}

int32_t qp_of_map_byte(uint8_t m, double mean, int32_t base, int32_t range, int32_t min_qp, int32_t max_qp) {
    range = std::max(range, 0);
    const int32_t drop = int32_t(std::lround((double(m) - mean) * importance_qp_strength / importance_map_unit));
    return std::clamp(base - std::clamp(drop, -range, range), min_qp, max_qp);
}

void smooth_qp_map(uint8_t* q, uint32_t w, uint32_t h) {
    for (uint32_t y = 1; y + 1 < h; ++y)
        for (uint32_t x = 1; x + 1 < w; ++x) {
            int32_t s = 0;
            for (uint32_t dy = 0; dy < 3; ++dy)
                for (uint32_t dx = 0; dx < 3; ++dx) s += q[(y + dy - 1) * w + x + dx - 1];
            uint8_t& c = q[y * w + x];
            c = uint8_t(c + floor_div8(s - 9 * c));
        }
}

qp_offset_history_t::qp_offset_history_t() { std::memset(entry, 0xFF, sizeof(entry)); }

const qp_offset_history_t::entry_t* qp_offset_history_t::find(int64_t picture_number) const {
    for (const entry_t& e : entry)
        if (e.picture_number == picture_number) return &e;
    return nullptr;
}

void qp_offset_history_t::store(int64_t picture_number, int32_t row, int32_t offset) {
    if (row < 0 || row >= max_rows) return;
    if (const entry_t* e = find(picture_number)) {
        const_cast<entry_t*>(e)->offset[row] = offset;
        return;
    }
    std::sort(std::begin(entry), std::end(entry),
              [](const entry_t& a, const entry_t& b) { return a.picture_number > b.picture_number; });
    entry[entries - 1].picture_number = picture_number;
    entry[entries - 1].offset[row] = offset;
}

int64_t level_interpolate(const int64_t v[8], int32_t qp, int32_t origin) {
    const int32_t t = qp - origin;
    const int32_t g = t / 6;
    const int32_t i = std::clamp(g, 0, 6);
    const int64_t e = g - i, r = t - 6 * g;
    const int64_t d = v[i] - v[i + 1];
    return v[i] - e * d - (r * d) / 6;
}

double level_reduction(int32_t qp, double amount, double intra_cost, int32_t picture_type) {
    static constexpr double type_divisor[3] = {2.0, 4.0, 4.0};
    constexpr double ratio_scale = 1.0, ratio_bias = -0.5;
    const double a = std::max(amount, 0.0), c = std::max(intra_cost, 0.0);
    double x;
    if (c > 0) {
        x = a / (c * 256.0);
        x = std::log(x) / std::log(64.0);
    } else {
        // No intra cost to compare with: any amount is an unbounded ratio.
        x = a > 0 ? HUGE_VAL : -HUGE_VAL;
    }
    x = std::clamp(x / ratio_scale + ratio_bias, 0.0, 1.0);
    return std::max(qp, 0) / type_divisor[std::clamp(picture_type, 0, 2)] * x;
}

}  // namespace inque::core
