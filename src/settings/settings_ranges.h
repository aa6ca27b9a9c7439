// The fixed ranges of the settings list, one constant per ranged setting under the setting's name, for the checks
// that hold a setting to them: `fit(setting_range::dual_tree, l->dual_tree)`.
#pragma once

#include <cstdint>

#include "settings/settings_list.h"

namespace lib_enc_vvc_common {

struct setting_range_t {
    int32_t code;     // the finding's code
    int32_t lo, hi;
    const char* key;  // the name the findings give
};

// A setting whose bounds depend on others: no constant a range check could take.
struct no_range_t {};

constexpr setting_range_t keyed(setting_range_t r, const char* field) {
    if (r.key == nullptr) r.key = field;
    return r;
}
constexpr no_range_t keyed(no_range_t r, const char*) { return r; }

namespace setting_range {

#define KR_RANGE_R(code, lo, hi) setting_range_t{code, lo, hi, nullptr}
#define KR_RANGE_R_AS(code, lo, hi, name) setting_range_t{code, lo, hi, name}
#define KR_RANGE_NO_RANGE no_range_t{}
#define KR_RANGE_ROW(kind, f, io, range, views) constexpr auto f = keyed(KR_RANGE_##range, #f);
#define KR_RANGE_NO_ALIAS(kind, name, f, io)

KR_GENERAL_SETTINGS(KR_RANGE_ROW, KR_RANGE_NO_ALIAS)
KR_LAYER_SETTINGS(KR_RANGE_ROW, KR_RANGE_NO_ALIAS)

#undef KR_RANGE_R
#undef KR_RANGE_R_AS
#undef KR_RANGE_NO_RANGE
#undef KR_RANGE_ROW
#undef KR_RANGE_NO_ALIAS

}  // namespace setting_range

}  // namespace lib_enc_vvc_common
