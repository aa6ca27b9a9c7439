// Squared-error sums per CTU for PSNR, added atomically so the CTU-row tasks of a picture share three sums.
#include <algorithm>
#include <atomic>
#include <cmath>

#include "filters/postprocess.h"

namespace lib_enc_vvc_common {

double compute_psnr(const void*, int64_t samples, uint64_t sse, int32_t bit_depth) {
    if (sse == 0 || samples <= 0) return 100.0;
    const double peak = static_cast<double>((1 << bit_depth) - 1);
    const double v = 10.0 * std::log10(peak * peak * static_cast<double>(samples) / static_cast<double>(sse));
    return std::min(100.0, v);
}

template <typename T>
void postprocessor_c<T>::psnr_stage(uint32_t a) {
    const coding_params_t& p = *params_;
    const uint32_t col = a % p.width_in_ctus, row = a / p.width_in_ctus;
    const bool tile_first = static_cast<int32_t>(row) == tile_first_row_;
    const bool tile_last = static_cast<int32_t>(row) == std::max(tile_end_row_ - 1, 0);
    for (int c = 0; c < 3; ++c) {
        const int k = c ? 1 : 0;
        const int32_t w = ctu_width_[k], h = ctu_height_[k];
        // The picture's own size: coded rows and columns beyond it are not measured.
        const int32_t pic_w = k ? p.chroma_width : p.width;
        const int32_t pic_h = k ? p.chroma_height : p.height;
        const int32_t x0 = w * static_cast<int32_t>(col);
        int32_t y0 = h * static_cast<int32_t>(row);
        const int32_t cw = std::min(w, pic_w - x0);
        int32_t ch = std::min(h, pic_h - y0);
        const bool alf = k ? p.alf.chroma_enable != 0 : p.alf.luma_enable != 0;
        if (alf) {
            if (!tile_first) y0 -= 4;
            if (tile_last) ch += 4;
            if (tile_first) ch -= 4;
        }
        if (cw <= 0 || ch <= 0) continue;
        const ptrdiff_t ss = picture_->source_strides[c], rs = strides_[c];
        const uint64_t sse = call_dist_kernel(p.sse_fn, picture_->source[c] + ss * y0 + x0,
                                              planes_[c] + rs * y0 + x0, cw, ch, static_cast<int32_t>(ss),
                                              static_cast<int32_t>(rs));
        picture_->sse[c].fetch_add(sse, std::memory_order_relaxed);
    }
}

template void postprocessor_c<uint8_t>::psnr_stage(uint32_t);
template void postprocessor_c<uint16_t>::psnr_stage(uint32_t);

}  // namespace lib_enc_vvc_common
