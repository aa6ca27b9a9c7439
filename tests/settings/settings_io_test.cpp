#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "settings/settings_io.h"
#include "settings_test_util.h"
#include "support/host_fixture.h"

using namespace kr_settings_test;
using namespace lib_enc_vvc_common;
using kr_test::test_host;
using namespace std::string_literals;

namespace {

std::unique_ptr<kr_enc_vvc_settings_t> zeroed() {
    auto s = std::make_unique<kr_enc_vvc_settings_t>();
    std::memset(s.get(), 0, sizeof *s);
    return s;
}

void parse(test_host& h, kr_enc_vvc_settings_t& s, const std::string& text) {
    encoder_control_c control(&h.cb);
    parse_config_text(control, s, text.data(), text.size());
}

std::string skipped(const std::string& problem) {
    return "VVC config warning: " + problem + ". Parsing of this section is skipped.";
}

}  // namespace

TEST(ConfigText, RoundTripReproducesEveryPublicField) {
    for (int layers : {1, 4}) {
        auto s = sample_record(layers);
        std::string text;
        write_config_text(*s, text);
        EXPECT_EQ(text.rfind("[VVC Settings]\n", 0), 0u);
        EXPECT_NE(text.find("\n\n[VVC Layer 0000]\n"), std::string::npos);
        EXPECT_EQ(text.find("[VVC Layer 000" + std::to_string(layers) + "]"), std::string::npos);

        auto back = zeroed();
        test_host h;
        parse(h, *back, text);
        EXPECT_TRUE(h.errors.empty()) << h.all_errors();
        EXPECT_TRUE(h.warnings.empty());
        EXPECT_EQ(std::memcmp(back.get(), s.get(), sizeof *s), 0) << "layers " << layers;
    }
}

