#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "inque_test_util.h"
#include "lib_inque/import_target.h"

using namespace inque;
using namespace inque::core;

namespace {

uint32_t fourcc(const char* n) {
    return uint32_t(uint8_t(n[0])) | uint32_t(uint8_t(n[1])) << 8 | uint32_t(uint8_t(n[2])) << 16 |
           uint32_t(uint8_t(n[3])) << 24;
}

// The colour descriptions validation leaves when the host gives none: unspecified input, output following it.
import_target_t target(int32_t chroma_format, int32_t depth) {
    import_target_t t;
    t.chroma_format = chroma_format;
    t.bit_depth_luma = depth;
    for (kr_colorimetry_t* c : {&t.input_colorimetry, &t.output_colorimetry}) {
        std::memset(c, 0, sizeof *c);
        const int32_t code = c == &t.input_colorimetry ? 2 : -1;
        c->color_primaries = c->transfer_characteristics = c->matrix_coefficients = code;
        std::memset(&c->display_metadata, 0xFF, sizeof c->display_metadata);
        std::memset(&c->content_light_level, 0xFF, sizeof c->content_light_level);
    }
    return t;
}

}  // namespace

// One small conversion tells whether pictures of a FOURCC import under the settings, and what the converter lacks
// when they do not.
TEST(ImportTarget, ProbeNamesWhatTheConverterLacks) {
    const auto colours = [](int32_t in_primaries, int32_t out_primaries, int32_t in_transfer, int32_t out_transfer) {
        return [=](import_target_t& t) {
            t.input_colorimetry.color_primaries = in_primaries;
            t.output_colorimetry.color_primaries = out_primaries;
            t.input_colorimetry.transfer_characteristics = in_transfer;
            t.output_colorimetry.transfer_characteristics = out_transfer;
            t.input_colorimetry.matrix_coefficients = t.output_colorimetry.matrix_coefficients = 1;
        };
    };
    const struct {
        const char* name;
        uint32_t fourcc;
        int32_t chroma_format, depth;
        std::function<void(import_target_t&)> tweak;
        int32_t code;
        const char* lacks;
    } cases[] = {
        {"the coded layout itself", fourcc("I420"), 1, 8, {}, 0, ""},
        {"semi-planar 10-bit into 8 bits", fourcc("P010"), 1, 8, {}, 0, ""},
        {"semi-planar 10-bit 4:2:2", fourcc("P210"), 2, 10, {}, 0, ""},
        {"semi-planar 10-bit into 4:2:2", fourcc("P010"), 2, 10, {}, 0, ""},
        {"packed 4:2:2 into 4:2:0", fourcc("YUY2"), 1, 8, {}, 0, ""},
        {"packed 4:2:2 into 4:2:2", fourcc("UYVY"), 2, 8, {}, 0, ""},
        {"grey into 4:4:4", fourcc("GRAY"), 3, 8, {}, 0, ""},
        {"RGB into 4:4:4", fourcc("BGRA"), 3, 8, {}, 0, ""},
        {"RGB into 4:2:0", fourcc("RGB3"), 1, 10, {}, 0, ""},
        {"planar RGB into 4:2:0", fourcc("R24P"), 1, 10, {}, 0, ""},
        {"deep RGB", fourcc("R30P"), 1, 10, {}, 0, ""},
        {"packed deep RGB", 0x0A585044, 1, 10, {}, 0, ""},  // DPX10
        {"XYZ through the linear-light stage", 0x0C5A5958, 3, 10, {}, 0, ""},
        {"packed XYZ into 4:2:0", 0x085A5958, 1, 8, {}, 0, ""},
        {"deep packed 4:2:2", fourcc("v210"), 2, 10, {}, 0, ""},
        {"deep packed 4:2:2 into 4:2:0", fourcc("Y210"), 1, 10, {}, 0, ""},
        {"deep packed 4:4:4 into 4:2:0", fourcc("Y410"), 1, 10, {}, 0, ""},
        {"4:1:0 into 4:2:0", fourcc("YVU9"), 1, 8, {}, 0, ""},
        {"grey into 4:2:0", fourcc("GRAY"), 1, 8, {}, 0, ""},
        {"float, read in full range", fourcc("Y32F"), 3, 10, {}, 0, ""},
        {"float RGB", fourcc("B32F"), 1, 10, {}, 0, ""},
        {"another colour description", fourcc("YV24"), 3, 8, colours(5, 1, 1, 1), 0, ""},
        {"another colour description, 4:2:0 and 10 bits", fourcc("I420"), 1, 10, colours(5, 1, 1, 1), 0, ""},
        {"another transfer, through the HDR mapping", fourcc("W410"), 3, 10, colours(1, 1, 1, 16), 0, ""},
        {"another transfer at 8 bits", fourcc("YV24"), 3, 8, colours(1, 1, 1, 16), 2, ""},
        {"deinterlacing", fourcc("I420"), 1, 8, [](import_target_t& t) { t.deinterlace = 2; }, 0, ""},
        {"deinterlace 1 only marks pictures progressive", fourcc("I420"), 1, 8,
         [](import_target_t& t) { t.deinterlace = 1; }, 0, ""},
    };
    std::string errors;
    kr_callbacks_t cb{};
    cb.context = &errors;
    cb.error_printf = &inque_test::append_message;
    for (const auto& c : cases) {
        import_target_t t = target(c.chroma_format, c.depth);
        if (c.tweak) c.tweak(t);
        pxm_route_gap_t gap;
        errors.clear();
        EXPECT_EQ(probe_import(cb, t, c.fourcc, &gap), c.code) << c.name << ": " << errors;
        char text[256];
        EXPECT_STREQ(pxm_route_gap_text(gap, text, sizeof text), c.lacks) << c.name;
        // A description the converter refuses outright has its own finding.
        if (c.code == 2) {
            EXPECT_FALSE(errors.empty()) << c.name;
        }
    }
    // The refusal names the missing step; a gap stands in for a conversion the converter lacks.
    pxm_route_gap_t gap;
    gap.count = 1;
    gap.step[0] = {PXM_STAGE_CONVERT, 59, 16, PXM_MODEL_XYZ, PXM_MODEL_RGB, 0};
    EXPECT_EQ(import_refusal("'XYZ\\x0C' pictures", target(3, 10), 3, gap),
              "'XYZ\\x0C' pictures cannot be imported into the encoder's W410 layout (4:4:4, 10-bit): the converter has "
              "no XYZ to RGB linear-light stage yet");
    EXPECT_EQ(fourcc_text(0x0C5A5958), "XYZ\\x0C");
}
