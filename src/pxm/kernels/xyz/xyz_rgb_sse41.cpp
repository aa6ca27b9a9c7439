// 128-bit XYZ -> RGB kernels, four pixels a call: decode lookups lane by lane, the matrix on four lanes, the
// encode index clamped by an unsigned-saturating 32 -> 16 pack, encode lookups, then packing by target.
#include "pxm/kernels/xyz/xyz_rgb_blocks.h"
#include "pxm/kernels/xyz/xyz_rgb_kernels.h"
#include "pxm/kernels/xyz/xyz_simd128.h"

namespace {

// The codes index the decode table straight from the row, lane by lane.
template <xyz_in S>
inline void load_xyz(const uint8_t* const* s, int32_t i, __m128& x, __m128& y, __m128& z, const float* t) {
    // Four pixels are read whatever the row width, and codes are not range-checked, so the decode
    // table must cover every code the source can hold.
    __m128 v[3];
    for (int k = 0; k < 3; k++) {
        if constexpr (S == xin_packed8) {
            // k picks the component and the step of 3 walks the pixels: i = 4 and k = 1 read bytes
            // 13, 16, 19 and 22.
            const uint8_t* q = s[0] + 3 * size_t(i) + k;
            v[k] = _mm_setr_ps(t[q[0]], t[q[3]], t[q[6]], t[q[9]]);
        } else if constexpr (S == xin_planar8) {
            const uint8_t* q = s[k] + i;
            v[k] = _mm_setr_ps(t[q[0]], t[q[1]], t[q[2]], t[q[3]]);
        } else {
            uint16_t c[4];
            // Copying the eight bytes avoids any alignment demand on the source row.
            std::memcpy(c, s[k] + 2 * size_t(i), 8);
            v[k] = _mm_setr_ps(t[c[0]], t[c[1]], t[c[2]], t[c[3]]);
        }
    }
    x = v[0], y = v[1], z = v[2];
}

// F matters only when O is rout_rgb8; NT is handed on to the store helpers and changes no pixel
// value.
template <xyz_in S, rgb_out O, rgb8_fmt F, bool NT>
struct xyz_to_rgb_simd {
    static void row(uint8_t* const* d, const uint8_t* const* s, int32_t w, const pxm_xyz_to_rgb_params_t& p) {
        __m128 m[9];
        for (int k = 0; k < 9; k++) m[k] = _mm_loadu_ps(p.m[k]);
        const __m128i zero = _mm_setzero_si128();
        // Each pass reads and writes four whole pixels: a width of 6 would also touch pixels 6 and
        // 7, so the width must be a multiple of four or the rows need that room.
        for (int32_t i = 0; i < w; i += 4) {
            __m128 x, y, z;
            load_xyz<S>(s, i, x, y, z, p.decode_lut);
            __m128 e[3];
            for (int r = 0; r < 3; r++) {
                // The sums are grouped as in the scalar row, since another order could round
                // differently and pick a neighbouring table entry.
                const __m128 v = _mm_add_ps(_mm_add_ps(_mm_mul_ps(m[3 * r], x), _mm_mul_ps(m[3 * r + 1], y)),
                                            _mm_mul_ps(m[3 * r + 2], z));
                // An index of 70000 becomes 65535 and -3 becomes 0. The zero operand just fills
                // the upper four words, which the lookup does not read.
                e[r] = lookup4_u16(p.encode_lut, _mm_packus_epi32(_mm_cvtps_epi32(v), zero));
            }
            if constexpr (O == rout_b32f) {
                __m128 b = e[2], g = e[1], r = e[0], a = _mm_set1_ps(1.0f);
                // Turns four component vectors into four pixels: afterwards b holds B, G, R, 1 of
                // pixel 0, and g, r and a hold pixels 1 to 3.
                _MM_TRANSPOSE4_PS(b, g, r, a);
                uint8_t* q = d[0] + 16 * size_t(i);
                store_ps<NT>(q, b), store_ps<NT>(q + 16, g);
                store_ps<NT>(q + 32, r), store_ps<NT>(q + 48, a);
                continue;
            }
            // The encode table is already scaled to the target's codes, so rounding is all that is
            // left before packing.
            const __m128i r = _mm_cvtps_epi32(e[0]), g = _mm_cvtps_epi32(e[1]), b = _mm_cvtps_epi32(e[2]);
            if constexpr (O == rout_dpx10) {
                // R, G, B of 1, 2, 3 give 0x00C02004, the same word as the scalar row's
                // multiplications; the two lowest bits stay zero.
                const __m128i word = _mm_or_si128(_mm_or_si128(_mm_slli_epi32(b, 22), _mm_slli_epi32(g, 12)),
                                                  _mm_slli_epi32(r, 2));
                // Reverses the bytes of each word so that the most significant one is stored
                // first, here 00 C0 20 04.
                const __m128i swap = _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
                store<NT>(d[0] + 4 * size_t(i), _mm_shuffle_epi8(word, swap));
            } else if constexpr (O == rout_planar16) {
                store8<NT>(d[0] + 2 * size_t(i), _mm_packus_epi32(r, r));
                store8<NT>(d[1] + 2 * size_t(i), _mm_packus_epi32(g, g));
                store8<NT>(d[2] + 2 * size_t(i), _mm_packus_epi32(b, b));
            } else if constexpr (F == fmt_r555 || F == fmt_r565) {
                // r16 carries R in its low four words and G in its high four, so G is moved down
                // before it is shifted.
                const __m128i r16 = _mm_packus_epi32(r, g), b16 = _mm_packus_epi32(b, b);
                const __m128i rr = _mm_srli_epi16(r16, 3), gg = _mm_srli_epi16(_mm_unpackhi_epi64(r16, r16),
                                                                                F == fmt_r555 ? 3 : 2),
                              bb = _mm_srli_epi16(b16, 3);
                // For r565, R, G, B of 255, 128, 8 shrink to 31, 32, 1 and join as 0xFC01. The
                // upper four words are leftovers and are not stored.
                const __m128i word = _mm_or_si128(
                    _mm_or_si128(_mm_slli_epi16(rr, F == fmt_r555 ? 10 : 11), _mm_slli_epi16(gg, 5)), bb);
                store8<NT>(d[0] + 2 * size_t(i), word);
            } else {
                // Unsigned saturation to 16, then to 8 bits: bytes 0-3 R, 4-7 G, 8-11 B.
                const __m128i rgb8 = _mm_packus_epi16(_mm_packus_epi32(r, g), _mm_packus_epi32(b, b));
                if constexpr (F == fmt_r24p) {
                    store4<NT>(d[0] + i, rgb8);
                    store4<NT>(d[1] + i, _mm_srli_si128(rgb8, 4));
                    store4<NT>(d[2] + i, _mm_srli_si128(rgb8, 8));
                } else if constexpr (F == fmt_bgr3) {
                    // Bytes 8, 4, 0 are B, G, R of pixel 0; the other three pixels follow in the
                    // same way.
                    const __m128i order = _mm_setr_epi8(8, 4, 0, 9, 5, 1, 10, 6, 2, 11, 7, 3, -1, -1, -1, -1);
                    const __m128i px = _mm_shuffle_epi8(rgb8, order);
                    uint8_t* q = d[0] + 3 * size_t(i);
                    // Eight bytes and then four make exactly four pixels; a full 16-byte store
                    // would run into the next pixels or past the row.
                    store8<NT>(q, px);
                    store4<NT>(q + 8, _mm_srli_si128(px, 8));
                } else {
                    // -1 picks a zero byte; the constant byte is or-ed in afterwards.
                    const __m128i order =
                        F == fmt_argb ? _mm_setr_epi8(-1, 0, 4, 8, -1, 1, 5, 9, -1, 2, 6, 10, -1, 3, 7, 11)
                                      : _mm_setr_epi8(8, 4, 0, -1, 9, 5, 1, -1, 10, 6, 2, -1, 11, 7, 3, -1);
                    // On this little-endian target 0xff is the first byte of a pixel and
                    // 0xff000000 the last, matching where each order left its zero byte. The
                    // remaining layout keeps zero there.
                    const __m128i alpha = F == fmt_argb   ? _mm_set1_epi32(0xff)
                                          : F == fmt_bgra ? _mm_set1_epi32(int32_t(0xff000000u))
                                                          : zero;
                    store<NT>(d[0] + 4 * size_t(i), _mm_or_si128(_mm_shuffle_epi8(rgb8, order), alpha));
                }
            }
        }
    }
};

// The plain row's type names its layouts; the vector row takes the same and a store policy.
template <class Row, bool NT>
struct simd_of;
// The primary template has no definition, so a listed row type that does not match this form fails
// to compile.
template <xyz_in S, rgb_out O, rgb8_fmt F, bool NT>
struct simd_of<xyz_to_rgb_row<S, O, F>, NT> {
    using type = xyz_to_rgb_simd<S, O, F, NT>;
};

// Unlike the scalar kernels, these expect k to point to the replicated block, not the record; the
// cast cannot detect a mix-up.
#define PXM_SIMD_BODY(ROW, NT)                                                                                  \
    [](uint8_t* const* d, const uint8_t* const* s, int32_t w, const void* k) {                                \
        if (w > 0)                                                                                             \
            simd_of<listed_type<void ROW>::type, NT>::type::row(d, s, w,                                       \
                                                                *static_cast<const pxm_xyz_to_rgb_params_t*>(k)); \
    }
#define PXM_DEFINE(ROW, SHAPE, NAME, SRC, DST) PXM_XYZ_TWINS(ROW, SHAPE, NAME)
PXM_XYZ_RGB_KERNELS(PXM_DEFINE)
#undef PXM_DEFINE

}  // namespace

// Both twins come from one row body, so a change to the row reaches the plain and the non-temporal
// kernel together.
#define PXM_EXPORT(ROW, SHAPE, NAME, SRC, DST)                                         \
    const pxm_k_##SHAPE##_fn pxm_k_##NAME##_flt_sse41 = NAME##_ns::plain::kernel;      \
    const pxm_k_##SHAPE##_fn pxm_k_##NAME##_flt_sse41_nt = NAME##_ns::nt::kernel;
PXM_XYZ_RGB_KERNELS(PXM_EXPORT)
#undef PXM_EXPORT
