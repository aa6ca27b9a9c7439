// What a layer's ALF parameters switch on in its slices and how its APS carries them.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "encoder/alf_aps.h"

using namespace lib_enc_vvc;
using lib_enc_vvc_common::alf_aps_t;
using lib_enc_vvc_common::aps_header_t;
using lib_enc_vvc_common::sps_t;

namespace {

// The whole record is zeroed first, so the three flags set here are the only thing in the SPS that
// can differ between two cases.
sps_t sps_of(uint32_t alf, uint32_t ccalf, uint32_t chroma_format) {
    sps_t s;
    std::memset(&s, 0, sizeof s);
    s.sps_alf_enabled_flag = alf;
    s.sps_ccalf_enabled_flag = ccalf;
    s.sps_chroma_format_idc = chroma_format;
    return s;
}

// Every part requested: one luma filter, two chroma alternatives for both components, CC-ALF for both.
alf_params_t all_parts() {
    // Only counts and enables are set; the coefficients stay zero, which every part can carry. The
    // two CC-ALF counts differ, 3 for Cb and 2 for Cr, so that a mix-up of the components shows in
    // the results. luma_enable is left at 0: the tests expect the luma part of the APS from the
    // filter count alone.
    alf_params_t a{};
    a.luma_filter_count = 1;
    a.chroma_enable = a.cb_enable = a.cr_enable = 1;
    a.chroma_alt_count = 2;
    a.ccalf_cb_enable = a.ccalf_cr_enable = 1;
    a.ccalf_cb_count = 3;
    a.ccalf_cr_count = 2;
    return a;
}

}  // namespace

// Each row starts from all_parts(), breaks one thing through its edit or its SPS flags, and lists
// the switches that must remain. A part drops out alone: without chroma filters the CC-ALF counts
// stay 3 and 2, while a zero chroma_format_idc takes both away.
TEST(AlfAps, SlicesSwitchOnOnlyWhatTheSpsAndTheApsCarry) {
    struct switch_case {
        const char* name;
        uint32_t alf, ccalf, chroma_format;
        void (*edit)(alf_params_t&);
        uint32_t luma_aps, alts, cb, cr, cc_cb, cc_cr;
    } cases[] = {
        {"all", 1, 1, 1, [](alf_params_t&) {}, 1, 2, 1, 1, 3, 2},
        {"no ALF in the SPS", 0, 1, 1, [](alf_params_t&) {}, 0, 0, 0, 0, 0, 0},
        {"no CC-ALF in the SPS", 1, 0, 1, [](alf_params_t&) {}, 1, 2, 1, 1, 0, 0},
        {"no chroma", 1, 1, 0, [](alf_params_t&) {}, 1, 0, 0, 0, 0, 0},
        // Slice chroma switches without chroma filters would name filters the APS does not hold.
        {"Cb switch without chroma filters", 1, 1, 1, [](alf_params_t& a) { a.chroma_enable = 0; }, 1, 0, 0, 0, 3, 2},
        {"chroma filters, no slice uses Cr", 1, 1, 1, [](alf_params_t& a) { a.cr_enable = 0; }, 1, 2, 1, 0, 3, 2},
        {"no alternatives", 1, 1, 1, [](alf_params_t& a) { a.chroma_alt_count = 0; }, 1, 0, 0, 0, 3, 2},
        {"a CC-ALF count without its enable", 1, 1, 1, [](alf_params_t& a) { a.ccalf_cb_enable = 0; }, 1, 2, 1, 1, 0,
         2},
        {"no luma filters", 1, 1, 1, [](alf_params_t& a) { a.luma_filter_count = 0; }, 0, 2, 1, 1, 3, 2},
    };
    // The parameters are rebuilt for every row, so an edit cannot leak into the next one. The
    // checks are non-fatal and carry the row's name, so one run reports every row that differs.
    for (const auto& c : cases) {
        alf_params_t a = all_parts();
        c.edit(a);
        const alf_slice_switches_t s = alf_slice_switches(a, sps_of(c.alf, c.ccalf, c.chroma_format));
        EXPECT_EQ(s.luma_aps, c.luma_aps) << c.name;
        EXPECT_EQ(s.chroma_alts, c.alts) << c.name;
        EXPECT_EQ(s.cb, c.cb) << c.name;
        EXPECT_EQ(s.cr, c.cr) << c.name;
        EXPECT_EQ(s.cc_count[0], c.cc_cb) << c.name;
        EXPECT_EQ(s.cc_count[1], c.cc_cr) << c.name;
        // The Cb and Cr switches are absent from this condition because they only select filters:
        // an APS is needed when there are luma filters, chroma alternatives or CC-ALF filters to
        // send.
        EXPECT_EQ(s.needs_aps(), c.luma_aps || c.alts || c.cc_cb || c.cc_cr) << c.name;
    }
    // The derivation of today's settings: luma ALF with the fixed sets needs no APS.
    alf_params_t fixed{};
    // luma_filter_count stays 0 here, so luma ALF is on but has nothing of its own to transmit.
    fixed.luma_enable = 1;
    EXPECT_FALSE(alf_slice_switches(fixed, sps_of(1, 1, 1)).needs_aps());
}

