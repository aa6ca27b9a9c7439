#include <cmath>
#include <cstring>

#include "common/bits.h"
#include "pxm/chroma_taps.h"
#include "pxm/converter.h"
#include "pxm/hdr_mapping.h"
#include "pxm/kernels/kernel_table.h"
#include "pxm/kernels/stage/plane_matrix.h"
#include "pxm/pipeline.h"
#include "pxm/pixel_formats.h"

namespace {

uint32_t row_bytes(const pxm_format_node_t& n, uint32_t p, uint32_t width) {
    if (!n.bytes_den[p]) return 0;
    return (n.bytes_num[p] * width / n.bytes_den[p] + n.row_align[p]) & ~uint32_t(n.row_align[p]);
}

float bytes_per_position(const pxm_format_node_t& n, uint32_t p) {
    if (!n.bytes_den[p] || !n.hfactor[p]) return 0.0f;
    return float(n.bytes_num[p]) / float(n.bytes_den[p]) / float(n.hfactor[p]);
}

class slice_builder {
public:
    slice_builder(pxm_t* inst, pxm_slice_t* slice, int32_t index, uint32_t first_row)
        : inst_(inst), slice_(slice), index_(index), first_row_(first_row) {}
    int32_t run();

private:
    pxm_plane_buffer_t* new_buffer() {
        auto* b = static_cast<pxm_plane_buffer_t*>(
            pxm_aligned_alloc(inst_->malloc_fn, inst_->context, sizeof(pxm_plane_buffer_t), 32));
        if (b) std::memset(b, 0, sizeof(*b));
        return b;
    }
    pxm_link_t* new_link() {
        if (slice_->link_count >= PXM_MAX_LINKS) {
            status_ = PXM_ERR_UNSUPPORTED;
            return nullptr;
        }
        pxm_link_t* l = &slice_->link[slice_->link_count++];
        std::memset(l, 0, sizeof(*l));
        l->first_row = l->cursor_row = l->end_row = PXM_ROW_UNSET;
        return l;
    }
    bool register_frame_buffer(pxm_plane_buffer_t* b, uint32_t plane, bool destination) {
        if (slice_->frame_buffer_count >= PXM_MAX_FRAME_BUFFERS) return false;
        slice_->frame_buffer[slice_->frame_buffer_count++] = {b, uint8_t(plane), uint8_t(destination)};
        return true;
    }
    // A buffer and link on a frame plane; the plane pointer is patched on every call.
    pxm_link_t* frame_link(uint32_t p, bool destination);
    int32_t alloc_step_buffers(const uint32_t* types, uint32_t count);
    int32_t build_stage(uint32_t k, uint32_t type, pxm_stage_t* st);
    int32_t copy_stage(uint32_t p);
    bool is_destination_buffer(const pxm_plane_buffer_t* b, uint32_t plane) const {
        for (uint32_t i = 0; i < slice_->frame_buffer_count; i++)
            if (slice_->frame_buffer[i].buffer == b)
                return slice_->frame_buffer[i].is_destination && slice_->frame_buffer[i].plane == plane;
        return false;
    }
    void io_factors(pxm_stage_io_t& io, const pxm_format_node_t& from, const pxm_format_node_t& to, uint32_t k,
                    int32_t plane) const;
    int32_t grow_input_windows(pxm_stage_t* st);
    // A step this initialisation cannot build, for the refusal's words; the steps are met last first, and the
    // gap keeps the earliest ones in plan order.
    void note_gap(uint32_t type, const pxm_format_node_t& from, const pxm_format_node_t& to) {
        pxm_route_gap_t& g = inst_->gap;
        if (g.count == PXM_MAX_GAP_STEPS) g.count--;
        std::memmove(&g.step[1], &g.step[0], sizeof(g.step[0]) * g.count);
        g.step[0] = {type, from.format, to.format, from.model, inst_->dst_node.model, field_scale_};
        g.count++;
    }

