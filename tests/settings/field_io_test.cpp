#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "settings/settings.h"
#include "settings_test_util.h"

using namespace kr_settings_test;
using lib_enc_vvc_common::layer_settings_t;
using lib_enc_vvc_common::settings_t;

namespace {

struct layer_rec {
    kr_enc_vvc_layer_settings_t r;
    layer_rec() { std::memset(&r, 0, sizeof r); }
    int32_t set(const char* key, const char* value) { return layer_public_io().set_by_name(&r, key, value, ""); }
};

std::string print_record(const struct_io_base_c& io, const void* rec, size_t size = 10000) {
    std::string buf(size, '\0');
    const int32_t n = io.print_all(rec, buf.data(), size, "");
    EXPECT_EQ(std::strlen(buf.c_str()), size_t(n));
    return buf.substr(0, size_t(n));
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t nl = text.find('\n', pos);
        out.push_back(text.substr(pos, nl - pos));
        pos = nl == std::string::npos ? text.size() : nl + 1;
    }
    return out;
}

std::string key_of(const std::string& line) { return line.substr(0, line.find(' ')); }

}  // namespace

TEST(SettingsRows, TableShape) {
    EXPECT_EQ(colorimetry_rows().size(), 18u);
    EXPECT_EQ(display_metadata_rows().size(), 6u);
    EXPECT_EQ(content_light_level_rows().size(), 2u);

    int general_internal_only = 0, layer_internal_only = 0;
    for (const auto& r : general_rows()) general_internal_only += r.public_offset == no_field;
    for (const auto& r : layer_rows()) layer_internal_only += r.public_offset == no_field;
    EXPECT_EQ(general_internal_only, 11);
    EXPECT_EQ(layer_internal_only, 30);

    // Public places as the boundary record fixes them.
    const struct {
        const char* key;
        int64_t offset;
    } pub[] = {{"preset", 0},     {"width", 12},       {"write_vps", 456},       {"bit_rate_mode", 256},
               {"bit_rate", 280}, {"hss_rate", 288},   {"cpb_fullness", 312},    {"rate_factor", 352},
               {"crf", 352},      {"ccalf_filter", 440}, {"dependent_quantization", 496}};
    for (const auto& c : pub) EXPECT_EQ(row_named(layer_rows(), c.key).public_offset, c.offset) << c.key;
    EXPECT_EQ(row_named(general_rows(), "aq_mode").public_offset, 828);
    EXPECT_EQ(row_named(general_rows(), "output_colorimetry.").public_offset, 288);

    for (const char* alias : {"rc", "hrd", "dump_hrdstate", "dump_forecast"})
        EXPECT_EQ(row_named(layer_rows(), alias).public_offset, alias_field) << alias;
    EXPECT_EQ(row_named(layer_rows(), "rc").internal_offset, row_named(layer_rows(), "bit_rate_mode").internal_offset);
    EXPECT_EQ(row_named(layer_rows(), "hrd").internal_offset,
              row_named(layer_rows(), "hrd_conformance").internal_offset);
    EXPECT_EQ(row_named(layer_rows(), "crf").internal_offset, alias_field);
    EXPECT_EQ(row_named(layer_rows(), "bit_rate").internal_offset,
              int64_t(offsetof(layer_settings_t, rc) + offsetof(__lib_rc__::rc_settings_t, bit_rate)));
    EXPECT_EQ(row_named(display_metadata_rows(), "display_primaries_x").min_count, 3u);

    // No two public fields of a record overlap (crf shares rate_factor's place on purpose).
    for (auto rows : {general_rows(), layer_rows(), colorimetry_rows(), display_metadata_rows()}) {
        for (size_t i = 0; i < rows.size(); ++i)
            for (size_t j = i + 1; j < rows.size(); ++j) {
                const auto &a = rows[i], &b = rows[j];
                if (a.public_offset < 0 || b.public_offset < 0 || a.public_offset == b.public_offset) continue;
                EXPECT_TRUE(a.public_offset + a.size <= b.public_offset || b.public_offset + b.size <= a.public_offset)
                    << a.name << " / " << b.name;
            }
    }
}