// Checks the first call field by field, then reuses the same two output records for smaller
// parameter sets, which also shows that nothing from an earlier call survives.
TEST(AlfAps, MapsTheSwitchedOnPartsIntoTheApsRecord) {
    alf_params_t a = all_parts();
    a.luma_filter_count = 2;
    a.luma_clip_flag = 1;
    // Even classes take filter 0 and odd ones filter 1, so the last class, 24, maps to 0 and class
    // 23 to 1.
    for (int k = 0; k < 25; ++k) a.luma_filter_idx[k] = k % 2;
    for (int j = 0; j < 12; ++j) {
        // Filter 0 runs from -6 to 5 and so crosses zero at j = 6, where the sign must be 0.
        // Filter 1 holds both ends of the accepted range, -128 and 127; the refusal test below
        // uses the values just outside.
        a.luma_coeffs[0][j] = j - 6;
        a.luma_coeffs[1][j] = j == 0 ? -128 : 127;
        a.luma_clip_idx[1][j] = j % 4;
    }
    a.chroma_coeffs[1][5] = -9;
    a.chroma_clip_flag = 1;
    a.chroma_clip_idx[1][2] = 3;
    // A CC-ALF coefficient is sent as a code and a sign: 0 stays 0 and a magnitude of 2^n becomes
    // n + 1, so -4 gives code 3 with sign 1 and 64 gives code 7.
    const int16_t cc[7] = {0, 1, -1, 2, -4, 64, -64};
    const uint32_t code[7] = {0, 1, 1, 2, 3, 7, 7}, sign[7] = {0, 0, 1, 0, 1, 0, 1};
    // The values go into the last filter of each component, index 2 of three for Cb and index 1 of
    // two for Cr, so a loop that stops one filter early is noticed.
    std::memcpy(a.ccalf_cb_coeffs[2], cc, sizeof cc);
    std::memcpy(a.ccalf_cr_coeffs[1], cc, sizeof cc);
    aps_header_t aps;
    alf_aps_t out;
    map_alf_aps(a, sps_of(1, 1, 1), aps, out);
    EXPECT_EQ(aps.aps_params_type, 0u);
    EXPECT_EQ(aps.aps_adaptation_parameter_set_id, 0u);
    EXPECT_EQ(aps.aps_chroma_present_flag, 1u);
    EXPECT_EQ(aps.aps_extension_flag, 0u);
    EXPECT_EQ(out.alf_luma_filter_signal_flag, 1u);
    EXPECT_EQ(out.alf_luma_clip_flag, 1u);
    // Counts travel as minus one: two luma filters give 1 here, and three Cb filters give 2
    // further down.
    EXPECT_EQ(out.alf_luma_num_filters_signalled_minus1, 1);
    EXPECT_EQ(out.alf_luma_coeff_delta_idx[24], 0u);
    EXPECT_EQ(out.alf_luma_coeff_delta_idx[23], 1u);
    EXPECT_EQ(out.alf_luma_coeff_abs[0][0], 6u);
    EXPECT_EQ(out.alf_luma_coeff_sign[0][0], 1u);
    EXPECT_EQ(out.alf_luma_coeff_abs[0][6], 0u);
    EXPECT_EQ(out.alf_luma_coeff_sign[0][6], 0u);
    EXPECT_EQ(out.alf_luma_coeff_abs[1][0], 128u);
    EXPECT_EQ(out.alf_luma_coeff_sign[1][0], 1u);
    EXPECT_EQ(out.alf_luma_coeff_abs[1][11], 127u);
    EXPECT_EQ(out.alf_luma_clip_idx[1][7], 3u);
    EXPECT_EQ(out.alf_chroma_filter_signal_flag, 1u);
    EXPECT_EQ(out.alf_chroma_clip_flag, 1u);
    EXPECT_EQ(out.alf_chroma_num_alt_filters_minus1, 1);
    EXPECT_EQ(out.alf_chroma_coeff_abs[1][5], 9);
    EXPECT_EQ(out.alf_chroma_coeff_sign[1][5], 1u);
    EXPECT_EQ(out.alf_chroma_clip_idx[1][2], 3u);
    EXPECT_EQ(out.alf_cc_cb_filter_signal_flag, 1u);
    EXPECT_EQ(out.alf_cc_cb_filters_signalled_minus1, 2);
    EXPECT_EQ(out.alf_cc_cr_filter_signal_flag, 1u);
    EXPECT_EQ(out.alf_cc_cr_filters_signalled_minus1, 1);
    for (int j = 0; j < 7; ++j) {
        EXPECT_EQ(out.alf_cc_cb_mapped_coeff_abs[2][j], code[j]) << j;
        EXPECT_EQ(out.alf_cc_cb_coeff_sign[2][j], sign[j]) << j;
        EXPECT_EQ(out.alf_cc_cr_mapped_coeff_abs[1][j], code[j]) << j;
        EXPECT_EQ(out.alf_cc_cr_coeff_sign[1][j], sign[j]) << j;
    }

    // CC-ALF alone still needs the chroma part of the APS; luma alone does not.
    alf_params_t cc_only{};
    // The records still hold the full set from the first call, so the zero flags expected below
    // must be written by this call.
    cc_only.ccalf_cr_enable = 1;
    cc_only.ccalf_cr_count = 1;
    map_alf_aps(cc_only, sps_of(1, 1, 1), aps, out);
    EXPECT_EQ(aps.aps_chroma_present_flag, 1u);
    EXPECT_EQ(out.alf_luma_filter_signal_flag, 0u);
    EXPECT_EQ(out.alf_cc_cb_filter_signal_flag, 0u);
    EXPECT_EQ(out.alf_cc_cr_filter_signal_flag, 1u);
    alf_params_t luma_only{};
    luma_only.luma_filter_count = 1;
    map_alf_aps(luma_only, sps_of(1, 1, 1), aps, out);
    EXPECT_EQ(aps.aps_chroma_present_flag, 0u);
    EXPECT_EQ(out.alf_luma_filter_signal_flag, 1u);
    EXPECT_EQ(out.alf_luma_num_filters_signalled_minus1, 0);
}

