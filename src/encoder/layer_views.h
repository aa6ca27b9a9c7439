// What pictures are coded with: the general settings in force and every layer's coding parameters derived from
// them. A set is built whole when the encoder starts and again at every settings switch, and is only read after
// that: a picture slot keeps the set its picture started with until the picture is written, whatever switch the
// encode thread applies meanwhile, and the set lives as long as a slot or a coder holds it.
#pragma once

#include <memory>

#include "common/coding_params.h"
#include "settings/settings.h"

namespace lib_enc_vvc_common {

struct layer_views_t {
    // The output colour metadata the blocks point at lives here.
    settings_t settings{};
    coding_params_t params[max_layers_supported];
};

using layer_views_ref = std::shared_ptr<const layer_views_t>;

}  // namespace lib_enc_vvc_common
