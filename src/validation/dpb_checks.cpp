// The DPB check every preset shares: the size the GOP settings need, within the level's, and the GOP settings
// that a smaller DPB cannot hold.
#include <algorithm>

#include "validation/levels.h"
#include "validation/profile_base.h"

namespace __lib_enc_vvc_validation__ {

using namespace lib_enc_vvc_common;

// The level's DPB is divided by this number. It is 1 unless the multilayer profile is used with
// dependent or scalable coding, and the clamp keeps it at 1 or more so that the division is valid.
int32_t layers_sharing_dpb(const settings_t& s) {
    const bool stacked =
        s.multilayer_coding == DEPENDENT_MULTILAYER_CODING || s.multilayer_coding == SCALABLE_MULTILAYER_CODING;
    return s.profile == profile_multilayer_main_10 && stacked ? std::clamp(s.max_layers, 1, max_layers_supported) : 1;
}

// Raises max_dec_pic_buffering in the settings as well as returning it, and never lowers it. With
// 4 references for P the size is at least 5, and with 4 in a B list at least 6. An intra-only
// stream returns 1 and leaves the field as it was.
int32_t profile_base_c::gop_dpb_size(settings_t& s) {
    if (s.max_intra_period == 1) return 1;
    s.max_dec_pic_buffering = std::max(s.max_dec_pic_buffering, s.max_num_ref_pics_p + 1);
    if (s.max_num_b_pics != 0) {
        s.max_dec_pic_buffering =
            std::max(s.max_dec_pic_buffering, std::max(s.max_num_ref_pics_b_l0, s.max_num_ref_pics_b_l1) + 2);
        if (s.pyramid_b_pics) s.max_dec_pic_buffering = std::max(s.max_dec_pic_buffering, pyramid_dpb_size(s.max_num_b_pics));
    }
    return s.max_dec_pic_buffering;
}

// Fixes the DPB size first, then cuts the GOP settings down to what it holds, and only then
// derives the reorder depth from what is left.
int32_t profile_base_c::check_dpb(settings_t& s, layer_settings_t* l) {
    int32_t sum = 0;
    const level_row_t& row = level_row(l);
    const int32_t level_size = std::max(level_dpb_size(row, int64_t(l->width) * l->height) / layers_sharing_dpb(s), 1);
    // -1 asks for a derived size. It is counted as an adjustment without a message, and the
    // minimum with level_size means the test that follows cannot match in this case.
    if (s.max_dec_pic_buffering == -1) {
        const int32_t gop = gop_dpb_size(s);
        s.max_dec_pic_buffering = std::min(level_size, gop);
        ++sum;
    }
    // The level derivation may have raised the DPB to what the GOP asks for although no level holds it: the
    // parameter sets carry at most the level's DPB size, and the reference counts below shrink to fit it.
    if (s.max_dec_pic_buffering > level_size) {
        error(8,
              "'max_dec_pic_buffering' %d needed by the GOP settings is too high for %s(%d). The value was adjusted "
              "to %d.",
              s.max_dec_pic_buffering, row.name, row.idc, level_size);
        s.max_dec_pic_buffering = level_size;
        ++sum;
    }
    const int32_t dpb = s.max_dec_pic_buffering;
    if (s.max_intra_period >= 2 && dpb == 1) {
        s.max_intra_period = 1;
        error(67, "%s",
              "'max_dec_pic_buffering' should be equal or greater than 2 for P-frames. 'max_intra_period' was "
              "adjusted to 1.");
        ++sum;
    }
    // Pyramid coding is switched off together with the B-frames, so the pyramid test below does
    // not report it a second time.
    if (s.max_num_b_pics != 0 && dpb < 3) {
        s.max_num_b_pics = 0;
        s.pyramid_b_pics = 0;
        error(68, "%s",
              "'max_dec_pic_buffering' should be equal or greater than 3 for B-frames. 'max_num_b_pics' was adjusted "
              "to 0.");
        ++sum;
    }
    if (s.max_intra_period > 1) {
        const int32_t need = pyramid_dpb_size(s.max_num_b_pics);
        if (s.pyramid_b_pics && dpb < need) {
            s.pyramid_b_pics = 0;
            error(69,
                  "'max_dec_pic_buffering' should be equal or greater than %d for %d pyramid B-frames. "
                  "'pyramid_b_pics' was adjusted to 0.",
                  need, s.max_num_b_pics);
            ++sum;
        }
        // Each reference count leaves the room the GOP needs besides its references: one picture for P, two for B,
        // as gop_dpb_size asks.
        auto fit_refs = [&](int32_t code, const char* key, int32_t& refs, int32_t room) {
            // With a DPB of 4, P keeps at most 3 references and each B list 2. B-frames remain
            // only when the DPB is at least 3, so a B count is never cut below 1.
            if (refs <= dpb - room) return;
            error(code,
                  "'max_dec_pic_buffering' should be equal or greater than %d for '%s' = %d. '%s' was adjusted to %d.",
                  refs + room, key, refs, key, dpb - room);
            refs = dpb - room;
            ++sum;
        };
        fit_refs(62, "max_num_ref_pics_p", s.max_num_ref_pics_p, 1);
        if (s.max_num_b_pics != 0) {
            fit_refs(64, "max_num_ref_pics_b_l0", s.max_num_ref_pics_b_l0, 2);
            fit_refs(66, "max_num_ref_pics_b_l1", s.max_num_ref_pics_b_l1, 2);
        }
    }
    // Without B-frames the depth is 0, and with them 1. A pyramid of 3 or 4 B-frames makes it 2
    // and a larger one 3. It must be computed after the corrections above, which can remove
    // B-frames or the pyramid.
    int32_t depth = 0;
    if (s.max_intra_period > 1) {
        depth = s.max_num_b_pics > 0 ? 1 : 0;
        if (s.pyramid_b_pics && s.max_num_b_pics >= 3) depth += s.max_num_b_pics <= 4 ? 1 : 2;
    }
    s.required_reorder_depth = depth;
    const uint32_t given_top = l->sps.sps_max_sublayers_minus1;
    // Takes the highest sublayer from the SPS if it is set there, otherwise from
    // temporal_sub_layers, with 0 as the floor.
    const uint32_t top = given_top != PARAM_UNSET_WORD ? given_top : uint32_t(std::max(s.temporal_sub_layers - 1, 0));
    // Guards the index into the sublayer array; for a higher value the reorder comparison is
    // skipped.
    if (top < 4) {
        const uint32_t reorder = l->sps.dpb.sublayer[top].dpb_max_num_reorder_pics;
        // An unset reorder count passes. One that is set but too small is refused and not raised:
        // with 5 pyramid B-frames the depth is 3, so a given value of 2 ends the check.
        if (reorder != PARAM_UNSET_WORD && int64_t(reorder) < depth) {
            error(31,
                  "SPS sets max_num_reorder_pics = %d, while settings require at least %d. Consider revising "
                  "'max_num_b_pics', 'pyramid_b_pics', 'max_intra_period'",
                  int(reorder), depth);
            return VALIDATION_REFUSED;
        }
    }
    return sum;
}

}  // namespace __lib_enc_vvc_validation__
