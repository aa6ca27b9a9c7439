#include "support/layered_decoder.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "support/scratch_dir.h"

namespace kr_test {

const char* layered_decoder() {
    static const std::string tool = [] {
        const char* env = std::getenv("VTMDEC");
        if (env && *env && access(env, X_OK) == 0) return std::string(env);
        const std::string shared = std::string(KR_SOURCE_DIR) + "/../shared/tools/vtmdec/vtmdec";
        if (access(shared.c_str(), X_OK) == 0) return shared;
        return std::string();
    }();
    return tool.empty() ? nullptr : tool.c_str();
}

namespace {

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::vector<uint16_t> samples_of(const std::string& bytes, int bit_depth) {
    std::vector<uint16_t> s;
    if (bit_depth > 8) {
        s.reserve(bytes.size() / 2);
        for (size_t i = 0; i + 1 < bytes.size(); i += 2)
            s.push_back(uint16_t(uint8_t(bytes[i]) | (uint8_t(bytes[i + 1]) << 8)));
    } else {
        s.reserve(bytes.size());
        for (char b : bytes) s.push_back(uint8_t(b));
    }
    return s;
}

}  // namespace

layered_decoded_t decode_layers(const std::vector<uint8_t>& stream, int output_layer_sets, int bit_depth) {
    layered_decoded_t d;
    const char* tool = layered_decoder();
    const scratch_dir dir;
    if (!tool || dir.path().empty()) {
        d.exit_code = -1;
        d.log = tool ? "no temporary folder" : "no layered decoder";
        return d;
    }
    const std::string in = dir.file("s.266");
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(stream.data()), std::streamsize(stream.size()));
    for (int set = 0; set < output_layer_sets; ++set) {
        const std::string sub = dir.file("ols" + std::to_string(set));
        const std::string log = sub + ".log";
        if (std::system(("mkdir -p " + sub).c_str()) != 0) {
            d.exit_code = -1;
            d.log = "cannot make " + sub;
            return d;
        }
        const std::string cmd = std::string(tool) + " -b " + in + " -o " + sub + "/out.yuv -d " +
                                std::to_string(bit_depth) + " -p " + std::to_string(set) + " > " + log + " 2>&1";
        const int rc = std::system(cmd.c_str());
        if (rc != 0) {
            d.exit_code = rc;
            d.log = "output layer set " + std::to_string(set) + ":\n" + slurp(log);
            return d;
        }
        // One layer in the stream: the decoder names no layer; several: out.layer<id>.yuv each.
        DIR* dp = opendir(sub.c_str());
        for (dirent* e = dp ? readdir(dp) : nullptr; e; e = readdir(dp)) {
            const std::string name = e->d_name;
            int layer = -1;
            if (name == "out.yuv") layer = 0;
            else if (std::sscanf(name.c_str(), "out.layer%d.yuv", &layer) != 1) continue;
            std::vector<uint16_t> s = samples_of(slurp(sub + "/" + name), bit_depth);
            auto it = d.layers.find(layer);
            if (it == d.layers.end()) {
                d.layers.emplace(layer, std::move(s));
            } else if (it->second != s) {
                d.exit_code = -1;
                d.log = "layer " + std::to_string(layer) + " differs between output layer sets";
            }
        }
        if (dp) closedir(dp);
    }
    return d;
}

}  // namespace kr_test
