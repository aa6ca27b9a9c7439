#include <gtest/gtest.h>

#include "bit_helpers.h"
#include "syntax/ptl_hrd.h"

using namespace syntax_test;

TEST(ProfileTierLevel, Layouts)
{
    ptl_t p{};
    p.general_profile_idc = 1;
    p.general_level_idc = 0x33;
    p.ptl_frame_only_constraint_flag = 1;
    p.ptl_num_sub_profiles = 1;
    p.general_sub_profile_idc[0] = 0x12345678;
    p.ptl_sublayer_level_present_flag[1] = 1;
    p.sublayer_level_idc[1] = 0x40;
    p.sublayer_level_idc[0] = 0x99;  // not present: never written

    struct {
        bool pt;
        uint32_t max_sub;
        std::string bits;
    } cases[] = {
        // 19 bits, 5 zero bits to the boundary, no sublayer syntax, sub-profile count and one entry.
        {true, 0, u(7, 1) + "0" + u(8, 0x33) + "10" + "0" + "00000" + u(8, 1) + u(32, 0x12345678)},
        // Sublayer flags from the highest index down, then alignment, then the present levels.
        {false, 2, u(8, 0x33) + "10" + "10" + "0000" + u(8, 0x40)},
        {true, 2, u(7, 1) + "0" + u(8, 0x33) + "10" + "0" + "00000" + "10" + "000000" + u(8, 0x40) + u(8, 1) +
                      u(32, 0x12345678)},
    };
    for (const auto& c : cases) {
        writer w;
        write_profile_tier_level(w.bs, p, c.pt, c.max_sub);
        EXPECT_EQ(w.bits(), c.bits) << c.pt << " " << c.max_sub;
    }

    p.gci_present_flag = 1;
    writer w;
    expect_todo([&] { write_profile_tier_level(w.bs, p, true, 0); });
    EXPECT_EQ(w.bits(), u(7, 1) + "0" + u(8, 0x33) + "10" + "1");  // the flag is written before the refusal
    writer w2;
    write_profile_tier_level(w2.bs, p, false, 0);  // not tested without profile and tier
    EXPECT_EQ(w2.bits(), u(8, 0x33) + "10" + "000000");  // the reserved alignment runs even without sublayers
}

TEST(DpbParameters, SublayerInfoFlag)
{
    dpb_params_t d{};
    for (uint32_t i = 0; i < 4; ++i) d.sublayer[i] = {10 * i + 1, 10 * i + 2, 10 * i + 3};
    for (int info = 0; info < 2; ++info) {
        writer w(64, true);
        write_dpb_parameters(w.bs, d, 2, info);
        bs_rbsp_trailing_bits(w.bs);
        reader r(w.bytes());
        for (uint32_t i = info ? 0 : 2; i <= 2; ++i) {
            EXPECT_EQ(r.ue(), 10 * i + 1);
            EXPECT_EQ(r.ue(), 10 * i + 2);
            EXPECT_EQ(r.ue(), 10 * i + 3);
        }
        EXPECT_EQ(r.u(1), 1u);  // nothing else before the trailing bit
    }
}

TEST(TimingHrd, GeneralParameters)
{
    general_hrd_t h{};
    h.num_units_in_tick = 1001;
    h.time_scale = 60000;
    h.bit_rate_scale = 3;
    h.cpb_size_scale = 5;
    h.tick_divisor_minus2 = 0xAA;
    {
        writer w;
        write_general_timing_hrd(w.bs, h);
        EXPECT_EQ(w.bits(), u(32, 1001) + u(32, 60000) + "00");  // 66 bits
    }
    h.general_nal_hrd_params_present_flag = 1;
    {
        writer w;
        write_general_timing_hrd(w.bs, h);
        EXPECT_EQ(w.bits(), u(32, 1001) + u(32, 60000) + "10" + "00" + u(4, 3) + u(4, 5) + "1");
    }
    h.general_du_hrd_params_present_flag = 1;
    h.cpb_size_du_scale = 9;
    {
        writer w;
        write_general_timing_hrd(w.bs, h);
        EXPECT_EQ(w.bits(), u(32, 1001) + u(32, 60000) + "10" + "01" + u(8, 0xAA) + u(4, 3) + u(4, 5) + u(4, 9) + "1");
    }
}

TEST(TimingHrd, OlsParameters)
{
    general_hrd_t h{};
    h.general_nal_hrd_params_present_flag = 1;
    ols_hrd_t o{};
    o.nal[0] = {100000, 70000, 0, 0, 1};  // bit rate beyond the 16-bit table form
    o.nal[1] = {4, 5, 0, 0, 0};

    // Fixed rate: the stored within-CVS flag (not written) selects the elemental duration; no low-delay flag.
    o.fixed_pic_rate_general_flag[0] = 1;
    o.fixed_pic_rate_within_cvs_flag[0] = 1;
    o.elemental_duration_in_tc_minus1[0] = 4;
    // Variable rate: both flags written, then low_delay_hrd_flag.
    o.low_delay_hrd_flag[1] = 1;
    writer w(64, true);
    write_ols_hrd(w.bs, 0, 1, o, h);
    bs_rbsp_trailing_bits(w.bs);
    reader r(w.bytes());
    EXPECT_EQ(r.u(1), 1u);
    EXPECT_EQ(r.ue(), 4u);
    EXPECT_EQ(r.ue(), 100000u);
    EXPECT_EQ(r.ue(), 70000u);
    EXPECT_EQ(r.u(1), 1u);
    EXPECT_EQ(r.u(2), 0u);  // fixed_pic_rate_general_flag, fixed_pic_rate_within_cvs_flag
    EXPECT_EQ(r.u(1), 1u);  // low_delay_hrd_flag
    EXPECT_EQ(r.ue(), 4u);
    EXPECT_EQ(r.ue(), 5u);
    EXPECT_EQ(r.u(1), 0u);
    EXPECT_EQ(r.u(1), 1u);  // trailing bit: nothing more

    // firstSubLayer beyond the maximum writes nothing.
    writer e;
    write_ols_hrd(e.bs, 2, 1, o, h);
    EXPECT_EQ(e.bits(), "");

    // Decoding-unit values are not supported: refused at the first CPB entry, after its two values.
    h.general_du_hrd_params_present_flag = 1;
    writer d;
    expect_todo([&] { write_ols_hrd(d.bs, 1, 1, o, h); });
    EXPECT_EQ(d.bits(), "00" "1" "00101" "00110");
}

TEST(TimingHrd, CountsBeyondRecordsAreRefused)
{
    general_hrd_t h{};
    h.general_nal_hrd_params_present_flag = 1;
    h.hrd_cpb_cnt_minus1 = 1;
    ols_hrd_t o{};
    writer w;
    EXPECT_THROW(write_ols_hrd(w.bs, 0, 3, o, h), std::out_of_range);
    dpb_params_t d{};
    EXPECT_THROW(write_dpb_parameters(w.bs, d, 4, 1), std::out_of_range);
    ptl_t p{};
    EXPECT_THROW(write_profile_tier_level(w.bs, p, false, 5), std::out_of_range);
}