TEST(FieldIo, Numbers) {
    struct c {
        const char* key;
        const char* value;
        int32_t result;
        double expect;  // read back from the field after the call
    } cases[] = {
        {"width", "0x780", 5, 1920},
        {"width", "010", 3, 8},
        {"width", "1920abc", 4, 1920},
        {"width", " -12", 4, -12},
        {"width", "abc", 0, 77},            // unchanged
        {"width", "", 0, 77},
        {"width", "99999999999", 11, 2147483647},  // saturated, not wrapped
        {"bit_rate", "6000000000", 10, 6000000000.0},
        {"bit_rate", "0x10", 4, 16},
        {"rate_factor", "27.5", 4, 27.5},
        {"rate_factor", "1e2x", 3, 100},
        {"crf", "25", 2, 25},
    };
    for (const auto& t : cases) {
        layer_rec l;
        l.r.width = 77;
        const int32_t r = l.set(t.key, t.value);
        EXPECT_EQ(r, t.result) << t.key << "=" << t.value;
        double got = 0;
        if (!std::strcmp(t.key, "width")) got = l.r.width;
        if (!std::strcmp(t.key, "bit_rate")) got = double(l.r.bit_rate);
        if (!std::strcmp(t.key, "rate_factor") || !std::strcmp(t.key, "crf")) got = l.r.rate_factor;
        EXPECT_EQ(got, t.expect) << t.key << "=" << t.value;
    }

    // One-byte and float fields of the colour record.
    kr_colorimetry_t c{};
    EXPECT_EQ(colorimetry_io().set_by_name(&c, "coordinate_red_x", "0.64", ""), 4);
    EXPECT_EQ(c.coordinate_red_x, 0.64f);
    EXPECT_EQ(colorimetry_io().set_by_name(&c, "display_metadata_present", "1", ""), 1);
    EXPECT_EQ(c.display_metadata_present, 1);
    EXPECT_EQ(colorimetry_io().set_by_name(&c, "content_light_level_present", "300", ""), 3);
    EXPECT_EQ(c.content_light_level_present, 255);

    // The internal-only boolean keeps the low byte of the integer read.
    settings_t s{};
    EXPECT_EQ(general_internal_io().set_by_name(&s, "skip_frame_detection", "0x101", ""), 5);
    EXPECT_EQ(s.skip_frame_detection, 1);
}

TEST(FieldIo, Enumerations) {
    struct c {
        const char* key;
        const char* value;
        int32_t result;
        int32_t expect;
    } cases[] = {
        {"bit_rate_mode", "VVC_CBR", 7, 0},
        {"bit_rate_mode", "RC_CBR", 6, 0},
        {"bit_rate_mode", "0", 1, 0},
        {"bit_rate_mode", "7", 1, 7},  // numbers are stored unchecked
        {"bit_rate_mode", "RC_CONSTQ", 9, 1},
        {"bit_rate_mode", "VVC_CRF", 7, 4},
        {"bit_rate_mode", "fastest", 0, 2},  // fallback
        {"VVC_CBR", "whatever", 8, 0},       // a name stands as its key
        {"RC_AQP", "", 0, 3},
    };
    for (const auto& t : cases) {
        layer_rec l;
        l.r.bit_rate_mode = 9;
        EXPECT_EQ(l.set(t.key, t.value), t.result) << t.key << "=" << t.value;
        EXPECT_EQ(l.r.bit_rate_mode, t.expect) << t.key << "=" << t.value;
    }

    // The result is the length of the value for a name, 0 for the fallback, also when a name stands as the key.
    const struct {
        const char* key;
        const char* value;
        size_t offset;
        int32_t expect;
        int32_t result;
    } others[] = {
        {"preset", "preset_fast_uhd", offsetof(kr_enc_vvc_layer_settings_t, preset), 1, 15},
        {"level", "Level_Auto", offsetof(kr_enc_vvc_layer_settings_t, level), 1000, 10},
        {"level", "junk", offsetof(kr_enc_vvc_layer_settings_t, level), 1000, 0},
        {"HRD_STRICT", "x", offsetof(kr_enc_vvc_layer_settings_t, hrd_conformance), 1, 1},
        {"cpb_fullness_units", "CPB_UNITS_TIME", offsetof(kr_enc_vvc_layer_settings_t, cpb_fullness_units), 2, 14},
        {"qp_scheme", "VVC_QP_SCHEME_FIXED", offsetof(kr_enc_vvc_layer_settings_t, qp_scheme), 2, 19},
    };
    for (const auto& t : others) {
        layer_rec l;
        std::memset(&l.r, 0x11, sizeof l.r);
        EXPECT_EQ(l.set(t.key, t.value), t.result) << t.key << "=" << t.value;
        int32_t v;
        std::memcpy(&v, reinterpret_cast<const uint8_t*>(&l.r) + t.offset, 4);
        EXPECT_EQ(v, t.expect) << t.key << "=" << t.value;
    }

    kr_enc_vvc_settings_t g{};
    auto& io = general_public_io();
    EXPECT_EQ(io.set_by_name(&g, "CPU_AVX2", "1", ""), 1);
    EXPECT_EQ(g.cpu_opt, 4);
    EXPECT_EQ(io.set_by_name(&g, "aq_mode", "AQ_MODE_REF_TRACE", ""), 17);
    EXPECT_EQ(g.aq_mode, 2);
    EXPECT_EQ(io.set_by_name(&g, "multilayer_coding", "VVC_SCALABLE_MULTILAYER_CODING", ""), 30);
    EXPECT_EQ(g.multilayer_coding, 3);
    EXPECT_EQ(io.set_by_name(&g, "input_filtering", "input_filter_median", ""), 19);
    EXPECT_EQ(g.input_filtering, 1);
    EXPECT_EQ(io.set_by_name(&g, "profile", "VVC_PROFILE_MULTILAYER_MAIN_10", ""), 30);
    EXPECT_EQ(g.profile, 1);
}