    pxm_t* inst_;
    pxm_slice_t* slice_;
    int32_t index_;
    uint32_t first_row_;
    int32_t status_ = PXM_OK;
    pxm_stage_t* final_[4] = {};
    uint8_t field_scale_ = 0;
    const uint32_t* types_ = nullptr;  // the plan's step types, for what earlier steps did to a plane
};

pxm_link_t* slice_builder::frame_link(uint32_t p, bool destination) {
    pxm_link_t* l = new_link();
    if (!l) return nullptr;
    pxm_plane_buffer_t* b = new_buffer();
    if (!b || !register_frame_buffer(b, p, destination)) {
        pxm_aligned_free(inst_->free_fn, inst_->context, b);
        status_ = b ? PXM_ERR_UNSUPPORTED : PXM_ERR_ALLOC;
        return nullptr;
    }
    const pxm_frame_t& f = destination ? inst_->dst : inst_->src;
    const pxm_format_node_t& n = destination ? inst_->dst_node : inst_->src_node;
    b->width = f.width / (n.hfactor[p] ? n.hfactor[p] : 1);
    b->row_count = lib_enc_vvc_common::ceil_div<uint32_t>(f.height, n.vfactor[p] ? n.vfactor[p] : 1);
    b->stride = f.stride[p];
    b->owned = 0;
    l->buffer = b;
    return l;
}

int32_t slice_builder::alloc_step_buffers(const uint32_t* types, uint32_t count) {
    pxm_plan_t& plan = inst_->plan;
    pxm_link_t* cur[4] = {};
    for (uint32_t k = 0; k < count; k++) {
        int32_t in_planes[4] = {-1, -1, -1, -1}, out_planes[4] = {-1, -1, -1, -1};
        const uint32_t t = types[k];
        if (t == PXM_STAGE_CONVERT) {
            for (int i = 0; i < 4; i++) {
                in_planes[i] = plan.in_map[k][i];
                out_planes[i] = plan.out_map[k][i];
            }
        } else if (t == PXM_STAGE_MATRIX || t == PXM_STAGE_HDR) {
            for (int i = 0; i < 3; i++) in_planes[i] = out_planes[i] = i;
        } else if (t == PXM_STAGE_FILL) {
            out_planes[0] = plan.out_map[k][0];
        } else if (t < PXM_STAGE_NONE) {
            in_planes[0] = out_planes[0] = plan.in_map[k][0];
        }
        for (int i = 0; i < 4; i++) {
            plan.in_links[k][i] = plan.out_links[k][i] = nullptr;
            const int32_t p = in_planes[i];
            if (p < 0 || p > 3) continue;
            pxm_link_t* l = cur[p];
            if (!l && !(l = frame_link(uint32_t(p), false))) return status_;
            plan.in_links[k][i] = l;
        }
        for (int j = 0; j < 4; j++) {
            const int32_t p = out_planes[j];
            if (p < 0 || p > 3) continue;
            pxm_link_t* l = new_link();
            pxm_plane_buffer_t* b = l ? new_buffer() : nullptr;
            if (!b) return l ? PXM_ERR_ALLOC : status_;
            const pxm_format_node_t& n = plan.node[k + 1];
            b->width = n.width[p] / (n.hfactor[p] ? n.hfactor[p] : 1);
            b->stride = int32_t((row_bytes(n, uint32_t(p), b->width) + 31) & ~31u);
            if (b->stride == 0) b->stride = 32;
            b->row_count = 1;
            b->size = uint32_t(b->stride);
            b->owned = 1;
            b->allocation = pxm_aligned_alloc(inst_->malloc_fn, inst_->context, b->size, 32);
            l->buffer = b;
            if (!b->allocation) {
                pxm_aligned_free(inst_->free_fn, inst_->context, b);
                l->buffer = nullptr;
                return PXM_ERR_ALLOC;
            }
            b->rows = static_cast<uint8_t*>(b->allocation);
            plan.out_links[k][j] = l;
            cur[p] = l;
        }
    }
    // The last writer of each destination plane writes the destination itself.
    for (uint32_t p = 0; p < inst_->dst_node.plane_count && p < 4; p++) {
        pxm_link_t* l = cur[p];
        if (!l) continue;
        pxm_plane_buffer_t* b = l->buffer;
        pxm_aligned_free(inst_->free_fn, inst_->context, b->allocation);
        b->allocation = nullptr;
        b->rows = nullptr;
        b->size = 0;
        b->owned = 0;
        b->width = inst_->dst.width / (inst_->dst_node.hfactor[p] ? inst_->dst_node.hfactor[p] : 1);
        const uint32_t vf = inst_->dst_node.vfactor[p] ? inst_->dst_node.vfactor[p] : 1;
        b->row_count = lib_enc_vvc_common::ceil_div(inst_->dst.height, vf);
        b->stride = inst_->dst.stride[p];
        if (!register_frame_buffer(b, p, true)) return PXM_ERR_UNSUPPORTED;
    }
    return PXM_OK;
}

void slice_builder::io_factors(pxm_stage_io_t& io, const pxm_format_node_t& from, const pxm_format_node_t& to,
                               uint32_t k, int32_t plane) const {
    const pxm_plan_t& plan = inst_->plan;
    pxm_stage_t* st = nullptr;
    (void)st;
    for (int i = 0; i < 4; i++) {
        const pxm_link_t* l = plan.in_links[k][i];
        const int32_t p = plan.in_map[k][i] >= 0 ? plan.in_map[k][i] : i;
        if (!l) continue;
        io.in_bytes[i] = bytes_per_position(from, uint32_t(p));
        io.in_buffer[i] = l->buffer;
        io.in_stride[i] = l->buffer->stride;
    }
    for (int j = 0; j < 4; j++) {
        const pxm_link_t* l = plan.out_links[k][j];
        const int32_t p = plan.out_map[k][j] >= 0 ? plan.out_map[k][j] : j;
        if (!l) continue;
        io.out_bytes[j] = bytes_per_position(to, uint32_t(p));
        io.out_buffer[j] = l->buffer;
        io.out_stride[j] = l->buffer->stride;
    }
    const uint32_t q = plane < 0 ? 0 : uint32_t(plane);
    const bool has_input = plan.in_links[k][0] != nullptr;
    io.hfactor = has_input && from.hfactor[q] ? from.hfactor[q] : 1;
    io.width = to.width[q] / io.hfactor;
    const uint32_t cfg = inst_->config.flags;
    io.flags |= pxm_level_flags(inst_->cpu, cfg & PXM_FLAG_NO_SSE4, cfg & PXM_FLAG_NO_AVX2);
    if (cfg & PXM_FLAG_NO_NEON) io.flags |= PXM_SEL_NO_NEON;
}

int32_t slice_builder::grow_input_windows(pxm_stage_t* st) {
    for (uint32_t i = 0; i < st->input_count && i < 4; i++) {
        pxm_link_t* l = st->input[i];
        if (!l || !l->buffer->owned || l->buffer->row_count >= st->window_rows) continue;
        pxm_plane_buffer_t* b = l->buffer;
        const uint32_t size = uint32_t(b->stride) * st->window_rows;
        void* block = pxm_aligned_alloc(inst_->malloc_fn, inst_->context, size, 32);
        if (!block) return PXM_ERR_ALLOC;
        std::memset(block, 0, size);
        pxm_aligned_free(inst_->free_fn, inst_->context, b->allocation);
        b->allocation = block;
        b->rows = static_cast<uint8_t*>(block);
        b->row_count = st->window_rows;
        b->size = size;
    }
    return PXM_OK;
}

namespace {

void take_primaries(pxm_colour_t& c, const pxm_colour_t& t) {
    c.color_primaries = t.color_primaries;
    c.coordinate_red_x = t.coordinate_red_x, c.coordinate_red_y = t.coordinate_red_y;
    c.coordinate_green_x = t.coordinate_green_x, c.coordinate_green_y = t.coordinate_green_y;
    c.coordinate_blue_x = t.coordinate_blue_x, c.coordinate_blue_y = t.coordinate_blue_y;
    c.coordinate_reference_white_x = t.coordinate_reference_white_x;
    c.coordinate_reference_white_y = t.coordinate_reference_white_y;
}

}  // namespace

int32_t slice_builder::build_stage(uint32_t k, uint32_t type, pxm_stage_t* st) {
    const pxm_plan_t& plan = inst_->plan;
    const pxm_format_node_t& from = plan.node[k];
    const pxm_format_node_t& to = plan.node[k + 1];
    const int32_t plane = plan.in_map[k][0] >= 0 ? plan.in_map[k][0] : plan.out_map[k][0];
    const uint32_t p = plane < 0 ? 0 : uint32_t(plane);
    const pxm_config_s& cfg = inst_->config;
    kr_malloc_fn alloc = inst_->malloc_fn;
    void* ctx = inst_->context;
    uint32_t bank = 0;
    uint32_t flags = 0;
    int32_t r = PXM_OK;
    const auto deep = [](uint32_t d) { return d > 8 ? 1u : 0u; };
    switch (type) {
        case PXM_STAGE_CONVERT: {
            const pxm_kernel_entry_t& e = pxm_conversion_entry(from.format, to.format);
            pxm_convert_desc_t d{};
            d.src_model = int32_t(from.model);
            d.dst_model = int32_t(to.model);
            d.src_planes = int32_t(st->input_count);
            d.dst_planes = int32_t(st->output_count);
            d.src_format = int32_t(from.format);
            d.dst_format = int32_t(to.format);
            d.src_frame = &inst_->src;
            d.dst_frame = &inst_->dst;
            // A plane-matrix step in RGB changes the primaries: a model change after it finds the destination's
            // primaries already there, one before it keeps the source's.
            pxm_frame_t moved;
            for (uint32_t j = 0; j < PXM_MAX_STEPS; j++)
                if (j != k && types_[j] == PXM_STAGE_MATRIX && plan.node[j].model == PXM_MODEL_RGB) {
                    const bool earlier = j < k;
                    moved = earlier ? inst_->src : inst_->dst;
                    take_primaries(moved.colour, earlier ? inst_->dst.colour : inst_->src.colour);
                    (earlier ? d.src_frame : d.dst_frame) = &moved;
                }
            d.is_float = (cfg.flags & PXM_FLAG_FLOAT) || e.float_only;
            const pxm_format_node_t& levels = to.is_float ? from : to;
            d.depth = levels.depth[0];
            for (int i = 0; i < 4; i++) {
                d.dst_black[i] = levels.clip_black[i];
                d.dst_white[i] = levels.clip_white[i];
                d.src_black[i] = from.clip_black[i];
                d.src_white[i] = from.clip_white[i];
            }
            d.transfer_tables = inst_->transfer_tables;
            d.transfer_built = inst_->transfer_built;
            d.white_luminance = cfg.white_luminance_index != 0 ? cfg.custom_white_luminance : 48.0f;
            d.companding = int32_t(cfg.srgb_companding);
            if (!e.has_kernel) return PXM_ERR_UNSUPPORTED;
            r = pxm_convert_stage(st, alloc, ctx, d);
            flags = d.is_float ? PXM_SEL_FLT : PXM_SEL_FIX;
            if (r == PXM_OK) {
                if ((r = grow_input_windows(st)) != PXM_OK) return r;
                pxm_stage_io_t io{};
                io_factors(io, from, to, k, st->plane);
                io.entry = &e;
                io.flags |= flags;
                pxm_select_kernels(st, io, st->no_nt != 0);
            }
            return r;
        }
        case PXM_STAGE_BRIGHTNESS: {
            const int32_t b = cfg.brightness < -100 ? -100 : cfg.brightness > 100 ? 100 : cfg.brightness;
            r = pxm_brightness_stage(st, alloc, ctx, int8_t(b), from.depth[p], uint8_t(p));
            bank = PXM_BANK_BRIGHTNESS + deep(from.depth[0]);
            break;
        }
        case PXM_STAGE_SHARPEN: {
            int32_t s = cfg.sharpness < -100 ? -100 : cfg.sharpness > 100 ? 100 : cfg.sharpness;
            if (s > 0) s *= 3;
            r = pxm_sharpen_stage(st, alloc, ctx, int16_t(s), from.depth[p], uint8_t(p));
            bank = PXM_BANK_SHARPEN + deep(from.depth[0]);
            break;
        }
        case PXM_STAGE_OVERLAY: {
            pxm_overlay_desc_t d{};
            d.overlays = inst_->config.overlay_list.empty() ? cfg.overlays : inst_->config.overlay_list.data();
            d.depth = from.depth[p];
            d.is_luma = from.component[p] == PXM_C_Y;
            d.is_alpha = from.component[p] == PXM_C_ALPHA;
            d.h_factor = from.hfactor[p];
            d.v_factor = from.vfactor[p];
            r = pxm_overlay_stage(st, alloc, ctx, d);
            bank = PXM_BANK_OVERLAY + deep(from.depth[0]);
            break;
        }
        case PXM_STAGE_DEPTH_EARLY:
        case PXM_STAGE_DEPTH_FINAL: {
            pxm_range_desc_t d{};
            d.src_black = from.nominal_black[p];
            d.src_white = from.nominal_white[p];
            d.src_depth = from.depth[p];
            d.dst_black = to.nominal_black[p];
            d.dst_white = to.nominal_white[p];
            d.dst_clip_black = to.clip_black[p];
            d.dst_clip_white = to.clip_white[p];
            d.dst_depth = to.depth[p];
            d.is_float = (cfg.flags & PXM_FLAG_FLOAT) != 0;
            d.is_chroma = from.component[p] == PXM_C_CB || from.component[p] == PXM_C_CR;
            r = pxm_range_stage(st, alloc, ctx, d);
            bank = PXM_BANK_RANGE + deep(to.depth[p]) + 2 * deep(from.depth[p]);
            flags = d.is_float ? PXM_SEL_FLT : PXM_SEL_FIX;
            break;
        }
        case PXM_STAGE_COPY:
        case PXM_STAGE_FIELD_SWAP:
            r = type == PXM_STAGE_COPY ? pxm_copy_stage(st, alloc, ctx) : pxm_field_swap_stage(st, alloc, ctx);
            bank = PXM_BANK_COPY;
            break;
        case PXM_STAGE_FILL:
            r = pxm_fill_stage(st, alloc, ctx, to.depth[p]);
            bank = PXM_BANK_FILL + deep(to.depth[p]);
            break;
        case PXM_STAGE_HSCALE:
        case PXM_STAGE_VSCALE: {
            const bool vertical = type == PXM_STAGE_VSCALE;
            const uint32_t f = vertical ? (from.vfactor[p] ? from.vfactor[p] : 1) : (from.hfactor[p] ? from.hfactor[p] : 1);
            pxm_scale_desc_t d{};
            d.src_size = int32_t((vertical ? from.height[p] : from.width[p]) / f);
            d.dst_size = int32_t((vertical ? to.height[p] : to.width[p]) / f);
            d.taps = 8;
            d.depth = from.depth[p];
            d.clip_black = to.clip_black[p];
            d.clip_white = to.clip_white[p];
            d.field = vertical && !inst_->src.progressive && !inst_->plan.deinterlaced[p] && cfg.deinterlacing_method == 0;
            field_scale_ = d.field ? 1 : 0;
            r = vertical ? pxm_scale_v_stage(st, alloc, ctx, d) : pxm_scale_h_stage(st, alloc, ctx, d);
            const uint32_t depth_class = d.depth <= 8 ? 0 : d.depth < 16 ? 1 : 2;
            bank = (vertical ? PXM_BANK_VSCALE
                             : d.src_size == 2 * d.dst_size ? PXM_BANK_HSCALE_HALF : PXM_BANK_HSCALE) +
                   depth_class;
            break;
        }
        case PXM_STAGE_VUP:
        case PXM_STAGE_VDOWN:
        case PXM_STAGE_HUP:
        case PXM_STAGE_HDOWN:
        case PXM_STAGE_DEINTERLACE: {
            const bool horizontal = type == PXM_STAGE_HUP || type == PXM_STAGE_HDOWN;
            const uint32_t dir = horizontal ? 1 : 0;
            const auto factor = [&](const pxm_format_node_t& n) {
                const uint8_t f = horizontal ? n.hfactor[p] : n.vfactor[p];
                return uint32_t(f ? f : 1);
            };
            const bool chroma = from.component[p] == PXM_C_CB || from.component[p] == PXM_C_CR;
            // The first vertical resampling of a plane is the one that deinterlaces it.
            bool earlier = false;
            for (uint32_t j = 0; j < k; j++) {
                const uint32_t t = types_[j];
                earlier |= (t == PXM_STAGE_VUP || t == PXM_STAGE_VDOWN || t == PXM_STAGE_DEINTERLACE) &&
                           plan.in_map[j][0] == plane;
            }
            pxm_chroma_desc_t d{};
            d.src_factor = factor(from);
            d.dst_factor = factor(to);
            d.taps = 4;
            d.src_phase = chroma ? inst_->src.chroma_phase[dir] : inst_->src.luma_phase[dir];
            d.dst_phase = chroma ? inst_->dst.chroma_phase[dir] : inst_->dst.luma_phase[dir];
            d.weight = pxm_resample_weight(inst_->resample_filter);
            d.depth = from.depth[p];
            d.clip_black = to.clip_black[p];
            d.clip_white = to.clip_white[p];
            d.deinterlace = horizontal || earlier ? 0 : int32_t(cfg.deinterlacing_method);
            d.field = !horizontal && !earlier && !inst_->src.progressive;
            d.user_phases = (cfg.flags & PXM_FLAG_USER_PHASES) != 0;
            r = horizontal ? pxm_chroma_h_stage(st, alloc, ctx, d) : pxm_chroma_v_stage(st, alloc, ctx, d);
            bank = pxm_chroma_bank(d, horizontal);
            break;
        }
        case PXM_STAGE_MATRIX: {
            pxm_matrix_desc_t d{};
            d.model = int32_t(from.model);
            d.src_frame = &inst_->src;
            d.dst_frame = &inst_->dst;
            d.depth = int32_t(from.depth[0]);
            for (int i = 0; i < 3; i++) {
                const int32_t q = plan.in_map[k][i] >= 0 ? plan.in_map[k][i] : i;
                d.component[i] = int32_t(from.component[q]);
                d.dst_black[i] = to.clip_black[q];
                d.dst_white[i] = to.clip_white[q];
            }
            d.is_float = (cfg.flags & PXM_FLAG_FLOAT) != 0;
            r = pxm_matrix_stage(st, alloc, ctx, d);
            bank = PXM_BANK_PLANE_MATRIX + deep(from.depth[0]);
            flags = d.is_float ? PXM_SEL_FLT : PXM_SEL_FIX;
            if (r == PXM_OK && !st->block) flags |= PXM_SEL_NO_SSE41 | PXM_SEL_NO_AVX2;
            break;
        }
        case PXM_STAGE_HDR: {
            pxm_convert_desc_t d{};
            d.src_frame = &inst_->src;
            d.dst_frame = &inst_->dst;
            const int32_t kind = pxm_hdr_kind(inst_->src.colour.transfer_characteristics,
                                              inst_->dst.colour.transfer_characteristics);
            if (kind < 1 || kind > 4) return PXM_ERR_UNSUPPORTED;
            int32_t component[3];
            for (int i = 0; i < 3; i++) component[i] = int32_t(from.component[i]);
            r = pxm_hdr_stage(st, alloc, inst_->free_fn, ctx, d, uint32_t(kind), &inst_->hdr_lut, inst_->src.colour,
                              component);
            bank = PXM_BANK_HDR;
            break;
        }
        default:
            return PXM_ERR_UNSUPPORTED;
    }
    if (r != PXM_OK) return r;
    // A bank whose kernels are not registered yet would run a null slot: refuse the step like a missing pair.
    if (!pxm_bank_entry(bank).has_kernel) return PXM_ERR_UNSUPPORTED;
    if ((r = grow_input_windows(st)) != PXM_OK) return r;
    pxm_stage_io_t io{};
    io_factors(io, from, to, k, plane);
    if (type == PXM_STAGE_COPY) {
        const uint32_t hf = from.hfactor[p] ? from.hfactor[p] : 1;
        io.width = from.bytes_den[p] ? from.bytes_num[p] * from.width[p] / (hf * from.bytes_den[p]) : 0;
    } else if (type == PXM_STAGE_FIELD_SWAP) {
        io.width = uint32_t(float(io.in_buffer[0]->width) * io.in_bytes[0] * float(io.hfactor));
    }
    io.entry = &pxm_bank_entry(bank);
    io.flags |= flags;
    pxm_select_kernels(st, io, st->no_nt != 0);
    return PXM_OK;
}

int32_t slice_builder::copy_stage(uint32_t p) {
    if (slice_->stage_count >= PXM_MAX_STAGES) return PXM_ERR_UNSUPPORTED;
    pxm_stage_t* st = &slice_->stage[++slice_->stage_count];
    std::memset(st, 0, sizeof(*st));
    st->type = PXM_STAGE_COPY;
    st->plane = int32_t(p);
    pxm_link_t* in = frame_link(p, false);
    if (!in) return status_;
    pxm_link_t* out = frame_link(p, true);
    if (!out) return status_;
    out->producer = st;
    st->input[0] = in;
    st->output[0] = out;
    st->input_count = st->output_count = 1;
    int32_t r = pxm_copy_stage(st, inst_->malloc_fn, inst_->context);
    if (r != PXM_OK) return r;
    const pxm_format_node_t& sn = inst_->src_node;
    pxm_stage_io_t io{};
    io.entry = &pxm_bank_entry(PXM_BANK_COPY);
    const uint32_t hf = sn.hfactor[p] > 1 ? sn.hfactor[p] : 1u;
    const uint32_t w = inst_->dst_node.width[p] / hf;
    io.width = row_bytes(sn, p, w);
    io.hfactor = 1;
    io.in_buffer[0] = in->buffer;
    io.out_buffer[0] = out->buffer;
    const uint32_t cfg = inst_->config.flags;
    io.flags |= pxm_level_flags(inst_->cpu, cfg & PXM_FLAG_NO_SSE4, cfg & PXM_FLAG_NO_AVX2);
    pxm_select_kernels(st, io, false);
    final_[p] = st;
    if (index_ == 0) inst_->stage_count++;
    return PXM_OK;
}

int32_t slice_builder::run() {
    uint32_t types[PXM_MAX_STEPS];
    for (uint32_t& t : types) t = PXM_STAGE_NONE;
    pxm_plan_t& plan = inst_->plan;
    std::memset(plan.node, 0, sizeof(plan.node));
    std::memset(plan.in_links, 0, sizeof(plan.in_links));
    std::memset(plan.out_links, 0, sizeof(plan.out_links));
    slice_->first_row = first_row_;
    slice_->rows = inst_->dst.height;

    uint32_t count = 0;
    types_ = types;
    int32_t r = pxm_route_planner(inst_, types, &plan, &count);
    if (r == PXM_OK && count > PXM_MAX_STAGES) r = PXM_ERR_UNSUPPORTED;
    if (r == PXM_OK) r = alloc_step_buffers(types, count);
    if (r != PXM_OK) {
        if (r == PXM_ERR_UNSUPPORTED && !pxm_gap_found(inst_->gap))
            note_gap(PXM_STAGE_NONE, inst_->src_node, inst_->dst_node);
        return r;
    }
    if (index_ == 0) inst_->stage_count = int32_t(count);

    const uint32_t dst_planes = inst_->dst_node.plane_count < 4 ? inst_->dst_node.plane_count : 4;
    bool missing = false;
    for (uint32_t step = count; step-- > 0;) {
        pxm_stage_t* st = &slice_->stage[count - step];
        slice_->stage_count = count - step;
        std::memset(st, 0, sizeof(*st));
        st->type = types[step];
        st->plane = plan.in_map[step][0];
        for (int i = 0; i < 4; i++) {
            if (plan.in_links[step][i]) st->input[st->input_count++] = plan.in_links[step][i];
            if (pxm_link_t* o = plan.out_links[step][i]) {
                o->producer = st;
                st->output[st->output_count++] = o;
                const int32_t p = plan.out_map[step][i] >= 0 ? plan.out_map[step][i] : plan.in_map[step][0];
                if (p >= 0 && uint32_t(p) < dst_planes && !final_[p]) final_[p] = st;
                if (!is_destination_buffer(o->buffer, uint32_t(p < 0 ? 0 : p))) st->no_nt = 1;
            }
        }
        if (st->type == PXM_STAGE_NONE) continue;
        field_scale_ = 0;
        if ((r = build_stage(step, st->type, st)) == PXM_ERR_UNSUPPORTED) {
            // Going on finds every missing step, so the refusal names them all.
            if (index_ == 0) note_gap(st->type, plan.node[step], plan.node[step + 1]);
            missing = true;
        } else if (r != PXM_OK) {
            return r;
        }
    }
    slice_->stage_count = count;
    if (missing) return PXM_ERR_UNSUPPORTED;
    for (uint32_t p = 0; p < dst_planes; p++)
        if (!final_[p] && (r = copy_stage(p)) != PXM_OK) return r;

    const uint32_t n = slice_->stage_count;
    for (uint32_t s = 0; s <= n; s++) slice_->stage[s].slice = index_;
    for (uint32_t s = 1; s <= n; s++) {
        pxm_stage_t* st = &slice_->stage[s];
        for (uint32_t i = 0; i < st->input_count; i++) {
            pxm_stage_t* prod = st->input[i]->producer;
            if (!prod) continue;
            bool known = false;
            for (uint32_t c = 0; c < prod->consumer_count; c++) known |= prod->consumer[c] == st;
            if (!known && prod->consumer_count < 8) prod->consumer[prod->consumer_count++] = st;
        }
    }

    // The sink pulls each distinct final stage once per group entry.
    pxm_stage_t* sink = &slice_->stage[0];
    std::memset(sink, 0, sizeof(*sink));
    sink->type = PXM_STAGE_NONE;
    sink->slice = index_;
    for (uint32_t p = 0; p < dst_planes; p++) {
        pxm_stage_t* f = final_[p];
        bool seen = false;
        for (uint32_t i = 0; i < sink->input_count; i++) seen |= sink->input[i]->producer == f;
        if (seen || !f || sink->input_count >= 4) continue;
        pxm_link_t* l = new_link();
        if (!l) return status_;
        l->producer = f;
        l->buffer = f->output[0]->buffer;
        sink->input[sink->input_count++] = l;
    }

    // Row ranges: the destination rows of this slice, everything else derived by the alignment.
    for (uint32_t s = 1; s <= n; s++) {
        pxm_stage_t* st = &slice_->stage[s];
        for (uint32_t i = 0; i < st->input_count; i++) st->input[i]->first_row = st->input[i]->end_row = PXM_ROW_UNSET;
    }
    const uint32_t h = inst_->dst.height;
    for (uint32_t s = 1; s <= n; s++) {
        pxm_stage_t* st = &slice_->stage[s];
        for (uint32_t j = 0; j < st->output_count; j++) {
            pxm_link_t* o = st->output[j];
            bool dst = false;
            for (uint32_t i = 0; i < slice_->frame_buffer_count; i++)
                dst |= slice_->frame_buffer[i].buffer == o->buffer && slice_->frame_buffer[i].is_destination;
            if (!dst || h == 0) continue;
            const uint32_t rows = o->buffer->row_count;
            o->first_row = o->cursor_row = uint32_t(uint64_t(first_row_) * rows / h);
            o->end_row = uint32_t(uint64_t(h + first_row_) * rows / h);
        }
    }
    pxm_align_rows(slice_);
    if ((r = pxm_size_rings(inst_, sink, 0)) != PXM_OK) return r;
    for (uint32_t s = 1; s <= n; s++) {
        pxm_stage_t* st = &slice_->stage[s];
        for (int i = 0; i < 8; i++)
            st->window_offset_relative[i] =
                st->window_rows >= 2 ? (st->top_rows ? st->window_offset[i] : st->window_offset[i] - st->window_offset[0])
                : st->window_offset[0] < 0 ? st->window_offset[i] - st->window_offset[0]
                                           : st->window_offset[i];
        for (uint32_t j = 0; j < st->output_count; j++) {
            const int32_t stride = st->output[j]->buffer->stride;
            const uint32_t bytes = uint32_t(stride < 0 ? -stride : stride);
            st->scratch[j] =
                static_cast<uint8_t*>(pxm_aligned_alloc(inst_->malloc_fn, inst_->context, bytes ? bytes : 32, 32));
            if (!st->scratch[j]) return PXM_ERR_ALLOC;
        }
    }
    pxm_slice_task_t& task = slice_->task;
    task.slice = slice_;
    task.rows = h;
    task.slice_index = index_;
    task.first_row = first_row_;
    task.instance = inst_;
    return pxm_sink_row_pattern(&task, inst_->dst_node, slice_);
}

}  // namespace

