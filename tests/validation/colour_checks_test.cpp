#include <gtest/gtest.h>

#include "validation/check_rows.h"

using namespace kr_test;

namespace {

void full_display(kr_colorimetry_t& c) {
    kr_display_metadata_t& m = c.display_metadata;
    const int32_t x[3] = {34000, 13250, 7500}, y[3] = {16000, 34500, 3000};
    for (int i = 0; i < 3; ++i) {
        m.display_primaries_x[i] = x[i];
        m.display_primaries_y[i] = y[i];
    }
    m.white_point_x = 15635;
    m.white_point_y = 16450;
    m.max_display_mastering_luminance = 10000000;
    m.min_display_mastering_luminance = 50;
    c.display_metadata_present = 1;
}

bool display_reset(const kr_colorimetry_t& c) {
    const kr_display_metadata_t& m = c.display_metadata;
    return c.display_metadata_present == 0 && m.white_point_x == -1 && m.display_primaries_y[2] == -1 &&
           m.max_display_mastering_luminance == -1 && m.min_display_mastering_luminance == -1;
}

}  // namespace

TEST(HdrMetadata, FindingsAreFatalAndResetWhatTheyReject) {
    const std::string missing_white = "output_colorimetry.display_metadata.white_point_y were not specified. Mastering "
                                      "display parameters will be ignored and SMPTE 2086 SEI message won`t be written.";
    const struct row {
        const char* name;
        std::function<void(settings_t&)> setup;
        bool refused;
        std::vector<std::string> findings;
        std::function<bool(const settings_t&)> after;
    } rows[] = {
        {"input display, output absent", [](settings_t& s) { full_display(s.input_colorimetry); }, true,
         {finding(2001, "Input mastering display metadata is rejected due to unsupported display metadata conversion. Fill "
                  "the data for output_colorimetry to specify mastering display metadata SEI.")},
         [](const settings_t& s) { return display_reset(s.input_colorimetry) && display_reset(s.output_colorimetry); }},
        // Present without a single value would go out as values of all ones: refused like a partial record.
        {"output display present but empty", [](settings_t& s) { s.output_colorimetry.display_metadata_present = 1; },
         true,
         {finding(2000, "output_colorimetry.display_metadata.display_primaries_x[0], "
                  "output_colorimetry.display_metadata.display_primaries_x[1], "
                  "output_colorimetry.display_metadata.display_primaries_x[2], "
                  "output_colorimetry.display_metadata.display_primaries_y[0], "
                  "output_colorimetry.display_metadata.display_primaries_y[1], "
                  "output_colorimetry.display_metadata.display_primaries_y[2], "
                  "output_colorimetry.display_metadata.white_point_x, output_colorimetry.display_metadata.white_point_y, "
                  "output_colorimetry.display_metadata.max_display_mastering_luminance, "
                  "output_colorimetry.display_metadata.min_display_mastering_luminance were not specified. Mastering "
                  "display parameters will be ignored and SMPTE 2086 SEI message won`t be written.")},
         [](const settings_t& s) { return display_reset(s.output_colorimetry); }},
        {"output display flag 2", [](settings_t& s) {
             full_display(s.output_colorimetry);
             s.output_colorimetry.display_metadata_present = 2;
         },
         true,
         {finding(2000, "'output_colorimetry.display_metadata_present' must be in range [0, 1]. The value was adjusted "
                  "to 1.")},
         [](const settings_t& s) { return s.output_colorimetry.display_metadata_present == 1; }},
        {"output display without its white point", [](settings_t& s) {
             full_display(s.output_colorimetry);
             s.output_colorimetry.display_metadata.white_point_y = -1;
         },
         true, {finding(2000, missing_white)}, [](const settings_t& s) { return display_reset(s.output_colorimetry); }},
        {"output display with two wrong values", [](settings_t& s) {
             full_display(s.output_colorimetry);
             s.output_colorimetry.display_metadata.display_primaries_x[1] = 60000;
             s.output_colorimetry.display_metadata.max_display_mastering_luminance = 50;
             s.output_colorimetry.display_metadata.min_display_mastering_luminance = 100;
         },
         true,
         {finding(2000, "Mastering display metadata is rejected due to wrong following values: "
                  "output_colorimetry.display_metadata.display_primaries_x[1] must be in range [0, 50000], "
                  "display_metadata.max_display_mastering_luminance must be greater than "
                  "display_metadata.min_display_mastering_luminance")},
         [](const settings_t& s) { return display_reset(s.output_colorimetry); }},
        {"output display complete", [](settings_t& s) { full_display(s.output_colorimetry); }, false, {},
         [](const settings_t& s) {
             return s.output_colorimetry.display_metadata_present == 1 &&
                    s.output_colorimetry.display_metadata.white_point_y == 16450;
         }},
        {"input light level", [](settings_t& s) {
             s.input_colorimetry.content_light_level = {1000, 400};
             s.input_colorimetry.content_light_level_present = 1;
         },
         true,
         {finding(2011, "Input content light level is rejected due to unsupported CLL conversion. Fill the data for "
                  "output_colorimetry to specify content light level SEI.")},
         [](const settings_t& s) { return s.input_colorimetry.content_light_level.max_content_light_level == -1; }},
        {"output light level 70000", [](settings_t& s) {
             s.output_colorimetry.content_light_level = {70000, 400};
             s.output_colorimetry.content_light_level_present = 1;
         },
         true,
         {finding(2010, "Content light level is rejected due to wrong following values: "
                  "output_colorimetry.content_light_level.max_content_light_level must be in range [0, 65535]")},
         [](const settings_t& s) {
             return s.output_colorimetry.content_light_level_present == 0 &&
                    s.output_colorimetry.content_light_level.max_pic_average_light_level == -1;
         }},
        {"output light level half given", [](settings_t& s) {
             s.output_colorimetry.content_light_level = {1000, -1};
             s.output_colorimetry.content_light_level_present = 1;
         },
         true,
         {finding(2010, "output_colorimetry.content_light_level.max_pic_average_light_level were not specified. Content "
                  "light level SEI message won`t be written.")},
         [](const settings_t& s) { return s.output_colorimetry.content_light_level_present == 0; }},
        {"output light level present but empty",
         [](settings_t& s) { s.output_colorimetry.content_light_level_present = 1; }, true,
         {finding(2010, "output_colorimetry.content_light_level.max_content_light_level, "
                  "output_colorimetry.content_light_level.max_pic_average_light_level were not specified. Content "
                  "light level SEI message won`t be written.")},
         [](const settings_t& s) { return s.output_colorimetry.content_light_level_present == 0; }},
        {"output light level flag 255", [](settings_t& s) {
             s.output_colorimetry.content_light_level = {1000, 400};
             s.output_colorimetry.content_light_level_present = 255;
         },
         true,
         {finding(2010, "'output_colorimetry.content_light_level_present' must be in range [0, 1]. The value was "
                  "adjusted to 1.")},
         [](const settings_t& s) { return s.output_colorimetry.content_light_level.max_content_light_level == 1000; }},
        {"output light level kept", [](settings_t& s) {
             s.output_colorimetry.content_light_level = {1000, 400};
             s.output_colorimetry.content_light_level_present = 1;
         },
         false, {},
         [](const settings_t& s) { return s.output_colorimetry.content_light_level.max_content_light_level == 1000; }},
    };
    for (const row& e : rows) {
        SCOPED_TRACE(e.name);
        records r;
        e.setup(*r.s);
        const int32_t result = r.check();
        if (e.refused)
            EXPECT_EQ(result, VALIDATION_REFUSED);
        else
            EXPECT_GE(result, 0) << r.host.all_errors();
        for (const std::string& m : e.findings) EXPECT_TRUE(r.host.has_error("VVC validation error " + m)) << m << "\n" << r.host.all_errors();
        if (e.findings.empty()) {
            for (const std::string& m : r.host.errors) EXPECT_EQ(m.find("E20"), std::string::npos) << m;
        }
        EXPECT_TRUE(e.after(*r.s));
    }
}

