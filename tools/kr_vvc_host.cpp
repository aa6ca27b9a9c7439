// Sample host: drives the library only through its exported functions, as an application would.
//   kr_vvc_host [--pattern | -i input.yuv|input.y4m [-i ...] [-w W -h H --bits 8|10]] [--frames N] [--config file]
//               [-o out.266] [--recon recon.yuv] [key=value ...] [l<N>.key=value ...]
// Multi-layer coding takes one input per layer (independent and dependent layers; a single -i serves every layer)
// or one input from which the encoder derives its layers (scalable coding).
// Exits 1 when the settings are refused, when the library reports an error after its settings check, or when no
// picture was coded.
#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kr_enc_vvc.h"

namespace {

void print_line(FILE* f, const char* prefix, const char* format, va_list args) {
    std::fputs(prefix, f);
    std::vfprintf(f, format, args);
    std::fputc('\n', f);
}
std::string last_error;
// Errors the library reports once coding began; the settings check reports its adjustments on the same channel.
bool coding = false;
int coding_errors = 0;

void on_error(void*, const char* format, ...) {
    va_list a;
    va_start(a, format);
    if (coding) ++coding_errors;
    char text[1024];
    va_list copy;
    va_copy(copy, a);
    std::vsnprintf(text, sizeof text, format, copy);
    va_end(copy);
    last_error = text;
    print_line(stderr, "error: ", format, a);
    va_end(a);
}
void on_warning(void*, const char* format, ...) {
    va_list a;
    va_start(a, format);
    print_line(stderr, "warning: ", format, a);
    va_end(a);
}
void on_info(void*, const char* format, ...) {
    va_list a;
    va_start(a, format);
    print_line(stdout, "", format, a);
    va_end(a);
}

struct file_stream {
    kr_bufstream_t s;  // first, so the library's stream pointer is ours
    FILE* f = nullptr;
    std::vector<uint8_t> buf;
    uint64_t bytes = 0;
    // A Main 10 encode of several layers is one stream a layer: each picture's layer-index record picks the file
    // its data go to.
    FILE* layer_files[KR_VVC_MAX_LAYERS] = {};
    std::string layer_names[KR_VVC_MAX_LAYERS];
    uint64_t layer_bytes[KR_VVC_MAX_LAYERS] = {};
    int layer = 0;
};
uint8_t* stream_request(kr_bufstream_t* s, uint32_t n) {
    auto* fs = reinterpret_cast<file_stream*>(s);
    if (fs->buf.size() < n) fs->buf.resize(n);
    return fs->buf.data();
}
void stream_commit(kr_bufstream_t* s, uint32_t n) {
    auto* fs = reinterpret_cast<file_stream*>(s);
    if (n && std::fwrite(fs->buf.data(), 1, n, fs->f) != n) std::fprintf(stderr, "error: writing the stream failed\n");
    fs->bytes += n;
    fs->layer_bytes[fs->layer] += n;
}
uint32_t stream_chunk_size(kr_bufstream_t*) { return 1u << 20; }
int32_t stream_auxinfo(kr_bufstream_t* s, uint32_t, uint32_t id, const void* data, uint32_t size) {
    auto* fs = reinterpret_cast<file_stream*>(s);
    uint32_t layer = 0;
    if (id != KR_AUX_LAYER_INDEX || !data || size < sizeof layer) return 0;
    std::memcpy(&layer, data, sizeof layer);
    if (layer < uint32_t(KR_VVC_MAX_LAYERS) && fs->layer_files[layer]) {
        fs->layer = int(layer);
        fs->f = fs->layer_files[layer];
    }
    return 0;
}
// Layer N > 0 of out.266 goes to out.LN.266 (a name without an extension gets .LN appended).
std::string layer_file_name(const std::string& path, int layer) {
    if (layer == 0) return path;
    const size_t slash = path.find_last_of('/'), dot = path.find_last_of('.');
    const std::string tag = ".L" + std::to_string(layer);
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1) return path + tag;
    return path.substr(0, dot) + tag + path.substr(dot);
}

// The encoder's reconstruction, each picture as planar 4:2:0 at the coded bit depth.
struct recon_file {
    kr_preview_sink_t sink{};  // first, so the library's sink pointer is ours
    FILE* f = nullptr;
    int bytes_per_sample = 1;
    uint64_t pictures = 0;
};
void recon_notify(kr_preview_sink_t* s) {
    auto* r = reinterpret_cast<recon_file*>(s);
    for (int c = 0; c < 3; ++c) {
        const uint32_t w = c ? s->width / 2 : s->width, h = c ? s->height / 2 : s->height;
        for (uint32_t y = 0; y < h; ++y)
            std::fwrite(s->plane[c] + size_t(y) * s->stride[c], 1, size_t(w) * r->bytes_per_sample, r->f);
    }
    ++r->pictures;
}