int32_t pxm_vertical_class(uint32_t format) {
    const pixel_format_desc_t* d = pxm_find_format(pxm_fourcc_from_index(format));
    if (!d) return 1;
    if (d->chroma == PXM_CHROMA_420 || d->chroma == PXM_CHROMA_QUARTER_HALF) return 2;
    if (d->chroma == PXM_CHROMA_QUARTER_QUARTER) return 4;
    return 1;
}

int32_t pxm_slice_count(const pxm_t* inst) {
    if (inst->config.flags & PXM_FLAG_NO_THREADS) return 1;
    const int32_t g0 = pxm_vertical_class(inst->src.format), g1 = pxm_vertical_class(inst->dst.format);
    const uint32_t g = uint32_t(g0 > g1 ? g0 : g1);
    const uint32_t h = inst->src.height < inst->dst.height ? inst->src.height : inst->dst.height;
    int32_t n = int32_t((h / g) >> 3);
    if (n < 1) n = 1;
    int32_t t = inst->config.threads ? int32_t(inst->config.threads) : inst->default_threads;
    if (t > PXM_MAX_SLICES) t = PXM_MAX_SLICES;
    if (t < 1) t = 1;
    return n < t ? n : t;
}

int32_t pxm_build_slices(pxm_t* inst) {
    const pxm_frame_t src = inst->src, dst = inst->dst;
    const pxm_format_node_t src_node = inst->src_node, dst_node = inst->dst_node;
    const uint32_t total = dst.height;
    const int32_t n = inst->slice_count < 1 ? 1 : inst->slice_count;
    uint32_t first = 0;
    int32_t r = PXM_OK;
    for (int32_t s = 0; s < n && r == PXM_OK; s++) {
        const uint32_t rest = total - first;
        const uint32_t h = s == n - 1 ? rest : ((rest / uint32_t(n - s) + 4) & ~7u);
        inst->dst.height = h < rest ? h : rest;
        r = pxm_pipeline_builder(inst, s, first);
        first += inst->dst.height;
        inst->src = src;
        inst->dst = dst;
        inst->src_node = src_node;
        inst->dst_node = dst_node;
        inst->dst.height = total;
    }
    return r;
}