TEST(ConfigText, SectionsLinesAndMessages) {
    using check_fn = std::function<void(const kr_enc_vvc_settings_t&)>;
    struct c {
        std::string text;
        std::vector<std::string> warnings;
        std::vector<std::string> errors;
        check_fn check;
    } cases[] = {
        {"[VVC Settings]\nmax_layers = 2\n[VVC Layer 0]\nwidth = 100\n[VVC Layer 0000]\nheight = 50\n"
         "[VVC Layer 1]\nwidth = 11",
         {},
         {},
         [](auto& s) {
             EXPECT_EQ(s.max_layers, 2);
             EXPECT_EQ(s.layers[0].width, 100);
             EXPECT_EQ(s.layers[0].height, 50);
             EXPECT_EQ(s.layers[1].width, 11);
         }},
        {"[VVC Layer 0 ]\nwidth = 5\n",
         {skipped("section '[VVC Layer 0 ]' has incorrect layer number")},
         {"VVC config error: 'width': line 2 lies in a skipped section."},
         [](auto& s) { EXPECT_EQ(s.layers[0].width, 0); }},
        {"[VVC Layer x]\n[VVC Layer]\n[VVC Layer -1]\n[VVC Layer 99999999999]\n",
         {skipped("section '[VVC Layer x]' has incorrect layer number"), skipped("'Layer' is unknown VVC section"),
          skipped("'-1' is incorrect number for VVC Layer section"),
          skipped("section '[VVC Layer 99999999999]' has incorrect layer number")},
         {},
         nullptr},
        {"[VVC Layer 1]\nwidth = 5\n",
         {skipped("'1' is incorrect number for VVC Layer section")},
         {"VVC config error: 'width': line 2 lies in a skipped section."},
         [](auto& s) { EXPECT_EQ(s.layers[1].width, 0); }},
        {"[VVC Settings]\n[Foo]\nprofile = 1\n[]\n[VVC Bar] x\n[VVC Settings ]\n",
         {skipped("'Foo' is unknown section or section start"), skipped("'' is unknown section or section start"),
          skipped("'Bar' is unknown VVC section"), skipped("'Settings' is unknown VVC section")},
         {"VVC config error: 'profile': line 3 lies in a skipped section."},
         [](auto& s) { EXPECT_EQ(s.profile, 0); }},
        // Settings outside a section, and a section line behind blanks, are no settings.
        {"width = 5\n [VVC Layer 0]\nwidth = 6\n#[VVC Layer 0]\nwidth = 7\n",
         {},
         {"VVC config error: 'width': line 1 comes before any section.",
          "VVC config error: '[VVC Layer 0]': line 2 holds no '='.",
          "VVC config error: 'width': line 3 comes before any section.",
          "VVC config error: 'width': line 5 comes before any section."},
         [](auto& s) { EXPECT_EQ(s.layers[0].width, 0); }},
        // A value read in part is refused and leaves the setting as it was.
        {"[VVC Layer 0] # first layer\nwidth = 1920 # cut\nheight = 19x20\nbit_rate_mode = fastest\nlevel\n  \t\n",
         {},
         {"VVC config error: unsuitable value for setting 'height'.", "VVC config error: 'height': line 3 is refused.",
          "VVC config error: unsuitable value for setting 'bit_rate_mode'.",
          "VVC config error: 'bit_rate_mode': line 4 is refused.", "VVC config error: 'level': line 5 holds no '='."},
         [](auto& s) {
             EXPECT_EQ(s.layers[0].width, 1920);
             EXPECT_EQ(s.layers[0].height, 0);
             EXPECT_EQ(s.layers[0].bit_rate_mode, 0);
         }},
        {"[VVC Settings]\r\nmax_layers = 3\r\n\r\n[VVC Layer 2]\r\n  width\t=\t7  \r\n",
         {},
         {},
         [](auto& s) { EXPECT_EQ(s.layers[2].width, 7); }},
        {"[VVC Settings]\nfoo = 1\nprofile =\n= 3\ninput_colorimetry.display_metadata.display_primaries_x = {1, 2}\n"
         "output_colorimetry.color_primaries = 12\n",
         {},
         {"VVC config error: 'foo': unknown setting.", "VVC config error: 'foo': line 2 is refused.",
          "VVC config error: unsuitable value for setting 'profile'.", "VVC config error: 'profile': line 3 is refused.",
          "VVC config error: '': unknown setting.", "VVC config error: '': line 4 is refused.",
          "VVC config error: 'input_colorimetry.display_metadata.display_primaries_x': that parameter must have at "
          "least 3 elements. Only 2 detected.",
          "VVC config error: 'input_colorimetry.display_metadata.display_primaries_x': line 5 is refused."},
         [](auto& s) { EXPECT_EQ(s.output_colorimetry.color_primaries, 12); }},
        // Bytes that are no text: a zero byte ends nothing silently, and keys are shown byte for byte.
        {"[VVC Settings]\nprofile\0 = 1\n\x01\xff = 2\n"s,
         {},
         {"VVC config error: 'profile\\x00 = 1': line 2 holds a zero byte.",
          "VVC config error: '\\x01\\xFF': unknown setting.", "VVC config error: '\\x01\\xFF': line 3 is refused."},
         [](auto& s) { EXPECT_EQ(s.profile, 0); }},
        // The same text in UTF-16: every line holds zero bytes.
        {"[\0V\0V\0C\0 \0S\0e\0t\0t\0i\0n\0g\0s\0]\0\n\0p\0r\0o\0f\0i\0l\0e\0=\0\x31\0"s,
         {},
         {"VVC config error: '[\\x00V\\x00V\\x00C\\x00 \\x00S\\x00e\\x00t\\x00t\\x00i\\x00n\\x00g\\x00s\\x00]\\x00': line 1 "
          "holds a zero byte.",
          "VVC config error: '\\x00p\\x00r\\x00o\\x00f\\x00i\\x00l\\x00e\\x00=\\x001\\x00': line 2 holds a zero byte."},
         [](auto& s) { EXPECT_EQ(s.profile, 0); }},
    };
    for (const auto& t : cases) {
        auto s = zeroed();
        s->max_layers = 1;
        test_host h;
        encoder_control_c control(&h.cb);
        EXPECT_EQ(parse_config_text(control, *s, t.text.data(), t.text.size()), t.errors.empty()) << t.text;
        EXPECT_EQ(h.warnings, t.warnings) << t.text;
        EXPECT_EQ(h.errors, t.errors) << t.text;
        if (t.check) t.check(*s);
    }
}

// A text that is no configuration at all is reported up to a limit, not line by line to its end.
TEST(ConfigText, ProblemsStopTheReadingAfterTwenty) {
    std::string text = "[VVC Settings]\n";
    for (int i = 0; i < 30; ++i) text += "junk\n";
    text += "profile = 1\n";
    auto s = zeroed();
    test_host h;
    encoder_control_c control(&h.cb);
    EXPECT_FALSE(parse_config_text(control, *s, text.data(), text.size()));
    ASSERT_EQ(h.errors.size(), 21u);
    EXPECT_EQ(h.errors[19], "VVC config error: 'junk': line 21 holds no '='.");
    EXPECT_EQ(h.errors[20], "VVC config error: reading stopped at line 21 after 20 problems.");
    EXPECT_EQ(s->profile, 0);
}

