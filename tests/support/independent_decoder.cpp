#include "support/independent_decoder.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "support/scratch_dir.h"

namespace kr_test {

const char* independent_decoder() {
    static const std::string tool = [] {
        const char* env = std::getenv("FFMPEG");
        if (env && *env && access(env, X_OK) == 0) return std::string(env);
        const std::string shared = std::string(KR_SOURCE_DIR) + "/../shared/tools/ffmpeg7";
        if (access(shared.c_str(), X_OK) == 0) return shared;
        // An ffmpeg on PATH serves only when it carries the native H.266 decoder.
        if (std::system("ffmpeg -hide_banner -decoders 2>/dev/null | grep -qw vvc") == 0) return std::string("ffmpeg");
        return std::string();
    }();
    return tool.empty() ? nullptr : tool.c_str();
}

std::string clip_path(const std::string& name) {
    const char* env = std::getenv("KR_CLIPS");
    const std::string dir = env && *env ? std::string(env) : std::string(KR_SOURCE_DIR) + "/../shared/clips";
    return dir + "/" + name;
}

namespace {

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

}  // namespace

decoded_t decode_stream(const std::vector<uint8_t>& stream, const std::string& name, int bit_depth) {
    decoded_t d;
    const char* tool = independent_decoder();
    if (!tool) {
        d.log = "no independent decoder";
        return d;
    }
    const scratch_dir dir;
    if (dir.path().empty()) {
        d.log = "no temporary folder";
        return d;
    }
    const std::string in = dir.file(name + ".266"), yuv = dir.file("out.yuv"), log = dir.file("log.txt");
    std::ofstream(in, std::ios::binary)
        .write(reinterpret_cast<const char*>(stream.data()), std::streamsize(stream.size()));
    // One decoding thread: its frame threads decode some valid streams (pictures narrower than a CTU) differently
    // from run to run, which the reference decoder and a single thread do not.
    const std::string cmd = std::string(tool) + " -v error -threads 1 -y -i " + in + " -f rawvideo " +
                            (bit_depth > 8 ? "-pix_fmt yuv420p10le " : "-pix_fmt yuv420p ") + yuv + " > " + log +
                            " 2>&1";
    d.exit_code = std::system(cmd.c_str());
    const std::string bytes = slurp(yuv);
    d.log = slurp(log);
    if (bit_depth > 8)
        for (size_t i = 0; i + 1 < bytes.size(); i += 2)
            d.samples.push_back(uint16_t(uint8_t(bytes[i]) | (uint8_t(bytes[i + 1]) << 8)));
    else
        for (char b : bytes) d.samples.push_back(uint8_t(b));
    return d;
}

const char* reference_decoder() {
    static const std::string tool = [] {
        const char* env = std::getenv("VTMDEC");
        if (env && *env && access(env, X_OK) == 0) return std::string(env);
        const std::string shared = std::string(KR_SOURCE_DIR) + "/../shared/tools/vtmdec/vtmdec";
        return access(shared.c_str(), X_OK) == 0 ? shared : std::string();
    }();
    return tool.empty() ? nullptr : tool.c_str();
}

decoded_t decode_stream_reference(const std::vector<uint8_t>& stream, const std::string& name, int bit_depth) {
    decoded_t d;
    const char* tool = reference_decoder();
    const scratch_dir dir;
    if (!tool || dir.path().empty()) {
        d.log = tool ? "no temporary folder" : "no reference decoder";
        return d;
    }
    const std::string in = dir.file(name + ".266"), yuv = dir.file("out.yuv"), log = dir.file("log.txt");
    std::ofstream(in, std::ios::binary)
        .write(reinterpret_cast<const char*>(stream.data()), std::streamsize(stream.size()));
    const std::string cmd = std::string(tool) + " -b " + in + " -o " + yuv + " -d " + (bit_depth > 8 ? "10" : "8") +
                            " > " + log + " 2>&1";
    d.exit_code = std::system(cmd.c_str());
    const std::string bytes = slurp(yuv);
    // The decoder talks on every picture: only its complaints count.
    const std::string all = slurp(log);
    size_t pos = 0;
    while (pos < all.size()) {
        size_t e = all.find('\n', pos);
        if (e == std::string::npos) e = all.size();
        const std::string line = all.substr(pos, e - pos);
        if (line.find("ERROR") != std::string::npos || line.find("rror:") != std::string::npos ||
            line.find("arning") != std::string::npos)
            d.log += line + "\n";
        pos = e + 1;
    }
    if (d.exit_code != 0 && d.log.empty()) d.log = all;
    if (bit_depth > 8)
        for (size_t i = 0; i + 1 < bytes.size(); i += 2)
            d.samples.push_back(uint16_t(uint8_t(bytes[i]) | (uint8_t(bytes[i + 1]) << 8)));
    else
        for (char b : bytes) d.samples.push_back(uint8_t(b));
    return d;
}

}  // namespace kr_test