int32_t pxm_pipeline_builder(pxm_t* inst, int32_t slice_index, uint32_t first_row) {
    slice_builder b(inst, &inst->slices[slice_index], slice_index, first_row);
    return b.run();
}

int32_t pxm_stage_init(pxm_stage_t* st, kr_malloc_fn allocate, void* context, pxm_run_fn run,
                       pxm_advance_fn advance_out, pxm_advance_fn advance_in, uint32_t output_rows_per_run,
                       uint32_t window_rows, uint32_t output_count, uint32_t input_count, uint32_t pattern_length,
                       int32_t first_pattern_rows, uint32_t output_rows_per_advance) {
    if (pattern_length < 1) pattern_length = 1;
    st->pattern = static_cast<pxm_row_step_t*>(
        pxm_aligned_alloc(allocate, context, uint32_t(sizeof(pxm_row_step_t) * pattern_length), 32));
    if (!st->pattern) return PXM_ERR_ALLOC;
    std::memset(st->pattern, 0, sizeof(pxm_row_step_t) * pattern_length);
    st->pattern_length = pattern_length;
    if (first_pattern_rows != 0) st->pattern[0] = {first_pattern_rows, 0};
    st->run = run;
    st->advance_out = advance_out;
    st->advance_in = advance_in;
    st->output_rows_per_run = output_rows_per_run;
    st->window_rows = st->edge_window_rows = window_rows;
    st->rows_per_step = 1;
    st->output_rows_per_advance = output_rows_per_advance;
    if (output_count < st->output_count) st->output_count = output_count;
    if (input_count < st->input_count) st->input_count = input_count;
    for (uint32_t i = 0; i < st->input_count; i++) {
        st->input[i]->rows_needed = int32_t(window_rows);
        st->input[i]->start_rows = 0;
    }
    st->main.advance_count = st->tail.advance_count = 1;
    return PXM_OK;
}

