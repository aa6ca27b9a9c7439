// Plain forward DCT-II kernels. The row pass is exact; the column pass follows per-size narrowing rules that keep
// every multiplied value within 16 bits, which is what the SIMD forms compute, so all tiers agree bit for bit.
#include <algorithm>
#include <cstdint>

#include "dsp/transform.h"
#include "dsp/transform_matrix.h"
#include "dsp/transform_rules.h"

namespace lib_enc_vvc_common {

namespace {

inline int32_t sat16(int32_t v) { return std::clamp<int32_t>(v, -32768, 32767); }

inline int32_t round_shift(int32_t v, int sh) { return sh > 0 ? (v + (int32_t(1) << (sh - 1))) >> sh : v; }

template <bool Saturate>
inline int16_t store16(int32_t v) {
    if constexpr (Saturate) return int16_t(sat16(v));
    else return int16_t(v);
}

// Stage S of the partial butterfly on the M values c; out points at output row 0 of this line (row stride n).
// pre is the pre-shift already taken from the sums that reach this stage.
template <int N, bool ColumnPass, int S, int M>
inline void fwd_stage(const int32_t* c, int16_t* out, int n, int shift, int pre) {
    constexpr core_rules rules = rules_of<N, ColumnPass>();
    constexpr bool sat = rules.saturate_store;
    if constexpr (M == 2) {
        out[0] = store16<sat>(round_shift((c[0] + c[1]) * 64, shift - pre));
        if constexpr (N / 2 < 32) out[(N / 2) * n] = store16<sat>(round_shift((c[0] - c[1]) * 64, shift - pre));
    } else {
        constexpr int half = M / 2;
        constexpr int rows = N < 32 ? N : 32;
        constexpr int step = 1 << (S - 1);
        constexpr narrow rule = rules.stage[S - 1];
        int32_t e[half], d[half];
#pragma GCC unroll 32
        for (int i = 0; i < half; ++i) {
            e[i] = c[i] + c[M - 1 - i];
            d[i] = c[i] - c[M - 1 - i];
        }
        int dpre = pre;
        if constexpr (rule == narrow::diff_sat) {
            for (int i = 0; i < half; ++i) d[i] = sat16(d[i]);
        } else if constexpr (rule == narrow::diff_shr2 || rule == narrow::diff_shr3) {
            constexpr int r = rule == narrow::diff_shr2 ? 2 : 3;
            for (int i = 0; i < half; ++i) d[i] >>= r;
            dpre += r;
        } else if constexpr (rule == narrow::all_shr3) {
            for (int i = 0; i < half; ++i) {
                d[i] >>= 3;
                e[i] >>= 3;
            }
            dpre += 3;
            pre += 3;
        }
        // Rows fed by these differences: step·(2q + 1), the first 32 only.
#pragma GCC unroll 32
        for (int q = 0; q < half; ++q) {
            const int k = step * (2 * q + 1);
            if (k >= rows) break;
            int32_t sum = 0;
#pragma GCC unroll 32
            for (int i = 0; i < half; ++i) sum += dct2_coef<N>(k, i) * d[i];
            out[k * n] = store16<sat>(round_shift(sum, shift - dpre));
        }
        fwd_stage<N, ColumnPass, S + 1, half>(e, out, n, shift, pre);
    }
}

template <int N, bool ColumnPass>
inline void fwd_core(int16_t* dst, const int16_t* src, int shift, int lines, int skip_lines) {
    const int n = lines - skip_lines;
    for (int j = 0; j < n; ++j) {
        int32_t c[N];
        for (int i = 0; i < N; ++i) c[i] = src[j * N + i];
        fwd_stage<N, ColumnPass, 1, N>(c, dst + j, n, shift, 0);
    }
}

using fwd_core_fn = void (*)(int16_t*, const int16_t*, int, int, int, int);

// Residual rows packed N wide, then the row core; the modulo-2^16 difference is the residual's definition.
template <int N, fwd_core_fn Core>
inline void fwd_pass1(int16_t* dst, const uint16_t* src, const uint16_t* pred, int shift, int lines) {
    if (lines <= 0 || lines > 64) return;
    alignas(64) int16_t resid[64 * N];
    for (int y = 0; y < lines; ++y)
        for (int x = 0; x < N; ++x)
            resid[y * N + x] =
                int16_t(uint16_t(src[y * xform_sample_stride + x] - pred[y * xform_sample_stride + x]));
    Core(dst, resid, shift, lines, 0, 0);
}

}  // namespace

void dct2_core_fwd_4_c(int16_t* dst, const int16_t* src, int shift, int lines, int skip_lines, int) {
    fwd_core<4, false>(dst, src, shift, lines, skip_lines);
}
void dct2_core_fwd_8_c_p1(int16_t* dst, const int16_t* src, int shift, int lines, int skip_lines, int) {
    fwd_core<8, false>(dst, src, shift, lines, skip_lines);
}
void dct2_core_fwd_8_c_p2(int16_t* dst, const int16_t* src, int shift, int lines, int skip_lines, int) {
    fwd_core<8, true>(dst, src, shift, lines, skip_lines);
}
void dct2_core_fwd_16_c_p1(int16_t* dst, const int16_t* src, int shift, int lines, int skip_lines, int) {
    fwd_core<16, false>(dst, src, shift, lines, skip_lines);
}
void dct2_core_fwd_16_c_p2(int16_t* dst, const int16_t* src, int shift, int lines, int skip_lines, int) {
    fwd_core<16, true>(dst, src, shift, lines, skip_lines);
}
void dct2_core_fwd_32_c_p1(int16_t* dst, const int16_t* src, int shift, int lines, int skip_lines, int) {
    fwd_core<32, false>(dst, src, shift, lines, skip_lines);
}
void dct2_core_fwd_32_c_p2(int16_t* dst, const int16_t* src, int shift, int lines, int skip_lines, int) {
    fwd_core<32, true>(dst, src, shift, lines, skip_lines);
}
void dct2_core_fwd_64_c_p1(int16_t* dst, const int16_t* src, int shift, int lines, int skip_lines, int) {
    fwd_core<64, false>(dst, src, shift, lines, skip_lines);
}
void dct2_core_fwd_64_c_p2(int16_t* dst, const int16_t* src, int shift, int lines, int skip_lines, int) {
    fwd_core<64, true>(dst, src, shift, lines, skip_lines);
}

void fwd_dct2_pass1_4_c(int16_t* dst, const uint16_t* src, const uint16_t* pred, int shift, int lines, int) {
    fwd_pass1<4, dct2_core_fwd_4_c>(dst, src, pred, shift, lines);
}
void fwd_dct2_pass1_8_c(int16_t* dst, const uint16_t* src, const uint16_t* pred, int shift, int lines, int) {
    fwd_pass1<8, dct2_core_fwd_8_c_p1>(dst, src, pred, shift, lines);
}
void fwd_dct2_pass1_16_c(int16_t* dst, const uint16_t* src, const uint16_t* pred, int shift, int lines, int) {
    fwd_pass1<16, dct2_core_fwd_16_c_p1>(dst, src, pred, shift, lines);
}
void fwd_dct2_pass1_32_c(int16_t* dst, const uint16_t* src, const uint16_t* pred, int shift, int lines, int) {
    fwd_pass1<32, dct2_core_fwd_32_c_p1>(dst, src, pred, shift, lines);
}
void fwd_dct2_pass1_64_c(int16_t* dst, const uint16_t* src, const uint16_t* pred, int shift, int lines, int) {
    fwd_pass1<64, dct2_core_fwd_64_c_p1>(dst, src, pred, shift, lines);
}

void fwd_dct2_pass2_4_c(int16_t* dst, const int16_t* src, int shift, int lines, int skip_lines, int skip_coeffs) {
    dct2_core_fwd_4_c(dst, src, shift, lines, skip_lines, skip_coeffs);
}
void fwd_dct2_pass2_8_c(int16_t* dst, const int16_t* src, int shift, int lines, int skip_lines, int skip_coeffs) {
    dct2_core_fwd_8_c_p2(dst, src, shift, lines, skip_lines, skip_coeffs);
}
void fwd_dct2_pass2_16_c(int16_t* dst, const int16_t* src, int shift, int lines, int skip_lines, int skip_coeffs) {
    dct2_core_fwd_16_c_p2(dst, src, shift, lines, skip_lines, skip_coeffs);
}
void fwd_dct2_pass2_32_c(int16_t* dst, const int16_t* src, int shift, int lines, int skip_lines, int skip_coeffs) {
    dct2_core_fwd_32_c_p2(dst, src, shift, lines, skip_lines, skip_coeffs);
}
void fwd_dct2_pass2_64_c(int16_t* dst, const int16_t* src, int shift, int lines, int skip_lines, int skip_coeffs) {
    dct2_core_fwd_64_c_p2(dst, src, shift, lines, skip_lines, skip_coeffs);
}

const fwd_pass1_fn fwd_dct2_pass1_c_kernels[6] = {nullptr,           fwd_dct2_pass1_4_c,  fwd_dct2_pass1_8_c,
                                                   fwd_dct2_pass1_16_c, fwd_dct2_pass1_32_c, fwd_dct2_pass1_64_c};
const fwd_pass2_fn fwd_dct2_pass2_c_kernels[6] = {nullptr,           fwd_dct2_pass2_4_c,  fwd_dct2_pass2_8_c,
                                                   fwd_dct2_pass2_16_c, fwd_dct2_pass2_32_c, fwd_dct2_pass2_64_c};

}  // namespace lib_enc_vvc_common