// Values an APS cannot carry, or that would decode to another filter than the encoder applies, are refused with
// their name rather than written.
TEST(AlfAps, RefusesWhatTheApsCannotCarry) {
    // The expected text is the name of the value followed by the value itself. Edits stay within
    // the counts of all_parts(): with one luma filter, class index 1 is already too large, and the
    // bad chroma and CC-ALF coefficients sit in filters that are sent. The clipping cases also set
    // the clip flag, so that the indices are part of the APS.
    struct refusal_case {
        const char* expected;
        void (*edit)(alf_params_t&);
    } cases[] = {
        {"luma filter count 26", [](alf_params_t& a) { a.luma_filter_count = 26; }},
        {"luma class filter index 1", [](alf_params_t& a) { a.luma_filter_idx[7] = 1; }},
        {"luma coefficient 128", [](alf_params_t& a) { a.luma_coeffs[0][3] = 128; }},
        {"luma coefficient -129", [](alf_params_t& a) { a.luma_coeffs[0][3] = -129; }},
        {"luma clipping index 4", [](alf_params_t& a) { a.luma_clip_flag = 1, a.luma_clip_idx[0][2] = 4; }},
        {"chroma alternative count 8", [](alf_params_t& a) { a.chroma_alt_count = 8; }},
        {"chroma coefficient 200", [](alf_params_t& a) { a.chroma_coeffs[1][0] = 200; }},
        {"chroma clipping index -1", [](alf_params_t& a) { a.chroma_clip_flag = 1, a.chroma_clip_idx[0][5] = -1; }},
        {"CC-ALF filter count 5", [](alf_params_t& a) { a.ccalf_cb_count = 5; }},
        {"CC-ALF coefficient (not 0 or a power of two up to 64) 3",
         [](alf_params_t& a) { a.ccalf_cr_coeffs[1][4] = 3; }},
        {"CC-ALF coefficient (not 0 or a power of two up to 64) -128",
         [](alf_params_t& a) { a.ccalf_cb_coeffs[0][0] = -128; }},
    };
    for (const auto& c : cases) {
        alf_params_t a = all_parts();
        c.edit(a);
        aps_header_t aps;
        alf_aps_t out;
        // Reaching the line after the call means the value was accepted, which is recorded without
        // stopping the loop. Only std::out_of_range counts as a refusal; another exception type
        // leaves the loop and fails the test.
        try {
            map_alf_aps(a, sps_of(1, 1, 1), aps, out);
            ADD_FAILURE() << "accepted: " << c.expected;
        } catch (const std::out_of_range& e) {
            // A substring search leaves the message free to say more around the name and value.
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
        }
    }
}