void pxm_select_kernels(pxm_stage_t* st, const pxm_stage_io_t& io, bool no_nt) {
    const pxm_kernel_choice_t c = pxm_choose_kernels(*io.entry, io.flags, !no_nt);
    st->tail_kernel = c.scalar;
    if (c.pixels_per_call > 0) {
        st->main_kernel = c.simd;
        st->main_plain = c.simd_plain;
        pxm_split_width(io.width, c.pixels_per_call, &st->main.width, &st->tail.width);
        const bool bytes = st->type == PXM_STAGE_COPY || st->type == PXM_STAGE_FIELD_SWAP;
        for (int i = 0; i < 8; i++)
            st->input_tail_offset[i] =
                bytes ? int32_t(st->main.width) : pxm_tail_offset(st->main.width, io.in_bytes[i], float(io.hfactor));
        for (int j = 0; j < 4; j++)
            st->output_tail_offset[j] =
                bytes ? int32_t(st->main.width) : pxm_tail_offset(st->main.width, io.out_bytes[j], float(io.hfactor));
        st->main.params = st->block ? st->block : st->record;
        st->tail.params = st->record;
    } else {
        st->main_kernel = st->main_plain = c.scalar;
        st->main.width = io.width;
        st->tail.width = 0;
        st->main.params = st->tail.params = st->record;
    }
}

