// One step of a plan as one stage: its description from the nodes on either side of the step, its records and
// blocks, and the kernels it calls.
#include <cstring>

#include "pxm/chroma_taps.h"
#include "pxm/colorimetry.h"
#include "pxm/hdr_mapping.h"
#include "pxm/host_callbacks.h"
#include "pxm/instance.h"
#include "pxm/kernels/kernel_table.h"
#include "pxm/pipeline.h"

namespace {

// Turns step k of the plan, which leads from node k to node k + 1, into a stage ready to run.
// pxm_build_stage fills a description from the two nodes and the configuration, has the builder
// for the step type allocate its records, then enlarges input buffers that are too short for the
// stage's window. Last, io_factors gathers strides, byte factors and width, from which
// pxm_select_kernels chooses the kernels. Conversions take their kernel entry from a table of
// format pairs and return early; the other types choose a numbered bank and share the ending.
float bytes_per_position(const pxm_format_node_t& n, uint32_t p) {
    // Zero in either divisor marks a plane without data here and yields 0 instead of a division by
    // zero.
    if (!n.bytes_den[p] || !n.hfactor[p]) return 0.0f;
    // One byte per sample with a horizontal factor of 2 gives 0.5 bytes per position.
    return float(n.bytes_num[p]) / float(n.bytes_den[p]) / float(n.hfactor[p]);
}

void io_factors(const pxm_t* inst, pxm_stage_io_t& io, const pxm_format_node_t& from, const pxm_format_node_t& to,
                uint32_t k, int32_t plane) {
    const pxm_plan_t& plan = inst->plan;
    pxm_stage_t* st = nullptr;
    (void)st;
    for (int i = 0; i < 4; i++) {
        const pxm_link_t* l = plan.in_links[k][i];
        // A negative map entry means no remapping: the link's own index then serves as the plane.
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
    // The width comes from the node after the step but is divided by the factor of the node before
    // it: 1920 with a factor of 2 gives 960. A step without input uses a factor of 1.
    io.width = to.width[q] / io.hfactor;
    const uint32_t cfg = inst->config.flags;
    // Flags are added with OR, so io must start zeroed; the caller adds its own bits afterwards.
    io.flags |= pxm_level_flags(inst->cpu, cfg & PXM_FLAG_NO_SSE4, cfg & PXM_FLAG_NO_AVX2);
    if (cfg & PXM_FLAG_NO_NEON) io.flags |= PXM_SEL_NO_NEON;
}

int32_t grow_input_windows(const pxm_t* inst, pxm_stage_t* st) {
    for (uint32_t i = 0; i < st->input_count && i < 4; i++) {
        pxm_link_t* l = st->input[i];
        // Only buffers the pipeline owns can be replaced; frame memory stays as it is. The stage
        // must be built first, because its builder sets window_rows.
        if (!l || !l->buffer->owned || l->buffer->row_count >= st->window_rows) continue;
        pxm_plane_buffer_t* b = l->buffer;
        const uint32_t size = uint32_t(b->stride) * st->window_rows;
        void* block = pxm_aligned_alloc(inst->malloc_fn, inst->context, size, 32);
        if (!block) return PXM_ERR_ALLOC;
        std::memset(block, 0, size);
        // The old block goes only once the new one exists, so a failed allocation leaves the
        // buffer usable. Rows are not carried over, which limits this to build time.
        pxm_aligned_free(inst->free_fn, inst->context, b->allocation);
        b->allocation = block;
        b->rows = static_cast<uint8_t*>(block);
        b->row_count = st->window_rows;
        b->size = size;
    }
    return PXM_OK;
}

// Replaces the primaries and white point only; the transfer characteristics and the other fields
// of c stay.
void take_primaries(pxm_colour_t& c, const pxm_colour_t& t) {
    c.color_primaries = t.color_primaries;
    c.coordinate_red_x = t.coordinate_red_x, c.coordinate_red_y = t.coordinate_red_y;
    c.coordinate_green_x = t.coordinate_green_x, c.coordinate_green_y = t.coordinate_green_y;
    c.coordinate_blue_x = t.coordinate_blue_x, c.coordinate_blue_y = t.coordinate_blue_y;
    c.coordinate_reference_white_x = t.coordinate_reference_white_x;
    c.coordinate_reference_white_y = t.coordinate_reference_white_y;
}

}  // namespace

int32_t pxm_build_stage(pxm_t* inst, const uint32_t* step_types, uint32_t k, uint32_t type, pxm_stage_t* st,
                        uint8_t* field_scale) {
    const pxm_plan_t& plan = inst->plan;
    const pxm_format_node_t& from = plan.node[k];
    const pxm_format_node_t& to = plan.node[k + 1];
    // A step without an input plane, such as a fill, takes its plane from the output map. If that
    // is negative too, p falls back to 0 while plane keeps the sign for io_factors.
    const int32_t plane = plan.in_map[k][0] >= 0 ? plan.in_map[k][0] : plan.out_map[k][0];
    const uint32_t p = plane < 0 ? 0 : uint32_t(plane);
    const pxm_config_s& cfg = inst->config;
    kr_malloc_fn alloc = inst->malloc_fn;
    void* ctx = inst->context;
    uint32_t bank = 0;
    uint32_t flags = 0;
    int32_t r = PXM_OK;
    // Added to a bank number to pick the variant above 8 bits, so the banks of a family must be
    // numbered in sequence.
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
            d.src_frame = &inst->src;
            d.dst_frame = &inst->dst;
            // A plane-matrix step in RGB changes the primaries: a model change after it finds the destination's
            // primaries already there, one before it keeps the source's.
            pxm_frame_t moved;
            for (uint32_t j = 0; j < PXM_MAX_STEPS; j++)
                if (j != k && step_types[j] == PXM_STAGE_MATRIX && plan.node[j].model == PXM_MODEL_RGB) {
                    const bool earlier = j < k;
                    // With the matrix step before this one, the source frame is copied and given
                    // the destination's primaries; with it after, the destination copy gets the
                    // source's. The copy is declared outside the loop because d points to it until
                    // the stage is built.
                    moved = earlier ? inst->src : inst->dst;
                    take_primaries(moved.colour, earlier ? inst->dst.colour : inst->src.colour);
                    (earlier ? d.src_frame : d.dst_frame) = &moved;
                }
            d.is_float = (cfg.flags & PXM_FLAG_FLOAT) || e.float_only;
            // When the target is float, depth and clip levels come from the source node instead.
            const pxm_format_node_t& levels = to.is_float ? from : to;
            d.depth = levels.depth[0];
            for (int i = 0; i < 4; i++) {
                d.dst_black[i] = levels.clip_black[i];
                d.dst_white[i] = levels.clip_white[i];
                d.src_black[i] = from.clip_black[i];
                d.src_white[i] = from.clip_white[i];
            }
            d.transfer_tables = inst->transfer_tables;
            d.transfer_built = inst->transfer_built;
            d.white_luminance = cfg.white_luminance_index != 0 ? cfg.custom_white_luminance : 48.0f;
            d.companding = int32_t(cfg.srgb_companding);
            // Tested before the builder runs, so an unsupported pair allocates nothing for the
            // stage.
            if (!e.has_kernel) return PXM_ERR_UNSUPPORTED;
            r = pxm_convert_stage(st, alloc, ctx, d);
            flags = d.is_float ? PXM_SEL_FLT : PXM_SEL_FIX;
            if (r == PXM_OK) {
                if ((r = grow_input_windows(inst, st)) != PXM_OK) return r;
                pxm_stage_io_t io{};
                io_factors(inst, io, from, to, k, st->plane);
                io.entry = &e;
                io.flags |= flags;
                pxm_select_kernels(st, io, st->no_nt != 0);
            }
            // Leaves here because the entry came from the format pair; bank is still 0 and must
            // not reach the shared check below.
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
            // Only positive values are tripled, so the range is -100 to 300, which needs the
            // 16-bit argument.
            if (s > 0) s *= 3;
            r = pxm_sharpen_stage(st, alloc, ctx, int16_t(s), from.depth[p], uint8_t(p));
            bank = PXM_BANK_SHARPEN + deep(from.depth[0]);
            break;
        }
        case PXM_STAGE_OVERLAY: {
            pxm_overlay_desc_t d{};
            // The instance's own list wins when it has entries; otherwise the pointer from the
            // configuration is used.
            d.overlays = inst->config.overlay_list.empty() ? cfg.overlays : inst->config.overlay_list.data();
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
            // Four banks in a row: 8 to 8 bits adds 0, 8 to 10 adds 1, 10 to 8 adds 2, and deep to
            // deep adds 3.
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
            // Both sizes are divided by the factor of the node before the step, so a scale never
            // changes subsampling: 1080 to 720 at factor 2 becomes 540 to 360.
            d.dst_size = int32_t((vertical ? to.height[p] : to.width[p]) / f);
            d.taps = 8;
            d.depth = from.depth[p];
            d.clip_black = to.clip_black[p];
            d.clip_white = to.clip_white[p];
            // Fields are scaled separately only while the plane still holds interlaced rows: an
            // interlaced source, a plane not yet deinterlaced and method 0.
            d.field = vertical && !inst->src.progressive && !inst->plan.deinterlaced[p] && cfg.deinterlacing_method == 0;
            *field_scale = d.field ? 1 : 0;
            r = vertical ? pxm_scale_v_stage(st, alloc, ctx, d) : pxm_scale_h_stage(st, alloc, ctx, d);
            const uint32_t depth_class = d.depth <= 8 ? 0 : d.depth < 16 ? 1 : 2;
            // An exact 2:1 reduction in width, such as 1920 to 960, has banks of its own.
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
                const uint32_t t = step_types[j];
                // Counts only steps on the same plane, so a vertical step on luma does not stop
                // chroma from being deinterlaced. Later vertical steps on the plane get neither
                // deinterlacing nor field handling.
                earlier |= (t == PXM_STAGE_VUP || t == PXM_STAGE_VDOWN || t == PXM_STAGE_DEINTERLACE) &&
                           plan.in_map[j][0] == plane;
            }
            pxm_chroma_desc_t d{};
            d.src_factor = factor(from);
            d.dst_factor = factor(to);
            d.taps = 4;
            d.src_phase = chroma ? inst->src.chroma_phase[dir] : inst->src.luma_phase[dir];
            d.dst_phase = chroma ? inst->dst.chroma_phase[dir] : inst->dst.luma_phase[dir];
            d.weight = pxm_resample_weight(inst->resample_filter);
            d.depth = from.depth[p];
            d.clip_black = to.clip_black[p];
            d.clip_white = to.clip_white[p];
            d.deinterlace = horizontal || earlier ? 0 : int32_t(cfg.deinterlacing_method);
            d.field = !horizontal && !earlier && !inst->src.progressive;
            d.user_phases = (cfg.flags & PXM_FLAG_USER_PHASES) != 0;
            r = horizontal ? pxm_chroma_h_stage(st, alloc, ctx, d) : pxm_chroma_v_stage(st, alloc, ctx, d);
            bank = pxm_chroma_bank(d, horizontal);
            break;
        }
        case PXM_STAGE_MATRIX: {
            pxm_matrix_desc_t d{};
            d.model = int32_t(from.model);
            d.src_frame = &inst->src;
            d.dst_frame = &inst->dst;
            d.depth = int32_t(from.depth[0]);
            for (int i = 0; i < 3; i++) {
                // The mapped plane supplies component and clip levels together, so the three
                // entries follow the order of the stage's inputs.
                const int32_t q = plan.in_map[k][i] >= 0 ? plan.in_map[k][i] : i;
                d.component[i] = int32_t(from.component[q]);
                d.dst_black[i] = to.clip_black[q];
                d.dst_white[i] = to.clip_white[q];
            }
            d.is_float = (cfg.flags & PXM_FLAG_FLOAT) != 0;
            r = pxm_matrix_stage(st, alloc, ctx, d);
            bank = PXM_BANK_PLANE_MATRIX + deep(from.depth[0]);
            flags = d.is_float ? PXM_SEL_FLT : PXM_SEL_FIX;
            // The matrix builder can succeed without leaving a block; the SSE4.1 and AVX2 kernels
            // are then ruled out.
            if (r == PXM_OK && !st->block) flags |= PXM_SEL_NO_SSE41 | PXM_SEL_NO_AVX2;
            break;
        }
        case PXM_STAGE_HDR: {
            pxm_convert_desc_t d{};
            d.src_frame = &inst->src;
            d.dst_frame = &inst->dst;
            const int32_t kind = pxm_hdr_kind(inst->src.colour.transfer_characteristics,
                                              inst->dst.colour.transfer_characteristics);
            // Transfer pairs outside the four kinds are refused before anything is built.
            if (kind < 1 || kind > 4) return PXM_ERR_UNSUPPORTED;
            int32_t component[3];
            for (int i = 0; i < 3; i++) component[i] = int32_t(from.component[i]);
            // The lookup table is kept in the instance rather than the stage, so releasing a stage
            // does not free it through the stage's own pointers.
            r = pxm_hdr_stage(st, alloc, inst->free_fn, ctx, d, uint32_t(kind), &inst->hdr_lut, inst->src.colour,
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
    // An error from here on leaves the records in st, where pxm_release_slice finds them.
    if ((r = grow_input_windows(inst, st)) != PXM_OK) return r;
    pxm_stage_io_t io{};
    // Has to precede the two overrides below, since it sets io.width itself.
    io_factors(inst, io, from, to, k, plane);
    if (type == PXM_STAGE_COPY) {
        const uint32_t hf = from.hfactor[p] ? from.hfactor[p] : 1;
        // A copy counts bytes, not samples: 2 bytes per sample, a width of 1920 and a factor of 2
        // make 2 * 1920 / 2 = 1920 bytes.
        io.width = from.bytes_den[p] ? from.bytes_num[p] * from.width[p] / (hf * from.bytes_den[p]) : 0;
    } else if (type == PXM_STAGE_FIELD_SWAP) {
        // in_bytes was already divided by the horizontal factor, so multiplying by it restores
        // bytes per sample: 960 * 0.5 * 2 = 960.
        io.width = uint32_t(float(io.in_buffer[0]->width) * io.in_bytes[0] * float(io.hfactor));
    }
    io.entry = &pxm_bank_entry(bank);
    io.flags |= flags;
    pxm_select_kernels(st, io, st->no_nt != 0);
    return PXM_OK;
}
