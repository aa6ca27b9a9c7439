// Two-pass DCT-II kernels for block sides 4 to 64. Both sample builds share them: transform blocks hold 16-bit
// samples either way. Each dimension keeps only its first 32 frequencies.
//
// Forward: pass 1 forms the residual (source and prediction rows of stride 128) and transforms the rows; its output
// is transposed, entry (u, y) at u·H + y. Pass 2 transforms those lines and writes coefficient (v, u) at
// v·min(W, 32) + u. The column pass narrows on purpose (saturations, pre-shifts, 16-bit stores) so that 16-bit SIMD
// forms give the same coefficients.
//
// Inverse: pass 1 transforms the columns of the coefficient block (shift 7) into a column-major intermediate block,
// pass 2 the rows into a packed residual; both clip to 16 bits. The result is the decoder's, bit for bit.
#pragma once

#include <cstdint>

#include "common/bits.h"

namespace lib_enc_vvc_common {

using fwd_pass1_fn = void (*)(int16_t* dst, const uint16_t* src, const uint16_t* pred, int shift, int lines,
                              int skip_coeffs);
using fwd_pass2_fn = void (*)(int16_t* dst, const int16_t* src, int shift, int lines, int skip_lines,
                              int skip_coeffs);
using inv_pass1_fn = void (*)(int16_t* dst, const int16_t* src, int lines, int skip_lines, int skip_coeffs);
using inv_pass2_fn = void (*)(int16_t* dst, const int16_t* src, int shift, int lines, int skip_coeffs);

// Row stride of the source and prediction blocks that pass 1 reads.
constexpr int xform_sample_stride = cu_plane_stride;

// One-dimensional forward cores: n = lines − skip_lines lines of N inputs (line j at src + j·N); output k of line j
// goes to dst[k·n + j] for k < min(N, 32). The 4-point core serves both passes.
void dct2_core_fwd_4_c(int16_t* dst, const int16_t* src, int shift, int lines, int skip_lines, int skip_coeffs);
void dct2_core_fwd_8_c_p1(int16_t* dst, const int16_t* src, int shift, int lines, int skip_lines, int skip_coeffs);
void dct2_core_fwd_8_c_p2(int16_t* dst, const int16_t* src, int shift, int lines, int skip_lines, int skip_coeffs);
void dct2_core_fwd_16_c_p1(int16_t* dst, const int16_t* src, int shift, int lines, int skip_lines, int skip_coeffs);
void dct2_core_fwd_16_c_p2(int16_t* dst, const int16_t* src, int shift, int lines, int skip_lines, int skip_coeffs);
void dct2_core_fwd_32_c_p1(int16_t* dst, const int16_t* src, int shift, int lines, int skip_lines, int skip_coeffs);
void dct2_core_fwd_32_c_p2(int16_t* dst, const int16_t* src, int shift, int lines, int skip_lines, int skip_coeffs);
void dct2_core_fwd_64_c_p1(int16_t* dst, const int16_t* src, int shift, int lines, int skip_lines, int skip_coeffs);
void dct2_core_fwd_64_c_p2(int16_t* dst, const int16_t* src, int shift, int lines, int skip_lines, int skip_coeffs);

void fwd_dct2_pass1_4_c(int16_t* dst, const uint16_t* src, const uint16_t* pred, int shift, int lines,
                        int skip_coeffs);
void fwd_dct2_pass1_8_c(int16_t* dst, const uint16_t* src, const uint16_t* pred, int shift, int lines,
                        int skip_coeffs);
void fwd_dct2_pass1_16_c(int16_t* dst, const uint16_t* src, const uint16_t* pred, int shift, int lines,
                         int skip_coeffs);
void fwd_dct2_pass1_32_c(int16_t* dst, const uint16_t* src, const uint16_t* pred, int shift, int lines,
                         int skip_coeffs);
void fwd_dct2_pass1_64_c(int16_t* dst, const uint16_t* src, const uint16_t* pred, int shift, int lines,
                         int skip_coeffs);

void fwd_dct2_pass2_4_c(int16_t* dst, const int16_t* src, int shift, int lines, int skip_lines, int skip_coeffs);
void fwd_dct2_pass2_8_c(int16_t* dst, const int16_t* src, int shift, int lines, int skip_lines, int skip_coeffs);
void fwd_dct2_pass2_16_c(int16_t* dst, const int16_t* src, int shift, int lines, int skip_lines, int skip_coeffs);
void fwd_dct2_pass2_32_c(int16_t* dst, const int16_t* src, int shift, int lines, int skip_lines, int skip_coeffs);
void fwd_dct2_pass2_64_c(int16_t* dst, const int16_t* src, int shift, int lines, int skip_lines, int skip_coeffs);

// One-dimensional inverse cores: lines − skip_lines lines; coefficient k of line j at src[k·reduced + j], sample n
// of line j to dst[j·N + n], clipped to 16 bits. The 64-point core reads only coefficients 0..31.
void dct2_core_inv_4_c(int16_t* dst, const int16_t* src, int shift, int lines, int skip_lines, int skip_coeffs);
void dct2_core_inv_8_c(int16_t* dst, const int16_t* src, int shift, int lines, int skip_lines, int skip_coeffs);
void dct2_core_inv_16_c(int16_t* dst, const int16_t* src, int shift, int lines, int skip_lines, int skip_coeffs);
void dct2_core_inv_32_c(int16_t* dst, const int16_t* src, int shift, int lines, int skip_lines, int skip_coeffs);
void dct2_core_inv_64_c(int16_t* dst, const int16_t* src, int shift, int lines, int skip_lines, int skip_coeffs);

void inv_dct2_pass1_4_c(int16_t* dst, const int16_t* src, int lines, int skip_lines, int skip_coeffs);
void inv_dct2_pass1_8_c(int16_t* dst, const int16_t* src, int lines, int skip_lines, int skip_coeffs);
void inv_dct2_pass1_16_c(int16_t* dst, const int16_t* src, int lines, int skip_lines, int skip_coeffs);
void inv_dct2_pass1_32_c(int16_t* dst, const int16_t* src, int lines, int skip_lines, int skip_coeffs);
void inv_dct2_pass1_64_c(int16_t* dst, const int16_t* src, int lines, int skip_lines, int skip_coeffs);

void inv_dct2_pass2_4_c(int16_t* dst, const int16_t* src, int shift, int lines, int skip_coeffs);
void inv_dct2_pass2_8_c(int16_t* dst, const int16_t* src, int shift, int lines, int skip_coeffs);
void inv_dct2_pass2_16_c(int16_t* dst, const int16_t* src, int shift, int lines, int skip_coeffs);
void inv_dct2_pass2_32_c(int16_t* dst, const int16_t* src, int shift, int lines, int skip_coeffs);
void inv_dct2_pass2_64_c(int16_t* dst, const int16_t* src, int shift, int lines, int skip_coeffs);

// Plain kernel arrays, indexed by log2 size − 1; entry 0 (size 2) is null. A tier replaces a whole array.
extern const fwd_pass1_fn fwd_dct2_pass1_c_kernels[6];
extern const fwd_pass2_fn fwd_dct2_pass2_c_kernels[6];
extern const inv_pass1_fn inv_dct2_pass1_c_kernels[6];
extern const inv_pass2_fn inv_dct2_pass2_c_kernels[6];

// AVX2 entries for 8 to 64 points, equal to the plain ones (pass 1 forward for residuals of magnitude up to 1023,
// which covers every sample of 8- and 10-bit coding); the arrays keep the plain 4-point entries.
void fwd_dct2_pass1_8_avx2(int16_t* dst, const uint16_t* src, const uint16_t* pred, int shift, int lines,
                           int skip_coeffs);
void fwd_dct2_pass1_16_avx2(int16_t* dst, const uint16_t* src, const uint16_t* pred, int shift, int lines,
                            int skip_coeffs);
void fwd_dct2_pass1_32_avx2(int16_t* dst, const uint16_t* src, const uint16_t* pred, int shift, int lines,
                            int skip_coeffs);
void fwd_dct2_pass1_64_avx2(int16_t* dst, const uint16_t* src, const uint16_t* pred, int shift, int lines,
                            int skip_coeffs);
void fwd_dct2_pass2_8_avx2(int16_t* dst, const int16_t* src, int shift, int lines, int skip_lines, int skip_coeffs);
void fwd_dct2_pass2_16_avx2(int16_t* dst, const int16_t* src, int shift, int lines, int skip_lines, int skip_coeffs);
void fwd_dct2_pass2_32_avx2(int16_t* dst, const int16_t* src, int shift, int lines, int skip_lines, int skip_coeffs);
void fwd_dct2_pass2_64_avx2(int16_t* dst, const int16_t* src, int shift, int lines, int skip_lines, int skip_coeffs);
void inv_dct2_pass1_8_avx2(int16_t* dst, const int16_t* src, int lines, int skip_lines, int skip_coeffs);
void inv_dct2_pass1_16_avx2(int16_t* dst, const int16_t* src, int lines, int skip_lines, int skip_coeffs);
void inv_dct2_pass1_32_avx2(int16_t* dst, const int16_t* src, int lines, int skip_lines, int skip_coeffs);
void inv_dct2_pass1_64_avx2(int16_t* dst, const int16_t* src, int lines, int skip_lines, int skip_coeffs);
void inv_dct2_pass2_8_avx2(int16_t* dst, const int16_t* src, int shift, int lines, int skip_coeffs);
void inv_dct2_pass2_16_avx2(int16_t* dst, const int16_t* src, int shift, int lines, int skip_coeffs);
void inv_dct2_pass2_32_avx2(int16_t* dst, const int16_t* src, int shift, int lines, int skip_coeffs);
void inv_dct2_pass2_64_avx2(int16_t* dst, const int16_t* src, int shift, int lines, int skip_coeffs);

extern const fwd_pass1_fn fwd_dct2_pass1_avx2_kernels[6];
extern const fwd_pass2_fn fwd_dct2_pass2_avx2_kernels[6];
extern const inv_pass1_fn inv_dct2_pass1_avx2_kernels[6];
extern const inv_pass2_fn inv_dct2_pass2_avx2_kernels[6];

}  // namespace lib_enc_vvc_common
