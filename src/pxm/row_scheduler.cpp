// The row scheduler: pulling a slice's destination rows through its stages, the row spans and ring sizes each
// stage needs, and rewinding the stages before a run.
#include <immintrin.h>

#include <climits>
#include <cstring>

#include "pxm/async_task.h"
#include "pxm/host_callbacks.h"
#include "pxm/instance.h"
#include "pxm/pipeline.h"

namespace {

bool reads_frame(const pxm_stage_t* st) {
    for (uint32_t i = 0; i < st->input_count; i++)
        if (!st->input[i]->producer) return true;
    return false;
}

}  // namespace

// ---- scheduling ----

int32_t pxm_row_scheduler(pxm_stage_t* st, int32_t n) {
    for (int32_t run = 0; run < n; run++) {
        uint32_t exhausted = 0;
        for (uint32_t i = 0; i < st->input_count; i++) {
            pxm_link_t* l = st->input[i];
            const int32_t deficit = l->rows_needed - l->rows_ready;
            if (deficit <= 0) continue;
            exhausted |= l->producer ? uint32_t(pxm_row_scheduler(l->producer, deficit)) : 1u;
        }
        st->exhausted = exhausted;
        if (exhausted) {
            pxm_link_t* first = st->input_count ? st->input[0] : nullptr;
            if (!st->edge_rows || !first || first->rows_ready <= 0) return 1;
            const int32_t d = first->rows_needed - first->rows_ready;
            const int32_t s = st->rows_per_step ? int32_t(st->rows_per_step) : 1;
            const int32_t missing = d > 0 ? (d + s - 1) / s : 0;
            const int32_t w = int32_t(st->edge_window_rows);
            const int32_t k = w - missing - 1 > 0 ? w - missing - 1 : 0;
            for (int32_t j = k + 1; j < w && j < 8; j++) {
                for (pxm_call_t* c : {&st->main, &st->tail}) {
                    c->src[j] = c->src[k];
                    c->in_row[j] = c->in_row[k];
                }
            }
        }
        for (uint32_t j = 0; j < st->output_count; j++) {
            const int32_t pos = st->main.out_row[j];
            if (pos >= 0 && pos < int32_t(st->output[j]->buffer->row_count)) continue;
            st->main.saved_dst[j] = st->main.dst[j];
            st->tail.saved_dst[j] = st->tail.dst[j];
            st->main.dst[j] = st->scratch[j];
            st->tail.dst[j] = st->scratch[j];
            st->wrapped[j] = 1;
        }
        st->run(st);
        for (uint32_t j = 0; j < st->output_count; j++) {
            if (!st->wrapped[j]) continue;
            st->main.dst[j] = st->main.saved_dst[j];
            st->tail.dst[j] = st->tail.saved_dst[j];
            st->wrapped[j] = 0;
        }
        const pxm_row_step_t& step = st->pattern[st->pattern_pos];
        for (uint32_t i = 0; i < st->input_count; i++) st->input[i]->rows_ready -= step.consumed;
        st->pattern_pos = uint32_t(step.next) < st->pattern_length ? uint32_t(step.next) : 0;
        for (uint32_t j = 0; j < st->output_count; j++)
            st->output[j]->rows_ready += int32_t(st->output_rows_per_advance);
    }
    return 0;
}

void pxm_run_slice(pxm_slice_task_t* task) {
    pxm_slice_t* slice = task->slice;
    pxm_stage_t* sink = &slice->stage[0];
    task->group_pos = 0;
    auto* async = static_cast<pxm_internal::AsyncTask*>(task->async_task);
    pxm_t* inst = task->instance;
    const bool stopped = async && inst && inst->owner && inst->owner->stopping;
    for (uint32_t r = 0; !stopped && r < task->rows && task->group_count; r++) {
        const uint32_t g = task->group_pos;
        for (uint32_t i = 0; i < task->group_size[g]; i++) {
            const int32_t q = task->group[g][i];
            if (q >= 0 && uint32_t(q) < sink->input_count && sink->input[q]->producer)
                pxm_row_scheduler(sink->input[q]->producer, 1);
        }
        task->group_pos = (g + 1) % task->group_count;
    }
    // Streaming stores of this slice must be visible before anyone learns the slice is done.
    _mm_sfence();
    if (!async || !inst) return;
    if (async->remaining_slices.fetch_sub(1) != 1) return;
    // The last slice of a task finishes it: sizes shrunk by black stripes go back to what the caller passed.
    const pxm_config_s& c = async->config;
    if (c.black_stripe_left || c.black_stripe_top || c.black_stripe_right || c.black_stripe_bottom) {
        inst->dst.width = inst->dst_caller.width = async->destination.width;
        inst->dst.height = inst->dst_caller.height = async->destination.height;
    }
    async->finish(inst, async);
}

