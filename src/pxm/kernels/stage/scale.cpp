// Polyphase 8-tap scaling of one plane row: the plain forms, the vector blocks the SIMD forms read, and the
// registration of each level's scaling kernels.
#include <numeric>

#include "pxm/kernels/stage/scale_common.h"

namespace {

// Scales one plane row vertically or horizontally with phase-dependent filter taps, prepares the
// tables the vector kernels read, and registers the kernels of all levels. The plain forms work
// straight from the phase or parameter block. For the vector forms, a caller sizes a buffer with
// pxm_hscale_super_period and pxm_hscale_simd_table_bytes, then pxm_hscale_simd_fill lays out
// coefficients, offsets and, for 8 bits, shuffle masks in it; pxm_vscale_simd_fill needs no extra
// buffer. A depth above 8 selects 16-bit samples throughout.
template <class T>
void vscale(PXM_SCALE_ROW_ARGS) {
    const auto* b = static_cast<const pxm_vscale_phase_t*>(p);
    for (int32_t x = 0; x < w; x++) {
        int64_t acc = 0;
        for (int32_t t = 0; t < b->taps; t++) acc += int64_t(at<T>(s[t], x)) * b->coefficients[t];
        put<T>(d[0], x, finish(acc, b->rounding, b->shift, b->clamp_lo, b->clamp_hi));
    }
}

template <class T, bool Half>
void hscale(PXM_SCALE_ROW_ARGS) {
    auto* b = const_cast<pxm_hscale_params_t*>(static_cast<const pxm_hscale_params_t*>(p));
    // Half selects the dedicated 2:1 body; the plain form hands the same body to the driver twice.
    const fir_fn body = Half ? fir2_c<T> : fir_c<T>;
    hscale_drive<T>(d[0], s[0], w, body, b, body, b, b->taps, 1);
}

void fill_lanes(uint8_t* lanes, int32_t value, bool deep) {
    // Both cases fill 32 bytes, one 256-bit register, whose first half also serves a 128-bit load.
    for (int i = 0; i < (deep ? 16 : 32); i++) {
        if (deep)
            put<uint16_t>(lanes, i, value);
        else
            lanes[i] = uint8_t(value);
    }
}

void fill_rounding(uint8_t* lanes, uint32_t rounding, bool deep) {
    // The lanes match the accumulators: 32-bit for deep samples, 16-bit for 8-bit ones, where only
    // the low 16 bits of rounding are kept.
    for (int i = 0; i < (deep ? 8 : 16); i++) {
        if (deep)
            std::memcpy(lanes + 4 * i, &rounding, 4);
        else
            put<uint16_t>(lanes, i, int32_t(rounding));
    }
}

// Register q of the 16 outputs from j holds outputs j + 2q, j + 2q + 1 in its low half and j + 2q + 8, j + 2q + 9 in
// its high half, each half cut from 16 samples at its first window. The bodies read no further than the last
// window of a granule reaches, so the starts must not go back.
void fill_window_masks(pxm_hscale_simd_t* v, uint8_t* masks) {
    const int64_t L = v->super_period;
    const int32_t* o = v->source_offsets;
    for (int64_t j = 1; j < L; j++)
        if (o[j] < o[j - 1]) return;
    // Both windows of a pair are picked from one 16-byte load. A window has 8 samples, so the
    // second may start at most 8 after the first (indices 8 to 15); a wider gap means no masks.
    for (int64_t j = 0; j < L; j += 2)
        if (o[j + 1] - o[j] > 8) return;
    for (int64_t j = 0; j < L; j += 16)
        for (int q = 0; q < 4; q++)
            for (int half = 0; half < 2; half++) {
                // For j = 0, q = 1 and half = 1 this is output 10, whose mask lies at byte 48. If
                // output 11 starts 2 samples later, the mask is 0..7 followed by 2..9.
                const int64_t first = j + 2 * q + 8 * half;
                uint8_t* m = masks + 8 * j + 32 * q + 16 * half;
                for (int k = 0; k < 8; k++) {
                    m[k] = uint8_t(k);
                    m[8 + k] = uint8_t(o[first + 1] - o[first] + k);
                }
            }
    // Set only after both checks have passed; an early return leaves the field as the caller
    // cleared it.
    v->window_masks = masks;
}

}  // namespace

void pxm_k_hscale_d8_c(PXM_SCALE_ROW_ARGS) { hscale<uint8_t, false>(d, s, w, p); }
void pxm_k_hscale_d15_c(PXM_SCALE_ROW_ARGS) { hscale<uint16_t, false>(d, s, w, p); }
void pxm_k_hscale_d16_c(PXM_SCALE_ROW_ARGS) { hscale<uint16_t, false>(d, s, w, p); }
void pxm_k_hscale2_d8_c(PXM_SCALE_ROW_ARGS) { hscale<uint8_t, true>(d, s, w, p); }
void pxm_k_hscale2_d15_c(PXM_SCALE_ROW_ARGS) { hscale<uint16_t, true>(d, s, w, p); }
void pxm_k_vscale_d8_c(PXM_SCALE_ROW_ARGS) { vscale<uint8_t>(d, s, w, p); }
void pxm_k_vscale_d15_c(PXM_SCALE_ROW_ARGS) { vscale<uint16_t>(d, s, w, p); }

