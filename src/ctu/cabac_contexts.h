// CABAC context variables: the 322 contexts of the syntax elements this encoder writes, their initialisation from
// the slice QP and the window shifts of each initialisation type.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <type_traits>

namespace lib_enc_vvc_common {

// Window shifts of one context; read as one 16-bit word with rate0 in the low byte.
struct ctx_shifts_t {
    uint8_t rate0;
    uint8_t rate1;
};
static_assert(sizeof(ctx_shifts_t) == 2);

// One context: two probability estimates of a 1 (10-bit fast, 14-bit slow).
struct ctx_state_t {
    uint16_t state0;
    uint16_t state1;

    // 15-bit probability of a 1.
    uint32_t prob() const { return (uint32_t(state0) << 4) + state1; }
    inline void update(unsigned bin, ctx_shifts_t shifts);
};
static_assert(sizeof(ctx_state_t) == 4 && std::is_trivially_copyable_v<ctx_state_t>);

inline void ctx_state_t::update(unsigned bin, ctx_shifts_t shifts) {
    state0 = uint16_t(state0 - (state0 >> shifts.rate0));
    state1 = uint16_t(state1 - (state1 >> shifts.rate1));
    if (bin) {
        state0 = uint16_t(state0 + (1023u >> shifts.rate0));
        state1 = uint16_t(state1 + (16383u >> shifts.rate1));
    }
}

constexpr int cabac_num_ctx = 322;
constexpr int cabac_table_size = 3 * cabac_num_ctx;

// First context of each syntax element's group; a bin's context is first + its ctxInc.
enum ctx_group : uint16_t {
    ctx_split_cu_flag = 0,
    ctx_split_qt_flag = 9,
    ctx_mtt_split_cu_vertical_flag = 15,
    ctx_mtt_split_cu_binary_flag = 20,
    ctx_non_inter_flag = 24,
    ctx_cu_skip_flag = 26,
    ctx_pred_mode_flag = 29,
    ctx_intra_bdpcm_luma_flag = 31,
    ctx_intra_bdpcm_luma_dir_flag = 32,
    ctx_intra_luma_mpm_flag = 33,
    ctx_intra_luma_not_planar_flag = 34,
    ctx_intra_bdpcm_chroma_flag = 36,
    ctx_intra_bdpcm_chroma_dir_flag = 37,
    ctx_cclm_mode_flag = 38,
    ctx_cclm_mode_idx = 39,
    ctx_intra_chroma_pred_mode = 40,
    ctx_general_merge_flag = 41,
    ctx_inter_pred_idc = 42,
    ctx_ref_idx = 48,
    ctx_mvp_flag = 50,
    ctx_amvr_flag = 51,
    ctx_amvr_precision_idx = 53,
    ctx_cu_coded_flag = 56,
    ctx_merge_idx = 57,
    ctx_abs_mvd_greater0_flag = 58,
    ctx_abs_mvd_greater1_flag = 59,
    ctx_tu_y_coded_flag = 60,
    ctx_tu_cb_coded_flag = 64,
    ctx_tu_cr_coded_flag = 66,
    ctx_cu_qp_delta_abs = 69,
    ctx_cu_chroma_qp_offset_flag = 71,
    ctx_cu_chroma_qp_offset_idx = 72,
    ctx_transform_skip_flag = 73,
    ctx_last_sig_coeff_x_prefix = 75,
    ctx_last_sig_coeff_y_prefix = 98,
    ctx_sb_coded_flag = 121,
    ctx_sig_coeff_flag = 128,
    ctx_coeff_sign_flag = 191,
    ctx_abs_level_gtx_flag = 197,
    ctx_par_level_flag = 269,
    ctx_sao_merge_flag = 302,
    ctx_sao_type_idx = 303,
    ctx_alf_ctb_flag = 304,
    ctx_alf_ctb_cc_cb_idc = 313,
    ctx_alf_ctb_cc_cr_idc = 316,
    ctx_alf_ctb_filter_alt_idx = 319,
    ctx_alf_use_aps_flag = 321,
};

struct ctx_group_t {
    uint16_t first;
    uint16_t count;
};
constexpr int cabac_num_groups = 47;
extern const std::array<ctx_group_t, cabac_num_groups> cabac_ctx_groups;

// Per group (first s, count n): three rows of n bytes, one per initialisation type; context s + i of type t is at
// byte 3s + t·n + i.
extern const std::array<uint8_t, cabac_table_size> cabac_init_values;
extern const std::array<uint8_t, cabac_table_size> cabac_shift_idx;

constexpr int cabac_table_index(ctx_group_t g, int type, int i) { return 3 * g.first + type * g.count + i; }

struct cabac_ctx_set_t {
    ctx_state_t ctx[cabac_num_ctx];
    const ctx_shifts_t* shifts;

    ctx_state_t& operator[](int i) { return ctx[i]; }
    const ctx_state_t& operator[](int i) const { return ctx[i]; }

    // Row-to-row handover of wavefront coding: the states move, the set keeps its own shift row.
    void load_states(const cabac_ctx_set_t& from) { std::memmove(ctx, from.ctx, sizeof(ctx)); }
};
static_assert(sizeof(cabac_ctx_set_t) == 1296);

// Window shifts from an H.266 shiftIdx.
inline ctx_shifts_t ctx_shifts_from_idx(unsigned char s) {
    const uint8_t r0 = uint8_t(2 + (s >> 2));
    return {r0, uint8_t(r0 + 3 + (s & 3))};
}

// Initial state from an initValue and a slice QP already clipped to 0..63.
ctx_state_t ctx_state_from_init(unsigned char init_value, unsigned char qp);

// sh_slice_type 0 B, 1 P, 2 I.
int cabac_init_type(int sh_slice_type, bool sh_cabac_init_flag);

void build_ctx_shifts_table(ctx_shifts_t* row, int type, const std::array<uint8_t, cabac_table_size>& shift_idx,
                            const std::function<ctx_shifts_t(unsigned char)>& make);

void cabac_init_contexts(cabac_ctx_set_t& set, int type, const std::array<uint8_t, cabac_table_size>& init_values,
                         const std::function<ctx_state_t(unsigned char)>& make);

// Each sample build owns its shift table (3 rows of 322), filled while the library loads.
template <typename Sample>
const ctx_shifts_t* ctx_shift_table(int type);

// Initialises the states for the slice QP and points the set at the build's shift row. slice_qp may be negative
// (high bit depths); it is clipped before it narrows.
template <typename Sample>
void cabac_init_slice_contexts(cabac_ctx_set_t& set, int sh_slice_type, int slice_qp, bool sh_cabac_init_flag);

// Internal slice types (0 I, 1 P, 2 B) to sh_slice_type.
inline int sh_slice_type_of(int internal_slice_type) {
    static constexpr int map[3] = {2, 1, 0};
    return map[internal_slice_type];
}

}  // namespace lib_enc_vvc_common
