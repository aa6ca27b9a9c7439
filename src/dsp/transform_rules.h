// Narrowing rules of the forward cores, shared by every tier so that all of them apply the same ones.
#pragma once

#include <cstdint>

namespace lib_enc_vvc_common {

// What a butterfly stage does to its sums and differences before they are used.
enum class narrow : uint8_t {
    none,
    diff_sat,   // differences clamped to 16 bits
    diff_shr2,  // differences floored by 2 bits; the rows they feed shift 2 less
    diff_shr3,  // the same with 3 bits
    all_shr3,   // sums and differences floored by 3 bits; every later row shifts 3 less
};

struct core_rules {
    narrow stage[5];
    bool saturate_store;  // else the low 16 bits are stored
};

// The row pass is exact; the column pass keeps every multiplied value within 16 bits.
template <int N, bool ColumnPass>
constexpr core_rules rules_of() {
    using enum narrow;
    if constexpr (!ColumnPass || N == 4) return {{none, none, none, none, none}, N == 32};
    else if constexpr (N == 8) return {{diff_sat, diff_sat, none, none, none}, false};
    else if constexpr (N == 16) return {{all_shr3, none, none, none, none}, false};
    else if constexpr (N == 32) return {{diff_sat, diff_shr2, diff_sat, diff_sat, none}, true};
    else return {{diff_sat, diff_shr2, diff_shr3, diff_sat, diff_sat}, false};
}

}  // namespace lib_enc_vvc_common
