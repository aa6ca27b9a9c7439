#include "encoder/alf_aps.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace lib_enc_vvc {

namespace {

constexpr int32_t luma_classes = 25, luma_taps = 12, chroma_taps = 6, cc_taps = 7;
constexpr int32_t max_chroma_alts = 7;  // the rows of alf_aps_t
constexpr int32_t max_cc_filters = 4;

[[noreturn]] void refuse(const char* what, int32_t value, int32_t lo, int32_t hi) {
    char text[160];
    std::snprintf(text, sizeof text, "ALF parameter set: %s %d outside [%d, %d]", what, int(value), int(lo), int(hi));
    throw std::out_of_range(text);
}

void check(const char* what, int32_t value, int32_t lo, int32_t hi) {
    if (value < lo || value > hi) refuse(what, value, lo, hi);
}

uint32_t magnitude(int32_t c) { return uint32_t(c < 0 ? -c : c); }

// CC-ALF coefficients are 0 or a signed power of two up to 64: the code is log2 |c| + 1.
uint32_t cc_code(int32_t c) {
    const uint32_t m = magnitude(c);
    if (m == 0) return 0;
    if (m > 64 || (m & (m - 1)) != 0) refuse("CC-ALF coefficient (not 0 or a power of two up to 64)", c, -64, 64);
    uint32_t code = 1;
    while ((1u << (code - 1)) < m) ++code;
    return code;
}

}  // namespace

alf_slice_switches_t alf_slice_switches(const alf_params_t& a, const lib_enc_vvc_common::sps_t& sps) {
    alf_slice_switches_t s;
    if (!sps.sps_alf_enabled_flag) return s;
    s.luma_aps = a.luma_filter_count > 0 ? 1 : 0;
    if (sps.sps_chroma_format_idc == 0) return s;
    if (a.chroma_enable && a.chroma_alt_count > 0) {
        s.chroma_alts = uint32_t(a.chroma_alt_count);
        s.cb = a.cb_enable ? 1 : 0;
        s.cr = a.cr_enable ? 1 : 0;
    }
    if (sps.sps_ccalf_enabled_flag) {
        s.cc_count[0] = a.ccalf_cb_enable && a.ccalf_cb_count > 0 ? uint32_t(a.ccalf_cb_count) : 0;
        s.cc_count[1] = a.ccalf_cr_enable && a.ccalf_cr_count > 0 ? uint32_t(a.ccalf_cr_count) : 0;
    }
    return s;
}

void map_alf_aps(const alf_params_t& a, const lib_enc_vvc_common::sps_t& sps, lib_enc_vvc_common::aps_header_t& aps,
                 lib_enc_vvc_common::alf_aps_t& out) {
    const alf_slice_switches_t s = alf_slice_switches(a, sps);
    std::memset(&aps, 0, sizeof aps);
    std::memset(&out, 0, sizeof out);
    aps.aps_chroma_present_flag = s.chroma_alts || s.cc_count[0] || s.cc_count[1] ? 1 : 0;

    if (s.luma_aps) {
        const int32_t n = a.luma_filter_count;
        check("luma filter count", n, 1, luma_classes);
        out.alf_luma_filter_signal_flag = 1;
        out.alf_luma_clip_flag = a.luma_clip_flag ? 1 : 0;
        out.alf_luma_num_filters_signalled_minus1 = n - 1;
        for (int k = 0; k < luma_classes; ++k) {
            check("luma class filter index", a.luma_filter_idx[k], 0, n - 1);
            out.alf_luma_coeff_delta_idx[k] = uint32_t(a.luma_filter_idx[k]);
        }
        for (int f = 0; f < n; ++f)
            for (int j = 0; j < luma_taps; ++j) {
                const int32_t c = a.luma_coeffs[f][j];
                check("luma coefficient", c, -128, 127);
                out.alf_luma_coeff_abs[f][j] = magnitude(c);
                out.alf_luma_coeff_sign[f][j] = c < 0 ? 1 : 0;
                if (out.alf_luma_clip_flag) {
                    check("luma clipping index", a.luma_clip_idx[f][j], 0, 3);
                    out.alf_luma_clip_idx[f][j] = uint32_t(a.luma_clip_idx[f][j]);
                }
            }
    }
    if (s.chroma_alts) {
        const int32_t n = int32_t(s.chroma_alts);
        check("chroma alternative count", n, 1, max_chroma_alts);
        out.alf_chroma_filter_signal_flag = 1;
        out.alf_chroma_clip_flag = a.chroma_clip_flag ? 1 : 0;
        out.alf_chroma_num_alt_filters_minus1 = n - 1;
        for (int f = 0; f < n; ++f)
            for (int j = 0; j < chroma_taps; ++j) {
                const int32_t c = a.chroma_coeffs[f][j];
                check("chroma coefficient", c, -128, 127);
                out.alf_chroma_coeff_abs[f][j] = int16_t(magnitude(c));
                out.alf_chroma_coeff_sign[f][j] = c < 0 ? 1 : 0;
                if (out.alf_chroma_clip_flag) {
                    check("chroma clipping index", a.chroma_clip_idx[f][j], 0, 3);
                    out.alf_chroma_clip_idx[f][j] = uint32_t(a.chroma_clip_idx[f][j]);
                }
            }
    }
    struct cc_t {
        uint32_t count;
        const int16_t (*coeffs)[cc_taps];
        uint32_t& signal;
        int32_t& minus1;
        uint32_t (*codes)[cc_taps];
        uint32_t (*signs)[cc_taps];
    } cc[2] = {
        {s.cc_count[0], a.ccalf_cb_coeffs, out.alf_cc_cb_filter_signal_flag, out.alf_cc_cb_filters_signalled_minus1,
         out.alf_cc_cb_mapped_coeff_abs, out.alf_cc_cb_coeff_sign},
        {s.cc_count[1], a.ccalf_cr_coeffs, out.alf_cc_cr_filter_signal_flag, out.alf_cc_cr_filters_signalled_minus1,
         out.alf_cc_cr_mapped_coeff_abs, out.alf_cc_cr_coeff_sign},
    };
    for (cc_t& c : cc) {
        if (!c.count) continue;
        check("CC-ALF filter count", int32_t(c.count), 1, max_cc_filters);
        c.signal = 1;
        c.minus1 = int32_t(c.count) - 1;
        for (uint32_t f = 0; f < c.count; ++f)
            for (int j = 0; j < cc_taps; ++j) {
                c.codes[f][j] = cc_code(c.coeffs[f][j]);
                c.signs[f][j] = c.coeffs[f][j] < 0 ? 1 : 0;
            }
    }
}

}  // namespace lib_enc_vvc