constexpr uint32_t fourcc(const char* c) {
    return uint32_t(uint8_t(c[0])) | uint32_t(uint8_t(c[1])) << 8 | uint32_t(uint8_t(c[2])) << 16 |
           uint32_t(uint8_t(c[3])) << 24;
}

struct source {
    FILE* f = nullptr;
    int width = 352, height = 288, bits = 8;
    bool y4m = false, pattern = true;
    int fps_num = 30, fps_den = 1;
    size_t frame_bytes() const { return size_t(width) * height * 3 / 2 * (bits > 8 ? 2 : 1); }
};

bool open_y4m(source& src) {
    char line[256];
    if (!std::fgets(line, sizeof line, src.f) || std::strncmp(line, "YUV4MPEG2", 9) != 0) return false;
    std::istringstream in(line + 9);
    std::string tok;
    while (in >> tok) {
        if (tok[0] == 'W') src.width = std::atoi(tok.c_str() + 1);
        if (tok[0] == 'H') src.height = std::atoi(tok.c_str() + 1);
        if (tok[0] == 'F') std::sscanf(tok.c_str() + 1, "%d:%d", &src.fps_num, &src.fps_den);
        if (tok[0] == 'C') {
            if (tok.rfind("C420", 0) != 0) return false;
            if (tok.find("p10") != std::string::npos) src.bits = 10;
        }
    }
    return src.width > 0 && src.height > 0;
}

bool read_frame(source& src, std::vector<uint8_t>& pic, int index) {
    if (src.pattern) {
        // Moving gradient with a bright square, 8-bit 4:2:0.
        const int w = src.width, h = src.height;
        uint8_t* y = pic.data();
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) y[r * w + c] = uint8_t((r + c + 3 * index) & 0xFF);
        const int bx = (index * 4) % (w > 32 ? w - 32 : 1), by = h / 3;
        for (int r = by; r < by + 32 && r < h; ++r)
            for (int c = bx; c < bx + 32 && c < w; ++c) y[r * w + c] = 235;
        uint8_t* u = y + w * h;
        uint8_t* v = u + (w / 2) * (h / 2);
        for (int i = 0; i < (w / 2) * (h / 2); ++i) {
            u[i] = uint8_t(128 + ((i + index) % 32));
            v[i] = uint8_t(128 - ((i / 7 + index) % 32));
        }
        return true;
    }
    if (src.y4m) {
        char line[64];
        if (!std::fgets(line, sizeof line, src.f) || std::strncmp(line, "FRAME", 5) != 0) return false;
    }
    return std::fread(pic.data(), 1, pic.size(), src.f) == pic.size();
}

int usage() {
    std::fprintf(stderr,
                 "usage: kr_vvc_host [--pattern | -i in.yuv|in.y4m [-i ...] [-w W -h H --bits 8|10]] [--frames N] [--config file]\n"
                 "                   [-o out.266] [--recon recon.yuv] [key=value ...] [l<N>.key=value ...]\n");
    return 2;
}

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

// "max_layers" and "profile" lines of a configuration text, read the same way.
void layer_lines(const std::string& text, int& layers, int& profile) {
    std::istringstream in(text);
    std::string line;
    std::vector<std::string> pairs;
    while (std::getline(in, line)) {
        if (line.rfind("[VVC Layer", 0) == 0) break;  // the general rows end at the first layer section
        std::string compact;
        for (char c : line)
            if (c != ' ' && c != '\t' && c != '\r') compact += c;
        if (compact.find('=') != std::string::npos) pairs.push_back(compact);
    }
    layer_words(pairs, layers, profile);
}

