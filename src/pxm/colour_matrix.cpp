/*
 * Builds 3x3 colour matrices from frame chromaticities and Kr/Kb, and turns them into the
 * coefficients that the conversion kernels read. A shared helper combines inversion and
 * multiplication into one source-to-destination RGB matrix, which both record builders and the
 * matrix stage start from. The record builders keep a few scalars of the result, while the matrix
 * stage stores all nine coefficients, permuted to the plane order of the frames. The
 * chromaticities and Kr/Kb must already be filled in on both frames. No state is kept between
 * calls, and the two record builders write their output last, so a failed one leaves it as it was.
 */
#include "pxm/colour_matrix.h"

#include <cmath>
#include <cstring>

#include "pxm/format_nodes.h"
#include "pxm/host_callbacks.h"
#include "pxm/kernels/stage/plane_matrix.h"
#include "pxm/pipeline.h"

// An n other than 1 or 2 takes the 3x3 path, so m must then hold nine floats. The recursion is one
// level deep: it calls back with n = 2, which returns directly.
float pxm_determinant(const float* m, int32_t n) {
    if (n == 1) return m[0];
    if (n == 2) return m[0] * m[3] - m[1] * m[2];
    float sum = 0.0f;
    for (int c = 0; c < 3; c++) {
        float minor[4];
        int k = 0;
        // Rows 1 and 2 without column c, in row order: c = 1 leaves m[3], m[5], m[6], m[8], and
        // that middle term is the one subtracted.
        for (int r = 1; r < 3; r++)
            for (int j = 0; j < 3; j++)
                if (j != c) minor[k++] = m[3 * r + j];
        const float term = m[c] * pxm_determinant(minor, 2);
        sum += c == 1 ? -term : term;
    }
    return sum;
}

bool pxm_invert3(const float m[9], float out[9]) {
    const float det = pxm_determinant(m, 3);
    // Rounding leaves a collinear set a few ulps away from 0; real primaries are nowhere near this.
    if (!std::isfinite(det) || std::fabs(det) < 1e-6f) return false;
    float inv[9];
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) {
            // Cofactor (c, r), so that the result is already transposed.
            const int r0 = c == 0 ? 1 : 0, r1 = c == 2 ? 1 : 2;
            const int c0 = r == 0 ? 1 : 0, c1 = r == 2 ? 1 : 2;
            // For r = 0, c = 1 this is m[1] * m[8] - m[2] * m[7], negated below because r + c is
            // odd.
            const float minor = m[3 * r0 + c0] * m[3 * r1 + c1] - m[3 * r0 + c1] * m[3 * r1 + c0];
            inv[3 * r + c] = ((r + c) % 2 ? -minor : minor) / det;
        }
    // A determinant just above the threshold can still overflow the division when the cofactors
    // are large.
    for (float v : inv)
        if (!std::isfinite(v)) return false;
    // Writing out last lets it be the same array as m.
    std::memcpy(out, inv, sizeof inv);
    return true;
}

void pxm_multiply3(const float a[9], const float b[9], float out[9]) {
    // The product is gathered in p, so out may be the same array as a or b.
    float p[9];
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) p[3 * r + c] = a[3 * r] * b[c] + a[3 * r + 1] * b[3 + c] + a[3 * r + 2] * b[6 + c];
    std::memcpy(out, p, sizeof p);
}

void pxm_normalise_rows(float* out, const float* in, int32_t columns, int32_t rows) {
    for (int32_t r = 0; r < rows; r++) {
        // The sum is complete before its row is written, so out may equal in. A row summing to 0
        // gives infinities or NaN, which the caller has to test for, as pxm_matrix_stage does.
        float sum = 0.0f;
        for (int32_t c = 0; c < columns; c++) sum += in[r * columns + c];
        for (int32_t c = 0; c < columns; c++) out[r * columns + c] = in[r * columns + c] / sum;
    }
}

