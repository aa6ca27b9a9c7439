// The copies of the settings into the blocks derived from them, made from the settings list: a block takes every
// setting its view names, under the setting's own name. What a block computes, or keeps under another name, its
// derivation writes itself.
#pragma once

#include <cstdint>

#include "settings/settings.h"
#include "settings/settings_list.h"

namespace lib_enc_vvc_common {

namespace view_detail {

// The copy is a generic lambda, so that a block without a setting it does not take never names it.
template <bool On, typename To, typename From, typename Copy>
inline void copy_if(To& to, const From& from, Copy copy) {
    if constexpr (On) copy(to, from);
}

}  // namespace view_detail

#define KR_VIEW_COPY(kind, f, io, range, views) \
    view_detail::copy_if<((views) & View) != 0>(to, from, [](auto& t, const auto& o) { KR_VIEW_WORD_##kind(f); });
#define KR_VIEW_WORD_pub(f) t.f = o.f
#define KR_VIEW_WORD_internal(f) t.f = o.f
#define KR_VIEW_WORD_nested(f) t.f = o.f
#define KR_VIEW_WORD_rc(f) t.f = o.rc.f
#define KR_VIEW_NO_ALIAS(kind, name, f, io)

// Every general setting of the view View into `to`.
template <uint32_t View, typename To>
void copy_general_view(const settings_t& from, To& to) {
    KR_GENERAL_SETTINGS(KR_VIEW_COPY, KR_VIEW_NO_ALIAS)
}

// Every layer setting of the view View into `to`.
template <uint32_t View, typename To>
void copy_layer_view(const layer_settings_t& from, To& to) {
    KR_LAYER_SETTINGS(KR_VIEW_COPY, KR_VIEW_NO_ALIAS)
}

#undef KR_VIEW_COPY
#undef KR_VIEW_WORD_pub
#undef KR_VIEW_WORD_internal
#undef KR_VIEW_WORD_nested
#undef KR_VIEW_WORD_rc
#undef KR_VIEW_NO_ALIAS

}  // namespace lib_enc_vvc_common