int32_t pxm_sink_row_pattern(pxm_slice_task_t* task, const pxm_format_node_t& dn, const pxm_slice_t* slice) {
    const uint32_t planes = dn.plane_count < 4 ? dn.plane_count : 4;
    uint32_t v = 1;
    for (uint32_t p = 0; p < planes; p++)
        if (dn.vfactor[p] > v) v = dn.vfactor[p];
    if (v > 4) v = 4;
    const uint32_t inputs = slice->stage[0].input_count;
    task->group_count = 0;
    for (uint32_t i = v; i >= 1; i--) {
        uint32_t& size = task->group_size[task->group_count];
        size = 0;
        for (uint32_t p = 0; p < planes; p++)
            if (p < inputs && dn.vfactor[p] && i % dn.vfactor[p] == 0)
                task->group[task->group_count][size++] = int32_t(p);
        task->group_count++;
    }
    task->group_pos = 0;
    return PXM_OK;
}

void pxm_release_slice(pxm_t* inst, pxm_slice_t* slice) {
    const auto release = [&](void* b) { pxm_aligned_free(inst->free_fn, inst->context, b); };
    for (uint32_t s = 0; s <= slice->stage_count && s <= PXM_MAX_STAGES; s++) {
        pxm_stage_t& st = slice->stage[s];
        release(st.pattern);
        release(st.record);
        if (st.block != st.record) release(st.block);
        release(st.extra);
        for (uint8_t*& row : st.scratch) release(row);
        std::memset(&st, 0, sizeof(st));
    }
    for (uint32_t l = 0; l < slice->link_count; l++) {
        pxm_plane_buffer_t* b = slice->link[l].buffer;
        if (!b) continue;
        // A buffer is shared by the two ends of its link only; free it once.
        for (uint32_t m = l + 1; m < slice->link_count; m++)
            if (slice->link[m].buffer == b) slice->link[m].buffer = nullptr;
        release(b->allocation);
        release(b);
    }
    slice->link_count = 0;
    slice->stage_count = 0;
    slice->frame_buffer_count = 0;
}

