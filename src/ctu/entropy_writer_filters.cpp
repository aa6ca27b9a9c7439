// The loop-filter part of a CTU's syntax, written ahead of its coding tree: a component's SAO parameters and the
// CTB's ALF choices.
#include <algorithm>

#include "common/bits.h"
#include "ctu/entropy_writer.h"

namespace lib_enc_vvc_common {

namespace {

int iabs(int v) { return v < 0 ? -v : v; }

// Luma filter sets of H.266 that need no APS.
constexpr uint32_t alf_fixed_set_count = 16;

}  // namespace

void entropy_writer_c::write_sao(uint32_t type, int value, const int8_t offsets[4], int c) {
    if (c != 2) {
        bin(ctx_sao_type_idx, type != 0);
        if (type) bypass(type != 1);
    }
    if (type == 0) return;
    const int bd = int(sps().sps_bitdepth_minus8) + 8;
    const int cmax = (1 << (std::min(bd, 10) - 5)) - 1;
    for (int i = 0; i < 4; ++i) {
        const int a = std::min(iabs(offsets[i]), cmax);
        bypass_bins(((1u << a) - 1) << (a < cmax ? 1 : 0), uint32_t(a + (a < cmax ? 1 : 0)));
    }
    if (type == 1) {
        for (int i = 0; i < 4; ++i)
            if (offsets[i]) bypass(offsets[i] < 0);
        bypass_bins(uint32_t(value) & 31, 5);
    } else if (c != 2) {
        bypass_bins(uint32_t(value) & 3, 2);
    }
}

void entropy_writer_c::write_ctb_alf(uint32_t address, bool L, bool A) {
    const coder_picture_t& p = pic();
    if (!p.alf || (!p.alf_params.luma_filtered && !p.alf_params.chroma_filtered)) return;
    const uint32_t* w = p.alf[address].w;
    const uint32_t* lw = L ? p.alf[address - 1].w : nullptr;
    const uint32_t* aw = A ? p.alf[address - p.width_ctus].w : nullptr;
    auto nb = [&](int k) { return (lw && lw[k] != 0 ? 1 : 0) + (aw && aw[k] != 0 ? 1 : 0); };
    bin(ctx_alf_ctb_flag + nb(0), w[0] != 0);
    if (w[0]) {
        // Word 5 counts the fixed sets first: 16 and above name the slice's luma APS in its list.
        const uint32_t aps_ids = p.sh_num_alf_aps_ids_luma;
        const bool use_aps = aps_ids > 0 && w[5] >= alf_fixed_set_count;
        if (aps_ids > 0) bin(ctx_alf_use_aps_flag, use_aps);
        if (!use_aps) {
            bypass_bins(w[5] & 15, 4);
        } else if (aps_ids > 1) {
            // alf_luma_prev_filter_idx, truncated binary with cMax = aps_ids - 1.
            const uint32_t v = std::min(w[5] - alf_fixed_set_count, aps_ids - 1);
            const uint32_t k = uint32_t(floor_log2(aps_ids)), u = (2u << k) - aps_ids;
            if (v < u) bypass_bins(v, k);
            else bypass_bins(v + u, k + 1);
        }
    }
    for (int c = 1; c <= 2; ++c) {
        if (!(c == 1 ? p.sh_alf_cb_enabled_flag : p.sh_alf_cr_enabled_flag)) continue;
        bin(ctx_alf_ctb_flag + 3 * c + nb(c), w[c] != 0);
        const uint32_t m = p.alf_params.chroma_alt_count ? p.alf_params.chroma_alt_count - 1 : 0;
        if (w[c] && m > 0) {
            const uint32_t v = std::min(w[6 + c], m);
            for (uint32_t i = 0; i < v; ++i) bin(ctx_alf_ctb_filter_alt_idx + (c - 1), 1);
            if (v < m) bin(ctx_alf_ctb_filter_alt_idx + (c - 1), 0);
        }
    }
    for (int c = 0; c < 2; ++c) {
        const uint32_t F = p.alf_params.ccalf_count[c];
        const bool on = c == 0 ? p.sh_alf_cc_cb_enabled_flag : p.sh_alf_cc_cr_enabled_flag;
        if (!on || F == 0) continue;
        const int k = 11 + c;
        const uint32_t i = std::min(w[k], F);
        bin((c == 0 ? ctx_alf_ctb_cc_cb_idc : ctx_alf_ctb_cc_cr_idc) + nb(k), i != 0);
        if (i) {
            for (uint32_t j = 1; j < i; ++j) bypass(1);
            if (i < F) bypass(0);
        }
    }
}

}  // namespace lib_enc_vvc_common