// The extra options outlive every test in the process, so the tests use keys no encoder reads, never the debug-log
// paths (but for one that is put back at once).
TEST(SettingsByName, MessagesAndExtraOptions) {
    test_host h;
    encoder_control_c control(&h.cb);
    auto s = zeroed();

    EXPECT_FALSE(set_setting_by_name(control, *s, "test_log_path", "a.txt"));
    EXPECT_TRUE(set_setting_by_name(control, *s, "VVC_PROFILE_MULTILAYER_MAIN_10", "1"));
    EXPECT_FALSE(set_setting_by_name(control, *s, "VVC_PROFILE_MAIN_10", ""));
    EXPECT_EQ(s->profile, 1);
    const std::vector<std::string> want = {"VVC config error: 'test_log_path': unknown setting.",
                                           "VVC config error: unsuitable value for setting 'VVC_PROFILE_MAIN_10'."};
    EXPECT_EQ(h.errors, want);
    // A key the encoder reads from the extra options is no setting, yet no mistake either.
    h.errors.clear();
    EXPECT_TRUE(set_setting_by_name(control, *s, "log_encodings", "rc.txt"));
    erase_extra_option("log_encodings");
    EXPECT_TRUE(h.errors.empty()) << h.all_errors();

    std::string v;
    ASSERT_TRUE(get_extra_option("test_log_path", v));
    EXPECT_EQ(v, "a.txt");
    set_setting_by_name(control, *s, "max_layers", "x");
    ASSERT_TRUE(get_extra_option("max_layers", v));  // settings are kept as well, even refused values
    EXPECT_EQ(v, "x");
    const std::string before = [] {
        std::string t;
        get_extra_option("test_log_path", t);
        return t;
    }();
    set_setting_by_name(control, *s, "test_log_path", "b.txt");
    EXPECT_EQ(before, "a.txt");
    ASSERT_TRUE(get_extra_option("test_log_path", v));
    EXPECT_EQ(v, "b.txt");
    EXPECT_FALSE(get_extra_option("never_given_key", v));
    EXPECT_TRUE(v.empty());

    // Layer keys: the public view has no rc/hrd aliases, crf reaches rate_factor.
    h.errors.clear();
    kr_enc_vvc_layer_settings_t l{};
    EXPECT_TRUE(set_layer_setting_by_name(control, l, "crf", "25"));
    EXPECT_TRUE(set_layer_setting_by_name(control, l, "VVC_CBR", "1"));
    EXPECT_FALSE(set_layer_setting_by_name(control, l, "rc", "1"));
    EXPECT_FALSE(set_layer_setting_by_name(control, l, "hrd", "1"));
    EXPECT_EQ(l.rate_factor, 25.0);
    EXPECT_EQ(l.bit_rate_mode, 0);
    const std::vector<std::string> layer_want = {"VVC config error: 'rc': unknown setting.",
                                                 "VVC config error: 'hrd': unknown setting."};
    EXPECT_EQ(h.errors, layer_want);
    EXPECT_FALSE(get_extra_option("crf", v));  // layer keys are not kept
}

// By name a value is taken only when it is read whole; anything else is refused and the setting keeps its value.
TEST(SettingsByName, ValuesAreReadWholeOrRefused) {
    const struct {
        bool layer;
        const char* key;
        const char* value;
        bool taken;
        const char* printed;  // the setting's line afterwards, from a start of 7 (3.5 for rate_factor)
    } cases[] = {
        {false, "max_layers", "3", true, "3"},
        {false, "max_layers", "0x10", true, "16"},
        {false, "max_layers", "3junk", false, "7"},
        {false, "max_layers", "x", false, "7"},
        {false, "max_layers", "1e9", false, "7"},
        {false, "max_layers", "3 ", false, "7"},
        {false, "max_layers", "", false, "7"},
        {false, "input_colorimetry.display_metadata.display_primaries_x", "{1, 2, 3}", true, "{1, 2, 3}"},
        {false, "input_colorimetry.display_metadata.display_primaries_x", "{1, 2, 3} 4", false, "{7, 7, 7}"},
        {true, "qp_i", "27abc", false, "7"},
        {true, "bit_rate", "5M", false, "7"},
        {true, "bit_rate", "5000000", true, "5000000"},
        {true, "bit_rate", "1e9", false, "7"},
        {true, "rate_factor", "1e1", true, "10.000000"},
        {true, "rate_factor", "2.5x", false, "3.500000"},
        {true, "bit_rate_mode", "VVC_CBR", true, "0 # VVC_CBR"},
        {true, "bit_rate_mode", "VVC_CBRx", false, "7"},
        {true, "bit_rate_mode", "2x", false, "7"},
    };
    for (const auto& c : cases) {
        auto s = zeroed();
        s->max_layers = 7;
        s->layers[0].qp_i = s->layers[0].bit_rate_mode = 7;
        s->layers[0].bit_rate = 7;
        s->layers[0].rate_factor = 3.5;
        for (int& x : s->input_colorimetry.display_metadata.display_primaries_x) x = 7;
        test_host h;
        encoder_control_c control(&h.cb);
        const bool taken = c.layer ? set_layer_setting_by_name(control, s->layers[0], c.key, c.value)
                                   : set_setting_by_name(control, *s, c.key, c.value);
        EXPECT_EQ(taken, c.taken) << c.key << " = '" << c.value << "'";
        EXPECT_EQ(h.errors.size(), c.taken ? 0u : 1u) << h.all_errors();
        if (!c.taken && !h.errors.empty()) {
            EXPECT_EQ(h.errors[0], std::string("VVC config error: unsuitable value for setting '") + c.key + "'.");
        }
        if (c.key == std::string("max_layers")) {
            EXPECT_EQ(std::to_string(s->max_layers), c.printed) << "'" << c.value << "'";
            continue;
        }
        s->max_layers = 1;  // the text holds layer 0 only
        std::string text;
        write_config_text(*s, text);
        char line[160];
        std::snprintf(line, sizeof line, "\n%-32s = %s\n", c.key, c.printed);
        EXPECT_NE(text.find(line), std::string::npos) << c.key << " = '" << c.value << "': " << line;
    }
}

