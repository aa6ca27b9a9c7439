#include "pxm/rgb_xyz_stage.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "pxm/host_callbacks.h"
#include "pxm/kernels/fixed_shift.h"
#include "pxm/kernels/xyz/xyz_tables.h"

namespace {

constexpr int32_t kFormatB32f = 54;

// Each row gets the largest scale at which its largest result (the sum of its positive coefficients, or of its
// negative ones if larger in magnitude) still fits a signed 16-bit lane; the rows then meet at the largest scale.
void fixed_matrix(pxm_rgb_to_xyz_record_t* r) {
    int32_t shift[3], top = 0;
    for (int k = 0; k < 3; k++) {
        double pos = 0, neg = 0;
        for (int c = 0; c < 3; c++) (r->m[3 * k + c] > 0 ? pos : neg) += double(r->m[3 * k + c]);
        shift[k] = pxm_fixed_shift(std::fabs(neg) > pos ? std::fabs(neg) : pos, 32767, -32768);
        if (shift[k] > top) top = shift[k];
        for (int c = 0; c < 3; c++)
            r->m16[3 * k + c] = uint16_t(std::nearbyint(std::ldexp(double(r->m[3 * k + c]), shift[k])));
    }
    for (int k = 0; k < 3; k++) r->row_shift[k] = uint32_t(top - shift[k]);
    r->encode_limit = (1u << top) - 1;
}

}  // namespace

void pxm_rgb_xyz_record(const pxm_convert_desc_t& d, const pxm_rgb_xyz_tables_t& t, pxm_rgb_to_xyz_record_t* r) {
    *r = {};
    std::memcpy(r->m, kPxmRgbToXyz, sizeof r->m);
    const int32_t full = (1 << d.depth) - 1;
    const bool wide_decode = d.is_float && (d.src_model == PXM_MODEL_YCBCR || (d.src_format == kFormatB32f && d.depth <= 8));
    const int32_t decode_count = wide_decode ? 65536 : full + 1;
    uint32_t encode_length = 65536;
    if (!d.is_float) {
        fixed_matrix(r);
        encode_length = r->encode_limit + 1;
    }
    if (!*t.decode_built) {
        pxm_rgb_decode_table(t.decode, decode_count, d.companding);
        // The float kernels read linear light in 65535 scale; the fixed-point ones a rounded 16-bit copy.
        for (int32_t i = 0; i < decode_count; i++) {
            if (d.is_float)
                t.decode[i] *= 65535.0f;
            else
                t.decode16[i] = uint16_t(std::nearbyint(t.decode[i] * 65535.0f));
        }
        *t.decode_built = 1;
    }
    if (!*t.encode_built) {
        pxm_xyz_gamma26_table(t.encode, t.encode16, encode_length, d.white_luminance, float(full));
        *t.encode_built = 1;
    }
    r->decode_lut = t.decode;
    r->decode_lut16 = t.decode16;
    r->encode_lut = t.encode;
    r->encode_lut16 = t.encode16;
    r->code_limit = uint32_t(decode_count - 1);
}

int32_t pxm_rgb_xyz_stage(pxm_stage_t* st, kr_malloc_fn allocate, void* context, const pxm_convert_desc_t& d,
                          const pxm_rgb_xyz_tables_t& t) {
    if (d.depth < 8 || d.depth > 16) return PXM_ERR_UNSUPPORTED;
    pxm_rgb_to_xyz_record_t p;
    pxm_rgb_xyz_record(d, t, &p);
    auto* rec = pxm_take_zeroed<pxm_rgb_to_xyz_record_t>(allocate, context, &st->record);
    if (!rec) return PXM_ERR_ALLOC;
    *rec = p;
    if (d.is_float) {
        auto* blk = pxm_take_zeroed<pxm_rgb_to_xyz_flt_params_t>(allocate, context, &st->block);
        if (!blk) return PXM_ERR_ALLOC;
        pxm_rgb_to_xyz_flt_params_fill(blk, p);
    } else {
        auto* blk = pxm_take_zeroed<pxm_rgb_to_xyz_fix_params_t>(allocate, context, &st->block);
        if (!blk) return PXM_ERR_ALLOC;
        pxm_rgb_to_xyz_fix_params_fill(blk, p);
    }
    return PXM_OK;
}