void pxm_row_span(pxm_stage_t* st) {
    int64_t first = INT32_MAX, end = INT32_MIN;
    for (uint32_t j = 0; j < st->output_count; j++) {
        const pxm_link_t* o = st->output[j];
        if (o->first_row != PXM_ROW_UNSET)
            first = o->first_row;
        else if (first > PXM_ROW_UNSET)
            first = PXM_ROW_UNSET;
        if (o->end_row != PXM_ROW_UNSET)
            end = o->end_row;
        else if (end < PXM_ROW_UNSET)
            end = PXM_ROW_UNSET;
    }
    if (first == INT32_MAX) first = 0;
    if (end == INT32_MIN) end = 0;
    int64_t s = 0, total = 0;
    uint32_t pos = 0, start = 0;
    for (int64_t e = 0; e < end; e++) {
        if (e == first) {
            s = total;
            start = pos;
        }
        total += st->pattern[pos].consumed;
        pos = uint32_t(st->pattern[pos].next) < st->pattern_length ? uint32_t(st->pattern[pos].next) : 0;
    }
    if (first >= end) s = 0;
    const uint32_t w = st->window_rows ? st->window_rows : 1;
    int64_t first_in = s + st->window_offset[0];
    const int64_t end_in = total + st->window_offset[w - 1];
    st->top_rows = 0;
    if (first_in < 0) {
        st->top_rows = uint32_t(-first_in);
        first_in = 0;
    }
    st->first_out_row = int32_t(first);
    st->end_out_row = int32_t(end);
    // A pattern may open with a lead-in, so the entry of the first row is found by walking it.
    st->pattern_start = first < end ? int32_t(start) : 0;
    for (uint32_t i = 0; i < st->input_count; i++) {
        pxm_link_t* l = st->input[i];
        l->first_row = l->cursor_row = uint32_t(first_in);
        l->end_row = uint32_t(end_in < 0 ? 0 : end_in);
        if (l->producer) pxm_row_span(l->producer);
    }
}

void pxm_push_first_row(pxm_stage_t* st) {
    for (uint32_t j = 0; j < st->output_count; j++) st->output[j]->first_row = uint32_t(st->first_out_row);
    for (uint32_t c = 0; c < st->consumer_count; c++) pxm_push_first_row(st->consumer[c]);
}

void pxm_align_rows(pxm_slice_t* slice) {
    pxm_stage_t* sink = &slice->stage[0];
    for (uint32_t i = 0; i < sink->input_count; i++)
        if (sink->input[i]->producer) pxm_row_span(sink->input[i]->producer);
    const uint32_t n = slice->stage_count;
    for (uint32_t s = 1; s <= n; s++) {
        pxm_stage_t* st = &slice->stage[s];
        if (!reads_frame(st)) continue;
        for (uint32_t j = 0; j < st->output_count; j++) st->output[j]->first_row = uint32_t(st->first_out_row);
        for (uint32_t c = 0; c < st->consumer_count; c++) pxm_push_first_row(st->consumer[c]);
    }
    for (uint32_t s = 1; s <= n; s++) {
        pxm_stage_t* st = &slice->stage[s];
        const uint32_t w = st->window_rows;
        if (w >= 2 && st->top_rows)
            for (int32_t i = int32_t(w) - 1; i >= 0; i--)
                if (st->window_offset[i] < 0 && i + 1 < 8) st->window_offset[i] = st->window_offset[i + 1];
        for (uint32_t i = 0; i < st->input_count; i++) {
            pxm_link_t* l = st->input[i];
            l->start_rows = 0;
            st->in_ring_rows[i] = l->buffer->row_count;
            if (l->producer && l->cursor_row > l->first_row)
                l->start_rows = int32_t(l->first_row) - int32_t(l->cursor_row);
            if (!l->producer) {
                if (w >= 2) {
                    // The link's first row is the first window's top row, above or below the current row; a window
                    // reaching above the plane starts at its row 0, the rows above repeating it.
                    const int32_t lift = int32_t(l->first_row) - (st->top_rows ? 0 : st->window_offset[0]);
                    for (uint32_t j = 0; j < w && j < 8; j++) st->window_offset[j] += lift;
                } else {
                    st->window_offset[i] += int32_t(l->first_row);
                }
            }
            l->start_rows += int32_t(st->top_rows);
        }
        for (uint32_t j = 0; j < st->output_count; j++) {
            const pxm_link_t* o = st->output[j];
            st->initial_out_pos[j] = o->cursor_row > o->first_row ? int32_t(o->first_row) - int32_t(o->cursor_row) : 0;
        }
    }
}

