#include "ctu/ctu_recon_reader.h"

#include <algorithm>
#include <cstring>

namespace lib_enc_vvc_common {

int ctu_recon_reader_c::copy_run(uint16_t* dst, int dst_stride, int x, int y, int count, int comp, int across,
                                 bool down) const {
    const bool chroma = comp > 0;
    const int ctu = int(params_.ctu_size);
    const uint32_t cf = params_.sps.sps_chroma_format_idc;
    const int edge = chroma ? ctu >> (down ? chroma_shift_y_of(cf) : chroma_shift_x_of(cf)) : ctu;
    int& at = down ? y : x;
    int done = 0;
    while (done < count && at < edge) {
        const cu_node_t* leaf = tree_.find_cu(tree_.root(), x, y, chroma);
        if (!leaf || !leaf->best || !leaf->best->recon[comp]) break;
        const int lx = chroma ? leaf->x_c : leaf->x, ly = chroma ? leaf->y_c : leaf->y;
        const int end = down ? ly + (chroma ? leaf->h_c : leaf->h) : lx + (chroma ? leaf->w_c : leaf->w);
        const int n = std::min({end - at, count - done, edge - at});
        if (dst) {
            const int rows = down ? n : across, len = down ? across : n;
            uint16_t* d = dst + (down ? done * dst_stride : done);
            const uint16_t* s = leaf->best->recon[comp] + (y - ly) * cu_plane_stride + (x - lx);
            for (int r = 0; r < rows; ++r)
                std::memcpy(d + r * dst_stride, s + r * cu_plane_stride, size_t(len) * sizeof(uint16_t));
        }
        done += n;
        at += n;
    }
    return done;
}

uint16_t* ctu_recon_reader_c::sample_at(int x, int y, int comp) const {
    const bool chroma = comp > 0;
    const cu_node_t* leaf = tree_.find_cu(tree_.root(), x, y, chroma);
    if (!leaf || !leaf->best || !leaf->best->recon[comp]) return nullptr;
    const int lx = chroma ? leaf->x_c : leaf->x, ly = chroma ? leaf->y_c : leaf->y;
    return leaf->best->recon[comp] + (y - ly) * cu_plane_stride + (x - lx);
}

}  // namespace lib_enc_vvc_common
