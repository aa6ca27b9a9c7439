/*
 * Checks the reading side of the syntax code: the bit reader, the NAL unit scanner and the parser
 * that fills the SPS, VUI and PPS records. The parser tests build NAL units from a fixture layer
 * through the writers, or bit by bit, and run them through parsed_sets. That gives two separate
 * results: the return value of the parse, which stays true for a malformed set, and the parsed
 * word of the SPS or PPS, which tells whether that set was accepted. The records start zeroed, and
 * several tests take a remaining 0 as proof that parsing stopped before an element.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "param_fixtures.h"
#include "syntax/bitstream.h"
#include "syntax/bs_reader.h"
#include "syntax/param_writers.h"
#include "syntax/parset_parser.h"

using namespace syntax_test;
namespace bsn = __lib_enc_vvc_common__;

namespace {

// A reader over bits given as text, in a buffer sized as the parser sizes its own.
struct bit_source {
    // Room for 512 bits at most; the zero bytes behind a short code are there for reads that go
    // past its end.
    std::vector<uint8_t> bytes = std::vector<uint8_t>(64, 0);
    bsn::bs_reader_s r{};
    explicit bit_source(const std::string& bits) {
        // Bits fill each byte from the top down: character 0 sets 0x80 of byte 0, character 9 sets
        // 0x40 of byte 1.
        for (size_t i = 0; i < bits.size(); ++i)
            if (bits[i] == '1') bytes[i / 8] |= uint8_t(0x80 >> (i % 8));
        // The length is rounded up to whole bytes, so a text of 4 bits becomes one byte with four
        // zero bits at its low end.
        bsn::bs_reader_init(r, bytes.data(), 0, uint32_t((bits.size() + 7) / 8));
    }
};

// Runs one parse in its constructor. The parser gets pointers to the records here, so they hold
// whatever it stored, even when it gave up part of the way through a set.
struct parsed_sets {
    sps_t sps{};
    vui_t vui{};
    pps_t pps{};
    bool ok = false;
    std::vector<parset_parser::nalu_t> units;
    explicit parsed_sets(const std::vector<uint8_t>& data, const CExtAllocator& a = CExtAllocator()) {
        parset_parser::parser_c p(a, &sps, &vui, &pps);
        ok = p.parse(data.data(), data.size());
        // The parser is a local of the constructor, so its unit list has to be copied out before
        // it is destroyed.
        units.assign(p.units().begin(), p.units().end());
    }
};

// Words of two records that differ, by word index.
template <typename T>
std::vector<size_t> differing_words(const T& a, const T& b) {
    std::vector<size_t> out;
    const auto* x = reinterpret_cast<const uint32_t*>(&a);
    const auto* y = reinterpret_cast<const uint32_t*>(&b);
    // The comparison goes by whole 32-bit words, so bytes beyond the last multiple of 4 would go
    // unseen. Returning indices instead of a bool makes a failed expectation print which words
    // differ.
    for (size_t i = 0; i < sizeof(T) / 4; ++i)
        if (x[i] != y[i]) out.push_back(i);
    return out;
}

template <typename T>
size_t word_of(const T& rec, const void* field) {
    return size_t(reinterpret_cast<const char*>(field) - reinterpret_cast<const char*>(&rec)) / 4;
}

}  // namespace

TEST(BitReader, CodesAndRbspEnd) {
    // With k leading zeros, the value is the k + 1 bits from the first 1 onwards, less 1: 00111 is
    // 7 - 1 = 6, and a 1 between two runs of sixteen zeros is 65536 - 1 = 65535.
    const struct {
        const char* bits;
        uint32_t ue;
    } codes[] = {{"1", 0}, {"010", 1}, {"00111", 6}, {"0001000", 7}, {"000000011111111", 254},
                 {"000000000000000010000000000000000", 65535}};
    for (const auto& c : codes) {
        // The added 1 sits right behind the code, so reading it next shows that the code consumed
        // its own length and no more.
        bit_source b(std::string(c.bits) + "1");
        EXPECT_EQ(bsn::bs_reader_read_ue(b.r), c.ue) << c.bits;
        EXPECT_EQ(bsn::bs_reader_read_bit(b.r), 1u) << "position after " << c.bits;
    }
    // Signed codes map the unsigned value k to (k + 1) / 2 when k is odd and to -k / 2 when it is
    // even: 00100 is k = 3, giving 2, and 00101 is k = 4, giving -2.
    const struct {
        const char* bits;
        int32_t se;
    } signed_codes[] = {{"1", 0}, {"010", 1}, {"011", -1}, {"00100", 2}, {"00101", -2}, {"0001000", 4},
                        {"000010000", 8}, {"00000000100000000", 128}};
    for (const auto& c : signed_codes) {
        bit_source b(c.bits);
        EXPECT_EQ(bsn::bs_reader_read_se(b.r), c.se) << c.bits;
    }
    // The last 1 in the data is the stop bit. Here it is the very next bit, so no payload remains;
    // in the text after it, a payload 1 comes first.
    bit_source end("10000000");
    EXPECT_FALSE(bsn::bs_reader_more_rbsp_data(end.r));
    bit_source more("11000000");
    EXPECT_TRUE(bsn::bs_reader_more_rbsp_data(more.r));
    // After three bits the stop bit is still five zeros away. Those zeros are payload, so the
    // answer must depend on where the last 1 is and not on the next bit being 0.
    bit_source mid("0110000010000000");
    bsn::bs_reader_skip_bits(mid.r, 3);
    EXPECT_TRUE(bsn::bs_reader_more_rbsp_data(mid.r));

    bit_source align("1111111100000001");
    bsn::bs_reader_skip_alignment(align.r);
    EXPECT_EQ(bsn::bs_reader_read_bits(align.r, 8), 1u);  // a whole byte at a boundary
    // After 3 bits, a 32-bit read covers bits 3 to 34 and so touches five bytes. Peeking must
    // leave the position alone, which is why the read that follows gives the same word.
    bit_source wide("101010101010101010101010101010101111");
    EXPECT_EQ(bsn::bs_reader_read_bits(wide.r, 3), 5u);
    EXPECT_EQ(bsn::bs_reader_peek_bits(wide.r, 32), 0x55555557u);
    EXPECT_EQ(bsn::bs_reader_read_bits(wide.r, 32), 0x55555557u);
}

TEST(NalScanner, UnitsOffsetsAndEmulationPrevention) {
    {
        // Input without a start code is no error: the parse succeeds with no units and leaves the
        // records untouched.
        const std::vector<uint8_t> none = {1, 2, 3, 4, 5};
        parsed_sets p(none);
        EXPECT_TRUE(p.ok);
        EXPECT_TRUE(p.units.empty());
        EXPECT_EQ(p.sps.parsed, 0u);
    }
    // Three units with a four-byte, a three-byte and a four-byte start code. The 0, 0, 3, 1 in the
    // first is an escaped payload, so its 0, 0, 1 must not be taken for a start code.
    const std::vector<uint8_t> stream = {0, 0, 0, 1, 0x00, 0xA1, 0x11, 0,    0,    3, 1, 0x22, 0, 0,
                                         1, 0x00, 0xB1, 0x33, 0x44, 0, 0, 0, 1, 0x00, 0xC1};
    parsed_sets p(stream);
    ASSERT_TRUE(p.ok);
    ASSERT_EQ(p.units.size(), 3u);
    // The type is the upper five bits of the second header byte; the low three bits hold the
    // temporal id plus 1.
    EXPECT_EQ(p.units[0].nal_unit_type, 0xA1u >> 3);
    EXPECT_EQ(p.units[0].offset, 0u);
    EXPECT_EQ(p.units[0].size, 12u);  // start code, header, payload with the 03
    EXPECT_EQ(p.units[1].offset, 12u);
    EXPECT_EQ(p.units[1].size, 7u);  // three-byte start code
    EXPECT_EQ(p.units[2].offset, 19u);
    EXPECT_EQ(p.units[2].size, 6u);  // ends at the end of the input

    // The scanner is called directly to see the unescaped bytes. One call handles the first unit:
    // the start code is gone, the header stays, and 0, 0, 3, 1 has become 0, 0, 1, with the
    // dropped 03 noted in removed.
    parset_parser::nal_scanner_t s{CExtAllocator()};
    const uint8_t* cur = stream.data();
    ASSERT_TRUE(parset_parser::find_nal_units(s, &cur, stream.size(), true));
    const uint8_t rbsp[] = {0x00, 0xA1, 0x11, 0, 0, 1, 0x22};
    ASSERT_EQ(s.fill, sizeof rbsp);
    EXPECT_EQ(std::memcmp(s.rbsp.data(), rbsp, sizeof rbsp), 0);
    EXPECT_EQ(s.removed.size(), 1u);
}

// Writes both sets, parses them and compares whole records word by word, so a field that is lost
// or stored in the wrong place shows up without being named here. Variant 0 is a plain small
// picture, variant 1 a large one with tiles, and variant 2 turns on optional elements and three
// sublayers.
TEST(ParameterSetParser, WrittenSetsReadBackEqual) {
    for (int variant = 0; variant < 3; ++variant) {
        auto l = make_layer(variant == 1 ? 3840 : 416, variant == 1 ? 2160 : 240);
        if (variant == 1) set_tiles(l->pps, 4, 2);
        if (variant == 2) {
            l->sps.sps_max_sublayers_minus1 = 2;
            l->sps.dpb.sublayer[2] = {5, 3, 0};
            // Timing is written for the highest sublayer only.
            std::swap(l->sps.ols_hrd.nal[0], l->sps.ols_hrd.nal[2]);
            std::swap(l->sps.ols_hrd.fixed_pic_rate_general_flag[0], l->sps.ols_hrd.fixed_pic_rate_general_flag[2]);
            std::swap(l->sps.ols_hrd.fixed_pic_rate_within_cvs_flag[0],
                      l->sps.ols_hrd.fixed_pic_rate_within_cvs_flag[2]);
            l->sps.sps_conformance_window_flag = 1;
            l->sps.sps_conf_win_bottom_offset = 4;
            l->vui.vui_aspect_ratio_info_present_flag = 1;
            // 255 is the value that makes the explicit width and height part of the stream; other
            // values stand for a ratio by themselves.
            l->vui.vui_aspect_ratio_idc = 255;
            l->vui.vui_sar_width = 4;
            l->vui.vui_sar_height = 3;
            l->pps.pps_chroma_tool_offsets_present_flag = 1;
            l->pps.pps_cb_beta_offset_div2 = 5;
            l->pps.pps_cr_tc_offset_div2 = -6;
        }
        // Types 15 and 16 are the SPS and the PPS. The two units are joined into one buffer, so
        // the scanner also has to find the border between them.
        std::vector<uint8_t> data = nal(15, [&](bsn::bs_s& w) { bsn::write_sps(w, l->sps, l->vui); });
        const auto pps = nal(16, [&](bsn::bs_s& w) { bsn::write_pps(w, l->pps); });
        data.insert(data.end(), pps.begin(), pps.end());
        parsed_sets p(data);
        ASSERT_TRUE(p.ok);
        ASSERT_EQ(p.units.size(), 2u);
        SCOPED_TRACE(variant);
        EXPECT_EQ(p.sps.parsed, 1u);
        EXPECT_EQ(p.pps.parsed, 1u);
        // Words the reader infers where the stream is silent.
        sps_t want = l->sps;
        want.general_hrd.tick_divisor_minus2 = 1;
        // Taken from the result itself, so the comparison below says nothing about the payload
        // size.
        want.sps_vui_payload_size_minus1 = p.sps.sps_vui_payload_size_minus1;
        // DPB values also come for the highest sublayer alone, and the lower ones inherit them: in
        // variant 2, entries 0 and 1 must both read as {5, 3, 0}.
        for (uint32_t i = 0; i < want.sps_max_sublayers_minus1; ++i)
            want.dpb.sublayer[i] = want.dpb.sublayer[want.sps_max_sublayers_minus1];
        EXPECT_EQ(differing_words(want, p.sps), std::vector<size_t>{});
        EXPECT_EQ(differing_words(l->vui, p.vui), std::vector<size_t>{});
        pps_t want_pps = l->pps;
        // Without their own offsets, Cb and Cr take the luma ones. Variant 2 sends them, so 5 and
        // -6 must come back as written.
        if (!want_pps.pps_chroma_tool_offsets_present_flag) {
            want_pps.pps_cb_beta_offset_div2 = want_pps.pps_cr_beta_offset_div2 = want_pps.pps_luma_beta_offset_div2;
            want_pps.pps_cb_tc_offset_div2 = want_pps.pps_cr_tc_offset_div2 = want_pps.pps_luma_tc_offset_div2;
        }
        EXPECT_EQ(differing_words(want_pps, p.pps), std::vector<size_t>{});
    }
}

// With weighted prediction only entries after the first may repeat a picture: the first entry's delta still
// counts from 1, and a later delta of 0 carries no sign.
TEST(ParameterSetParser, ShortTermDeltasUnderWeightedPrediction) {
    auto l = make_layer(416, 240);
    l->sps.sps_weighted_pred_flag = 1;
    l->sps.sps_num_ref_pic_lists[0] = l->sps.sps_num_ref_pic_lists[1] = 1;
    rpl_struct_t& rpl = l->sps.rpl[0];
    rpl.num_ref_entries[0] = 3;
    // The coded deltas are 0, 0 and 2. The first entry adds 1 and becomes 1; the other two are
    // taken as they are, giving 0 and 2.
    rpl.entries[0][0] = {0, 1, 0, 1, 1, 0, 0};
    rpl.entries[0][1] = {0, 1, 0, 0, 0, 0, 0};
    rpl.entries[0][2] = {0, 1, 2, 2, 1, 0, 0};
    rpl.ltrp_in_header_flag[0] = rpl.ltrp_in_header_flag[1] = 1;
    parsed_sets p(nal(15, [&](bsn::bs_s& w) { bsn::write_sps(w, l->sps, l->vui); }));
    ASSERT_TRUE(p.ok);
    ASSERT_EQ(p.sps.parsed, 1u);
    const auto& e = p.sps.rpl[0].entries[0];
    EXPECT_EQ(e[0].AbsDeltaPocSt, 1u);
    EXPECT_EQ(e[0].strp_entry_sign_flag, 1u);
    EXPECT_EQ(e[1].AbsDeltaPocSt, 0u);
    EXPECT_EQ(e[2].AbsDeltaPocSt, 2u);
    EXPECT_EQ(e[2].strp_entry_sign_flag, 1u);
    // A sign bit read for the zero delta, or missed for another, would shift all later elements,
    // so fields well behind the list are checked too.
    EXPECT_EQ(p.sps.sps_temporal_mvp_enabled_flag, 1u) << "the elements after the structure read in step";
    EXPECT_EQ(p.vui.vui_colour_primaries, 9u);
    EXPECT_EQ(p.sps.sps_num_ref_pic_lists[1], 1u);
    EXPECT_EQ(p.sps.rpl[0].num_ref_entries[1], 0);

    // A list 1 that repeats list 0 is not in the stream but must read as the copy it is.
    l->sps.sps_rpl1_same_as_rpl0_flag = 1;
    // The count for list 1 is cleared in the source record, so the 1 expected below has to come
    // from the parser's copy of list 0.
    l->sps.sps_num_ref_pic_lists[1] = 0;
    parsed_sets q(nal(15, [&](bsn::bs_s& w) { bsn::write_sps(w, l->sps, l->vui); }));
    ASSERT_EQ(q.sps.parsed, 1u);
    EXPECT_EQ(q.sps.sps_num_ref_pic_lists[1], 1u);
    EXPECT_EQ(q.sps.rpl[0].num_ref_entries[1], 3);
    EXPECT_EQ(q.sps.rpl[0].ltrp_in_header_flag[1], q.sps.rpl[0].ltrp_in_header_flag[0]);
    EXPECT_EQ(std::memcmp(q.sps.rpl[0].entries[1], q.sps.rpl[0].entries[0], sizeof q.sps.rpl[0].entries[0]), 0);
}

// Each row changes one element of a good SPS. An out-of-range value rejects the set but not the
// parse, so ok stays true in all rows. Widths 8 and 32768 are the accepted ends of the range, with
// 7 and 32769 just outside.
TEST(ParameterSetParser, ValuesOutOfRangeEndTheSet) {
    const struct {
        const char* name;
        std::function<void(layer_records&)> change;
        bool parsed;
    } rows[] = {
        {"ctu 256", [](layer_records& l) { l.sps.sps_log2_ctu_size_minus5 = 3; }, false},
        {"width 7", [](layer_records& l) { l.sps.sps_pic_width_max_in_luma_samples = 7; }, false},
        {"width 32769", [](layer_records& l) { l.sps.sps_pic_width_max_in_luma_samples = 32769; }, false},
        {"width 8", [](layer_records& l) { l.sps.sps_pic_width_max_in_luma_samples = 8; }, true},
        {"width 32768", [](layer_records& l) { l.sps.sps_pic_width_max_in_luma_samples = 32768; }, true},
        {"elemental duration", [](layer_records& l) { l.sps.ols_hrd.elemental_duration_in_tc_minus1[0] = 2048; },
         false},
        {"bit depth", [](layer_records& l) { l.sps.sps_bitdepth_minus8 = 3; }, false},
    };
    for (const auto& r : rows) {
        // A fresh layer for each row keeps the changes from adding up.
        auto l = make_layer(416, 240);
        r.change(*l);
        const auto data = nal(15, [&](bsn::bs_s& w) { bsn::write_sps(w, l->sps, l->vui); });
        parsed_sets p(data);
        EXPECT_TRUE(p.ok);
        EXPECT_EQ(p.sps.parsed, r.parsed ? 1u : 0u) << r.name;
        // This flag comes right after the CTU size, so a 0 shows that reading stopped at the bad
        // element. The colour primaries below do the same for the VUI, which follows the timing
        // data.
        if (std::string(r.name) == "ctu 256") {
            EXPECT_EQ(p.sps.sps_ptl_dpb_hrd_params_present_flag, 0u);
        }
        if (std::string(r.name) == "elemental duration") {
            EXPECT_EQ(p.vui.vui_colour_primaries, 0u);
        }
    }
}

TEST(ParameterSetParser, PictureParameterSetLimits) {
    // Hand-written sets up to the element that fails; the writer itself refuses to write them.
    auto prefix = [](bsn::bs_s& w, uint32_t exp_cols) {
        bsn::bs_write_bits(w, 6, 0);
        bsn::bs_write_bits(w, 4, 0);
        bsn::bs_write_flag(w, 0);
        bsn::bs_write_ue(w, 1920);
        bsn::bs_write_ue(w, 1080);
        bsn::bs_write_flag(w, 0);
        bsn::bs_write_flag(w, 0);
        bsn::bs_write_flag(w, 0);
        bsn::bs_write_flag(w, 0);  // partitioned
        bsn::bs_write_flag(w, 0);
        bsn::bs_write_bits(w, 2, 1);
        bsn::bs_write_ue(w, exp_cols);
        bsn::bs_write_ue(w, 0);
    };
    {
        const auto data = nal(16, [&](bsn::bs_s& w) {
            // A value of 4 asks for five explicit columns. It is stored before it is refused, so
            // the record keeps the 4 while the column widths stay 0.
            prefix(w, 4);
            bsn::bs_rbsp_trailing_bits(w);
        });
        parsed_sets p(data);
        EXPECT_EQ(p.pps.parsed, 0u);
        EXPECT_EQ(p.pps.pps_num_exp_tile_columns_minus1, 4u);
        EXPECT_EQ(p.pps.pps_tile_column_width_minus1[0], 0u);
    }
    {
        const auto data = nal(16, [&](bsn::bs_s& w) {
            prefix(w, 1);
            bsn::bs_write_ue(w, 14);  // two columns of 15 CTUs
            bsn::bs_write_ue(w, 14);
            bsn::bs_write_ue(w, 16);  // one row
            bsn::bs_write_flag(w, 0);
            bsn::bs_write_flag(w, 1);  // rectangular slices
            bsn::bs_write_flag(w, 0);  // not one per sub-picture
            // A value of 2 asks for three slices where two columns and one row make two tiles.
            // Again the refused value remains in the record.
            bsn::bs_write_ue(w, 2);
            bsn::bs_rbsp_trailing_bits(w);
        });
        parsed_sets p(data);
        EXPECT_EQ(p.pps.parsed, 0u);
        EXPECT_EQ(p.pps.pps_num_slices_in_pic_minus1, 2u);
    }
}

TEST(ParameterSetParser, SubpictureInfoIsReportedAndLeftUnparsed) {
    auto l = make_layer(416, 240);
    const auto good = nal(15, [&](bsn::bs_s& w) { bsn::write_sps(w, l->sps, l->vui); });
    // Flip sps_subpic_info_present_flag in a hand-made SPS: write the fields before it, set it, stop.
    const auto data = nal(15, [&](bsn::bs_s& w) {
        bsn::bs_write_bits(w, 4, 0);
        bsn::bs_write_bits(w, 4, 0);
        bsn::bs_write_bits(w, 3, 0);
        bsn::bs_write_bits(w, 2, 1);
        bsn::bs_write_bits(w, 2, 1);
        bsn::bs_write_flag(w, 0);  // no PTL
        bsn::bs_write_flag(w, 0);
        bsn::bs_write_flag(w, 0);
        bsn::bs_write_ue(w, 416);
        bsn::bs_write_ue(w, 240);
        bsn::bs_write_flag(w, 0);
        bsn::bs_write_flag(w, 1);  // sub-picture info
        bsn::bs_rbsp_trailing_bits(w);
    });
    // Capturing has to start before the parse, since the message is printed during it. The exact
    // comparison also rules out further output and a newline.
    testing::internal::CaptureStdout();
    parsed_sets p(data);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Parser error: Subpic info is not supported.");
    EXPECT_TRUE(p.ok);
    EXPECT_EQ(p.sps.parsed, 0u);
    EXPECT_EQ(parsed_sets(good).sps.parsed, 1u);
}

// Unlike a malformed set, a failed allocation makes parse itself return false.
TEST(ParameterSetParser, OutOfMemoryFailsTheParse) {
    struct refusing {
        static void* alloc(void*, uint64_t, int32_t) { return nullptr; }
        static void release(void*, void*) {}
    };
    auto l = make_layer(416, 240);
    const auto data = nal(15, [&](bsn::bs_s& w) { bsn::write_sps(w, l->sps, l->vui); });
    parsed_sets p(data, CExtAllocator(refusing::alloc, refusing::release, -1, nullptr));
    EXPECT_FALSE(p.ok);
}

TEST(ParameterSetParser, ArbitraryBytesStayInsideTheRecords) {
    auto l = make_layer(1920, 1080);
    set_tiles(l->pps, 2, 2);
    std::vector<uint8_t> base = nal(15, [&](bsn::bs_s& w) { bsn::write_sps(w, l->sps, l->vui); });
    const auto pps = nal(16, [&](bsn::bs_s& w) { bsn::write_pps(w, l->pps); });
    base.insert(base.end(), pps.begin(), pps.end());
    // The fixed seed gives the same 3000 inputs on each run with the same library types, so a
    // failing round can be repeated.
    std::mt19937 rng(7);
    testing::internal::CaptureStdout();
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> data = base;
        const int flips = 1 + int(rng() % 8);
        // Damages one to eight bits, sparing the first four bytes so that the first start code
        // survives. This has to come before the resize, which can leave the data empty and the
        // modulo without a valid divisor.
        for (int f = 0; f < flips; ++f) data[4 + rng() % (data.size() - 4)] ^= uint8_t(1u << (rng() % 8));
        if (round % 5 == 0) data.resize(rng() % data.size());
        // Every seventh round replaces all bytes, start codes included; rounds divisible by 35 are
        // both cut short and random.
        if (round % 7 == 0)
            for (auto& b : data) b = uint8_t(rng());
        parsed_sets p(data);
        EXPECT_TRUE(p.ok);
    }
    (void)testing::internal::GetCapturedStdout();
}