int32_t pxm_size_rings(pxm_t* inst, pxm_stage_t* st, uint32_t rows) {
    if (st->output_count > 1) {
        for (uint32_t j = 0; j < st->output_count; j++) {
            pxm_plane_buffer_t* b = st->output[j]->buffer;
            if (!b->owned || b->row_count >= rows) continue;
            const uint32_t even = (rows + 1) & ~1u;
            const uint64_t size = uint64_t(uint32_t(b->stride)) * even;
            if (size > UINT32_MAX) return PXM_ERR_ALLOC;
            void* block = pxm_aligned_alloc(inst->malloc_fn, inst->context, uint32_t(size), 32);
            if (!block) return PXM_ERR_ALLOC;
            std::memset(block, 0, size_t(size));
            pxm_aligned_free(inst->free_fn, inst->context, b->allocation);
            b->allocation = block;
            b->rows = static_cast<uint8_t*>(block);
            b->row_count = even;
            b->size = uint32_t(size);
        }
    }
    int64_t total = 0;
    uint32_t pos = 0;
    for (uint32_t e = 0; e < rows && st->pattern; e++) {
        total += st->pattern[pos].consumed;
        pos = uint32_t(st->pattern[pos].next) < st->pattern_length ? uint32_t(st->pattern[pos].next) : 0;
    }
    const int64_t window = int64_t(st->rows_per_step) * st->window_rows;
    const int64_t ask = total >= 1 ? total - 1 + window : total + window;
    for (uint32_t i = 0; i < st->input_count; i++) {
        if (!st->input[i]->producer) continue;
        const int32_t r = pxm_size_rings(inst, st->input[i]->producer, uint32_t(ask < 0 ? 0 : ask));
        if (r != PXM_OK) return r;
    }
    return PXM_OK;
}

void pxm_stage_rewind(pxm_stage_t* st) {
    st->pattern_pos = uint32_t(st->pattern_start) < st->pattern_length ? uint32_t(st->pattern_start) : 0;
    st->phase = st->pattern_pos;
    st->exhausted = 0;
    st->rows_produced = uint32_t(st->first_out_row);
    for (pxm_call_t* c : {&st->main, &st->tail}) {
        std::memset(c->src, 0, sizeof(c->src));
        std::memset(c->dst, 0, sizeof(c->dst));
        std::memset(c->saved_dst, 0, sizeof(c->saved_dst));
        std::memset(c->in_first, 0, sizeof(c->in_first));
        std::memset(c->out_first, 0, sizeof(c->out_first));
        std::memset(c->in_row, 0, sizeof(c->in_row));
        std::memset(c->out_row, 0, sizeof(c->out_row));
    }
    for (uint32_t i = 0; i < st->input_count; i++) {
        pxm_link_t* l = st->input[i];
        l->rows_ready = l->start_rows;
        if (!l->producer) l->rows_ready = l->start_rows - int32_t(l->first_row) + int32_t(l->buffer->row_count);
        st->in_ring_rows[i] = l->buffer->row_count;
        st->in_stride[i] = l->buffer->stride;
    }
    for (uint32_t j = 0; j < st->output_count; j++) {
        pxm_link_t* o = st->output[j];
        if (!o->buffer->owned) o->rows_ready = 0;
        st->out_ring_rows[j] = o->buffer->owned ? o->buffer->row_count : 0;
        st->out_stride[j] = o->buffer->stride;
    }
    const uint32_t w = st->window_rows;
    if (w >= 2 && st->input_count) {
        const pxm_link_t* l = st->input[0];
        const int32_t* off = l->producer ? st->window_offset_relative : st->window_offset;
        for (uint32_t j = 0; j < w && j < 8; j++) {
            st->main.src[j] = l->buffer->rows + int64_t(off[j]) * l->buffer->stride;
            st->main.in_row[j] = off[j];
            st->main.in_first[j] = l->buffer->rows;
            st->tail.src[j] = st->main.src[j] + st->input_tail_offset[0];
            st->tail.in_row[j] = off[j];
            st->tail.in_first[j] = l->buffer->rows + st->input_tail_offset[0];
        }
    } else {
        for (uint32_t i = 0; i < st->input_count; i++) {
            const pxm_link_t* l = st->input[i];
            const int32_t off = l->producer ? st->window_offset_relative[i] : st->window_offset[i];
            st->main.src[i] = l->buffer->rows + int64_t(off) * l->buffer->stride;
            st->main.in_row[i] = off;
            st->main.in_first[i] = l->buffer->rows;
            st->tail.src[i] = st->main.src[i] + st->input_tail_offset[i];
            st->tail.in_row[i] = off;
            st->tail.in_first[i] = l->buffer->rows + st->input_tail_offset[i];
        }
    }
    for (uint32_t j = 0; j < st->output_count; j++) {
        uint8_t* rows = st->output[j]->buffer->rows;
        st->main.dst[j] = st->main.out_first[j] = rows;
        st->tail.dst[j] = st->tail.out_first[j] = rows + st->output_tail_offset[j];
        st->main.out_row[j] = st->tail.out_row[j] = st->initial_out_pos[j];
    }
}

void pxm_rewind_slice(pxm_slice_t* slice) {
    for (uint32_t s = 1; s <= slice->stage_count; s++) pxm_stage_rewind(&slice->stage[s]);
}
