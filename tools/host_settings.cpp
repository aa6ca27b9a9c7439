#include "host_settings.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include "host_messages.h"

namespace kr_host {
namespace {

// The layer count and profile as the words say, before the defaults are made: the defaults must cover every layer.
void layer_words(const std::vector<std::string>& pairs, int& layers, int& profile) {
    for (const std::string& p : pairs) {
        const size_t eq = p.find('=');
        const std::string key = p.substr(0, eq), value = p.substr(eq + 1);
        if (key == "max_layers") layers = std::atoi(value.c_str());
        if (key == "profile")
            profile = value == "VVC_PROFILE_MULTILAYER_MAIN_10" || std::atoi(value.c_str()) == 1 ? 1 : 0;
    }
}

// The general lines of a configuration text as words, comments cut and blanks removed.
std::vector<std::string> general_lines(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    std::vector<std::string> pairs;
    while (std::getline(in, line)) {
        if (line.rfind("[VVC Layer", 0) == 0) break;  // the general rows end at the first layer section
        line = line.substr(0, line.find('#'));
        std::string compact;
        for (char c : line)
            if (c != ' ' && c != '\t' && c != '\r') compact += c;
        if (compact.find('=') != std::string::npos) pairs.push_back(compact);
    }
    return pairs;
}

// The level a configuration text asks for, -1 when it names none of 0..31.
int text_level(const std::vector<std::string>& lines) {
    int level = -1;
    long long v = 0;
    for (const std::string& p : lines)
        if (p.rfind("performance_level=", 0) == 0) level = parse_number(p.substr(18), 0, 31, v) ? int(v) : -1;
    return level;
}

bool read_text(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        print_error("cannot open %s", path.c_str());
        return false;
    }
    text.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        print_error("cannot read %s", path.c_str());
        return false;
    }
    return true;
}

// One word onto the record; false after saying why it was refused.
bool apply_word(const kr_callbacks_t& cb, kr_enc_vvc_settings_t& s, const std::string& word) {
    const size_t eq = word.find('=');
    std::string key = word.substr(0, eq);
    const std::string value = word.substr(eq + 1);
    // lN.key names a key of layer N.
    long long layer = -1;
    const size_t dot = key.find('.');
    if (key.size() > 1 && key[0] == 'l' && dot != std::string::npos &&
        parse_number(key.substr(1, dot - 1), 0, 99, layer)) {
        if (layer >= std::min(s.max_layers, KR_VVC_MAX_LAYERS)) {
            print_error("'%s': layer %lld is not coded (max_layers is %d)", word.c_str(), layer, s.max_layers);
            return false;
        }
        key = key.substr(dot + 1);
    }
    const uint32_t status = layer < 0 ? vvcOutVideoSetSettingByName(&cb, &s, key.c_str(), value.c_str())
                                      : vvcOutVideoSetLayerSettingByName(&cb, &s.layers[layer], key.c_str(),
                                                                         value.c_str());
    if (status != 0 || take_library_errors() != 0) {
        print_error("the word '%s' was refused", word.c_str());
        return false;
    }
    return true;
}

}  // namespace

std::string settings_text(const kr_callbacks_t& cb, const kr_enc_vvc_settings_t& s) {
    uint64_t size = 0;
    if (vvcOutVideoGetSettings(&cb, &s, nullptr, &size) != 0) return {};
    std::string text(size, '\0');
    if (vvcOutVideoGetSettings(&cb, &s, text.data(), &size) != 0) return {};
    return text;
}

bool build_settings(const settings_request& r, const std::vector<source>& sources, kr_enc_vvc_settings_t& s) {
    const kr_callbacks_t cb = library_callbacks();
    std::string text;
    if (!r.config_path.empty() && !read_text(r.config_path, text)) return false;
    const std::vector<std::string> text_words = general_lines(text);
    int layers = 1, profile = 0;
    layer_words(text_words, layers, profile);
    layer_words(r.words, layers, profile);
    layers = std::clamp(layers, 1, KR_VVC_MAX_LAYERS);
    const int level = r.level >= 0 ? r.level : text_level(text_words);

    std::memset(&s, 0, sizeof s);
    s.max_layers = layers;
    for (int l = 0; l < layers; ++l) s.layers[l].preset = VVC_MAIN_10;
    if (!vvcOutVideoDefaults(&cb, &s, KR_VVC_PRESET_KEEP_LAYERS)) {
        print_error("the library gave no default settings");
        return false;
    }
    s.max_layers = layers;
    // A level is applied the way the exports prescribe: on the whole record, before the host's own values.
    if (level >= 0) vvcOutVideoPerformance(&cb, &s, nullptr, uint32_t(level));
    // Each layer takes the size of its input (the last input for the layers above it); words may change it.
    for (int l = 0; l < layers; ++l) {
        const source& src = sources[std::min(size_t(l), sources.size() - 1)];
        s.layers[l].width = src.width;
        s.layers[l].height = src.height;
    }
    s.time_scale = sources[0].fps_num;
    s.num_units_in_tick = sources[0].fps_den;

    take_library_errors();
    bool ok = true;
    if (!r.config_path.empty() &&
        (vvcOutVideoSetSettings(&cb, &s, text.data(), text.size()) != 0 || take_library_errors() != 0)) {
        print_error("%s: the configuration text was refused", r.config_path.c_str());
        ok = false;
    }
    for (const std::string& w : r.words) ok = apply_word(cb, s, w) && ok;
    if (!ok) return false;

    const uint32_t checked = vvcOutVideoChkSettings(&cb, &s, 0);
    take_library_errors();
    if (r.verbose) {
        const std::string current = settings_text(cb, s);
        std::fwrite(current.data(), 1, current.size(), stdout);
    }
    if (checked != 0) {
        print_error("the settings were refused");
        return false;
    }
    return true;
}

}  // namespace kr_host