void pxm_patch_frame_buffers(pxm_slice_t* slice, const pxm_frame_t& src, const pxm_frame_t& dst,
                             const pxm_format_node_t& dn) {
    for (uint32_t i = 0; i < slice->frame_buffer_count; i++) {
        const pxm_frame_buffer_ref_t& r = slice->frame_buffer[i];
        const uint32_t p = r.plane;
        if (r.is_destination) {
            const uint32_t vf = dn.vfactor[p] ? dn.vfactor[p] : 1;
            r.buffer->rows = dst.plane[p] + int64_t(slice->first_row / vf) * dst.stride[p];
        } else {
            r.buffer->rows = src.plane[p];
        }
    }
}

int32_t pxm_alloc_slices(pxm_t* inst, int32_t count) {
    if (count < 1 || count > PXM_MAX_SLICES) return PXM_ERR_UNSUPPORTED;
    const int32_t r = inst->prepare_slices(count, false);
    if (r == PXM_OK) inst->slice_count = count;
    return r;
}

void pxm_prepare_run(pxm_t* inst) {
    for (int32_t s = 0; s < inst->slice_count; s++) {
        pxm_slice_t* slice = &inst->slices[s];
        pxm_patch_frame_buffers(slice, inst->src, inst->dst, inst->dst_node);
        pxm_rewind_slice(slice);
    }
}
