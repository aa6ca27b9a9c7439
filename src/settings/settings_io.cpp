#include "settings/settings_io.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "settings/field_io.h"

namespace lib_enc_vvc_common {

using namespace __lib_enc_vvc_common__;

namespace {

// Encoders read the map from their own threads while a host may still set keys: the lock and the copies out keep
// every reader's text valid.
struct extra_options_t {
    std::mutex lock;
    std::map<std::string, std::string> values;
};

extra_options_t& extra_options() {
    static extra_options_t options;
    return options;
}

constexpr size_t section_buffer_size = 10000;

void append_record(std::string& out, const struct_io_base_c& io, const void* record) {
    std::unique_ptr<char[]> buffer(new char[section_buffer_size]);
    const int32_t n = io.print_all(record, buffer.get(), section_buffer_size, "");
    out.append(buffer.get(), size_t(n));
}

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string trim_text(const std::string& text) {
    size_t b = 0, e = text.size();
    while (b < e && is_space(text[b])) ++b;
    while (e > b && is_space(text[e - 1])) --e;
    return text.substr(b, e - b);
}

// A word as stream extraction reads one: blanks skipped, up to the next blank.
std::string read_word(const std::string& line, size_t& pos) {
    while (pos < line.size() && is_space(line[pos])) ++pos;
    const size_t start = pos;
    while (pos < line.size() && !is_space(line[pos])) ++pos;
    return line.substr(start, pos - start);
}

std::string strip_bracket(const std::string& word) {
    if (!word.empty() && word.back() == ']') return word.substr(0, word.size() - 1);
    return word;
}

// Keys and lines as messages show them: bytes outside printable ASCII as \xNN, long texts cut.
std::string shown(const std::string& text) {
    std::string out;
    for (const char ch : text) {
        if (out.size() >= 80) {
            out += "...";
            break;
        }
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c < 0x7F) {
            out += ch;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

// Reads the value into a copy of the record and keeps the copy only when every character was taken, so that a
// refused value changes nothing. Throws what set_by_name throws.
bool set_whole(const struct_io_base_c& io, void* record, const char* key, const char* value) {
    const size_t size = io.record_size();
    std::unique_ptr<uint8_t[]> scratch(new uint8_t[size]);
    std::memcpy(scratch.get(), record, size);
    const int32_t n = io.set_by_name(scratch.get(), key, value, "");
    if (n <= 0 || size_t(n) != std::strlen(value)) return false;
    std::memcpy(record, scratch.get(), size);
    return true;
}

bool set_record_by_name(const encoder_control_c& control, const struct_io_base_c& io, void* record, const char* key,
                        const char* value) {
    try {
        if (set_whole(io, record, key, value)) return true;
        control.errorf("VVC config error: unsuitable value for setting '%s'.", shown(key).c_str());
    } catch (const std::runtime_error& e) {
        control.errorf("VVC config error: '%s': %s.", shown(key).c_str(), e.what());
    }
    return false;
}

// Keys without a setting that the encoder reads from the extra options.
bool is_read_extra_option(const char* key) {
    for (const char* k : {"dump_qp", "dump_stat", "log_encodings"})
        if (std::strcmp(key, k) == 0) return true;
    return false;
}

struct config_target_t {
    const struct_io_base_c* io = nullptr;
    void* record = nullptr;
    bool skipped = false;  // the last section line was refused, so its settings are lost
};

// Returns the problem text of a section line, empty when the section is valid and target names it.
std::string open_section(const std::string& line, kr_enc_vvc_settings_t& settings, config_target_t& target) {
    size_t pos = 1;
    const std::string first = read_word(line, pos);
    if (first != "VVC") return "'" + strip_bracket(first) + "' is unknown section or section start";
    const std::string second = read_word(line, pos);
    if (second == "Settings]") {
        target = {&general_public_io(), &settings};
        return {};
    }
    if (second != "Layer") return "'" + strip_bracket(second) + "' is unknown VVC section";

    while (pos < line.size() && is_space(line[pos])) ++pos;
    const char* start = line.c_str() + pos;
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(start, &end, 10);
    if (end == start || errno == ERANGE || n < INT_MIN || n > INT_MAX || *end != ']')
        return "section '" + line + "' has incorrect layer number";
    if (n < 0 || n >= settings.max_layers || n >= KR_VVC_LAYER_SLOTS)
        return "'" + std::to_string(n) + "' is incorrect number for VVC Layer section";
    target = {&layer_public_io(), &settings.layers[n]};
    return {};
}

// False when the line was reported: every line that holds something is a section or a setting read whole.
bool parse_config_line(const encoder_control_c& control, kr_enc_vvc_settings_t& settings, std::string line,
                       long long number, config_target_t& target) {
    if (line.find('\0') != std::string::npos) {
        control.errorf("VVC config error: '%s': line %lld holds a zero byte.", shown(line).c_str(), number);
        return false;
    }
    if (const size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    if (trim_text(line).empty()) return true;
    if (line[0] == '[') {
        target = {};
        const std::string problem = open_section(line, settings, target);
        if (!problem.empty()) {
            target.skipped = true;
            control.warningf("VVC config warning: %s. Parsing of this section is skipped.", shown(problem).c_str());
        }
        return true;
    }
    const size_t eq = line.find('=');
    if (eq == std::string::npos) {
        control.errorf("VVC config error: '%s': line %lld holds no '='.", shown(trim_text(line)).c_str(), number);
        return false;
    }
    const std::string key = trim_text(line.substr(0, eq));
    const std::string value = trim_text(line.substr(eq + 1));
    if (!target.io) {
        control.errorf("VVC config error: '%s': line %lld %s.", shown(key).c_str(), number,
                       target.skipped ? "lies in a skipped section" : "comes before any section");
        return false;
    }
    if (set_record_by_name(control, *target.io, target.record, key.c_str(), value.c_str())) return true;
    // The setting's own message names the key only; a text of many lines needs the place as well.
    control.errorf("VVC config error: '%s': line %lld is refused.", shown(key).c_str(), number);
    return false;
}

// Text that is no configuration at all would otherwise give a message for each of its lines.
constexpr int max_config_problems = 20;

struct preset_pair_t {
    uint32_t public_value;
    int32_t internal_value;
};
constexpr preset_pair_t preset_map[] = {{VVC_MAIN_10, preset_main_10}, {VVC_FAST_UHD, preset_fast_uhd}};

int layers_in(int32_t max_layers) { return std::clamp(max_layers, 0, max_layers_supported); }

// Every setting with a place in both records, in the direction given.
void copy_rows(std::span<const field_row_t> rows, void* dst, const void* src, view_t dst_view) {
    for (const field_row_t& row : rows) {
        if (row.public_offset < 0 || row.internal_offset < 0) continue;
        const bool to_internal = dst_view == view_t::internal_view;
        const int64_t d = to_internal ? row.internal_offset : row.public_offset;
        const int64_t s = to_internal ? row.public_offset : row.internal_offset;
        std::memcpy(static_cast<uint8_t*>(dst) + d, static_cast<const uint8_t*>(src) + s, row.size);
    }
}

}  // namespace

int32_t map_preset(uint32_t public_preset) {
    for (const preset_pair_t& p : preset_map)
        if (p.public_value == public_preset) return p.internal_value;
    return preset_unknown;
}

void public_to_internal(const kr_enc_vvc_settings_t& pub, settings_t& s, layer_settings_t* layers) {
    copy_rows(general_rows(), &s, &pub, view_t::internal_view);
    const int n = layers_in(s.max_layers);
    for (int i = 0; i < n; ++i)
        copy_rows(layer_rows(), &layers[i], &pub.layers[i], view_t::internal_view);
    layers[0].preset = map_preset(uint32_t(pub.layers[0].preset));
}

void internal_to_public(kr_enc_vvc_settings_t& pub, const settings_t& s, const layer_settings_t* layers) {
    std::memset(&pub, 0, sizeof pub);
    copy_rows(general_rows(), &pub, &s, view_t::public_view);
    const int n = layers_in(s.max_layers);
    for (int i = 0; i < n; ++i) copy_rows(layer_rows(), &pub.layers[i], &layers[i], view_t::public_view);
    pub.layers[0].preset = 0;
    for (const preset_pair_t& p : preset_map)
        if (p.internal_value == layers[0].preset) {
            pub.layers[0].preset = int32_t(p.public_value);
            break;
        }
}

bool parse_config_text(const encoder_control_c& control, kr_enc_vvc_settings_t& settings, const char* text,
                       size_t length) {
    config_target_t target;
    size_t pos = 0;
    long long number = 0;
    int problems = 0;
    while (pos < length) {
        const char* start = text + pos;
        const char* nl = static_cast<const char*>(std::memchr(start, '\n', length - pos));
        const size_t line_len = nl ? size_t(nl - start) : length - pos;
        std::string line(start, line_len);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        ++number;
        if (!parse_config_line(control, settings, std::move(line), number, target) && ++problems == max_config_problems) {
            control.errorf("VVC config error: reading stopped at line %lld after %d problems.", number, problems);
            break;
        }
        pos += line_len + (nl ? 1 : 0);
    }
    return problems == 0;
}

void write_config_text(const kr_enc_vvc_settings_t& settings, std::string& out) {
    out += "[VVC Settings]\n";
    append_record(out, general_public_io(), &settings);
    const int n = std::clamp(settings.max_layers, 0, KR_VVC_LAYER_SLOTS);
    for (int i = 0; i < n; ++i) {
        char head[32];
        std::snprintf(head, sizeof head, "\n[VVC Layer %04d]\n", i);
        out += head;
        append_record(out, layer_public_io(), &settings.layers[i]);
    }
}

bool set_setting_by_name(const encoder_control_c& control, kr_enc_vvc_settings_t& settings, const char* key,
                         const char* value) {
    {
        extra_options_t& o = extra_options();
        std::lock_guard<std::mutex> g(o.lock);
        o.values[key] = value;
    }
    if (is_read_extra_option(key)) return true;
    return set_record_by_name(control, general_public_io(), &settings, key, value);
}

bool set_layer_setting_by_name(const encoder_control_c& control, kr_enc_vvc_layer_settings_t& layer, const char* key,
                               const char* value) {
    return set_record_by_name(control, layer_public_io(), &layer, key, value);
}

bool get_extra_option(const char* key, std::string& value) {
    extra_options_t& o = extra_options();
    std::lock_guard<std::mutex> g(o.lock);
    const auto it = o.values.find(key);
    if (it == o.values.end()) {
        value.clear();
        return false;
    }
    value = it->second;
    return true;
}

void erase_extra_option(const char* key) {
    extra_options_t& o = extra_options();
    std::lock_guard<std::mutex> g(o.lock);
    o.values.erase(key);
}

void print_general_settings(std::string& out, const settings_t& s) { append_record(out, general_internal_io(), &s); }

void print_layer_settings(std::string& out, const layer_settings_t& layer) {
    append_record(out, layer_internal_io(), &layer);
}

}  // namespace lib_enc_vvc_common
