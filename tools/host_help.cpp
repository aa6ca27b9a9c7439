// The settings part of --help, asked of the library itself: the keys and defaults from its settings text, the names
// of enumerated values from the same text, and the ranges from the messages its settings check gives for a value
// far outside them. What the library does not say is left out rather than guessed.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host_settings.h"

namespace kr_host {
namespace {

std::vector<std::string> heard;  // what the library said to the quiet callbacks

void hear(void*, const char* format, ...) {
    char text[2048];
    va_list a;
    va_start(a, format);
    std::vsnprintf(text, sizeof text, format, a);
    va_end(a);
    heard.push_back(text);
}

kr_callbacks_t quiet() {
    kr_callbacks_t cb{};
    cb.error_printf = hear;
    cb.warning_printf = hear;
    return cb;
}

struct key_line {
    std::string key, value, name;  // name: the enumeration's name of the value, when it has one
    bool layer = false;
};

std::vector<key_line> key_lines(const kr_enc_vvc_settings_t& s) {
    std::vector<key_line> lines;
    std::istringstream in(settings_text(quiet(), s));
    bool layer = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("[VVC Layer", 0) == 0) layer = true;
        const size_t eq = line.find(" = ");
        if (eq == std::string::npos) continue;
        key_line k;
        k.key = line.substr(0, line.find_last_not_of(' ', eq) + 1);
        k.value = line.substr(eq + 3);
        if (const size_t hash = k.value.find(" # "); hash != std::string::npos) {
            k.name = k.value.substr(hash + 3);
            k.value.resize(hash);
        }
        k.layer = layer;
        lines.push_back(k);
    }
    return lines;
}

bool set(kr_enc_vvc_settings_t& s, const key_line& k, const std::string& value) {
    const kr_callbacks_t cb = quiet();
    return (k.layer ? vvcOutVideoSetLayerSettingByName(&cb, &s.layers[0], k.key.c_str(), value.c_str())
                    : vvcOutVideoSetSettingByName(&cb, &s, k.key.c_str(), value.c_str())) == 0;
}

// "[lo, hi]" as the check reports it for the key, from a value below and one above any range.
std::string probed_range(const kr_enc_vvc_settings_t& defaults, const key_line& k) {
    const bool real = k.value.find('.') != std::string::npos;
    const std::string lead = "'" + k.key + "' must be in range [";
    for (const char* v : real ? std::vector<const char*>{"-1e30", "1e30"}
                              : std::vector<const char*>{"-2147483647", "2147483647"}) {
        auto s = std::make_unique<kr_enc_vvc_settings_t>(defaults);
        heard.clear();
        if (!set(*s, k, v)) continue;
        const kr_callbacks_t cb = quiet();
        vvcOutVideoChkSettings(&cb, s.get(), 1);
        for (const std::string& m : heard)
            if (const size_t at = m.find(lead); at != std::string::npos) {
                const size_t end = m.find(']', at);
                if (end != std::string::npos) return m.substr(at + lead.size() - 1, end - at - lead.size() + 2);
            }
    }
    return {};
}

// "0 NAME, 1 NAME, ..." for the values the settings text names.
std::string value_names(const kr_enc_vvc_settings_t& defaults, const key_line& k) {
    std::vector<int> candidates;
    for (int v = 0; v < 16; ++v) candidates.push_back(v);
    candidates.push_back(VVC_LEVEL_AUTO);
    std::string names;
    for (const int v : candidates) {
        auto s = std::make_unique<kr_enc_vvc_settings_t>(defaults);
        if (!set(*s, k, std::to_string(v))) continue;
        for (const key_line& l : key_lines(*s))
            if (l.key == k.key && l.layer == k.layer && !l.name.empty())
                names += (names.empty() ? "" : ", ") + std::to_string(v) + " " + l.name;
    }
    return names;
}

}  // namespace

void print_settings_help() {
    auto defaults = std::make_unique<kr_enc_vvc_settings_t>();
    std::memset(defaults.get(), 0, sizeof *defaults);
    const kr_callbacks_t cb = quiet();
    vvcOutVideoDefaults(&cb, defaults.get(), VVC_MAIN_10);
    defaults->layers[0].width = 352;
    defaults->layers[0].height = 288;
    defaults->time_scale = 30;
    defaults->num_units_in_tick = 1;
    bool layer = false;
    std::printf("\nGeneral settings (key=value), with their defaults (auto: the settings check derives the value)\n"
                "and what the check takes:\n");
    for (const key_line& k : key_lines(*defaults)) {
        if (k.layer && !layer)
            std::printf("\nLayer settings (lN.key=value for layer N; l0.key=value for a single layer):\n");
        layer = k.layer;
        const std::string takes = k.name.empty() ? probed_range(*defaults, k) : value_names(*defaults, k);
        const std::string value = k.value == std::to_string(SETTING_AUTO) ? "auto"
                                  : k.name.empty()                         ? k.value
                                                                           : k.value + " " + k.name;
        std::printf("  %-34s %-26s %s\n", k.key.c_str(), value.c_str(), takes.c_str());
    }
}

}  // namespace kr_host
