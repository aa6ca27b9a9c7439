// Machines of the runtime tests: a topology made from injected nodes instead of the host's, the Module and memory
// object over it, and the small waits the worker tests share.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "runtime/module.h"
#include "runtime/os_thread.h"
#include "runtime/topology.h"

namespace runtime_test {

namespace hw = korvane::hardware;

struct topo_deleter {
    void operator()(hw::topology_t* t) const { hw::topology_destroy(t); }
};
using topo_ptr = std::unique_ptr<hw::topology_t, topo_deleter>;

inline topo_ptr make_topology(const std::vector<hw::discovered_node_t>& nodes) {
    hw::discovery_t d;
    d.nodes = nodes;
    return topo_ptr(hw::topology_create(d));
}

// Processor numbers a .. b - 1.
inline std::vector<uint32_t> range(uint32_t a, uint32_t b) {
    std::vector<uint32_t> v;
    for (uint32_t i = a; i < b; ++i) v.push_back(i);
    return v;
}

// A Module and memory object over an injected machine.
struct machine {
    explicit machine(const std::vector<hw::discovered_node_t>& nodes)
        : topo(make_topology(nodes)),
          module(new korvane::software::Module(nullptr, nullptr, hw::topology_all_threads(*topo))),
          mem(*module, 2) {}
    topo_ptr topo;
    std::unique_ptr<korvane::software::Module> module;
    korvane::memory::Object mem;
};

// Leaves a worker's affinity alone: the tests run on whatever processors the host has.
inline int32_t no_bind(void*, korvane::thread::thread_t, const hw::Threads&) { return 0; }

// Polls until `done` holds; false when `ms` milliseconds pass first.
inline bool wait_until(const std::function<bool()>& done, int ms = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

}  // namespace runtime_test
