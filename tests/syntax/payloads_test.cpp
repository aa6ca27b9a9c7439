/*
 * Checks the exact bits of the access unit delimiter, filler data and adaptation parameter set
 * writers. Each test runs a writer on a bit buffer and compares either the buffer itself, as a
 * text of ones and zeros, or the bytes after nal has wrapped it in a NAL unit. Syntax that the
 * writer does not support is checked through expect_todo, along with the bits already written by
 * then.
 */
#include <gtest/gtest.h>

#include "bit_helpers.h"
#include "syntax/aps_writer.h"

using namespace syntax_test;

namespace {
std::vector<uint8_t> nal(const bs_s& bs, uint32_t type, bool start_code)
{
    // The buffer starts larger than any unit built here and is then cut to the size write_nal_unit
    // returns.
    std::vector<uint8_t> out(8192);
    nal_header_s h{};
    h.temporal_id_plus1 = 1;
    h.nal_unit_type = type;
    h.emit_start_code = start_code;
    out.resize(write_nal_unit(out.data(), out.size(), bs, h, 0, nullptr, nullptr));
    return out;
}

}  // namespace

TEST(AccessUnitDelimiter, FixedNalUnit)
{
    writer w(16, false);
    bs_write_bits(w.bs, 8, 0x77);  // the writer rewinds first
    write_aud(w.bs);
    // 0xA1 is type 20 shifted left by three, plus temporal id 1. 0xA8 is the payload 1 and 010,
    // the stop bit and three zeros; nothing of the 0x77 may remain.
    EXPECT_EQ(nal(w.bs, AUD_NUT, true), (std::vector<uint8_t>{0, 0, 0, 1, 0x00, 0xA1, 0xA8}));
}

TEST(FillerData, SizesOfTheWholeNalUnit)
{
    // The requested size covers the whole unit: 6 bytes go to start code and header, or 2 without
    // a start code. So 1000 leaves 994, made of 993 bytes of 0xFF and a final 0x80.
    struct {
        int64_t bytes;
        bool start_code;
        int64_t payload;
    } cases[] = {{7, true, 1}, {6, true, 0}, {1000, true, 994}, {3, false, 1}, {2, false, 0}, {8, true, 2}};
    for (const auto& c : cases) {
        writer w(2048, false);
        EXPECT_EQ(write_filler_data(w.bs, c.bytes, c.start_code), c.payload) << c.bytes;
        EXPECT_EQ(bs_byte_count(w.bs), size_t(c.payload));
        // A request that just covers the overhead writes no payload, so there is no unit to look
        // at.
        if (!c.payload) continue;
        const auto n = nal(w.bs, FD_NUT, c.start_code);
        EXPECT_EQ(int64_t(n.size()), c.bytes);
        const size_t hdr = c.start_code ? 6 : 2;
        EXPECT_EQ(n[hdr - 1], (FD_NUT << 3) | 1);
        for (size_t i = hdr; i + 1 < n.size(); ++i) ASSERT_EQ(n[i], 0xFF);
        EXPECT_EQ(n.back(), 0x80);
    }
}

TEST(AdaptationParameterSet, AlfLayouts)
{
    aps_header_t aps{};
    alf_aps_t alf{};
    alf.alf_luma_filter_signal_flag = 1;
    {
        // One luma filter, all coefficients zero, no chroma.
        writer w;
        write_aps(w.bs, aps, alf);
        // Each zero coefficient is a single 1 bit. The syntax ends after 25 bits, and the stop bit
        // with six zeros fills it to 32.
        EXPECT_EQ(w.bits(), u(3, 0) + u(5, 0) + "0" + "1" + "0" + "1" + std::string(12, '1') + "0" + "1000000");
    }
    {
        // Five luma filters: 25 three-bit class indices; clipping after all coefficients.
        alf.alf_luma_num_filters_signalled_minus1 = 4;
        alf.alf_luma_clip_flag = 1;
        // Five filters need three bits per index, as two bits reach only 3.
        for (int c = 0; c < 25; ++c) alf.alf_luma_coeff_delta_idx[c] = c % 5;
        alf.alf_luma_coeff_abs[4][11] = 2;
        alf.alf_luma_coeff_sign[4][11] = 1;
        alf.alf_luma_coeff_sign[4][10] = 1;  // zero magnitude: no sign
        alf.alf_luma_clip_idx[0][0] = 3;
        writer w;
        write_aps(w.bs, aps, alf);
        std::string expect = u(3, 0) + u(5, 0) + "0" + "1" + "1" + "00101";
        for (int c = 0; c < 25; ++c) expect += u(3, c % 5);
        // 59 zero coefficients, then magnitude 2 as 011 with its sign. The clip indices follow as
        // 60 pairs of bits, the first being 3.
        expect += std::string(12 * 4 + 11, '1') + "011" + "1";
        expect += "11" + std::string(2 * 59, '0');
        expect += "0";
        EXPECT_EQ(w.bits().substr(0, expect.size()), expect);
        // The syntax takes 275 bits here, so the stop bit and four zeros bring it to 280.
        EXPECT_EQ(w.bits().substr(expect.size()), "1" + std::string((8 - (expect.size() + 1) % 8) % 8, '0'));
    }
    {
        // Chroma interleaves coefficients and clipping per alternative; CC-ALF magnitudes are u(3).
        aps = {0, 3, 1, 0};
        // Cleared so that the luma filters of the previous case do not carry over.
        alf = {};
        alf.alf_chroma_filter_signal_flag = 1;
        alf.alf_cc_cr_filter_signal_flag = 1;
        alf.alf_chroma_clip_flag = 1;
        alf.alf_chroma_num_alt_filters_minus1 = 1;
        alf.alf_chroma_coeff_abs[1][0] = 1;
        alf.alf_chroma_clip_idx[0][5] = 2;
        alf.alf_cc_cr_filters_signalled_minus1 = 0;
        alf.alf_cc_cr_mapped_coeff_abs[0][6] = 5;
        alf.alf_cc_cr_coeff_sign[0][6] = 1;
        writer w;
        write_aps(w.bs, aps, alf);
        // Flags 0101 select chroma and CC-ALF for Cr. Alternative 0 writes six zero coefficients
        // and its clip indices, ending in 10 for 2, before alternative 1 starts. The magnitude 5
        // is a plain 101 and its sign follows.
        const std::string expect = u(3, 0) + u(5, 3) + "1" + "0101" + "1" + "010" + "111111" + "000000000010" +
                                   "010" + "0" + "11111" + "000000000000" + "1" + std::string(18, '0') + "101" +
                                   "1" + "0" + "1";
        EXPECT_EQ(w.bits().substr(0, expect.size()), expect);
    }
    // These types stop after the nine header bits, so the ALF values still set from the previous
    // case must not appear.
    for (uint32_t type : {1u, 2u}) {
        aps = {type, 0, 0, 0};
        writer w;
        expect_todo([&] { write_aps(w.bs, aps, alf); });
        EXPECT_EQ(w.bits(), u(3, type) + u(5, 0) + "0");
    }
    // The extension flag is written as 1 before the writer stops, and no stop bit follows it.
    aps = {0, 0, 0, 1};
    alf = {};
    writer w;
    expect_todo([&] { write_aps(w.bs, aps, alf); });
    EXPECT_EQ(w.bits(), u(3, 0) + u(5, 0) + "0" + "0" + "1");
}
