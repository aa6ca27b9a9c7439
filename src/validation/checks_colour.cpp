// Colour description and HDR metadata: input metadata is never carried over, output metadata stays only when
// complete and in range, and the colour codes must be ones the encoder codes and the converter converts.
#include <initializer_list>
#include <string>

#include "pxm/pxm.h"
#include "validation/profile_main.h"

namespace __lib_enc_vvc_validation__ {

using namespace lib_enc_vvc_common;

namespace {

// The comma goes in only when the text already holds an item, so a list with no findings stays
// empty and callers can use emptiness to mean that nothing is wrong.
void append_list_item(std::string& text, const std::string& item) {
    if (!text.empty()) text += ", ";
    text += item;
}

// Puts the output_colorimetry prefix in front of the name, so the name tables leave it out. With
// "content_light_level.max_content_light_level", 0 and 65535 it gives
// "output_colorimetry.content_light_level.max_content_light_level must be in range [0, 65535]".
std::string range_item(const char* name, long long lo, long long hi) {
    return std::string("output_colorimetry.") + name + " must be in range [" + std::to_string(lo) + ", " +
           std::to_string(hi) + "]";
}

// Pairs a key name with its value widened to 64 bits. That leaves room for a negative value, which
// counts as unset, and for comparing against 4294967295 without wrapping.
struct display_value {
    const char* name;
    int64_t value;
};

// The ten values in the order the findings list them.
void display_values(const kr_display_metadata_t& m, display_value out[10]) {
    // This table and the values below are matched by index alone, so an entry moved in one must
    // move in the other. Indices 0 to 7 are chromaticities and 8 and 9 are luminances;
    // list_display_metadata_errors splits its loops at 8.
    const char* names[10] = {
        "display_metadata.display_primaries_x[0]", "display_metadata.display_primaries_x[1]",
        "display_metadata.display_primaries_x[2]", "display_metadata.display_primaries_y[0]",
        "display_metadata.display_primaries_y[1]", "display_metadata.display_primaries_y[2]",
        "display_metadata.white_point_x",          "display_metadata.white_point_y",
        "display_metadata.max_display_mastering_luminance", "display_metadata.min_display_mastering_luminance",
    };
    const int64_t values[10] = {m.display_primaries_x[0], m.display_primaries_x[1], m.display_primaries_x[2],
                                m.display_primaries_y[0], m.display_primaries_y[1], m.display_primaries_y[2],
                                m.white_point_x,          m.white_point_y,          m.max_display_mastering_luminance,
                                m.min_display_mastering_luminance};
    for (int i = 0; i < 10; ++i) out[i] = {names[i], values[i]};
}

// Builds the text for values that are set but wrong; an empty result means none. It may also hold
// text about unset values, but check_metadata looks for negative values first and then ignores
// this list.
std::string list_display_metadata_errors(const kr_display_metadata_t& m) {
    display_value v[10];
    display_values(m, v);
    std::string text;
    // Only the upper bound is tested for the chromaticities: a negative value means unset and is
    // reported through list_missing instead. 50000 passes and 50001 is listed.
    for (int i = 0; i < 8; ++i)
        if (v[i].value > 50000) append_list_item(text, range_item(v[i].name, 0, 50000));
    for (int i = 8; i < 10; ++i)
        if (v[i].value < 1 || v[i].value > 4294967295ll) append_list_item(text, range_item(v[i].name, 1, 4294967295ll));
    // Equal luminances are refused too: a maximum of 500 with a minimum of 500 is listed although
    // each is within its own range.
    if (m.max_display_mastering_luminance <= m.min_display_mastering_luminance)
        append_list_item(text, "display_metadata.max_display_mastering_luminance must be greater than "
                               "display_metadata.min_display_mastering_luminance");
    return text;
}

// Names the entries that are still negative. Zero counts as a given value.
std::string list_missing(const display_value* v, int n) {
    std::string text;
    for (int i = 0; i < n; ++i)
        if (v[i].value < 0) append_list_item(text, std::string("output_colorimetry.") + v[i].name);
    return text;
}

// Writes -1 because the checks read a negative value as unset, and clears the flag so that a later
// pass over the same settings takes the absent path without a finding.
void reset_light_level(kr_colorimetry_t& c) {
    c.content_light_level.max_content_light_level = -1;
    c.content_light_level.max_pic_average_light_level = -1;
    c.content_light_level_present = 0;
}

// The count is passed separately because the arrays in code_lists are only partly filled; the
// zeros past the count would otherwise match code 0.
bool in_list(int32_t v, const int32_t* list, int n) {
    for (int i = 0; i < n; ++i)
        if (list[i] == v) return true;
    return false;
}

// One item's convertible and pass-through codes at one bit depth.
struct code_lists {
    // The sizes must cover the fullest use, since add appends without checking them: 10
    // convertible codes for 10-bit primaries (6 + 4) and 17 pass-through codes for 10-bit transfer
    // (12 + 5). Objects must start zero-initialised so that both counts begin at 0.
    int32_t convertible[12];
    int n_convertible;
    int32_t pass_through[20];
    int n_pass_through;
    void add(bool to_convertible, std::initializer_list<int32_t> values) {
        for (int32_t x : values) {
            if (to_convertible)
                convertible[n_convertible++] = x;
            else
                pass_through[n_pass_through++] = x;
        }
    }
};

}  // namespace

namespace {

// What the two metadata checks share: input metadata is always rejected and reset; output metadata that is absent
// is reset, all-unset is left alone, partly unset or wrong is reported and reset.
struct metadata_rules {
    // Holds what differs between the two kinds of metadata. missing_text and wrong_text are format
    // strings that each take one %s for the list of keys, while input_text is printed as plain
    // text. The reset function is applied to input and output colorimetry alike.
    int32_t input_code, output_code;
    const char* input_text;
    const char* missing_text;
    const char* wrong_text;
    void (*reset)(kr_colorimetry_t&);
};

// An output present flag is 0 or 1; any other value is a finding (so the check refuses) and reads as present.
// Input metadata of any flag value is refused on its own.
int32_t present_flag(const profile_base_c& v, int32_t code, const char* key, uint8_t& flag) {
    // A flag of 7, for example, is reported, becomes 1 and adds one finding; the metadata behind
    // it is then still checked as present.
    if (flag <= 1) return 0;
    v.error(code, "'%s' must be in range [0, 1]. The value was adjusted to 1.", key);
    flag = 1;
    return 1;
}

// Output metadata flagged present but with every value unset would go out as values of all ones, which no SEI
// field holds: it is as incomplete as one left partly unset.
int32_t check_metadata(const profile_base_c& v, settings_t& s, const metadata_rules& rules, bool input_present,
                       bool output_present, const display_value* values, int n, const std::string& wrong) {
    // Counts findings, at most one for the input and one for the output. The caller in
    // check_layers_threads_cpu turns any positive count into a refusal.
    int32_t count = 0;
    if (input_present) {
        v.error(rules.input_code, "%s", rules.input_text);
        ++count;
    }
    // Runs whether or not the input flag was set, so values left behind without the flag are
    // cleared as well.
    rules.reset(s.input_colorimetry);
    if (!output_present) {
        rules.reset(s.output_colorimetry);
        return count;
    }
    // Missing values take precedence over wrong ones, so one call reports only one of the two for
    // the output. With nine display values given and one at -1, the message names that one key and
    // the wrong list is dropped.
    int negative = 0;
    for (int i = 0; i < n; ++i) negative += values[i].value < 0;
    if (negative > 0)
        v.error(rules.output_code, rules.missing_text, list_missing(values, n).c_str());
    else if (!wrong.empty())
        v.error(rules.output_code, rules.wrong_text, wrong.c_str());
    else
        return count;
    // Reached only after an output finding; complete and valid metadata has returned above and is
    // the one case in which the output survives.
    rules.reset(s.output_colorimetry);
    return count + 1;
}

}  // namespace

int32_t profile_main_c::check_mastering_display(settings_t& s, layer_settings_t*) {
    static const metadata_rules rules = {
        2001, 2000,
        "Input mastering display metadata is rejected due to unsupported display metadata conversion. Fill the data "
        "for output_colorimetry to specify mastering display metadata SEI.",
        "%s were not specified. Mastering display parameters will be ignored and SMPTE 2086 SEI message won`t be "
        "written.",
        "Mastering display metadata is rejected due to wrong following values: %s", &reset_display_metadata};
    kr_colorimetry_t& out = s.output_colorimetry;
    const int32_t flags = present_flag(*this, 2000, "output_colorimetry.display_metadata_present",
                                       out.display_metadata_present);
    // The values are copied, and the list of wrong ones is built, before check_metadata can reset
    // the structure, so the messages describe what was given. Both are prepared even if the flag
    // is 0 and are then ignored.
    display_value v[10];
    display_values(out.display_metadata, v);
    return flags + check_metadata(*this, s, rules, s.input_colorimetry.display_metadata_present != 0,
                                  out.display_metadata_present != 0, v, 10,
                                  list_display_metadata_errors(out.display_metadata));
}

int32_t profile_main_c::check_content_light_level(settings_t& s, layer_settings_t*) {
    static const metadata_rules rules = {
        2011, 2010,
        "Input content light level is rejected due to unsupported CLL conversion. Fill the data for output_colorimetry "
        "to specify content light level SEI.",
        "%s were not specified. Content light level SEI message won`t be written.",
        "Content light level is rejected due to wrong following values: %s", &reset_light_level};
    kr_colorimetry_t& out = s.output_colorimetry;
    const int32_t flags = present_flag(*this, 2010, "output_colorimetry.content_light_level_present",
                                       out.content_light_level_present);
    const display_value v[2] = {
        {"content_light_level.max_content_light_level", out.content_light_level.max_content_light_level},
        {"content_light_level.max_pic_average_light_level", out.content_light_level.max_pic_average_light_level},
    };
    // Negative values are left to the missing list, so only the upper bound matters here. Zero is
    // accepted for both values, and no order between the two is required.
    std::string wrong;
    for (const display_value& d : v)
        if (d.value > 65535) append_list_item(wrong, range_item(d.name, 0, 65535));
    return flags + check_metadata(*this, s, rules, s.input_colorimetry.content_light_level_present != 0,
                                  out.content_light_level_present != 0, v, 2, wrong);
}

// Builds the permitted codes for the bit depth, then checks primaries, transfer and matrix as
// input and output pairs. A depth other than 10 gets the shorter 8-bit lists. Adjustments are
// written into the settings, and each later step sees the result of the earlier ones.
int32_t profile_main_c::check_colour_description(settings_t& s, layer_settings_t*) {
    const bool ten_bit = s.bit_depth_luma == 10;
    code_lists primaries{}, transfer{}, matrix{};
    primaries.add(true, {1, 4, 5, 6, 7, 8});
    primaries.add(false, {2});
    // Every transfer code is entered as pass-through and none as convertible; a change of transfer
    // is accepted only through the HDR test further down.
    transfer.add(false, {1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13});
    matrix.add(true, {1, 4, 5, 6, 7});
    matrix.add(false, {0, 2, 8});
    if (ten_bit) {
        primaries.add(true, {9, 11, 12, 22});
        primaries.add(false, {10});
        transfer.add(false, {14, 15, 16, 17, 18});
        matrix.add(true, {9, 10});
        matrix.add(false, {11, 12, 13, 14});
    }
    // Must come before the pair checks: it replaces codes that need 10 bits by 2, which is in the
    // pass-through lists at both depths.
    int32_t count = ten_bit ? 0 : check_8bit_colour_codes(s);
    kr_colorimetry_t& in = s.input_colorimetry;
    kr_colorimetry_t& out = s.output_colorimetry;
    int32_t primaries_codes[3] = {2200, 2203, 2206}, transfer_codes[3] = {2201, 2204, 2207},
            matrix_codes[3] = {2202, 2205, 2208};
    count += check_colour_pair(in.color_primaries, out.color_primaries, primaries.convertible, primaries.n_convertible,
                               primaries.pass_through, primaries.n_pass_through, "color_primaries", primaries_codes);
    // PQ to HLG or SDR and back are mapped by the converter's HDR stage; other changes of transfer are not.
    const int32_t hdr = pxm_hdr_kind(in.transfer_characteristics, out.transfer_characteristics);
    // Kinds 1 to 4 at 10 bits skip the pair check, which has no convertible transfer code to offer
    // them. At 8 bits the pair check runs whatever the kind.
    if (!(ten_bit && hdr >= 1 && hdr <= 4))
        count += check_colour_pair(in.transfer_characteristics, out.transfer_characteristics, transfer.convertible,
                                   transfer.n_convertible, transfer.pass_through, transfer.n_pass_through,
                                   "transfer_characteristics", transfer_codes);
    count += check_colour_pair(in.matrix_coefficients, out.matrix_coefficients, matrix.convertible, matrix.n_convertible,
                               matrix.pass_through, matrix.n_pass_through, "matrix_coefficients", matrix_codes);
    // Comes last so that it sees the codes as adjusted above. Any non-zero result, negative ones
    // included, counts as a single finding.
    if (pxm_check_colorimetry(&control().callbacks(), &out, &in, PXM_CHECK_ADJUST) != 0) ++count;
    return count;
}

int32_t profile_main_c::check_8bit_colour_codes(settings_t& s) {
    // These lists repeat the convertible codes that check_colour_description adds for 10 bits, so
    // a change there needs the same change here. Its 10-bit pass-through codes, such as 10 for
    // primaries, are not listed and are left to the pair check.
    static const int32_t ten_bit_primaries[] = {9, 11, 12, 22};
    static const int32_t ten_bit_matrix[] = {9, 10};
    // The value is held as a pointer into the settings, so that the loop below can correct input
    // and output fields in place.
    struct item {
        int32_t* value;
        const int32_t* list;
        int n;
        const char* name;
        int32_t code;
    };
    kr_colorimetry_t& in = s.input_colorimetry;
    kr_colorimetry_t& out = s.output_colorimetry;
    const item items[] = {
        {&in.color_primaries, ten_bit_primaries, 4, "input_color_primaries", 2209},
        {&in.matrix_coefficients, ten_bit_matrix, 2, "input_matrix_coefficients", 2211},
        {&out.color_primaries, ten_bit_primaries, 4, "output_color_primaries", 2212},
        {&out.matrix_coefficients, ten_bit_matrix, 2, "output_matrix_coefficients", 2214},
    };
    // No transfer code is 10-bit only: transfer values are left to the pair check.
    int32_t count = 0;
    for (const item& it : items) {
        if (*it.value == -1 || !in_list(*it.value, it.list, it.n)) continue;
        // The message has to be issued before the assignment because it prints the old value:
        // primaries of 9 are reported as 9 and then become 2.
        error(it.code, "'%s' with value %d is incompatible with 8 bit depth. The value was adjusted to %d.", it.name,
              *it.value, 2);
        *it.value = 2;
        ++count;
    }
    return count;
}

}  // namespace __lib_enc_vvc_validation__
