// A kernel table of the test's own, filled as the first master fills the process's but at every level whatever this
// machine runs, so that what other tests put into the process table (stand-ins, emptied banks) never reaches it;
// and the forms of one of its entries.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pxm/kernels/kernel_init.h"

namespace pxm_test {

inline const pxm_kernel_entry_t& own_entry(uint32_t index) {
    static const std::unique_ptr<pxm_kernel_table_t> table = [] {
        auto t = std::make_unique<pxm_kernel_table_t>();
        const cpu_features_t every{~0u, 1};
        pxm_kernels_init(t.get(), &every);
        return t;
    }();
    return pxm_table_entry(*table, index);
}
inline const pxm_kernel_entry_t& own_entry(uint32_t src, uint32_t dst) {
    return own_entry(src * PXM_TABLE_FORMATS + dst);
}

// One way to convert a row: the scalar kernel alone (no vector kernel), or a vector kernel over whole groups.
struct form_t {
    std::string name;
    pxm_kernel_ptr vector;
    int32_t group;
};

// The scalar form, then the 128-bit kernel and its twin of the given slot where this machine runs them.
inline std::vector<form_t> forms_of(const pxm_kernel_slot_t& sse41) {
    std::vector<form_t> out{{"c", nullptr, 0}};
    if (sse41.kernel && __builtin_cpu_supports("sse4.1")) {
        out.push_back({"sse41", sse41.kernel, sse41.pixels_per_call});
        out.push_back({"sse41_nt", sse41.kernel_nt, sse41.pixels_per_call});
    }
    return out;
}

// The entry of a list by its name.
template <class E>
E named(const std::vector<E>& all, const std::string& name) {
    for (const E& e : all)
        if (e.name == name) return e;
    ADD_FAILURE() << "no entry " << name;
    return {};
}

}  // namespace pxm_test