// Phases repeat every den outputs and register groups every 8 or 16, so the tables repeat after
// the least common multiple: for den = 3, 48 outputs at 8 bits and 24 when deep.
int64_t pxm_hscale_super_period(int32_t den, bool deep) { return std::lcm(int64_t(deep ? 8 : 16), int64_t(den)); }

uint32_t pxm_hscale_edge_samples(int32_t num, int32_t den) {
    // The ratio is rounded up: 3:2 counts as 2, giving 16 + 64 + 40 + 64 = 184. den must not be
    // zero.
    const uint64_t ratio = (uint64_t(num) + uint64_t(den) - 1) / uint64_t(den);
    const uint64_t n = 16 + 64 + 20 * ratio + 64;
    // The cap keeps four times the result within 32 bits.
    return n > UINT32_MAX / 4 ? UINT32_MAX / 4 : uint32_t(n);
}

uint64_t pxm_hscale_simd_table_bytes(int64_t L, bool deep) {
    const uint64_t row = deep ? 16 : 8;
    // Per output: two coefficient rows, a 4-byte offset and, for 8 bits, 8 mask bytes, so 28 bytes
    // at 8 bits and 36 when deep. This must stay in step with the layout in pxm_hscale_simd_fill.
    return uint64_t(L) * (2 * row + 4 + (deep ? 0 : 8));
}

void pxm_hscale_simd_fill(pxm_hscale_simd_t* v, uint8_t* tables, pxm_hscale_params_t* p, int32_t depth) {
    const bool deep = depth > 8;
    const int64_t L = pxm_hscale_super_period(p->den, deep);
    const int32_t row = deep ? 16 : 8;
    *v = {};
    fill_rounding(v->rounding, p->rounding, deep);
    v->shift = p->shift;
    v->super_period = L;
    // The division is exact, because L is a multiple of den.
    v->source_step = int64_t(p->num) * L / p->den;
    v->taps = 8;
    v->first_phase = pxm_hscale_head(p->num, p->den, p->window_offsets[0]) % p->den;
    fill_lanes(v->clamp_lo, p->clamp_lo, deep);
    fill_lanes(v->clamp_hi, p->clamp_hi, deep);
    uint8_t* a = tables;
    uint8_t* bt = tables + size_t(L) * size_t(row);
    // Two tables of L rows precede the offsets, a multiple of 4 bytes, so tables itself must be
    // aligned for int32_t.
    auto* offsets = reinterpret_cast<int32_t*>(bt + size_t(L) * size_t(row));
    const auto put_row = [&](uint8_t* dst, int64_t j, int64_t from) {
        const int64_t ph = (v->first_phase + from) % p->den;
        for (int k = 0; k < 8; k++) {
            // Phases are 8 coefficients apart whatever p->taps says. The 8-bit rows keep one
            // signed byte, so coefficients there must lie in -128..127.
            const int16_t c = p->coefficients[8 * ph + k];
            if (deep)
                std::memcpy(dst + size_t(j) * 16 + 2 * k, &c, 2);
            else
                dst[size_t(j) * 8 + size_t(k)] = uint8_t(int8_t(c));
        }
    };
    for (int64_t j = 0; j < L; j++) {
        const int64_t o = v->first_phase + j;
        // Whole cycles of den outputs advance num samples. With num = 3, den = 2 and first_phase =
        // 1, j = 4 gives o = 5, so 2 * 3 plus the window offset of phase 1.
        offsets[j] = int32_t(o / p->den * p->num + p->window_offsets[o % p->den]);
        put_row(a, j, j);
        // The second table holds the same rows permuted inside each group of 8 or 16 outputs, in
        // the lane order given by the t8 and t16 tables.
        const int64_t lane = deep ? (j & ~int64_t(7)) + pxm_scale_t8[j & 7] : (j & ~int64_t(15)) + pxm_scale_t16[j & 15];
        put_row(bt, j, lane);
    }
    v->coefficients_a = a;
    v->coefficients_b = bt;
    v->source_offsets = offsets;
    // v only borrows p and the table buffer; both must outlive it.
    v->params = p;
    if (!deep) fill_window_masks(v, reinterpret_cast<uint8_t*>(offsets + L));
}