bool open_source(source& src, const std::string& path) {
    src.pattern = false;
    src.f = std::fopen(path.c_str(), "rb");
    if (!src.f) {
        std::fprintf(stderr, "error: cannot open %s\n", path.c_str());
        return false;
    }
    src.y4m = path.size() > 4 && path.compare(path.size() - 4, 4, ".y4m") == 0;
    if (src.y4m && !open_y4m(src)) {
        std::fprintf(stderr, "error: %s is not a 4:2:0 Y4M file\n", path.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    source raw;
    std::vector<std::string> inputs;
    std::string output = "out.266", config, recon_path;
    int frames = 30, level = -1;
    std::vector<std::string> pairs;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (a == "--pattern") inputs.clear();
        else if (a == "-i" && (v = next())) inputs.push_back(v);
        else if (a == "-o" && (v = next())) output = v;
        else if (a == "-w" && (v = next())) raw.width = std::atoi(v);
        else if (a == "-h" && (v = next())) raw.height = std::atoi(v);
        else if (a == "--bits" && (v = next())) raw.bits = std::atoi(v) > 8 ? 10 : 8;
        else if (a == "--frames" && (v = next())) frames = std::atoi(v);
        else if (a == "--level" && (v = next())) level = std::atoi(v);
        else if (a == "--config" && (v = next())) config = v;
        else if (a == "--recon" && (v = next())) recon_path = v;
        else if (a.find('=') != std::string::npos) pairs.push_back(a);
        else return usage();
    }
    if (inputs.size() > KR_VVC_MAX_LAYERS) return usage();
    std::vector<source> sources(std::max<size_t>(inputs.size(), 1), raw);
    for (size_t i = 0; i < inputs.size(); ++i)
        if (!open_source(sources[i], inputs[i])) return 1;
    for (const source& s : sources)
        if (s.bits != sources[0].bits) {
            std::fprintf(stderr, "error: every input must have the same bit depth\n");
            return 1;
        }

    kr_callbacks_t cb{};
    cb.error_printf = on_error;
    cb.warning_printf = on_warning;
    cb.info_printf = on_info;

    std::string text;
    if (!config.empty()) {
        std::ifstream in(config, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "error: cannot open %s\n", config.c_str());
            return 1;
        }
        text.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    int layers = 1, profile = 0;
    layer_lines(text, layers, profile);
    layer_words(pairs, layers, profile);
    layers = std::clamp(layers, 1, KR_VVC_MAX_LAYERS);
    for (const std::string& p : pairs)
        if (p.rfind("performance_level=", 0) == 0) level = std::atoi(p.c_str() + 18);

    auto settings = std::make_unique<kr_enc_vvc_settings_t>();
    std::memset(settings.get(), 0, sizeof *settings);
    settings->max_layers = layers;
    for (int l = 0; l < layers; ++l) settings->layers[l].preset = VVC_MAIN_10;
    const char* preset = vvcOutVideoDefaults(&cb, settings.get(), KR_VVC_PRESET_KEEP_LAYERS);
    if (!preset) std::fprintf(stderr, "error: the library gave no default settings\n");
    settings->max_layers = layers;
    // A level is applied the way the exports prescribe: on the whole record, before the host's own values.
    if (level >= 0) vvcOutVideoPerformance(&cb, settings.get(), nullptr, uint32_t(level));
    // Each layer takes the size of its input (the last input for the layers above it); words may change it.
    for (int l = 0; l < layers; ++l) {
        const source& s = sources[std::min(size_t(l), sources.size() - 1)];
        settings->layers[l].width = s.width;
        settings->layers[l].height = s.height;
    }
    settings->time_scale = sources[0].fps_num;
    settings->num_units_in_tick = sources[0].fps_den;
    if (!text.empty()) vvcOutVideoSetSettings(&cb, settings.get(), text.data(), text.size());
    for (const std::string& p : pairs) {
        const size_t eq = p.find('=');
        std::string key = p.substr(0, eq), value = p.substr(eq + 1);
        int layer = -1;
        if (key.size() > 3 && key[0] == 'l' && key[2] == '.' && key[1] >= '0' && key[1] <= '3') {
            layer = key[1] - '0';
            key = key.substr(3);
        }
        if (layer < 0) vvcOutVideoSetSettingByName(&cb, settings.get(), key.c_str(), value.c_str());
        else vvcOutVideoSetLayerSettingByName(&cb, &settings->layers[layer], key.c_str(), value.c_str());
    }
    const uint32_t checked = vvcOutVideoChkSettings(&cb, settings.get(), 0);
    uint64_t size = 0;
    if (vvcOutVideoGetSettings(&cb, settings.get(), nullptr, &size) == 0) {
        std::string current(size, '\0');
        if (vvcOutVideoGetSettings(&cb, settings.get(), current.data(), &size) == 0)
            std::fwrite(current.data(), 1, size, stdout);
    }
    if (checked != 0) {
        std::fprintf(stderr, "error: the settings were refused\n");
        return 1;
    }
    // Multilayer Main 10 takes every access unit's pictures in one push: one a layer for independent and
    // dependent layers, one for scalable coding. Main 10 takes one picture a push.
    const bool multilayer = settings->profile == VVC_PROFILE_MULTILAYER_MAIN_10;
    const int mlc = settings->multilayer_coding;
    const int pushed = multilayer && (mlc == VVC_INDEPENDENT_MULTILAYER_CODING || mlc == VVC_DEPENDENT_MULTILAYER_CODING)
                           ? settings->max_layers
                           : 1;
    if (int(sources.size()) > pushed) {
        std::fprintf(stderr, "error: %zu inputs for %d source layers\n", sources.size(), pushed);
        return 1;
    }

    kr_enc_vvc_handle_t* enc = vvcOutVideoNew(&cb, settings.get(), nullptr, nullptr, nullptr, uint32_t(frames));
    if (!enc) {
        std::fprintf(stderr, "error: the library created no encoder\n");
        return 1;
    }
    coding = true;
    file_stream out;
    out.s.request = stream_request;
    out.s.commit = stream_commit;
    out.s.chunk_size = stream_chunk_size;
    out.s.auxinfo = stream_auxinfo;
    out.f = std::fopen(output.c_str(), "wb");
    const int layer_files =
        settings->profile == VVC_PROFILE_MAIN_10 ? std::clamp(settings->max_layers, 1, KR_VVC_MAX_LAYERS) : 1;
    out.layer_files[0] = out.f;
    out.layer_names[0] = output;
    for (int l = 1; l < layer_files && out.f; ++l) {
        out.layer_names[l] = layer_file_name(output, l);
        if (!(out.layer_files[l] = std::fopen(out.layer_names[l].c_str(), "wb"))) {
            std::fprintf(stderr, "error: cannot open %s\n", out.layer_names[l].c_str());
            vvcOutVideoFree(enc);
            return 1;
        }
    }
    recon_file recon;
    recon.sink.notify = recon_notify;
    recon.bytes_per_sample = settings->bit_depth_luma > 8 ? 2 : 1;
    const kr_init_option_t recon_option[] = {{KR_INIT_OPTION_PREVIEW_RECON, 0, uint64_t(uintptr_t(&recon.sink))},
                                             {0, 0, 0}};
    if (!recon_path.empty() && !(recon.f = std::fopen(recon_path.c_str(), "wb"))) {
        std::fprintf(stderr, "error: cannot open %s\n", recon_path.c_str());
        vvcOutVideoFree(enc);
        return 1;
    }
    if (!out.f || vvcOutVideoInit(enc, &out.s, recon.f ? recon_option : nullptr) != 0) {
        std::fprintf(stderr, "error: cannot start the output %s\n", output.c_str());
        vvcOutVideoFree(enc);
        return 1;
    }
    std::vector<std::vector<uint8_t>> pics(sources.size());
    for (size_t i = 0; i < sources.size(); ++i) pics[i].resize(sources[i].frame_bytes());
    int status = 0;
    const uint32_t fmt = sources[0].bits > 8 ? fourcc("X010") : fourcc("I420");
    const int bps = sources[0].bits > 8 ? 2 : 1;
    for (int n = 0; n < frames && status == 0; ++n) {
        std::vector<kr_frame_desc_t> fds(static_cast<size_t>(pushed));
        for (int l = 0; l < pushed; ++l) {
            const size_t i = std::min(size_t(l), sources.size() - 1);
            // A shared input is read once an access unit.
            if (size_t(l) == i && !read_frame(sources[i], pics[i], n)) status = 2;
            kr_frame_desc_t& fd = fds[size_t(l)];
            const int w = sources[i].width, h = sources[i].height;
            uint8_t* pic = pics[i].data();
            fd.plane[0] = {pic, w * bps, w, h, 0};
            fd.plane[1] = {pic + size_t(w) * h * bps, w / 2 * bps, w / 2, h / 2, 0};
            fd.plane[2] = {fd.plane[1].data + size_t(w / 2) * (h / 2) * bps, w / 2 * bps, w / 2, h / 2, 0};
            fd.fourcc = fmt;
        }
        if (status == 2) {
            status = 0;  // the end of an input ends the encode
            break;
        }
        const uint32_t r = multilayer ? vvcOutVideoPutFrames(enc, fds.data(), uint32_t(pushed))
                                      : vvcOutVideoPutFrameV(enc, fds.data(), nullptr);
        if (r != 0) status = 1;
    }
    if (vvcOutVideoDone(enc) != 0) status = 1;
    vvcOutVideoFree(enc);
    for (int l = 0; l < layer_files; ++l) {
        std::fclose(out.layer_files[l]);
        std::printf("wrote %llu bytes to %s\n", static_cast<unsigned long long>(out.layer_bytes[l]),
                    out.layer_names[l].c_str());
    }
    if (recon.f) std::fclose(recon.f);
    for (source& s : sources)
        if (s.f) std::fclose(s.f);
    if (coding_errors) {
        std::fprintf(stderr, "error: the library reported %d error(s) while coding\n", coding_errors);
        status = 1;
    }
    if (out.bytes == 0) {
        std::fprintf(stderr, "error: no picture was coded\n");
        status = 1;
    }
    return status;
}
