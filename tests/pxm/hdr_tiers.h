// Tier rows of the HDR bank, added to the converter's family (pxm_tiers.h). The vector forms compute the bulk of a
// row with float matrices and tables, so they equal the scalar kernel only where they run its steps: rows of 1 to
// 7 pixels, in every mapping. The bodies are checked against their own float model in hdr_kernels_test.cpp.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "adjust_tiers.h"
#include "pxm/hdr_mapping.h"
#include "pxm/kernels/kernel_table.h"
#include "support/tier_check.h"

namespace hdr_tiers {

// One transfer object and stage per mapping for the whole process: the tables take a while to build.
struct mapping_stage {
    adjust_tiers::owned_stage st;
    pxm_hdr_lut_t* lut = nullptr;
    pxm_frame_t frame{};
    explicit mapping_stage(uint32_t mode) {
        frame.colour.color_primaries = 9;
        frame.colour.matrix_coeff_Kyr = 0.2627f;
        frame.colour.matrix_coeff_Kyb = 0.0593f;
        const float xy[8] = {0.708f, 0.292f, 0.170f, 0.797f, 0.131f, 0.046f, 0.3127f, 0.3290f};
        std::memcpy(&frame.colour.coordinate_red_x, xy, sizeof xy);
        pxm_convert_desc_t d{};
        d.src_frame = d.dst_frame = &frame;
        const pxm_colour_t colour{};
        if (pxm_hdr_stage(&st.st, adjust_tiers::take, nullptr, nullptr, d, mode, &lut, colour) != PXM_OK) std::abort();
    }
    ~mapping_stage() { pxm_hdr_luts_destroy(lut); }
};

inline const mapping_stage& stage_of(uint32_t mode) {
    static mapping_stage* stages[5] = {};
    if (!stages[mode]) stages[mode] = new mapping_stage(mode);
    return *stages[mode];
}

template <class Levels>
void add_rows(tier_check::family_t<Levels>& f, const pxm_kernel_entry_t& (*entry)(uint32_t)) {
    const uint32_t e = PXM_STAGE_BANK_START + PXM_BANK_HDR;
    tier_check::row_t<Levels> row;
    row.slot = "hdr bank 48";
    row.kernel = [entry, e](const Levels& t) {
        return tier_check::address(pxm_choose_kernels(entry(e), t.flags, false).simd);
    };
    for (int32_t mode = 1; mode <= 4; mode++)
        for (int32_t w = 1; w <= 7; w++) row.dims.push_back({w, 0, mode});
    row.fills = {tier_check::random_bits(16), tier_check::extremes(0, 65535), tier_check::constant(32768)};
    row.bench_dims = {{1920, 0, 1}};
    row.run = [entry, e](const Levels& t, tier_check::call_ctx& c) {
        const pxm_kernel_choice_t k = pxm_choose_kernels(entry(e), t.flags, false);
        const mapping_stage& m = stage_of(uint32_t(c.dims().a));
        const int32_t w = c.dims().w;
        const uint8_t* s[8] = {};
        uint8_t* d[8] = {};
        for (int p = 0; p < 3; p++) s[p] = reinterpret_cast<const uint8_t*>(c.input<uint16_t>(size_t(w)));
        for (int p = 0; p < 3; p++) d[p] = reinterpret_cast<uint8_t*>(adjust_tiers::typed_output<uint16_t>(c, size_t(w), false));
        c.call([&] { pxm_unerase<pxm_k_bank_fn>(k.simd)(d, s, w, m.st.st.record); });
    };
    f.rows.push_back(std::move(row));
}

}  // namespace hdr_tiers