TEST(FieldIo, UnknownKeysAndViews) {
    layer_rec l;
    for (const char* key : {"rc", "hrd", "dump_hrdstate", "fast_merge", "Width", "input_colorimetry.color_primaries"})
        EXPECT_THROW(
            {
                try {
                    l.set(key, "1");
                } catch (const std::runtime_error& e) {
                    EXPECT_STREQ(e.what(), "unknown setting");
                    throw;
                }
            },
            std::runtime_error)
            << key;

    // The internal view reaches the rate-control block through its aliases only.
    auto li = std::make_unique<layer_settings_t>();
    std::memset(li.get(), 0, sizeof *li);
    auto& io = layer_internal_io();
    EXPECT_EQ(io.set_by_name(li.get(), "rc", "VVC_CRF", ""), 7);
    EXPECT_EQ(li->rc.bit_rate_mode, __lib_rc__::RC_CRF);
    EXPECT_EQ(io.set_by_name(li.get(), "hrd", "2", ""), 1);
    EXPECT_EQ(li->rc.hrd_conformance, __lib_rc__::HRD_FAST);
    EXPECT_EQ(io.set_by_name(li.get(), "dump_forecast", "1", ""), 1);
    EXPECT_EQ(li->rc.dump_forecast, 1);
    EXPECT_EQ(io.set_by_name(li.get(), "fast_merge", "3", ""), 1);
    EXPECT_EQ(li->fast_merge, 3);
    EXPECT_THROW(io.set_by_name(li.get(), "bit_rate", "1", ""), std::runtime_error);
    EXPECT_THROW(io.set_by_name(li.get(), "crf", "1", ""), std::runtime_error);

    // A prefix the key lacks is no match at all.
    EXPECT_EQ(colorimetry_io().set_by_name(&l.r, "width", "1", "input_colorimetry."), -1);

    EXPECT_THROW(row_named(layer_rows(), "width").io->get_default(&l.r.width), std::logic_error);
    EXPECT_THROW(row_named(general_rows(), "input_colorimetry.").io->get_default(&l.r), std::logic_error);
}

TEST(FieldIo, Arrays) {
    const char* key = "input_colorimetry.display_metadata.display_primaries_x";
    struct c {
        const char* value;
        int32_t result;  // -2: throws
        int32_t x[3];
    } cases[] = {
        {"{1, 2, 3}", 9, {1, 2, 3}},
        {"1, 2, 3", 7, {1, 2, 3}},
        {"  { 4 ,5,-6 }", 13, {4, 5, -6}},
        {"7,8,9 tail", 6, {7, 8, 9}},  // the blank after the last element is taken
        {"1, 2, 3, 4", 8, {1, 2, 3}},
        {"{1, 2, 3", 0, {9, 9, 9}},  // no closing brace: field unchanged
        {"{1, 2}", -2, {9, 9, 9}},
        {"", -2, {9, 9, 9}},
    };
    for (const auto& t : cases) {
        kr_enc_vvc_settings_t s{};
        for (auto& v : s.input_colorimetry.display_metadata.display_primaries_x) v = 9;
        if (t.result == -2) {
            try {
                general_public_io().set_by_name(&s, key, t.value, "");
                ADD_FAILURE() << "no throw for " << t.value;
            } catch (const std::runtime_error& e) {
                const std::string want = "that parameter must have at least 3 elements. Only " +
                                         std::to_string(std::string(t.value).empty() ? 0 : 2) + " detected";
                EXPECT_EQ(e.what(), want);
            }
        } else {
            EXPECT_EQ(general_public_io().set_by_name(&s, key, t.value, ""), t.result) << t.value;
        }
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(s.input_colorimetry.display_metadata.display_primaries_x[i], t.x[i]) << t.value;
        EXPECT_EQ(s.input_colorimetry.display_metadata.display_primaries_y[0], 0);
    }
}

