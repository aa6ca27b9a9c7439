#include "support/header_trace.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "support/independent_decoder.h"
#include "support/scratch_dir.h"

namespace kr_test {

std::string header_trace_text(const std::vector<uint8_t>& stream, bool keep) {
    const char* tool = independent_decoder();
    if (!tool) return {};
    scratch_dir dir;
    if (dir.path().empty()) return {};
    const std::string in = dir.file("s.266"), out = dir.file("trace.txt");
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(stream.data()), std::streamsize(stream.size()));
    const std::string cmd = std::string(tool) + " -hide_banner -nostdin -f vvc -i " + in +
                            " -c:v copy -bsf:v trace_headers -f null - > " + out + " 2>&1";
    (void)std::system(cmd.c_str());
    std::ifstream t(out);
    std::string text((std::istreambuf_iterator<char>(t)), std::istreambuf_iterator<char>());
    if (keep) {
        dir.keep();
        std::fprintf(stderr, "trace kept in %s\n", out.c_str());
    }
    return text;
}

std::vector<traced_unit> trace_headers(const std::vector<uint8_t>& stream) {
    std::vector<traced_unit> units;
    std::istringstream t(header_trace_text(stream));
    std::string line;
    bool extradata = false;
    while (std::getline(t, line)) {
        const size_t b = line.find("] ");
        if (line.find("[trace_headers") != 0 || b == std::string::npos) continue;
        const std::string body = line.substr(b + 2);
        if (body.empty()) continue;
        if (body.rfind("Extradata", 0) == 0) extradata = true;
        if (body.rfind("Packet", 0) == 0) extradata = false;
        if (extradata) continue;
        if (!std::isdigit(static_cast<unsigned char>(body[0]))) {
            if (body.find("Header") != std::string::npos || body.find("Set") != std::string::npos ||
                body.find("Delimiter") != std::string::npos || body.find("Supplemental") != std::string::npos)
                units.push_back({body, {}});
            continue;
        }
        char name[128], bits[128];
        long long value = 0;
        unsigned long long pos = 0;
        if (!units.empty() && std::sscanf(body.c_str(), "%llu %127s %127s = %lld", &pos, name, bits, &value) == 4)
            units.back().values.push_back({name, value});
    }
    return units;
}

}  // namespace kr_test
