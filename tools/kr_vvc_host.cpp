// Sample host: drives the library only through its exported functions, as an application would. --help lists the
// options and the settings. Multi-layer coding takes one input per layer (independent and dependent layers; a
// single -i serves every layer) or one input from which the encoder derives its layers (scalable coding).
// Exits 0 when every picture it read was coded and written, 1 when the settings or an input are refused, the
// library reports a failure or the stream cannot be written, and 2 for a command line it cannot read.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host_input.h"
#include "host_messages.h"
#include "host_output.h"
#include "host_settings.h"
#include "kr_enc_vvc.h"

using namespace kr_host;

namespace {

// Words in lines of at most width characters, each after the first indented.
std::string wrapped(const std::string& text, size_t indent, size_t width) {
    std::string out, line;
    size_t pos = 0;
    while (pos < text.size()) {
        // Without a further space find gives npos; min turns that into the text's end, and pos
        // then passes it and ends the loop.
        const size_t end = std::min(text.find(' ', pos), text.size());
        const std::string word = text.substr(pos, end - pos);
        pos = end + 1;
        // With indent 19 and width 110 a line holds 91 characters. A longer word is not split but
        // gets a line of its own. The first line is not indented, as the caller has already
        // printed that far.
        if (!line.empty() && indent + line.size() + 1 + word.size() > width) {
            out += line + "\n" + std::string(indent, ' ');
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    return out + line;
}

void print_usage(FILE* f) {
    std::fprintf(
        f,
        "usage: kr_vvc_host [options] [key=value ...] [lN.key=value ...]\n"
        "Input (without -i: a built-in moving pattern, 8-bit 4:2:0, 352x288 unless -w and -h say otherwise):\n"
        "  -i FILE          a Y4M file, read as its header says, or raw pictures (-w and -h needed); repeat it\n"
        "                   for one input per layer\n"
        "  -w W, -h H       size of raw pictures\n"
        "  --format FOURCC  layout of raw pictures, planes one after another (default I420):\n"
        "                   %s\n"
        "  --bits N         raw planar 4:2:0 of N bits, 8 to 16 (above 8 the X0nn layout: 16-bit little-endian\n"
        "                   words, samples in the low bits)\n"
        "  --frames N       code at most N pictures (default 30)\n"
        "Settings, applied in this order after the library's defaults:\n"
        "  --level N        performance level 0 (fastest) to 31 (best compression), for the whole record; the\n"
        "                   word performance_level=N does the same, the last one given counts (default 25)\n"
        "  --config FILE    a configuration text as --verbose prints it\n"
        "  key=value        a general setting; lN.key=value a setting of layer N (see below)\n"
        "  --psnr           measure PSNR and report it at the end (quality_metric=1)\n"
        "Output:\n"
        "  -o FILE          the H.266 stream (default out.266)\n"
        "  --recon FILE     the encoder's reconstruction, planar 4:2:0 at the coded bit depth (16-bit\n"
        "                   little-endian words above 8 bits)\n"
        "  --verbose        print the checked settings before coding\n"
        "  --quiet          no progress line (there is none when stderr is no terminal)\n"
        "  --help, -?       this text\n"
        "Pictures of another size than the coded one are scaled to it; 8-bit pictures are raised to the coded\n"
        "depth (10 bits unless bit_depth_luma and bit_depth_chroma say 8).\n",
        wrapped(format_names(), 19, 110).c_str());
}

// The format must hold exactly one %s, for what. The result is the exit code for a command line
// that cannot be read; a known option with a refused value gives 1 instead.
int usage_error(const char* format, const char* what) {
    print_error(format, what);
    std::fprintf(stderr, "kr_vvc_host --help lists the options\n");
    return 2;
}

// No inputs means the built-in pattern, and an empty recon means no reconstruction file.
struct options {
    std::vector<std::string> inputs;
    std::string output = "out.266", recon;
    raw_options raw;
    long long frames = 30;
    bool quiet = false, help = false;
    settings_request settings;
};

// Returns -1 when the command line was read, else the exit code.
int read_options(int argc, char** argv, options& o) {
    // 0 means --bits was not given. It is turned into a layout only after the loop, so a clash
    // with --format is found in whichever order the two come.
    int bits = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool takes_value = a == "-i" || a == "-o" || a == "-w" || a == "-h" || a == "--bits" ||
                                 a == "--format" || a == "--frames" || a == "--level" || a == "--config" ||
                                 a == "--recon";
        // Tested before argv is advanced, so the read below stays inside argv. Whatever follows is
        // taken as the value, even if it looks like an option: -o --quiet names a file.
        if (takes_value && i + 1 == argc) return usage_error("option '%s' needs a value", a.c_str());
        const std::string v = takes_value ? argv[++i] : "";
        long long n = 0;
        // Leaves the value in n and prints its own message, so callers just return 1.
        const auto number = [&](long long lo, long long hi) {
            if (parse_number(v, lo, hi, n)) return true;
            print_error("%s %s: a whole number from %lld to %lld is needed", a.c_str(), v.c_str(), lo, hi);
            return false;
        };
        // Help does not stop the reading, so a bad option after it is still refused. In this chain
        // --pattern drops the inputs named before it, and --psnr puts its word at the front of the
        // list, so an explicit quality_metric word is applied later and wins.
        if (a == "--help" || a == "-?") o.help = true;
        else if (a == "--pattern") o.inputs.clear();
        else if (a == "-i") o.inputs.push_back(v);
        else if (a == "-o") o.output = v;
        else if (a == "--recon") o.recon = v;
        else if (a == "--config") o.settings.config_path = v;
        else if (a == "-w" || a == "-h") {
            if (!number(1, 65535)) return 1;
            (a == "-w" ? o.raw.width : o.raw.height) = int(n);
        } else if (a == "--bits") {
            if (!number(8, 16)) return 1;
            bits = int(n);
        } else if (a == "--format") {
            if (!(o.raw.format = find_format(v))) {
                print_error("--format %s: no layout the host reads; it reads %s", v.c_str(), format_names().c_str());
                return 1;
            }
        } else if (a == "--frames") {
            if (!number(0, INT32_MAX)) return 1;
            o.frames = n;
        } else if (a == "--level") {
            if (!number(0, 31)) return 1;
            // The same as the word, so that the last of the two counts.
            o.settings.level = int(n);
            // Words are applied after the configuration text and in order: --level 20
            // performance_level=8 leaves both words in the list and 8 as the level.
            o.settings.words.push_back("performance_level=" + v);
        } else if (a == "--psnr") o.settings.words.insert(o.settings.words.begin(), "quality_metric=1");
        else if (a == "--quiet") o.quiet = true;
        else if (a == "--verbose") o.settings.verbose = true;
        else if (a.find('=') != std::string::npos && a[0] != '-') {
            // The word, not only --level, sets the level for the whole record when it names one.
            if (a.rfind("performance_level=", 0) == 0 && parse_number(a.substr(18), 0, 31, n)) o.settings.level = int(n);
            // A level outside 0 to 31 leaves settings.level as it was, but the word is still
            // passed on for build_settings to apply or refuse.
            o.settings.words.push_back(a);
        } else
            return usage_error("unknown option '%s'", a.c_str());
    }
    if (bits) {
        if (o.raw.format) {
            print_error("--bits and --format both say how raw pictures are laid out; give one");
            return 1;
        }
        o.raw.format = bits == 8 ? find_format("I420") : deep_format("X0", bits);
    }
    if (o.inputs.size() > KR_VVC_MAX_LAYERS) {
        print_error("%zu inputs: at most %d, one for each layer", o.inputs.size(), KR_VVC_MAX_LAYERS);
        return 1;
    }
    return -1;
}

// Closes the inputs on every return from main. The list is sized before anything is opened, so
// close_source may also be handed a source that was never opened.
struct sources_guard {
    std::vector<source> list;
    ~sources_guard() {
        for (source& s : list) close_source(s);
    }
};

}  // namespace

int main(int argc, char** argv) {
    options o;
    if (const int r = read_options(argc, argv, o); r >= 0) return r;
    if (o.help) {
        print_usage(stdout);
        print_settings_help();
        return 0;
    }
    if (o.quiet) set_progress(false);

    sources_guard sources;
    // There is at least one source, as later code, build_settings included, uses element 0 and
    // size() - 1 without a test.
    sources.list.resize(std::max<size_t>(o.inputs.size(), 1));
    for (size_t i = 0; i < sources.list.size(); ++i)
        if (!open_source(sources.list[i], o.inputs.empty() ? "" : o.inputs[i], o.raw)) return 1;
    for (const source& s : sources.list)
        if (s.bits() != sources.list[0].bits()) {
            print_error("every input must have the same bit depth");
            return 1;
        }

    auto settings = std::make_unique<kr_enc_vvc_settings_t>();
    // Must follow the opening of the inputs, since the layer sizes and the frame rate are taken
    // from them.
    if (!build_settings(o.settings, sources.list, *settings)) return 1;
    // Multilayer Main 10 takes every access unit's pictures in one push: one a layer for independent and
    // dependent layers, one for scalable coding. Main 10 takes one picture a push.
    const bool multilayer = settings->profile == VVC_PROFILE_MULTILAYER_MAIN_10;
    const int mlc = settings->multilayer_coding;
    const int pushed = multilayer && (mlc == VVC_INDEPENDENT_MULTILAYER_CODING || mlc == VVC_DEPENDENT_MULTILAYER_CODING)
                           ? settings->max_layers
                           : 1;
    // Fewer inputs than layers is fine, since the last one serves the rest. Scalable coding pushes
    // one picture, so two inputs are refused here.
    if (int(sources.list.size()) > pushed) {
        print_error("%zu inputs for %d source layers", sources.list.size(), pushed);
        return 1;
    }

    stream_output out;
    recon_output recon;
    // Opening empties an existing file, so it waits until the inputs and settings have been
    // accepted.
    if (!out.file.open(o.output) || (!o.recon.empty() && !recon.file.open(o.recon))) return 1;
    // Opening the further files is what splits the stream: stream_commit picks a layer's own file
    // only if it is open. With the multilayer profile this is 1 and everything goes to the main
    // file.
    const int layer_files =
        settings->profile == VVC_PROFILE_MAIN_10 ? std::clamp(settings->max_layers, 1, KR_VVC_MAX_LAYERS) : 1;
    for (int l = 1; l < layer_files; ++l)
        if (!out.layer_files[l].open(layer_file_name(o.output, l))) return 1;
    // 30000 over 1001 gives about 29.97; the lower bound of 1 avoids a division by zero. Only the
    // progress line's bit rate uses it.
    out.frame_rate = double(settings->time_scale) / std::max(1, settings->num_units_in_tick);
    recon.bytes_per_sample = settings->bit_depth_luma > 8 ? 2 : 1;

    const kr_callbacks_t cb = library_callbacks();
    kr_enc_vvc_handle_t* enc = vvcOutVideoNew(&cb, settings.get(), nullptr, nullptr, nullptr, uint32_t(o.frames));
    if (!enc) {
        print_error("the library created no encoder");
        return 1;
    }
    // Resets the count, so that the one taken at the end covers only what happens from here on.
    take_library_errors();
    // The sink's address travels as an integer, so recon must stay in place until the encoder is
    // freed.
    const kr_init_option_t recon_option[] = {{KR_INIT_OPTION_PREVIEW_RECON, 0, uint64_t(uintptr_t(&recon.sink))},
                                             {0, 0, 0}};
    if (vvcOutVideoInit(enc, &out.s, recon.file.f ? recon_option : nullptr) != 0) {
        print_error("cannot start the output %s", o.output.c_str());
        // The encoder has no guard object: each return between its creation and the release below
        // must free it.
        vvcOutVideoFree(enc);
        return 1;
    }
    std::vector<std::vector<uint8_t>> pics(sources.list.size());
    for (size_t i = 0; i < sources.list.size(); ++i) pics[i].resize(sources.list[i].frame_bytes());
    int status = 0;
    // A failed push shows in status, but a failed write happens inside a callback, so the files'
    // flags are tested before each access unit.
    for (long long n = 0; n < o.frames && status == 0 && !out.file.failed && !recon.file.failed; ++n) {
        std::vector<kr_frame_desc_t> fds(static_cast<size_t>(pushed));
        bool ended = false;
        for (int l = 0; l < pushed; ++l) {
            // With three layers and two inputs, layers 0, 1 and 2 use inputs 0, 1 and 1; layer 2
            // differs from its index 1, so it reuses the picture already read.
            const size_t i = std::min(size_t(l), sources.list.size() - 1);
            // A shared input is read once an access unit.
            if (size_t(l) == i && !read_picture(sources.list[i], pics[i], int(n))) ended = true;
            // The descriptor is given the address of the picture buffer, which must not be resized
            // before the push.
            describe_picture(sources.list[i], pics[i].data(), fds[size_t(l)]);
        }
        // Checked after all layers, so an access unit with a picture missing is never pushed; the
        // shortest input sets the length.
        if (ended) break;  // the end of an input ends the encode
        const uint32_t r = multilayer ? vvcOutVideoPutFrames(enc, fds.data(), uint32_t(pushed))
                                      : vvcOutVideoPutFrameV(enc, fds.data(), nullptr);
        if (r != 0) status = 1;
    }
    // Runs after a failed push as well. The files are closed only once the encoder is finished and
    // freed, because its callbacks write to them.
    if (vvcOutVideoDone(enc) != 0) status = 1;
    vvcOutVideoFree(enc);
    // The lines below go straight to stdout with printf, which does not clear the progress line as
    // the print functions do.
    clear_progress();
    if (!out.file.close()) status = 1;
    // The coding loop does not test these files, so a failed write to one of them reaches the exit
    // code here.
    for (int l = 1; l < layer_files; ++l)
        if (!out.layer_files[l].close()) status = 1;
    if (!recon.file.close()) status = 1;
    for (int l = 0; l < layer_files; ++l)
        std::printf("wrote %llu bytes to %s\n", static_cast<unsigned long long>(out.layer_bytes[l]),
                    layer_file_name(o.output, l).c_str());
    // An error reported only through the message callback still makes the exit code 1, even if
    // every call returned 0.
    if (const int errors = take_library_errors()) {
        print_error("the library reported %d error(s) while coding", errors);
        status = 1;
    }
    // An input without pictures leaves the loop with status 0; if nothing was committed either,
    // this turns it into a failure.
    if (out.bytes == 0) {
        print_error("no picture was coded");
        status = 1;
    }
    return status;
}