TEST(ColourDescription, CodesAtEachDepth) {
    const struct row {
        const char* name;
        int32_t depth;
        int32_t in_p, in_t, in_m, out_p, out_t, out_m;
        bool refused;
        std::vector<std::string> findings;
        int32_t want_in_p, want_out_p, want_in_t, want_out_t, want_out_m;
    } rows[] = {
        {"8-bit output primaries 9", 8, 2, 2, 2, 9, -1, -1, true,
         {finding(2212, "'output_color_primaries' with value 9 is incompatible with 8 bit depth. The value was adjusted to 2.")},
         2, 2, 2, 2, 2},
        {"8-bit input matrix 10", 8, 2, 2, 10, -1, -1, -1, true,
         {finding(2211, "'input_matrix_coefficients' with value 10 is incompatible with 8 bit depth. The value was adjusted "
                  "to 2.")},
         2, 2, 2, 2, 2},
        {"10-bit transfer 1 to 18", 10, 1, 1, 1, 1, 18, 1, true,
         {finding(2207, "Conversion of 'transfer_characteristics' from 1 to 18 is not implemented. "
                  "'transfer_characteristics' was adjusted to 2.")},
         1, 1, 2, 2, 1},
        {"10-bit transfer 1 to 16, an HDR mapping", 10, 1, 1, 1, 1, 16, 1, false, {}, 1, 1, 1, 16, 1},
        {"10-bit transfer 16 to 18, an HDR mapping", 10, 9, 16, 9, 9, 18, 9, false, {}, 9, 9, 16, 18, 9},
        {"transfer code in no list", 10, 2, 3, 2, -1, -1, -1, true,
         {finding(2201, "'transfer_characteristics' must be equal to any from {}. The value was adjusted to 2.")}, 2, 2, 2, 2, 2},
        {"output primaries 3", 10, 1, 1, 1, 3, -1, -1, true,
         {finding(2203, "'output_color_primaries' must be equal to any from {1, 4, 5, 6, 7, 8, 9, 11, 12, 22}. The value "
                  "was adjusted to 2."),
          finding(2206, "Conversion of 'color_primaries' from 1 to 2 is not implemented. 'color_primaries' was adjusted to 2.")},
         2, 2, 1, 1, 1},
        {"input matrix 0, output inherits", 10, 2, 2, 0, -1, -1, -1, false, {}, 2, 2, 2, 2, 0},
        {"BT.709 throughout", 8, 1, 1, 1, -1, -1, -1, false, {}, 1, 1, 1, 1, 1},
    };
    for (const row& e : rows) {
        SCOPED_TRACE(e.name);
        records r;
        settings_t& s = *r.s;
        s.bit_depth_luma = s.bit_depth_chroma = e.depth;
        s.input_colorimetry.color_primaries = e.in_p;
        s.input_colorimetry.transfer_characteristics = e.in_t;
        s.input_colorimetry.matrix_coefficients = e.in_m;
        s.output_colorimetry.color_primaries = e.out_p;
        s.output_colorimetry.transfer_characteristics = e.out_t;
        s.output_colorimetry.matrix_coefficients = e.out_m;
        const int32_t result = r.check();
        if (e.refused)
            EXPECT_EQ(result, VALIDATION_REFUSED);
        else
            EXPECT_GE(result, 0) << r.host.all_errors();
        for (const std::string& m : e.findings) EXPECT_TRUE(r.host.has_error("VVC validation error " + m)) << m << "\n" << r.host.all_errors();
        EXPECT_EQ(s.input_colorimetry.color_primaries, e.want_in_p);
        EXPECT_EQ(s.output_colorimetry.color_primaries, e.want_out_p);
        EXPECT_EQ(s.input_colorimetry.transfer_characteristics, e.want_in_t);
        EXPECT_EQ(s.output_colorimetry.transfer_characteristics, e.want_out_t);
        EXPECT_EQ(s.output_colorimetry.matrix_coefficients, e.want_out_m);
    }
}

