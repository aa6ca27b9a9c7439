// Tier rows of the plane-matrix banks, added to the converter's family (pxm_tiers.h). Each row runs the engine's
// split (the vector kernel with the stage's block over whole calls, the scalar kernel with its record on the
// tail) against the scalar kernel over the whole row. The records come from the stage builder, between pairs of
// colour descriptions in both models at every depth class, in full and limited range, plus records of random
// weights (zeros and negatives among them) that meet the vector forms' conditions.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pxm/colorimetry.h"
#include "pxm/converter.h"
#include "pxm/kernels/kernel_table.h"
#include "pxm/kernels/stage/plane_matrix.h"
#include "pxm/pipeline.h"
#include "described_frames.h"
#include "support/tier_check.h"

namespace plane_matrix_tiers {

using pxm_test::described;

// A built stage's record and block, freed with it.
struct built_matrix {
    // The zeroed stage and the error status hold until the constructor body runs, so a build that
    // does not succeed cannot be mistaken for a good one.
    pxm_stage_t st{};
    int32_t status = PXM_ERR_INVALID;
    // These two are the allocator pair for the stage: memory from malloc must go back through
    // free, so change them together. The user pointer is ignored, which is why nullptr is passed
    // for it.
    static void* grab(void*, uint64_t n, int32_t) { return std::malloc(size_t(n)); }
    static void drop(void*, void* p) { std::free(p); }
    built_matrix(const pxm_matrix_desc_t& d) { status = pxm_matrix_stage(&st, grab, nullptr, d); }
    ~built_matrix() {
        // The pointers go back through pxm_aligned_free with drop as its callback, not straight to
        // drop. The cast on pattern gives the list one element type, void*.
        for (void* p : {static_cast<void*>(st.pattern), st.record, st.block}) pxm_aligned_free(drop, nullptr, p);
    }
    // A copy would hold the same three pointers and free them a second time.
    built_matrix(const built_matrix&) = delete;
    built_matrix& operator=(const built_matrix&) = delete;
    // Dereferences st.record unchecked, so test status for PXM_OK first.
    const pxm_mat3x3_params_t& record() const { return *static_cast<const pxm_mat3x3_params_t*>(st.record); }
};

struct pair_t {
    int32_t src_primaries, src_matrix, dst_primaries, dst_matrix;
};
// Wide into narrow and back, the two 601 variants, and a change of matrix alone.
inline const std::vector<pair_t>& pairs() {
    // Five pairs times four model and range choices must equal builder_choices, so adding or
    // removing a pair means changing that constant too.
    static const std::vector<pair_t> p = {{1, 1, 9, 9}, {9, 9, 1, 1}, {5, 5, 1, 1}, {6, 6, 12, 1}, {1, 1, 1, 9}};
    return p;
}

// The description of choice n at depth: pair, model and range cycle with n.
inline pxm_matrix_desc_t description(int32_t n, int32_t depth, const pxm_frame_t& src, const pxm_frame_t& dst) {
    // The description keeps the addresses of src and dst, so both frames must outlive its use.
    pxm_matrix_desc_t d{};
    // Over n = 0 to 3 this gives Y'CbCr full, RGB full, Y'CbCr limited, RGB limited.
    const bool ycc = n % 2 == 0, limited = (n / 2) % 2 == 1;
    d.model = ycc ? PXM_MODEL_YCBCR : PXM_MODEL_RGB;
    d.src_frame = &src;
    d.dst_frame = &dst;
    d.depth = depth;
    d.is_float = 0;
    const int32_t y[3] = {PXM_C_Y, PXM_C_CR, PXM_C_CB}, rgb[3] = {PXM_C_R, PXM_C_G, PXM_C_B};
    for (int i = 0; i < 3; i++) {
        d.component[i] = ycc ? y[i] : rgb[i];
        const uint32_t s = uint32_t(depth - 8);
        // Limited levels are the 8-bit ones shifted up: at depth 10, s is 2, so black is 64 and
        // white 940, or 960 for the two chroma components. Full range there is 0 to 1023. A depth
        // below 8 would wrap s.
        d.dst_black[i] = limited ? 16u << s : 0;
        d.dst_white[i] = limited ? (ycc && i ? 240u : 235u) << s : (1u << depth) - 1;
    }
    return d;
}

constexpr int32_t builder_choices = 20;  // pairs x models x ranges
// Choices 0 to 19 come from the builder, 20 and 21 from random_record.
constexpr int32_t record_choices = builder_choices + 2;

// A record of random weights of magnitude below 2 (choice 21: a quarter of them zero), Y'CbCr-like offsets.
template <class Random>
pxm_mat3x3_params_t random_record(int32_t choice, int32_t depth, Random&& random) {
    pxm_mat3x3_params_t p{};
    p.depth = depth;
    const int32_t top = (1 << depth) - 1;
    for (int i = 0; i < 9; i++) {
        // The remainder is 0 to 39998, so the weight runs from -1.9999 to 1.9999 and stays under
        // 2.
        p.coef[i] = float(int32_t(random() % 39999u) - 19999) / 10000.0f;
        if (choice == builder_choices + 1 && random() % 4 == 0) p.coef[i] = 0;
    }
    // These draws keep each min below its max: at depth 8, lo is at most 63, while the first max
    // is at least 192 and the others at least 224.
    const int32_t mid = 1 << (depth - 1), lo = int32_t(random() % uint32_t(mid / 2));
    for (int k = 0; k < 3; k++) {
        p.offset[k] = k ? mid : 0;
        p.min[k] = lo;
        p.max[k] = k ? top - lo / 2 : top - int32_t(random() % uint32_t(mid / 2));
    }
    p.max[2] = p.max[1];
    // Runs last so that it sees the finished weights, offsets and limits.
    pxm_mat3x3_fixed_fields(&p);
    return p;
}

inline std::vector<tier_check::dims_t> cases(bool deep) {
    std::vector<int32_t> widths;
    // Every width up to 97 gives short rows and many tail lengths; 1283 adds a long row that is no
    // multiple of a power of two.
    for (int32_t w = 1; w <= 3 * 32 + 1; w++) widths.push_back(w);
    widths.push_back(1283);
    const std::vector<int32_t> depths = deep ? std::vector<int32_t>{10, 12, 16, 9} : std::vector<int32_t>{8};
    std::vector<tier_check::dims_t> out;
    int32_t n = 0;
    // Each width gets two consecutive n. The depth moves on only after all 22 choices: n = 47 is
    // width 24, choice 3, depth 16 in the deep list. The 196 cases take each deep depth through
    // all choices at least twice.
    for (int32_t w : widths)
        for (int32_t k = 0; k < 2; k++, n++)
            out.push_back({w, 0, n % record_choices, depths[size_t(n / record_choices) % depths.size()]});
    return out;
}

template <class Levels>
void add_rows(tier_check::family_t<Levels>& f, const pxm_kernel_entry_t& (*entry)(uint32_t)) {
    for (int deep = 0; deep < 2; deep++)
        for (int flt = 0; flt < 2; flt++)
            for (int twin = 0; twin < 2; twin++) {
                // Relies on the u16 bank sitting directly after the u8 one.
                const uint32_t index = PXM_STAGE_BANK_START + PXM_BANK_PLANE_MATRIX + uint32_t(deep);
                const uint32_t sel = flt ? PXM_SEL_FLT : PXM_SEL_FIX;
                tier_check::row_t<Levels> row;
                row.slot = std::string("plane matrix ") + (deep ? "u16" : "u8") + (flt ? " flt" : " fix") +
                           (twin ? " twin" : "");
                // Captures are by value because the row outlives these loop variables. The
                // arguments match those in run, so the address reported belongs to the kernel that
                // is run.
                row.kernel = [entry, index, sel, twin](const Levels& t) {
                    return tier_check::address(pxm_choose_kernels(entry(index), t.flags | sel, twin).simd);
                };
                row.dims = cases(deep != 0);
                row.fills = {tier_check::random_bits(16), tier_check::extremes(0, 65535)};
                row.bench_dims = {{1920, 0, 0, deep ? 10 : 8}};
                row.run = [entry, index, sel, twin, deep, flt](const Levels& t, tier_check::call_ctx& c) {
                    const pxm_kernel_choice_t k = pxm_choose_kernels(entry(index), t.flags | sel, twin);
                    const int32_t w = c.dims().w, choice = c.dims().a, depth = c.dims().b;
                    // Declared outside the branch because the built stage is freed at the end of
                    // its block; its contents are copied here first.
                    pxm_mat3x3_params_t record{};
                    pxm_mat3x3_fixed_block_t fixed{};
                    pxm_mat3x3_float_block_t floats{};
                    if (choice < builder_choices) {
                        // Choice 14, for example, is pair 3 with description 2, limited Y'CbCr.
                        const pair_t& pr = pairs()[size_t(choice / 4)];
                        const pxm_frame_t src = described(pr.src_primaries, pr.src_matrix),
                                          dst = described(pr.dst_primaries, pr.dst_matrix);
                        pxm_matrix_desc_t d = description(choice % 4, depth, src, dst);
                        // Must be set before the build, since the block is then copied as the
                        // float or fixed type according to flt.
                        d.is_float = uint8_t(flt);
                        // Every description here builds, with a block (PlaneMatrix.BuilderRecordsHaveBlocks).
                        const built_matrix b(d);
                        if (b.status == PXM_OK) record = b.record();
                        if (b.st.block && flt) std::memcpy(&floats, b.st.block, sizeof(floats));
                        if (b.st.block && !flt) std::memcpy(&fixed, b.st.block, sizeof(fixed));
                    } else {
                        record = random_record(choice, depth, [&c] { return c.random(); });
                        pxm_mat3x3_fixed_block_fill(&fixed, record);
                        pxm_mat3x3_float_block_fill(&floats, record);
                    }
                    const size_t bytes = deep ? 2 : 1;
                    // Fill values are 16 bits wide and get cut to the depth: at depth 10 the mask
                    // is 1023, so the extreme 65535 becomes 1023, still the top code.
                    const int64_t mask = (int64_t(1) << depth) - 1;
                    uint8_t* d[8] = {};
                    const uint8_t* s[8] = {};
                    for (int p = 0; p < 3; p++) {
                        tier_check::buffer_opts o;
                        o.canary = 0xcd;
                        if (twin) o.place.align = 32;
                        d[p] = deep ? reinterpret_cast<uint8_t*>(c.output<uint16_t>(size_t(w), o))
                                    : c.output<uint8_t>(size_t(w), o);
                    }
                    for (int p = 0; p < 3; p++) {
                        tier_check::buffer_opts o;
                        o.values = [fill = c.fill(), mask](const tier_check::fill_at& a) {
                            return fill.value(a) & mask;
                        };
                        s[p] = deep ? reinterpret_cast<const uint8_t*>(c.input<uint16_t>(size_t(w), o))
                                    : c.input<uint8_t>(size_t(w), o);
                    }
                    const void* block = flt ? static_cast<const void*>(&floats) : &fixed;
                    c.call([&] {
                        uint32_t main = 0, tail = 0;
                        pxm_split_width(uint32_t(w), k.pixels_per_call, &main, &tail);
                        // A kernel without a positive pixels_per_call takes the plain record, as
                        // the scalar one does.
                        const void* params = k.pixels_per_call > 0 ? block : &record;
                        // A row shorter than one call has no main part and goes wholly to the
                        // scalar kernel.
                        if (main) pxm_unerase<pxm_k_bank_fn>(k.simd)(d, s, int32_t(main), params);
                        if (!tail) return;
                        uint8_t* dt[8] = {};
                        const uint8_t* st[8] = {};
                        // The pointers are to bytes, so the pixel count is scaled: 96 pixels of
                        // u16 advance them by 192.
                        for (int p = 0; p < 3; p++) dt[p] = d[p] + main * bytes, st[p] = s[p] + main * bytes;
                        pxm_unerase<pxm_k_bank_fn>(k.scalar)(dt, st, int32_t(tail), &record);
                    });
                };
                f.rows.push_back(std::move(row));
            }
}

}  // namespace plane_matrix_tiers
