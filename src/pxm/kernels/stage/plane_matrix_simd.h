// The plane-matrix vector kernels, one source for the 128-bit and 256-bit levels: V supplies the level's
// operations. Samples are widened with zero unpacks inside each 128-bit half and packed back the same way, which
// restores pixel order at both widths. Every form reads a pixel's three inputs before it writes an output.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "pxm/kernels/stage/plane_matrix.h"

namespace {

// Applies a 3x3 matrix to three planes of samples, one row per call, in fixed point or in float. A
// kernel first loads its parameter block into registers (pm_fixed8 or pm_float). Each step then
// widens one load per plane, takes the shared offset off inputs 1 and 2, lets the plane helper sum
// three weighted terms per output, adds the offset back to outputs 1 and 2, narrows with
// saturation and clamps. The loops run only while a whole step fits, so a remainder shorter than
// one step is left unwritten. NT affects nothing but the final stores.
template <class V>
struct pm_fixed8 {
    // The matrix is stored by rows: entry 3 * out + j weights input j in output out. One lower
    // bound serves all three outputs, while hi[0] bounds output 0 and hi[1] outputs 1 and 2.
    typename V::vi mult[9], round[9], offset, lo, hi[2];
    // The shifts by a variable count read it from the low 64 bits of an XMM register even for
    // 256-bit data, so these stay __m128i at both levels.
    __m128i pre[9], post[9];
    explicit pm_fixed8(const pxm_mat3x3_fixed_block_t& b) {
        for (int i = 0; i < 9; i++) {
            mult[i] = V::load(b.mult_vec[i]);
            round[i] = V::load(b.rounding_vec[i]);
            pre[i] = _mm_cvtsi32_si128(b.pre_shift[i]);
            post[i] = _mm_cvtsi32_si128(b.post_shift[i]);
        }
        // The same vector is subtracted from the inputs and added to the outputs, so its lanes
        // must match the working width: 16-bit for 8-bit samples, 32-bit for 16-bit samples.
        offset = V::load(b.offset_vec[1]);
        lo = V::load(b.min_vec);
        hi[0] = V::load(b.max_vec[0]);
        hi[1] = V::load(b.max_vec[1]);
    }
};

// Output plane k of one register of 16-bit differences: three exact 16-bit terms summed with wrap-around.
template <class V, bool DEEP>
inline typename V::vi pm_fixed_plane(const pm_fixed8<V>& k, int out, const typename V::vi d[3]) {
    using vi = typename V::vi;
    // Each term is ((d << pre) * mult, high half, + round) >> post. With 16-bit lanes, d = 100,
    // pre = 3, mult = 16384, round = 1 and post = 1: 800 * 16384 >> 16 = 200, then 201 >> 1 = 100,
    // a weight of one.
    vi t[3];
    for (int j = 0; j < 3; j++) {
        const int i = 3 * out + j;
        if constexpr (DEEP) {
            // The left shift drops overflowing bits, so pre has to leave the shifted difference
            // within a signed lane.
            const vi a = V::sll32(d[j], k.pre[i]);
            // High halves of the signed 64-bit products, even lanes then odd ones.
            const vi even = V::srli64(V::mul32(a, k.mult[i]), 32);
            // The multiply reads only the even 32-bit lanes, so the odd ones are moved down first.
            // Their products already have the high half in the odd lane, which is why this result
            // needs no shift before the blend.
            const vi odd = V::mul32(V::srli64(a, 32), V::srli64(k.mult[i], 32));
            t[j] = V::sra32(V::add32(V::blend_odd(even, odd), k.round[i]), k.post[i]);
        } else {
            // The high half rounds towards minus infinity, and the arithmetic shift below does
            // too; the rounding term between them sets the final rounding for negative terms as
            // well.
            const vi p = V::mulhi16(V::sll16(d[j], k.pre[i]), k.mult[i]);
            t[j] = V::sra16(V::add16(p, k.round[i]), k.post[i]);
        }
    }
    // Output 0 gets no offset. Wrap-around in a partial sum is harmless as long as the complete
    // sum fits the signed lane, because the additions are modular.
    if constexpr (DEEP) {
        vi s = V::add32(V::add32(t[0], t[2]), t[1]);
        return out ? V::add32(s, k.offset) : s;
    } else {
        vi s = V::add16(V::add16(t[0], t[2]), t[1]);
        return out ? V::add16(s, k.offset) : s;
    }
}

template <class V, bool NT>
void pm_u8_fix(uint8_t* const* dst, const uint8_t* const* src, int32_t width, const void* params) {
    using vi = typename V::vi;
    // The block is unpacked once per row, so the loop works from registers and doesn't reread
    // params.
    const pm_fixed8<V> k(*static_cast<const pxm_mat3x3_fixed_block_t*>(params));
    const vi zero = V::zero();
    for (int32_t x = 0; x + V::bytes <= width; x += V::bytes) {
        vi lo[3], hi[3];
        for (int j = 0; j < 3; j++) {
            const vi s = V::load(src[j] + x);
            lo[j] = V::unpacklo8(s, zero), hi[j] = V::unpackhi8(s, zero);
            // Input 0 keeps its zero-based value. Inputs 1 and 2 become signed: with an offset of
            // 128, a sample of 28 turns into -100.
            if (j) lo[j] = V::sub16(lo[j], k.offset), hi[j] = V::sub16(hi[j], k.offset);
        }
        vi out[3];
        for (int p = 0; p < 3; p++) {
            // The pack reads its words as signed, so a sum of -20 becomes 0 and 300 becomes 255.
            // The clamp after it can then compare unsigned bytes.
            const vi bytes = V::packus16(pm_fixed_plane<V, false>(k, p, lo), pm_fixed_plane<V, false>(k, p, hi));
            out[p] = V::minu8(V::maxu8(bytes, k.lo), k.hi[p ? 1 : 0]);
        }
        // All three results exist before the first store, so a destination row may be the very
        // same row as a source. One that starts a few bytes after its source would overwrite
        // samples the next step still has to load.
        for (int p = 0; p < 3; p++) V::template store<NT>(dst[p] + x, out[p]);
    }
}

template <class V, bool NT>
void pm_u16_fix(uint8_t* const* dst, const uint8_t* const* src, int32_t width, const void* params) {
    using vi = typename V::vi;
    const pm_fixed8<V> k(*static_cast<const pxm_mat3x3_fixed_block_t*>(params));
    const vi zero = V::zero();
    // The step counts samples, not bytes: 8 at 128 bits and 16 at 256. Row pointers are byte
    // pointers, hence the factor 2 in the addresses.
    constexpr int32_t n = V::bytes / 2;
    for (int32_t x = 0; x + n <= width; x += n) {
        vi lo[3], hi[3];
        for (int j = 0; j < 3; j++) {
            const vi s = V::load(src[j] + 2 * size_t(x));
            lo[j] = V::unpacklo16(s, zero), hi[j] = V::unpackhi16(s, zero);
            // Widening to 32 bits comes before the subtraction because a 16-bit sample minus the
            // offset may not fit a signed 16-bit lane: 65535 - 32768 = 32767 fits, but 65535 - 0
            // doesn't.
            if (j) lo[j] = V::sub32(lo[j], k.offset), hi[j] = V::sub32(hi[j], k.offset);
        }
        vi out[3];
        for (int p = 0; p < 3; p++) {
            // This pack turns signed 32-bit sums into unsigned words, so negative sums end at 0
            // and those above 65535 at 65535, ready for the unsigned clamp.
            const vi words = V::packus32(pm_fixed_plane<V, true>(k, p, lo), pm_fixed_plane<V, true>(k, p, hi));
            out[p] = V::minu16(V::maxu16(words, k.lo), k.hi[p ? 1 : 0]);
        }
        for (int p = 0; p < 3; p++) V::template store<NT>(dst[p] + 2 * size_t(x), out[p]);
    }
}

template <class V>
struct pm_float {
    // The offset is held twice: ioffset, rounded to an integer, is subtracted from the inputs
    // before conversion, and the float one is added to the outputs before rounding, so a
    // fractional part affects only the outputs.
    typename V::vf coef[9], offset;
    typename V::vi ioffset, lo, hi[2];
    explicit pm_float(const pxm_mat3x3_float_block_t& b) {
        for (int i = 0; i < 9; i++) coef[i] = V::loadf(b.coef_vec[i]);
        offset = V::loadf(b.offset_vec[1]);
        ioffset = V::cvt_epi32(offset);
        lo = V::load(b.min_vec);
        hi[0] = V::load(b.max_vec[0]);
        hi[1] = V::load(b.max_vec[1]);
    }
};

// Output plane k of one register of 32-bit differences, rounded by the current mode.
template <class V>
inline typename V::vi pm_float_plane(const pm_float<V>& k, int out, const typename V::vf d[3]) {
    const int i = 3 * out;
    // Float addition isn't associative: adding the terms in another order could change the last
    // bit and, near a tie, the rounded sample.
    typename V::vf v = V::addf(V::addf(V::mulf(d[1], k.coef[i + 1]), V::mulf(d[0], k.coef[i])),
                               V::mulf(d[2], k.coef[i + 2]));
    // The offset goes in before the conversion so that each output is rounded just once.
    if (out) v = V::addf(v, k.offset);
    return V::cvt_epi32(v);
}

// Word lanes (one register of 16-bit samples, or 8-bit ones already widened) to float differences.
template <class V>
inline void pm_float_inputs(const pm_float<V>& k, const typename V::vi w[3], typename V::vf lo[3],
                            typename V::vf hi[3]) {
    const typename V::vi zero = V::zero();
    for (int j = 0; j < 3; j++) {
        // Zero extension keeps samples of 32768 and above positive. Sixteen-bit values and their
        // small differences are exact in a float, so precision is first lost in the
        // multiplications.
        typename V::vi a = V::unpacklo16(w[j], zero), b = V::unpackhi16(w[j], zero);
        if (j) a = V::sub32(a, k.ioffset), b = V::sub32(b, k.ioffset);
        lo[j] = V::cvt_ps(a), hi[j] = V::cvt_ps(b);
    }
}

template <class V, bool NT>
void pm_u8_flt(uint8_t* const* dst, const uint8_t* const* src, int32_t width, const void* params) {
    using vi = typename V::vi;
    const pm_float<V> k(*static_cast<const pxm_mat3x3_float_block_t*>(params));
    // Half a register of bytes makes one register of words and two of floats, so a step yields
    // half as many pixels as the fixed-point byte kernel: 8 instead of 16 at 128 bits.
    constexpr int32_t n = V::bytes / 2;
    for (int32_t x = 0; x + n <= width; x += n) {
        vi w[3];
        for (int j = 0; j < 3; j++) w[j] = V::load_half_words(src[j] + x);
        typename V::vf lo[3], hi[3];
        pm_float_inputs<V>(k, w, lo, hi);
        vi out[3];
        // Signed 16-bit saturation first, so that anything beyond the byte, however large, ends at 255.
        for (int p = 0; p < 3; p++)
            out[p] = V::minu8(V::maxu8(V::narrow_half_bytes(V::packs32(pm_float_plane<V>(k, p, lo),
                                                                     pm_float_plane<V>(k, p, hi))),
                                       k.lo),
                              k.hi[p ? 1 : 0]);
        for (int p = 0; p < 3; p++) V::template store_half<NT>(dst[p] + x, out[p]);
    }
}

template <class V, bool NT>
void pm_u16_flt(uint8_t* const* dst, const uint8_t* const* src, int32_t width, const void* params) {
    using vi = typename V::vi;
    const pm_float<V> k(*static_cast<const pxm_mat3x3_float_block_t*>(params));
    constexpr int32_t n = V::bytes / 2;
    for (int32_t x = 0; x + n <= width; x += n) {
        vi w[3];
        // These samples are already words, so a full load feeds pm_float_inputs directly, and from
        // there the path is the same as for bytes.
        for (int j = 0; j < 3; j++) w[j] = V::load(src[j] + 2 * size_t(x));
        typename V::vf lo[3], hi[3];
        pm_float_inputs<V>(k, w, lo, hi);
        vi out[3];
        // The words need the unsigned pack here: a signed one would stop at 32767 and lose the
        // upper half of the output range.
        for (int p = 0; p < 3; p++)
            out[p] = V::minu16(V::maxu16(V::packus32(pm_float_plane<V>(k, p, lo), pm_float_plane<V>(k, p, hi)), k.lo),
                               k.hi[p ? 1 : 0]);
        for (int p = 0; p < 3; p++) V::template store<NT>(dst[p] + 2 * size_t(x), out[p]);
    }
}

}  // namespace

