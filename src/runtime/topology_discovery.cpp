// Discovery: the processors the process may run on and the NUMA nodes the system lists under sysfs.
#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/topology.h"

namespace korvane::hardware {

// ---- discovery --------------------------------------------------------------------------------------------------

namespace {

std::vector<uint32_t> bits_of(const std::vector<uint64_t>& words) {
    std::vector<uint32_t> out;
    for (size_t w = 0; w < words.size(); ++w)
        for (uint32_t b = 0; b < 64; ++b)
            if (words[w] >> b & 1) out.push_back(uint32_t(w * 64 + b));
    return out;
}

// "0-3,8,10-11\n"; false on anything else.
bool parse_cpulist(const std::string& text, std::vector<uint32_t>* out) {
    size_t i = 0;
    auto number = [&](uint32_t* v) {
        if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
        uint64_t n = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            n = n * 10 + uint64_t(text[i++] - '0');
            if (n > 0xFFFF) return false;
        }
        *v = uint32_t(n);
        return true;
    };
    while (i < text.size() && (text[i] == ' ' || text[i] == '\n')) ++i;
    if (i == text.size()) return true;  // a node without processors
    for (;;) {
        uint32_t a, b;
        if (!number(&a)) return false;
        b = a;
        if (i < text.size() && text[i] == '-') {
            ++i;
            if (!number(&b) || b < a) return false;
        }
        for (uint32_t c = a; c <= b; ++c) out->push_back(c);
        if (i < text.size() && text[i] == ',') {
            ++i;
            continue;
        }
        while (i < text.size() && (text[i] == ' ' || text[i] == '\n')) ++i;
        return i == text.size();
    }
}

bool read_file(const std::string& path, std::string* out) {
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return false;
    char buf[4096];
    size_t n;
    out->clear();
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

bool read_nodes(const char* root, const std::vector<uint32_t>& allowed, std::vector<discovered_node_t>* nodes) {
    DIR* dir = opendir(root);
    if (!dir) return false;
    std::vector<uint32_t> numbers;
    while (dirent* e = readdir(dir)) {
        const char* n = e->d_name;
        if (std::strncmp(n, "node", 4) != 0 || !n[4]) continue;
        bool digits = true;
        for (const char* p = n + 4; *p; ++p) digits = digits && *p >= '0' && *p <= '9';
        if (!digits || std::strlen(n + 4) > 5) continue;
        numbers.push_back(uint32_t(std::atoi(n + 4)));
    }
    closedir(dir);
    std::sort(numbers.begin(), numbers.end());
    std::vector<bool> taken;
    for (uint32_t number : numbers) {
        std::string text;
        std::vector<uint32_t> cpus;
        if (!read_file(std::string(root) + "/node" + std::to_string(number) + "/cpulist", &text)) return false;
        if (!parse_cpulist(text, &cpus)) return false;
        discovered_node_t node{number, {}};
        for (uint32_t c : cpus) {
            if (!std::binary_search(allowed.begin(), allowed.end(), c)) continue;
            if (taken.size() <= c) taken.resize(c + 1, false);
            if (taken[c]) continue;  // a processor belongs to one node
            taken[c] = true;
            node.processors.push_back(c);
        }
        // Nodes whose processors the process may not use (or memory-only nodes) take no part in placement.
        if (!node.processors.empty()) nodes->push_back(std::move(node));
    }
    if (nodes->empty()) return false;
    // Processors the process may use but no node lists still have to be reachable.
    auto& first = nodes->front().processors;
    for (uint32_t c : allowed)
        if (c >= taken.size() || !taken[c]) first.push_back(c);
    std::sort(first.begin(), first.end());
    for (auto& node : *nodes) std::sort(node.processors.begin(), node.processors.end());
    return true;
}

}  // namespace

discovery_t discover_processors(const std::vector<uint64_t>& affinity, const char* node_root) {
    std::vector<uint32_t> allowed = bits_of(affinity);
    if (allowed.empty()) allowed.push_back(0);
    discovery_t d;
    if (node_root && read_nodes(node_root, allowed, &d.nodes)) return d;
    d.nodes.clear();
    d.nodes.push_back(discovered_node_t{0, allowed});
    d.numa_discovered = false;
    return d;
}

discovery_t discover_system() {
    std::vector<uint64_t> affinity;
    if (!thread::process_affinity_words(&affinity)) {
        affinity.assign((thread::logical_processor_count() + 63) / 64, 0);
        for (uint32_t c = 0; c < thread::logical_processor_count(); ++c) affinity[c / 64] |= uint64_t(1) << (c % 64);
    }
    return discover_processors(affinity, "/sys/devices/system/node");
}

}  // namespace korvane::hardware