void pxm_vscale_simd_fill(pxm_vscale_simd_phase_t* v, const pxm_vscale_phase_t& s, int32_t depth) {
    const bool deep = depth > 8;
    *v = {};
    for (int t = 0; t < 8; t++)
        for (int i = 0; i < 16; i++) {
            // Eight-bit samples get one tap per vector, repeated in all 16 words. Taps beyond
            // s.taps become 0, so all 8 vectors can be used whatever the tap count.
            if (!deep)
                v->coefficient_vectors[t][i] = t < s.taps ? s.coefficients[t] : 0;
            else if (t < 4)
                v->coefficient_vectors[t][i] = 2 * t + (i & 1) < s.taps ? s.coefficients[2 * t + (i & 1)] : 0;
        }
    fill_rounding(v->rounding, s.rounding, deep);
    for (uint32_t& x : v->shift) x = s.shift;
    fill_lanes(v->clamp_lo, s.clamp_lo, deep);
    fill_lanes(v->clamp_hi, s.clamp_hi, deep);
}

namespace {

enum class level { plain, sse41, avx2 };

// Entries 36 to 38 by depth class (8 bits, 9 to 15, 16), then 39 to 41 and the exact 2:1 entries 42 to 44. The
// 128-bit horizontal slots hold one kernel in both fields; the 256-bit ones have no twin.
void register_level(pxm_kernel_table_t* t, level l) {
    using fn = void (*)(PXM_SCALE_ROW_ARGS);
    // Every level builds the full list and uses one column of it, so all kernels named here must
    // link even if only the plain level is registered.
    struct forms {
        uint32_t bank;
        fn c, sse41, sse41_nt, avx2, avx2_nt;
        int32_t sse41_ppc, avx2_ppc;
    };
    // The plain column repeats a 16-bit kernel for depth 16 in entries 38 and 44, while the vector
    // columns have separate d15 and d16 kernels.
    const forms all[] = {
        {36, pxm_k_vscale_d8_c, pxm_k_vscale_d8_sse41, pxm_k_vscale_d8_sse41_nt, pxm_k_vscale_d8_avx2,
         pxm_k_vscale_d8_avx2_nt, 8, 16},
        {37, pxm_k_vscale_d15_c, pxm_k_vscale_d15_sse41, pxm_k_vscale_d15_sse41_nt, pxm_k_vscale_d15_avx2,
         pxm_k_vscale_d15_avx2_nt, 8, 16},
        {38, pxm_k_vscale_d15_c, pxm_k_vscale_d16_sse41, pxm_k_vscale_d16_sse41_nt, pxm_k_vscale_d16_avx2,
         pxm_k_vscale_d16_avx2_nt, 8, 16},
        {39, pxm_k_hscale_d8_c, pxm_k_hscale_d8_sse41, pxm_k_hscale_d8_sse41, pxm_k_hscale_d8_avx2, nullptr, 1, 1},
        {40, pxm_k_hscale_d15_c, pxm_k_hscale_d15_sse41, pxm_k_hscale_d15_sse41, pxm_k_hscale_d15_avx2, nullptr, 1, 1},
        {41, pxm_k_hscale_d16_c, pxm_k_hscale_d16_sse41, pxm_k_hscale_d16_sse41, pxm_k_hscale_d16_avx2, nullptr, 1, 1},
        {42, pxm_k_hscale2_d8_c, pxm_k_hscale2_d8_sse41, pxm_k_hscale2_d8_sse41, pxm_k_hscale2_d8_avx2, nullptr, 1, 1},
        {43, pxm_k_hscale2_d15_c, pxm_k_hscale2_d15_sse41, pxm_k_hscale2_d15_sse41, pxm_k_hscale2_d15_avx2, nullptr, 1,
         1},
        {44, pxm_k_hscale2_d15_c, pxm_k_hscale2_d16_sse41, pxm_k_hscale2_d16_sse41, pxm_k_hscale2_d16_avx2, nullptr, 1,
         1},
    };
    for (const forms& f : all) {
        pxm_kernel_entry_t& e = t->bank[f.bank];
        switch (l) {
            case level::plain:
                e.c_rep = {pxm_erase(f.c), nullptr, 1};
                // Only the plain level sets the flag; the vector levels add slots to an entry and
                // leave the others untouched, so the three registrations can run in any order.
                e.has_kernel = 1;
                break;
            case level::sse41:
                e.sse41_rep = {pxm_erase(f.sse41), f.sse41_nt ? pxm_erase(f.sse41_nt) : nullptr, f.sse41_ppc};
                break;
            case level::avx2:
                e.avx2_rep = {pxm_erase(f.avx2), f.avx2_nt ? pxm_erase(f.avx2_nt) : nullptr, f.avx2_ppc};
                break;
        }
    }
}

}  // namespace

void pxm_register_scale_c(pxm_kernel_table_t* t) { register_level(t, level::plain); }
void pxm_register_scale_sse41(pxm_kernel_table_t* t) { register_level(t, level::sse41); }
void pxm_register_scale_avx2(pxm_kernel_table_t* t) { register_level(t, level::avx2); }