// The kernels of one level and their twins; LEVEL is sse41 or avx2.
#define PXM_PLANE_MATRIX_KERNELS(LEVEL, V)                                                                      \
    void pxm_k_mat3x3_u8_fix_##LEVEL(uint8_t* const* d, const uint8_t* const* s, int32_t w, const void* p) {    \
        pm_u8_fix<V, false>(d, s, w, p);                                                                        \
    }                                                                                                           \
    void pxm_k_mat3x3_u8_fix_##LEVEL##_nt(uint8_t* const* d, const uint8_t* const* s, int32_t w, const void* p) { \
        pm_u8_fix<V, true>(d, s, w, p);                                                                         \
    }                                                                                                           \
    void pxm_k_mat3x3_u8_flt_##LEVEL(uint8_t* const* d, const uint8_t* const* s, int32_t w, const void* p) {    \
        pm_u8_flt<V, false>(d, s, w, p);                                                                        \
    }                                                                                                           \
    void pxm_k_mat3x3_u8_flt_##LEVEL##_nt(uint8_t* const* d, const uint8_t* const* s, int32_t w, const void* p) { \
        pm_u8_flt<V, true>(d, s, w, p);                                                                         \
    }                                                                                                           \
    void pxm_k_mat3x3_u16_fix_##LEVEL(uint8_t* const* d, const uint8_t* const* s, int32_t w, const void* p) {   \
        pm_u16_fix<V, false>(d, s, w, p);                                                                       \
    }                                                                                                           \
    void pxm_k_mat3x3_u16_fix_##LEVEL##_nt(uint8_t* const* d, const uint8_t* const* s, int32_t w,             \
                                           const void* p) {                                                    \
        pm_u16_fix<V, true>(d, s, w, p);                                                                        \
    }                                                                                                           \
    void pxm_k_mat3x3_u16_flt_##LEVEL(uint8_t* const* d, const uint8_t* const* s, int32_t w, const void* p) {   \
        pm_u16_flt<V, false>(d, s, w, p);                                                                       \
    }                                                                                                           \
    void pxm_k_mat3x3_u16_flt_##LEVEL##_nt(uint8_t* const* d, const uint8_t* const* s, int32_t w,             \
                                           const void* p) {                                                    \
        pm_u16_flt<V, true>(d, s, w, p);                                                                        \
    }
