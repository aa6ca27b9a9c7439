// The slice builder: a plan turned into one slice's stages, links and row buffers, from the source frame's planes
// to the destination's, and the slices of a call built one after the other.
#include <cstring>

#include "common/bits.h"
#include "pxm/host_callbacks.h"
#include "pxm/instance.h"
#include "pxm/kernels/kernel_table.h"
#include "pxm/pipeline.h"
#include "pxm/route_planner.h"

namespace {

// Builds the stage graph of a picture slice by slice. Links and row buffers are laid out in plan
// order, a step reading the latest link of its planes; stages are then built from the last step
// back, so stage[1] is the final step and stage[0] a sink that pulls from the final writers. Row
// ranges are set at the destination and worked back from there before ring sizes, scratch rows and
// the pull order follow. While a slice is built, the instance's destination height is that slice's
// own, and pxm_build_slices restores the frames afterwards.
uint32_t row_bytes(const pxm_format_node_t& n, uint32_t p, uint32_t width) {
    if (!n.bytes_den[p]) return 0;
    // row_align is a power of two minus one and serves as a mask: 3 bytes per 2 pixels at width 10
    // is 15, and a row_align of 3 makes it 16.
    return (n.bytes_num[p] * width / n.bytes_den[p] + n.row_align[p]) & ~uint32_t(n.row_align[p]);
}

class slice_builder {
public:
    slice_builder(pxm_t* inst, pxm_slice_t* slice, int32_t index, uint32_t first_row)
        : inst_(inst), slice_(slice), index_(index), first_row_(first_row) {}
    int32_t run();

private:
    // Unlike new_link this leaves status_ alone, so a caller that gets null reports PXM_ERR_ALLOC
    // itself.
    pxm_plane_buffer_t* new_buffer() {
        auto* b = static_cast<pxm_plane_buffer_t*>(
            pxm_aligned_alloc(inst_->malloc_fn, inst_->context, sizeof(pxm_plane_buffer_t), 32));
        if (b) std::memset(b, 0, sizeof(*b));
        return b;
    }
    // Links come from a fixed array in the slice, so pointers to them stay valid as more are
    // added.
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
    int32_t copy_stage(uint32_t p);
    bool is_destination_buffer(const pxm_plane_buffer_t* b, uint32_t plane) const {
        for (uint32_t i = 0; i < slice_->frame_buffer_count; i++)
            if (slice_->frame_buffer[i].buffer == b)
                return slice_->frame_buffer[i].is_destination && slice_->frame_buffer[i].plane == plane;
        return false;
    }
    // A step this initialisation cannot build, for the refusal's words; the steps are met last first, and the
    // gap keeps the earliest ones in plan order.
    void note_gap(uint32_t type, const pxm_format_node_t& from, const pxm_format_node_t& to) {
        pxm_route_gap_t& g = inst_->gap;
        // A full list gives up its last entry first, since the move shifts the remaining entries
        // up by one slot.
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
    // The stage that last writes each destination plane; null means the plan leaves the plane
    // alone and it is copied.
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
    // Rounding up gives an odd height its last chroma row: 5 rows at factor 2 make 3.
    b->row_count = lib_enc_vvc_common::ceil_div<uint32_t>(f.height, n.vfactor[p] ? n.vfactor[p] : 1);
    b->stride = f.stride[p];
    b->owned = 0;
    l->buffer = b;
    return l;
}

int32_t slice_builder::alloc_step_buffers(const uint32_t* types, uint32_t count) {
    pxm_plan_t& plan = inst_->plan;
    // Holds the newest link of each plane, which chains the steps: what one step writes, the next
    // step on that plane reads.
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
            // A plane that no earlier step wrote is read from the source frame. The link is not
            // kept in cur, so two steps reading the same source plane each get their own link and
            // row position.
            if (!l && !(l = frame_link(uint32_t(p), false))) return status_;
            plan.in_links[k][i] = l;
        }
        // Outputs are linked after the inputs were looked up, so a step that reads and writes one
        // plane takes the old link and not its own output.
        for (int j = 0; j < 4; j++) {
            const int32_t p = out_planes[j];
            if (p < 0 || p > 3) continue;
            pxm_link_t* l = new_link();
            pxm_plane_buffer_t* b = l ? new_buffer() : nullptr;
            if (!b) return l ? PXM_ERR_ALLOC : status_;
            const pxm_format_node_t& n = plan.node[k + 1];
            b->width = n.width[p] / (n.hfactor[p] ? n.hfactor[p] : 1);
            // Rows are padded to a multiple of 32 bytes, 100 becoming 128, so that every row of a
            // ring starts aligned like the first.
            b->stride = int32_t((row_bytes(n, uint32_t(p), b->width) + 31) & ~31u);
            if (b->stride == 0) b->stride = 32;
            // One row is just the start; pxm_size_rings runs later, once the row ranges are known.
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
        // The temporary row is freed because this buffer now stands for the destination plane. The
        // record is changed in place, so the step's link stays valid.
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

int32_t slice_builder::copy_stage(uint32_t p) {
    if (slice_->stage_count >= PXM_MAX_STAGES) return PXM_ERR_UNSUPPORTED;
    // stage[0] is kept for the sink, hence the increment before the index.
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
    // The copy is measured in bytes: 1920 pixels at factor 2 and one byte per sample give a width
    // of 960. The factor is used up here, so io.hfactor is 1.
    io.width = row_bytes(sn, p, w);
    io.hfactor = 1;
    io.in_buffer[0] = in->buffer;
    io.out_buffer[0] = out->buffer;
    const uint32_t cfg = inst_->config.flags;
    io.flags |= pxm_level_flags(inst_->cpu, cfg & PXM_FLAG_NO_SSE4, cfg & PXM_FLAG_NO_AVX2);
    pxm_select_kernels(st, io, false);
    final_[p] = st;
    // Counted for the first slice only, or the total would grow with the number of slices.
    if (index_ == 0) inst_->stage_count++;
    return PXM_OK;
}

int32_t slice_builder::run() {
    uint32_t types[PXM_MAX_STEPS];
    for (uint32_t& t : types) t = PXM_STAGE_NONE;
    pxm_plan_t& plan = inst_->plan;
    // The plan belongs to the instance and serves every slice in turn, so the links of the slice
    // built before are cleared.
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
    // With three steps, step 2 becomes stage[1] and step 0 becomes stage[3]. stage_count grows
    // along, so an early return leaves it covering the stages started.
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
                // Since the last step comes first, the first stage to claim a plane is its last
                // writer.
                if (p >= 0 && uint32_t(p) < dst_planes && !final_[p]) final_[p] = st;
                // Non-temporal stores bypass the cache, which costs time on rows that a later
                // stage reads back, so one output outside the destination marks the whole stage.
                if (!is_destination_buffer(o->buffer, uint32_t(p < 0 ? 0 : p))) st->no_nt = 1;
            }
        }
        if (st->type == PXM_STAGE_NONE) continue;
        field_scale_ = 0;
        if ((r = pxm_build_stage(inst_, types_, step, st->type, st, &field_scale_)) == PXM_ERR_UNSUPPORTED) {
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
        // Planes written by one stage share a single sink input: a conversion that writes three
        // planes is pulled once, not three times.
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
            // For a slice of 8 rows from row 16, a plane at half height has 4 rows and gets the
            // range 8 to 12. The product is widened to 64 bits against overflow, and the check
            // above keeps h from being a zero divisor.
            o->first_row = o->cursor_row = uint32_t(uint64_t(first_row_) * rows / h);
            o->end_row = uint32_t(uint64_t(h + first_row_) * rows / h);
        }
    }
    pxm_align_rows(slice_);
    if ((r = pxm_size_rings(inst_, sink, 0)) != PXM_OK) return r;
    for (uint32_t s = 1; s <= n; s++) {
        pxm_stage_t* st = &slice_->stage[s];
        // Offsets are rebased so that the first one is 0: -1, 0, 1, 2 become 0, 1, 2, 3. A window
        // stage with top_rows set keeps them as they are, and a single-row stage moves them only
        // when the first is negative.
        for (int i = 0; i < 8; i++)
            st->window_offset_relative[i] =
                st->window_rows >= 2 ? (st->top_rows ? st->window_offset[i] : st->window_offset[i] - st->window_offset[0])
                : st->window_offset[0] < 0 ? st->window_offset[i] - st->window_offset[0]
                                           : st->window_offset[i];
        for (uint32_t j = 0; j < st->output_count; j++) {
            const int32_t stride = st->output[j]->buffer->stride;
            // The stride of a frame plane may be negative, while the scratch row needs its size.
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

int32_t pxm_build_slices(pxm_t* inst) {
    const pxm_frame_t src = inst->src, dst = inst->dst;
    const pxm_format_node_t src_node = inst->src_node, dst_node = inst->dst_node;
    const uint32_t total = dst.height;
    const int32_t n = inst->slice_count < 1 ? 1 : inst->slice_count;
    uint32_t first = 0;
    int32_t r = PXM_OK;
    for (int32_t s = 0; s < n && r == PXM_OK; s++) {
        const uint32_t rest = total - first;
        // Heights are rounded to the nearest multiple of 8 and the last slice takes the rest: 1080
        // rows in 4 slices give 272, 272, 272 and 264. A very short picture can leave a slice
        // without rows, as 6 rows in 2 slices give 0 and 6.
        const uint32_t h = s == n - 1 ? rest : ((rest / uint32_t(n - s) + 4) & ~7u);
        inst->dst.height = h < rest ? h : rest;
        r = pxm_pipeline_builder(inst, s, first);
        // Has to come before the restore, which puts the full height back.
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

// A group names the sink inputs to pull for one destination row. With three inputs and vertical
// factors 1, 2, 2 the first group is 0, 1, 2 and the second just 0, so chroma is pulled every
// other row.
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
        // Planes at or past the sink's input count are left out: when one stage writes every plane
        // and plane 0 has factor 1, each group is just input 0.
        for (uint32_t p = 0; p < planes; p++)
            if (p < inputs && dn.vfactor[p] && i % dn.vfactor[p] == 0)
                task->group[task->group_count][size++] = int32_t(p);
        task->group_count++;
    }
    task->group_pos = 0;
    return PXM_OK;
}
