// The syntax elements of a stream as the independent decoder's header tracer reads them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kr_test {

// The tracer's whole output for a raw stream; empty when the decoder is missing. With `keep` the scratch folder
// stays and its path is printed.
std::string header_trace_text(const std::vector<uint8_t>& stream, bool keep = false);

// One NAL unit of the trace: its header kind ("Slice Header", "Picture Parameter Set", ...) and its elements.
struct traced_unit {
    std::string kind;
    std::vector<std::pair<std::string, int64_t>> values;
    int64_t get(const std::string& name, int64_t absent = -9999) const {
        for (const auto& [n, v] : values)
            if (n == name) return v;
        return absent;
    }
};

// The units of the coded packets in stream order. The tracer shows the first parameter sets once more as the
// container's extradata; those are left out. It parses every layer's headers, though it decodes only one layer.
std::vector<traced_unit> trace_headers(const std::vector<uint8_t>& stream);

}  // namespace kr_test
