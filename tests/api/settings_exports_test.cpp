/*
 * Runs the settings exports on real records: filling defaults, applying performance levels,
 * checking, converting to text and back, writing parameter sets and creating an encoder. Tests
 * start from a zeroed record, mostly fill it with vvcOutVideoDefaults and then change the few
 * fields under test. Status codes, the host's collected errors and whole-record comparisons give
 * the verdict. Where memory is at stake, the host's count of live blocks must return to zero.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kr_enc_vvc.h"
#include "support/host_fixture.h"

using kr_test::test_host;

namespace {

// memset clears padding as well as fields, which the memcmp comparisons of whole records below
// rely on.
std::unique_ptr<kr_enc_vvc_settings_t> fresh() {
    auto s = std::make_unique<kr_enc_vvc_settings_t>();
    std::memset(s.get(), 0, sizeof *s);
    return s;
}

// Tests the half-open byte range from..to; an empty range counts as zero.
bool zero_from(const void* p, size_t from, size_t to) {
    const auto* b = static_cast<const uint8_t*>(p);
    for (size_t i = from; i < to; ++i)
        if (b[i]) return false;
    return true;
}

}  // namespace

TEST(SettingsExports, DefaultsWriteThePresetColumn) {
    test_host host;
    auto s = fresh();
    std::memset(s.get(), 0x5A, sizeof *s);  // every byte the library does not name must come back zero
    // Set after the fill, which would otherwise leave 0x5A5A5A5A as the layer count.
    s->max_layers = 1;
    ASSERT_STREQ(vvcOutVideoDefaults(&host.cb, s.get(), VVC_MAIN_10), "Main 10") << host.all_errors();
    const kr_enc_vvc_layer_settings_t& l = s->layers[0];
    EXPECT_EQ(s->profile, 0);
    EXPECT_EQ(s->chroma_format, SETTING_AUTO);
    EXPECT_EQ(s->max_layers, 1);
    EXPECT_EQ(s->max_dec_pic_buffering, -1);
    EXPECT_EQ(s->bit_depth_luma, SETTING_AUTO);
    // Sizes named log2 are exponents: 8 here means 256 values, and a log2_ctu_size of 6 further
    // down means blocks of 64x64 samples.
    EXPECT_EQ(s->log2_max_poc_lsb, 8);
    EXPECT_EQ(s->multilayer_coding, -1);
    EXPECT_EQ(s->input_colorimetry.color_primaries, 2);
    EXPECT_EQ(s->output_colorimetry.color_primaries, -1);
    EXPECT_EQ(s->input_colorimetry.display_metadata.white_point_x, -1);
    EXPECT_EQ(s->max_intra_period, 200);
    EXPECT_EQ(s->irap_period, 3);
    EXPECT_EQ(s->scene_change_type, 2);
    EXPECT_EQ(s->max_num_ref_pics_p, 3);
    EXPECT_EQ(s->max_num_reencodings, 4);
    EXPECT_EQ(s->performance_level, 25);
    EXPECT_EQ(s->input_filtering, 3);
    EXPECT_EQ(s->filter_accuracy, 3);
    EXPECT_EQ(s->weighted_refs, 1);
    EXPECT_EQ(s->aq_mode, 2);
    EXPECT_EQ(l.preset, 0);
    EXPECT_EQ(l.level, 1000);
    EXPECT_EQ(l.width, SETTING_AUTO);
    EXPECT_EQ(l.num_tile_cols, 2);
    EXPECT_EQ(l.dual_tree, 1);
    EXPECT_EQ(l.log2_ctu_size, 6);
    EXPECT_EQ(l.log2_min_cu_size, 3);
    EXPECT_EQ(l.log2_max_cu_size, SETTING_AUTO);
    EXPECT_EQ(l.mtt_depth, 0);
    EXPECT_EQ(l.chroma_intra_mode_search, 0);
    EXPECT_EQ(l.cclm, 1);
    EXPECT_EQ(l.motion_search_pattern, 1);
    EXPECT_EQ(l.dmvr, 0);
    EXPECT_EQ(l.bit_rate_mode, VVC_VBR);
    EXPECT_EQ(l.qp_b, 34);
    EXPECT_EQ(l.bit_rate, SETTING_AUTO);
    EXPECT_EQ(l.cpb_fullness_units, 1);
    EXPECT_DOUBLE_EQ(l.rate_factor, 30.0);
    EXPECT_EQ(l.sao_filter_luma, 1);
    EXPECT_EQ(l.sao_filter_chroma, 0);
    EXPECT_EQ(l.alf_filter, 1);
    EXPECT_EQ(l.sign_data_hiding, 1);
    EXPECT_EQ(l.rdo_quantization, 1);
    EXPECT_EQ(l.dependent_quantization, 0);
    // Unnamed bytes and unused layer slots are cleared.
    EXPECT_TRUE(zero_from(s.get(), offsetof(kr_enc_vvc_settings_t, layers) + sizeof(kr_enc_vvc_layer_settings_t),
                          sizeof *s));
    // Starts behind the last field the library names, whose four bytes are the + 4. If a named
    // field with a non-zero default is added after it, this offset has to move along; the same
    // goes for aq_mode in the next check.
    EXPECT_TRUE(zero_from(&l, offsetof(kr_enc_vvc_layer_settings_t, dependent_quantization) + 4, sizeof l));
    EXPECT_TRUE(zero_from(s.get(), offsetof(kr_enc_vvc_settings_t, aq_mode) + 4, offsetof(kr_enc_vvc_settings_t, layers)));
    EXPECT_TRUE(host.errors.empty()) << host.all_errors();
}

// With KR_VVC_PRESET_KEEP_LAYERS the presets come from the record itself, so the layer count and
// each layer's preset must be in place before the call. An unknown preset number yields a null
// name and an error.
TEST(SettingsExports, PresetChoices) {
    {
        test_host host;
        auto s = fresh();
        s->max_layers = 2;
        s->layers[0].preset = VVC_MAIN_10;
        s->layers[1].preset = VVC_MAIN_10;
        ASSERT_STREQ(vvcOutVideoDefaults(&host.cb, s.get(), KR_VVC_PRESET_KEEP_LAYERS), "Main 10");
        EXPECT_EQ(s->max_layers, 2);
        // The second layer must receive its column too, not just the first.
        EXPECT_EQ(s->layers[1].level, 1000);
        EXPECT_EQ(s->layers[1].log2_ctu_size, 6);
    }
    {
        test_host host;
        auto s = fresh();
        EXPECT_EQ(vvcOutVideoDefaults(&host.cb, s.get(), 7), nullptr);
        EXPECT_TRUE(host.has_error("H.266/VVC Error. Can't apply default settings")) << host.all_errors();
    }
}

TEST(SettingsExports, CheckAndPerformance) {
    test_host host;
    auto s = fresh();
    ASSERT_NE(vvcOutVideoDefaults(&host.cb, s.get(), 0), nullptr);
    auto before = fresh();
    std::memcpy(before.get(), s.get(), sizeof *s);
    // 32 is not an accepted performance level: the record has to stay the same byte for byte,
    // compared with the copy taken before.
    vvcOutVideoPerformance(&host.cb, s.get(), nullptr, 32);
    EXPECT_EQ(std::memcmp(before.get(), s.get(), sizeof *s), 0);

    vvcOutVideoPerformance(&host.cb, s.get(), nullptr, 0);
    // Level 0 does change the record: the default 6 drops to 5, so blocks shrink from 64 to 32
    // samples.
    EXPECT_EQ(s->layers[0].log2_ctu_size, 5);
    EXPECT_EQ(s->layers[0].deblocking_filter, 0);
    EXPECT_EQ(s->performance_level, 0);

    for (uint32_t options : {0u, 1u}) {
        // The check writes its results into the record, so each option gets a new one; reusing it
        // would start the second pass from values already resolved.
        auto c = fresh();
        ASSERT_NE(vvcOutVideoDefaults(&host.cb, c.get(), 0), nullptr);
        EXPECT_EQ(vvcOutVideoChkSettings(&host.cb, c.get(), options), 0u) << host.all_errors();
        // The defaults left width and bit depth at SETTING_AUTO, and the check replaces them with
        // concrete numbers.
        EXPECT_EQ(c->layers[0].width, 1920);
        EXPECT_EQ(c->bit_depth_luma, 10);
        EXPECT_EQ(c->time_scale, 30);
    }
    // A refused record still comes back with what was adjusted before the refusal.
    auto bad = fresh();
    ASSERT_NE(vvcOutVideoDefaults(&host.cb, bad.get(), 0), nullptr);
    // A depth of 9 bits is what gets refused here; luma and chroma are set alike so that they do
    // not differ from each other.
    bad->bit_depth_luma = bad->bit_depth_chroma = 9;
    host.errors.clear();
    EXPECT_EQ(vvcOutVideoChkSettings(&host.cb, bad.get(), 1), 1u);
    EXPECT_TRUE(host.has_error("H.266/VVC Error. Validation fatal error"));
    EXPECT_EQ(bad->layers[0].width, 1920);
}

TEST(SettingsExports, SettingsTextAndBufferSizes) {
    test_host host;
    auto s = fresh();
    ASSERT_NE(vvcOutVideoDefaults(&host.cb, s.get(), 0), nullptr);
    uint64_t size = 0;
    // A null buffer asks only for the length, which comes back in size.
    ASSERT_EQ(vvcOutVideoGetSettings(&host.cb, s.get(), nullptr, &size), 0u);
    ASSERT_GT(size, 100u);
    // One byte longer than the text and filled with a marker, so that writing too early or too far
    // becomes visible.
    std::string text(size + 1, '#');
    // One byte short is the tightest failing case. The call returns 4 and replaces the given
    // capacity with the length needed, so a caller can retry.
    uint64_t short_size = size - 1;
    EXPECT_EQ(vvcOutVideoGetSettings(&host.cb, s.get(), text.data(), &short_size), 4u);
    EXPECT_EQ(short_size, size);
    EXPECT_EQ(text, std::string(size + 1, '#'));  // nothing written into a buffer that is too small
    ASSERT_FALSE(host.errors.empty());
    EXPECT_NE(host.errors.back().find("is less than it's needed for config"), std::string::npos);
    // Goes in as the capacity and comes out as the number of bytes written.
    uint64_t full = size + 1;
    ASSERT_EQ(vvcOutVideoGetSettings(&host.cb, s.get(), text.data(), &full), 0u);
    EXPECT_EQ(full, size);
    EXPECT_EQ(text[size], '#');  // no terminating zero

    // The text read back gives the same record.
    auto back = fresh();
    // The length is passed explicitly, since the text carries no terminator and a marker byte
    // follows it.
    ASSERT_EQ(vvcOutVideoSetSettings(&host.cb, back.get(), text.data(), size), 0u);
    EXPECT_EQ(std::memcmp(back.get(), s.get(), sizeof *s), 0);

    // Layer fields are set by name on a layer record, the others on the whole record; the value is
    // given as text in both cases.
    EXPECT_EQ(vvcOutVideoSetLayerSettingByName(&host.cb, &s->layers[0], "qp_i", "22"), 0u);
    EXPECT_EQ(s->layers[0].qp_i, 22);
    EXPECT_EQ(vvcOutVideoSetSettingByName(&host.cb, s.get(), "max_intra_period", "64"), 0u);
    EXPECT_EQ(s->max_intra_period, 64);
}

TEST(SettingsExports, NewRefusesInvalidSettingsWithBothMessages) {
    test_host host;
    auto s = fresh();
    ASSERT_NE(vvcOutVideoDefaults(&host.cb, s.get(), 0), nullptr);
    // The one change that makes the record invalid. The check's message and the general one from
    // vvcOutVideoNew must both arrive, and the failed start must give back whatever it had
    // allocated.
    s->chroma_format = 0;
    EXPECT_EQ(vvcOutVideoNew(&host.cb, s.get(), nullptr, nullptr, nullptr, 10), nullptr);
    EXPECT_TRUE(host.has_error("H.266/VVC Error. Validation fatal error"));
    EXPECT_TRUE(host.has_error("H.266/VVC Error. Failed operation."));
    EXPECT_EQ(host.live_blocks, 0);
}

TEST(SettingsExports, ParameterSetsThroughTheExport) {
    test_host host;
    auto s = fresh();
    ASSERT_NE(vvcOutVideoDefaults(&host.cb, s.get(), 0), nullptr);
    s->layers[0].width = 416;
    s->layers[0].height = 240;
    std::vector<uint8_t> buf(4096);
    uint64_t size = buf.size();
    // Without a size pointer neither the capacity nor the result length can be passed, so the call
    // fails with 3.
    EXPECT_EQ(vvcOutVideoGetParSets(&host.cb, s.get(), buf.data(), nullptr), 3u);
    ASSERT_EQ(vvcOutVideoGetParSets(&host.cb, s.get(), buf.data(), &size), 0u) << host.all_errors();
    EXPECT_GT(size, 8u);
    // The output opens with the four-byte start code 00 00 00 01, followed by a two-byte NAL unit
    // header.
    EXPECT_EQ(buf[0] | buf[1] | buf[2], 0);
    EXPECT_EQ(buf[3], 1);
    // The second header byte holds the unit type in its upper five bits and the temporal id plus
    // one in the lower three. Type 15 is the sequence parameter set, so the byte is 15 * 8 + 1 =
    // 121.
    EXPECT_EQ(buf[5], (15 << 3) | 1);
    uint64_t small = size - 1;
    EXPECT_EQ(vvcOutVideoGetParSets(&host.cb, s.get(), buf.data(), &small), 4u);
    s->chroma_format = 0;
    // Set back to the full capacity, so that the 8 below comes from the invalid chroma format and
    // not from a short buffer.
    size = buf.size();
    EXPECT_EQ(vvcOutVideoGetParSets(&host.cb, s.get(), buf.data(), &size), 8u);
    EXPECT_EQ(host.live_blocks, 0);
}

// The shortest life of an encoder: created, finished without a single picture or an attached
// stream, then freed. vvcOutVideoDone must succeed in that state, and vvcOutVideoFree must leave
// no block behind.
TEST(SettingsExports, NewStartsAnEncoderAndFreeReleasesEverything) {
    test_host host;
    auto s = fresh();
    ASSERT_NE(vvcOutVideoDefaults(&host.cb, s.get(), 0), nullptr);
    kr_enc_vvc_handle_t* h = vvcOutVideoNew(&host.cb, s.get(), nullptr, nullptr, nullptr, 0);
    ASSERT_NE(h, nullptr) << host.all_errors();
    EXPECT_EQ(vvcOutVideoDone(h), 0u);
    vvcOutVideoFree(h);
    EXPECT_EQ(host.live_blocks, 0);
}