// Primaries 1 and 9 are both convertible at 10 bits, so the pair check lets the conversion through.
TEST(ColourDescription, ConvertiblePrimariesPassThePairCheck) {
    records r;
    r.s->bit_depth_luma = r.s->bit_depth_chroma = 10;
    r.s->input_colorimetry.color_primaries = 1;
    r.s->output_colorimetry.color_primaries = 9;
    ASSERT_GE(r.check(), -5);
    for (const std::string& e : r.host.errors) EXPECT_EQ(e.find("E220"), std::string::npos) << e;
    EXPECT_EQ(r.s->output_colorimetry.color_primaries, 9);
}

TEST(ColourDescription, SkippedWithoutVideoSignalType) {
    records r;
    r.s->video_signal_type_present = 0;
    r.s->output_colorimetry.transfer_characteristics = 3;  // would be refused if checked
    ASSERT_GE(r.check(), 0) << r.host.all_errors();
    EXPECT_EQ(r.s->output_colorimetry.color_primaries, -1);
    EXPECT_EQ(r.s->output_colorimetry.transfer_characteristics, 3);
    // The metadata checks still run.
    records m;
    m.s->video_signal_type_present = 0;
    full_display(m.s->input_colorimetry);
    EXPECT_EQ(m.check(), VALIDATION_REFUSED);
}