TEST(FieldIo, PrintLines) {
    auto s = sample_record(1);
    s->layers[0].bit_rate_mode = 2;
    s->layers[0].rate_factor = 30.0;
    s->layers[0].level = 51;
    s->input_colorimetry.color_primaries = 9;
    s->input_colorimetry.signal_range = 1;
    s->input_colorimetry.coordinate_red_x = 0.64f;
    for (auto& v : s->output_colorimetry.display_metadata.display_primaries_y) v = -1;
    s->profile = 0;

    const std::string layer = print_record(layer_public_io(), &s->layers[0]);
    const std::string general = print_record(general_public_io(), s.get());
    const char* expected[] = {
        "bit_rate_mode                    = 2 # VVC_VBR\n",
        "rate_factor                      = 30.000000\n",
        "crf                              = 30.000000\n",
        "level                            = 51\n",
        "preset                           = 0 # VVC_MAIN_10\n",
    };
    for (const char* e : expected) EXPECT_NE(layer.find(e), std::string::npos) << e;
    const char* expected_general[] = {
        "profile                          = 0 # VVC_PROFILE_MAIN_10\n",
        "input_colorimetry.color_primaries = 9\n",
        "input_colorimetry.signal_range   = 1\n",
        "input_colorimetry.coordinate_red_x = 0.640000\n",
        "output_colorimetry.display_metadata.display_primaries_y = {-1, -1, -1}\n",
    };
    for (const char* e : expected_general) EXPECT_NE(general.find(e), std::string::npos) << e;

    // Key order follows the table; aliases and internal-only rows stay out of the public view.
    auto keys = lines_of(layer);
    EXPECT_EQ(keys.size(), 64u);
    EXPECT_EQ(key_of(keys.front()), "preset");
    EXPECT_EQ(key_of(keys.back()), "ccalf_filter");
    std::vector<std::string> names;
    for (auto& k : keys) names.push_back(key_of(k));
    auto at = [&](const char* n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
    EXPECT_LT(at("rate_factor"), at("crf"));
    for (const char* absent : {"rc", "hrd", "dump_hrdstate", "dump_forecast", "fast_merge", "rpr"})
        EXPECT_EQ(at(absent), std::ptrdiff_t(names.size())) << absent;
    EXPECT_EQ(lines_of(general).size(), 91u);

    // The internal view prints its own rows, still without the aliases.
    auto li = std::make_unique<layer_settings_t>();
    std::memset(li.get(), 0, sizeof *li);
    li->rc.bit_rate_mode = __lib_rc__::RC_CRF;
    li->fast_merge = 5;
    const std::string internal = print_record(layer_internal_io(), li.get());
    EXPECT_EQ(lines_of(internal).size(), 93u);
    EXPECT_NE(internal.find("bit_rate_mode                    = 4 # VVC_CRF\n"), std::string::npos);
    EXPECT_NE(internal.find("fast_merge                       = 5\n"), std::string::npos);
    EXPECT_EQ(internal.find("\ncrf "), std::string::npos);
    EXPECT_EQ(internal.find("\nrc "), std::string::npos);
    settings_t gi{};
    EXPECT_EQ(lines_of(print_record(general_internal_io(), &gi)).size(), 102u);
}

TEST(FieldIo, PrintIsBoundedByTheBuffer) {
    auto s = sample_record(1);
    const std::string whole = print_record(general_public_io(), s.get());
    for (size_t size : {1u, 2u, 31u, 40u, 500u}) {
        std::vector<char> buf(size + 8, '#');
        const int32_t n = general_public_io().print_all(s.get(), buf.data(), size, "");
        EXPECT_EQ(size_t(n), size - 1);
        EXPECT_EQ(buf[size - 1], '\0');
        EXPECT_EQ(buf[size], '#');
        EXPECT_EQ(std::string(buf.data(), size_t(n)), whole.substr(0, size_t(n)));
    }
}
