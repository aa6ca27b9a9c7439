// A coded picture unit that the host hands in instead of a picture to code: the parameter sets it carries are
// read back so the encoder can write its own VPS with them, and the rest of the unit is passed through.
#pragma once

#include <cstdint>

#include "common/param_sets.h"
#include "lib_inque/input_picture.h"
#include "runtime/allocator.h"

namespace lib_enc_vvc {

struct external_unit_t {
    bool has_parameter_sets = false;  // false: the whole unit goes out as it is, behind an empty chunk 0
    lib_enc_vvc_common::sps_t sps{};
    lib_enc_vvc_common::vui_t vui{};
    lib_enc_vvc_common::pps_t pps{};
    uint64_t data_offset = 0;  // where the data behind the unit's parameter sets starts (< count)
};

// Reads the first min(count, 512) bytes. Throws std::runtime_error("PU cannot be parsed.") when they cannot be
// read or the SPS / PPS that is kept does not read to its end, std::runtime_error("Wrong PU sequence.") when the
// units are not [AUD] [VPS] SPS PPS [SPS PPS] followed by at least one more, and std::bad_alloc.
external_unit_t parse_external_unit(const CExtAllocator& a, const uint8_t* data, uint64_t count);

// Null when the unit's parameter sets can be read and written again; else what stands in the way: the first
// syntax element the writers cannot write, or why the unit cannot be read. For the check at the push.
const char* external_unit_refusal(const CExtAllocator& a, const uint8_t* data, uint64_t count);

// The picture carries a unit to take over: the flag and a data pointer, on the coding and the output path alike.
inline bool is_external_unit(const lib_enc_vvc_common::frame_metadata_t* m) {
    const kr_ext_picture_unit_t* u = lib_enc_vvc_common::frame_metadata_unit(m);
    return u && u->data;
}

}  // namespace lib_enc_vvc