bool pxm_npm_from_primaries(const float xy[8], float out[9]) {
    for (int i = 0; i < 8; i++)
        if (!std::isfinite(xy[i])) return false;
    // The white point's y is a divisor below.
    if (xy[7] == 0.0f) return false;
    float p[9];
    // Each primary becomes a column (x, y, z) with z = 1 - x - y.
    for (int c = 0; c < 3; c++) {
        const float x = xy[2 * c], y = xy[2 * c + 1];
        p[c] = x;
        p[3 + c] = y;
        p[6 + c] = 1.0f - x - y;
    }
    float inv[9];
    if (!pxm_invert3(p, inv)) return false;
    const float wx = xy[6], wy = xy[7];
    // White scaled to Y = 1: x = 0.3127, y = 0.3290 gives about (0.950, 1, 1.089).
    const float w[3] = {wx / wy, 1.0f, (1.0f - wx - wy) / wy};
    float m[9];
    for (int c = 0; c < 3; c++) {
        // s is how much of primary c is needed for the three columns to add up to white.
        const float s = inv[3 * c] * w[0] + inv[3 * c + 1] * w[1] + inv[3 * c + 2] * w[2];
        for (int r = 0; r < 3; r++) m[3 * r + c] = p[3 * r + c] * s;
    }
    for (float v : m)
        if (!std::isfinite(v)) return false;
    std::memcpy(out, m, sizeof m);
    return true;
}

void pxm_ycbcr_matrix(float kr, float kb, float out[9]) {
    const float kg = 1.0f - kr - kb;
    // B' - Y' peaks at 1 - kb for pure blue, so this scale brings the peak to 0.5: kb = 0.0722
    // gives 0.5 / 0.9278 = 0.539. Taking the larger magnitude also bounds a kb above 0.5.
    const float sb = 0.5f / std::fmax(std::fabs(kb), std::fabs(1.0f - kb));
    const float sr = 0.5f / std::fmax(std::fabs(kr), std::fabs(1.0f - kr));
    const float m[9] = {kr, kg, kb, -kr * sb, -kg * sb, (1.0f - kb) * sb, (1.0f - kr) * sr, -kg * sr, -kb * sr};
    std::memcpy(out, m, sizeof m);
}

pxm_levels_t pxm_ratio_levels(const uint32_t* black, const uint32_t* white, int32_t signal_range, uint32_t depth) {
    pxm_levels_t l{};
    if (signal_range != PXM_RANGE_SHORT_NON_CLIPPED) {
        for (int c = 0; c < 3; c++) l.black[c] = black[c], l.white[c] = white[c];
        return l;
    }
    // Widens an 8-bit distance from the top code and fills the new low bits with ones. At depth
    // 10, 20 becomes 83 and 15 becomes 63, so the whites are 1023 - 83 = 940 and 1023 - 63 = 960;
    // at depth 8 they are 235 and 240.
    const auto scaled = [depth](uint32_t v) {
        return depth >= 8 ? (v << (depth - 8)) | ((1u << (depth - 8)) - 1) : v >> (8 - depth);
    };
    // Shifting a 32-bit one by 32 is undefined, hence the separate case.
    const uint32_t top = depth >= 32 ? 0xffffffffu : (1u << depth) - 1;
    for (int c = 0; c < 3; c++) {
        l.black[c] = depth >= 8 ? 16u << (depth - 8) : 16u >> (8 - depth);
        l.white[c] = top - scaled(c == 0 ? 20 : 15);
    }
    return l;
}

namespace {

void chromaticities(const pxm_frame_t& f, float xy[8]) {
    const pxm_colour_t& c = f.colour;
    // The order is the one pxm_npm_from_primaries expects: red, green, blue, white, each x before
    // y.
    const float v[8] = {c.coordinate_red_x,   c.coordinate_red_y,  c.coordinate_green_x,
                        c.coordinate_green_y, c.coordinate_blue_x, c.coordinate_blue_y,
                        c.coordinate_reference_white_x, c.coordinate_reference_white_y};
    std::memcpy(xy, v, sizeof v);
}

// NPM(destination)^-1 x NPM(source): linear source RGB to linear destination RGB.
bool gamut(const pxm_frame_t& src, const pxm_frame_t& dst, float out[9]) {
    float sxy[8], dxy[8], s[9], d[9], di[9];
    chromaticities(src, sxy);
    chromaticities(dst, dxy);
    if (!pxm_npm_from_primaries(sxy, s) || !pxm_npm_from_primaries(dxy, d) || !pxm_invert3(d, di)) return false;
    pxm_multiply3(di, s, out);
    return true;
}

float range_ratio(const pxm_levels_t& l, bool chroma_over_luma) {
    // Converted to float before subtracting, so a black above white gives a negative span instead
    // of an unsigned wrap. Levels 16..235 and 16..240 give 224 / 219 = 1.023 for chroma over luma;
    // an empty divisor span gives 1.
    const float luma = float(l.white[0]) - float(l.black[0]), chroma = float(l.white[1]) - float(l.black[1]);
    const float num = chroma_over_luma ? chroma : luma, den = chroma_over_luma ? luma : chroma;
    return den != 0.0f ? num / den : 1.0f;
}

int32_t word_bits(uint32_t depth) { return depth > 8 ? 32 : 16; }

// 2^(depth-1); a depth outside 1..32 (a node without one) gives 0.
uint32_t middle(uint32_t depth) { return depth >= 1 && depth <= 32 ? uint32_t(1) << (depth - 1) : 0; }

}  // namespace