TEST(SettingsByName, ExtraOptionsUnderConcurrentUse) {
    test_host h(true, false);
    std::atomic<bool> bad{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            encoder_control_c control(&h.cb);
            kr_enc_vvc_settings_t s{};
            std::string v;
            for (int i = 0; i < 2000; ++i) {
                const std::string value(64 + (i % 7) * 40, char('a' + t));
                set_setting_by_name(control, s, "test_shared_path", value.c_str());
                if (!get_extra_option("test_shared_path", v) || v.size() < 64 || v.find_first_not_of(v[0]) != std::string::npos)
                    bad = true;
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_FALSE(bad);
}

TEST(SettingsCopy, PublicInternalPublicKeepsEveryNamedField) {
    for (int layers : {1, 2, 4}) {
        auto pub = sample_record(layers);
        auto s = std::make_unique<settings_t>();
        auto l = std::make_unique<layer_settings_t[]>(max_layers_supported);
        std::memset(s.get(), 0xAB, sizeof *s);
        std::memset(l.get(), 0xAB, sizeof(layer_settings_t) * max_layers_supported);
        public_to_internal(*pub, *s, l.get());

        // Every row with both places lands at its internal place.
        for (const auto& r : general_rows()) {
            if (r.public_offset < 0 || r.internal_offset < 0) continue;
            EXPECT_EQ(std::memcmp(reinterpret_cast<uint8_t*>(s.get()) + r.internal_offset,
                                      reinterpret_cast<uint8_t*>(pub.get()) + r.public_offset, r.size),
                      0)
                << r.name;
        }
        for (int i = 0; i < max_layers_supported; ++i)
            for (const auto& r : layer_rows()) {
                if (r.public_offset < 0 || r.internal_offset < 0 || !std::strcmp(r.name, "preset")) continue;
                const bool same = std::memcmp(reinterpret_cast<uint8_t*>(&l[i]) + r.internal_offset,
                                              reinterpret_cast<uint8_t*>(&pub->layers[i]) + r.public_offset,
                                              r.size) == 0;
                EXPECT_EQ(same, i < layers) << r.name << " layer " << i;
            }
        EXPECT_EQ(l[0].preset, 0);
        // Words without a key keep what they held.
        EXPECT_EQ(uint32_t(s->video_format), 0xABABABABu);
        EXPECT_EQ(uint32_t(l[0].coding_width), 0xABABABABu);
        EXPECT_EQ(l[0].rc.pass, 0xABABABABu);

        // Back again: byte for byte, unnamed bytes and unused layer slots cleared.
        auto back = std::make_unique<kr_enc_vvc_settings_t>();
        std::memset(back.get(), 0x5A, sizeof *back);
        internal_to_public(*back, *s, l.get());
        EXPECT_EQ(std::memcmp(back.get(), pub.get(), sizeof *pub), 0) << "layers " << layers;
    }
}

TEST(SettingsCopy, PresetMapping) {
    const struct {
        uint32_t pub;
        int32_t internal;
    } cases[] = {{0, 0}, {1, 1}, {2, -2}, {0xFFFFFFFFu, -2}};
    for (const auto& c : cases) EXPECT_EQ(map_preset(c.pub), c.internal) << c.pub;

    for (int32_t internal : {-2, 0, 1, 7}) {
        auto pub = sample_record(1);
        pub->layers[0].preset = 5;
        auto s = std::make_unique<settings_t>();
        auto l = std::make_unique<layer_settings_t[]>(max_layers_supported);
        init_settings(*s);
        init_layer_settings(l.get(), max_layers_supported);
        public_to_internal(*pub, *s, l.get());
        EXPECT_EQ(l[0].preset, -2);
        l[0].preset = internal;
        internal_to_public(*pub, *s, l.get());
        EXPECT_EQ(pub->layers[0].preset, internal == 1 ? 1 : 0) << internal;
    }
    // No layer copied: layer 0 still gets a valid preset.
    auto s = std::make_unique<settings_t>();
    auto l = std::make_unique<layer_settings_t[]>(max_layers_supported);
    init_settings(*s);
    init_layer_settings(l.get(), max_layers_supported);
    s->max_layers = 0;
    l[0].preset = 1;
    l[0].width = 99;
    auto pub = zeroed();
    internal_to_public(*pub, *s, l.get());
    EXPECT_EQ(pub->layers[0].preset, 1);
    EXPECT_EQ(pub->layers[0].width, 0);
}

TEST(SettingsPrint, InternalRecords) {
    auto s = std::make_unique<settings_t>();
    init_settings(*s);
    s->skip_frame_detection = 1;
    s->cpu_opt = 3;
    auto l = std::make_unique<layer_settings_t>();
    std::memset(l.get(), 0, sizeof *l);
    l->rc.hrd_conformance = __lib_rc__::HRD_STRICT;
    l->log2_dqp_size = 5;
    std::string out = "head\n";
    print_general_settings(out, *s);
    print_layer_settings(out, *l);
    EXPECT_EQ(out.rfind("head\nprofile ", 0), 0u) << out.substr(0, 40);  // no section line
    EXPECT_EQ(out.find("[VVC"), std::string::npos);
    for (const char* line : {"skip_frame_detection             = 1\n", "cpu_opt                          = 3 # VVC_CPU_OPT_SSE4\n",
                             "input_colorimetry.display_metadata.white_point_x = -1\n",
                             "hrd_conformance                  = 1 # VVC_HRD_STRICT\n",
                             "log2_dqp_size                    = 5\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line;
}

namespace {

void mark_named(std::span<const field_row_t> rows, std::vector<bool>& named, size_t base) {
    for (const auto& r : rows) {
        if (r.public_offset < 0) continue;
        if (r.io->is_struct()) {
            mark_named(static_cast<const struct_io_base_c*>(r.io)->rows(), named, base + size_t(r.public_offset));
            continue;
        }
        for (uint32_t b = 0; b < r.size; ++b) named[base + size_t(r.public_offset) + b] = true;
    }
}

}  // namespace

// Random texts from the fragments a configuration is made of: nothing outside a named field may change.
TEST(ConfigText, RandomTextWritesOnlyNamedFields) {
    std::vector<bool> named(sizeof(kr_enc_vvc_settings_t), false);
    mark_named(general_rows(), named, 0);
    for (int i = 0; i < KR_VVC_LAYER_SLOTS; ++i)
        mark_named(layer_rows(), named, offsetof(kr_enc_vvc_settings_t, layers) + sizeof(kr_enc_vvc_layer_settings_t) * i);

    const char* fragments[] = {"[VVC Settings]", "[VVC Layer ", "12", "3]", "]", "[", "max_layers", "=", " = ", "#",
                            "\n", "\r\n", "{", "}", ",", "-", "0x", "99999999999999999999", "width", "bit_rate",
                            "input_colorimetry.", "display_metadata.", "display_primaries_y", "rate_factor", "1e400",
                            "VVC_CBR", "crf", "content_light_level_present", " ", "\t", "nan", "\x01", "\xff"};
    uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
    test_host h(true, false);
    encoder_control_c control(&h.cb);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const int n = int(next() % 40);
        for (int k = 0; k < n; ++k) text += fragments[next() % std::size(fragments)];
        auto s = zeroed();
        parse_config_text(control, *s, text.data(), text.size());
        const auto* bytes = reinterpret_cast<const uint8_t*>(s.get());
        for (size_t b = 0; b < named.size(); ++b)
            if (!named[b] && bytes[b] != 0) {
                ADD_FAILURE() << "byte " << b << " written by: " << text;
                return;
            }
    }
}
