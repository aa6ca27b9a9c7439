// Every kernel family's tier rows, timed: plain and each tier this machine has, per slot and case, with the
// speed-up over plain as the counter "x_plain". Filter with --benchmark_filter=tiers/<family>/<slot>. The intra
// family is timed per block size in bench/intra_bench.cpp.
#include "dsp/dist_tiers.h"
#include "dsp/intra_pred8x8_tiers.h"
#include "filters/filter_tiers.h"
#include "lib_inque/pixel_tiers.h"
#include "pxm/matrix_flt_tiers.h"
#include "pxm/pxm_tiers.h"
#include "quant/quant_tiers.h"
#include "quant/rdoq_tiers.h"
#include "tier_bench.h"

namespace {

const bool registered = [] {
    tier_bench::register_family(dist_tiers::dist_family());
    tier_bench::register_family(dist_tiers::me_sad_family<uint8_t>());
    tier_bench::register_family(dist_tiers::me_sad_family<uint16_t>());
    tier_bench::register_family(intra_pred8x8_tiers::family());
    tier_bench::register_family(quant_tiers::quant_family());
    tier_bench::register_family(quant_tiers::xform_family());
    tier_bench::register_family(rdoq_tiers::rdoq_family());
    tier_bench::register_family(filter_tiers::deblock_family<uint8_t>());
    tier_bench::register_family(filter_tiers::deblock_family<uint16_t>());
    tier_bench::register_family(filter_tiers::sao_family<uint8_t>());
    tier_bench::register_family(filter_tiers::sao_family<uint16_t>());
    tier_bench::register_family(filter_tiers::alf_family<uint8_t>());
    tier_bench::register_family(filter_tiers::alf_family<uint16_t>());
    tier_bench::register_family(pixel_tiers::pixel_family<uint8_t>());
    tier_bench::register_family(pixel_tiers::pixel_family<uint16_t>());
    tier_bench::register_family(pxm_tiers::pxm_family());
    tier_bench::register_family(matrix_flt_tiers::family());
    return true;
}();

}  // namespace