int32_t pxm_rgb_yuv_record(const pxm_convert_desc_t& d, pxm_rgb_yuv_params_t* out) {
    float g[9];
    if (!gamut(*d.src_frame, *d.dst_frame, g)) return PXM_ERR_INVALID;
    const float kr = d.dst_frame->colour.matrix_coeff_Kyr, kb = d.dst_frame->colour.matrix_coeff_Kyb;
    const float kg = 1.0f - kr - kb;
    // Only the luma row reaches the kernels, which cannot carry a change of primaries into chroma: the planner
    // changes primaries in RGB before this stage, so the frames it gives agree on them.
    const float y[3] = {kr, kg, kb};
    float k[3];
    // Luma weights applied to the destination RGB, expressed in source RGB. With equal primaries g
    // is the identity up to rounding and k equals y.
    for (int c = 0; c < 3; c++) k[c] = y[0] * g[c] + y[1] * g[3 + c] + y[2] * g[6 + c];
    const pxm_levels_t l = pxm_ratio_levels(d.dst_black, d.dst_white, d.src_frame->colour.signal_range, d.depth);
    const float ratio = range_ratio(l, true);
    pxm_rgb_yuv_params_t p{};
    p.k_y_r = k[0], p.k_y_g = k[1], p.k_y_b = k[2];
    p.k_cb = 0.5f / std::fmax(std::fabs(k[2]), std::fabs(1.0f - k[2])) * ratio;
    p.k_cr = 0.5f / std::fmax(std::fabs(k[0]), std::fabs(1.0f - k[0])) * ratio;
    pxm_rgb_yuv_fixed_fields(&p, word_bits(d.depth));
    p.min = int32_t(d.dst_black[0]);
    p.luma_max = int32_t(d.dst_white[0]);
    p.chroma_max = int32_t(d.dst_white[1]);
    // Computed in 64 bits and double so that depths up to 31 don't overflow the shift. Depth 0
    // gives a top of 0, and norm then falls back to 1 to avoid dividing by zero.
    const float top = float(d.depth >= 32 ? 4294967295.0 : double((uint64_t(1) << d.depth) - 1));
    const float norm = top > 0 ? top : 1.0f;
    p.min_norm = float(d.dst_black[0]) / norm;
    p.luma_max_norm = float(d.dst_white[0]) / norm;
    p.chroma_max_norm = float(d.dst_white[1]) / norm;
    p.chroma_mid = int32_t(middle(d.depth));
    *out = p;
    return PXM_OK;
}

int32_t pxm_yuv_rgb_record(const pxm_convert_desc_t& d, pxm_yuv_rgb_params_t* out) {
    float g[9], y[9], yi[9], m[9];
    if (!gamut(*d.src_frame, *d.dst_frame, g)) return PXM_ERR_INVALID;
    pxm_ycbcr_matrix(d.src_frame->colour.matrix_coeff_Kyr, d.src_frame->colour.matrix_coeff_Kyb, y);
    if (!pxm_invert3(y, yi)) return PXM_ERR_INVALID;
    // Read right to left: Y'CbCr to source RGB, then to destination RGB.
    pxm_multiply3(g, yi, m);
    const pxm_levels_t l = pxm_ratio_levels(d.src_black, d.src_white, d.src_frame->colour.signal_range, d.depth);
    const float ratio = range_ratio(l, false);
    pxm_yuv_rgb_params_t p{};
    // Four chroma terms are kept. With equal primaries the luma column is 1 and the Cb term of R
    // and the Cr term of B are 0, up to rounding, so nothing else needs storing.
    p.k_r_cr = m[2] * ratio;
    p.k_g_cb = m[4] * ratio;
    p.k_g_cr = m[5] * ratio;
    p.k_b_cb = m[7] * ratio;
    pxm_yuv_rgb_fixed_fields(&p, word_bits(d.depth));
    p.min = int32_t(d.dst_black[0]);
    p.max = int32_t(d.dst_white[0]);
    p.chroma_offset = float(middle(d.depth));
    *out = p;
    return PXM_OK;
}

int32_t pxm_matrix_stage(pxm_stage_t* st, kr_malloc_fn allocate, void* context, const pxm_matrix_desc_t& d) {
    int32_t r = pxm_stage_init(st, allocate, context, pxm_run_arrays, pxm_advance_out_all, pxm_advance_in_all, 1, 1, 3,
                               3, 1, 1, 1);
    if (r != PXM_OK) return r;
    float g[9], m[9];
    if (!gamut(*d.src_frame, *d.dst_frame, g)) return PXM_ERR_INVALID;
    const bool ycbcr = d.model == PXM_MODEL_YCBCR;
    if (ycbcr) {
        float ys[9], ysi[9], yd[9], t[9];
        pxm_ycbcr_matrix(d.src_frame->colour.matrix_coeff_Kyr, d.src_frame->colour.matrix_coeff_Kyb, ys);
        pxm_ycbcr_matrix(d.dst_frame->colour.matrix_coeff_Kyr, d.dst_frame->colour.matrix_coeff_Kyb, yd);
        if (!pxm_invert3(ys, ysi)) return PXM_ERR_INVALID;
        // The full chain is yd * g * ysi: decode with the source's Kr/Kb, change primaries, encode
        // with the destination's.
        pxm_multiply3(g, ysi, t);
        pxm_multiply3(yd, t, m);
    } else {
        // Rows summing to 1 keep R = G = B neutral.
        pxm_normalise_rows(m, g, 3, 3);
    }
    // Catches a zero row sum from the normalisation as well as overflow in the products.
    for (float v : m)
        if (!std::isfinite(v)) return PXM_ERR_INVALID;
    auto* p = static_cast<pxm_mat3x3_params_t*>(pxm_aligned_alloc(allocate, context, sizeof(pxm_mat3x3_params_t), 32));
    // Attached to the stage at once, so a later failure returns with the stage still holding the
    // record.
    st->record = p;
    if (!p) return PXM_ERR_ALLOC;
    std::memset(p, 0, sizeof(*p));
    // Component index of each plane: Y and R 0, Cb and G 1, Cr and B 2.
    int32_t c[3];
    for (int i = 0; i < 3; i++) {
        const int32_t id = d.component[i];
        c[i] = id == PXM_C_Y || id == PXM_C_R ? 0 : id == PXM_C_CB || id == PXM_C_G ? 1 : 2;
    }
    for (int a = 0; a < 3; a++) {
        // Rows and columns are both permuted, as planes may come in another order than the matrix.
        // Planes B, G, R give c = {2, 1, 0}, so coef[0] is m[8] and coef[2] is m[6].
        for (int b = 0; b < 3; b++) p->coef[3 * a + b] = m[3 * c[a] + c[b]];
        // Only chroma planes are centred on mid-scale, 512 at depth 10; luma and RGB planes get 0.
        p->offset[a] = ycbcr && c[a] != 0 ? int32_t(middle(uint32_t(d.depth))) : 0;
        p->min[a] = int32_t(d.dst_black[a]);
        p->max[a] = int32_t(d.dst_white[a]);
    }
    p->depth = d.depth;
    pxm_mat3x3_fixed_fields(p);
    // A record the vector forms cannot take keeps the scalar kernels (the stage then has no block).
    if (!pxm_mat3x3_symmetric(*p)) return PXM_OK;
    const uint32_t bytes = d.is_float ? sizeof(pxm_mat3x3_float_block_t) : sizeof(pxm_mat3x3_fixed_block_t);
    void* b = pxm_aligned_alloc(allocate, context, bytes, 32);
    st->block = b;
    if (!b) return PXM_ERR_ALLOC;
    if (d.is_float)
        pxm_mat3x3_float_block_fill(static_cast<pxm_mat3x3_float_block_t*>(b), *p);
    else
        pxm_mat3x3_fixed_block_fill(static_cast<pxm_mat3x3_fixed_block_t*>(b), *p);
    return PXM_OK;
}
