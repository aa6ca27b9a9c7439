// What every stage is built on: its initialisation and kernel choice, and the run and advance functions its
// builder points it at (a row of kernel calls, then the row pointers moved on).
#include "pxm/pipeline.h"

#include <cstring>

#include "pxm/host_callbacks.h"

namespace {

// Drives a stage one step at a time: the SIMD call on the main part of the row, then the scalar
// call on the tail. The two call records carry their own pointers and row counters, and run_two
// moves each on right after its kernel call, which keeps them on the same row. Before that,
// pxm_stage_init stores the run and advance functions, and pxm_select_kernels picks the kernels
// and splits the width. The run functions differ just in how they spread the plane pointers over
// the kernel's arguments.
bool misaligned(const pxm_call_t& c) {
    for (uint8_t* p : c.dst)
        if (reinterpret_cast<uintptr_t>(p) & 31) return true;
    return false;
}

template <class Fn, class Call>
void run_two(pxm_stage_t* st, Call call) {
    if (st->main.width) {
        // The choice is made again for every row, because a stride that is no multiple of 32
        // changes the alignment from row to row.
        const pxm_kernel_ptr k = misaligned(st->main) ? st->main_plain : st->main_kernel;
        call(pxm_unerase<Fn>(k), st->main);
        st->advance_out(st, &st->main);
        if (st->advance_in) st->advance_in(st, &st->main);
    }
    if (st->tail.width) {
        call(pxm_unerase<Fn>(st->tail_kernel), st->tail);
        st->advance_out(st, &st->tail);
        if (st->advance_in) st->advance_in(st, &st->tail);
    }
}

// An out_ring_rows of 0 means the buffer does not wrap. With 3 rows the counter goes 0, 1, 2 and
// then back to 0, with the pointer on out_first.
void advance_out_plane(pxm_stage_t* st, pxm_call_t* c, uint32_t j) {
    c->out_row[j]++;
    if (st->out_ring_rows[j] >= 1 && c->out_row[j] >= int32_t(st->out_ring_rows[j])) {
        c->dst[j] = c->out_first[j];
        c->out_row[j] = 0;
    } else {
        c->dst[j] += st->out_stride[j];
    }
}

// The input side has no such exception: a ring size of 0 or 1 brings the pointer back to its first
// row after each step.
void advance_in_plane(pxm_stage_t* st, pxm_call_t* c, uint32_t i) {
    c->in_row[i]++;
    if (c->in_row[i] >= int32_t(st->in_ring_rows[i])) {
        c->src[i] = c->in_first[i];
        c->in_row[i] = 0;
    } else {
        c->src[i] += st->in_stride[i];
    }
}

}  // namespace

// The caller zeroes the stage and attaches its links first. On PXM_ERR_ALLOC nothing but the
// pattern pointer has changed.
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
    // The counts can shrink to what the stage uses but are not raised above the attached links,
    // since the loop below dereferences each input.
    if (output_count < st->output_count) st->output_count = output_count;
    if (input_count < st->input_count) st->input_count = input_count;
    for (uint32_t i = 0; i < st->input_count; i++) {
        st->input[i]->rows_needed = int32_t(window_rows);
        st->input[i]->start_rows = 0;
    }
    st->main.advance_count = st->tail.advance_count = 1;
    return PXM_OK;
}

// Reads type, block and record, so the stage's own builder has to run before this.
void pxm_select_kernels(pxm_stage_t* st, const pxm_stage_io_t& io, bool no_nt) {
    const pxm_kernel_choice_t c = pxm_choose_kernels(*io.entry, io.flags, !no_nt);
    st->tail_kernel = c.scalar;
    if (c.pixels_per_call > 0) {
        st->main_kernel = c.simd;
        st->main_plain = c.simd_plain;
        pxm_split_width(io.width, c.pixels_per_call, &st->main.width, &st->tail.width);
        // These stages measure width in bytes, so the tail starts exactly main.width bytes in; for
        // the others the offset depends on the bytes per pixel of the plane.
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
        // Without a SIMD kernel the scalar one takes the full row as the main call, and main_plain
        // needs it too because run_two picks that for misaligned rows. The zero tail width makes
        // run_two skip the tail.
        st->main_kernel = st->main_plain = c.scalar;
        st->main.width = io.width;
        st->tail.width = 0;
        st->main.params = st->tail.params = st->record;
    }
}

// ---- row advance ----

void pxm_advance_out_one(pxm_stage_t* st, pxm_call_t* c) {
    advance_out_plane(st, c, 0);
    // Only the main call counts, so a row made of two calls is not counted twice.
    if (c == &st->main) st->rows_produced++;
}

void pxm_advance_out_all(pxm_stage_t* st, pxm_call_t* c) {
    for (uint32_t j = 0; j < st->output_count; j++) advance_out_plane(st, c, j);
    if (c == &st->main) st->rows_produced += st->output_rows_per_run;
}

void pxm_advance_in_one(pxm_stage_t* st, pxm_call_t* c) { advance_in_plane(st, c, 0); }

void pxm_advance_in_all(pxm_stage_t* st, pxm_call_t* c) {
    for (uint32_t i = 0; i < st->input_count; i++) advance_in_plane(st, c, i);
}

void pxm_advance_in_window(pxm_stage_t* st, pxm_call_t* c) {
    const uint32_t w = st->window_rows ? st->window_rows : 1;
    const bool ring = st->input_count && st->input[0]->buffer->owned;
    const int32_t ring_rows = int32_t(st->in_ring_rows[0]);
    const int32_t stride = st->in_stride[0];
    for (uint32_t n = 0; n < c->advance_count; n++) {
        uint8_t* last = c->src[w - 1];
        const int32_t last_row = c->in_row[w - 1];
        // The window slides one place: in a ring of 5 rows, positions 1, 2, 3, 4 become 2, 3, 4, 0
        // at one row per step.
        for (uint32_t j = 0; j + 1 < w; j++) {
            c->src[j] = c->src[j + 1];
            c->in_row[j] = c->in_row[j + 1];
        }
        int32_t row = last_row + int32_t(st->rows_per_step);
        if (row >= ring_rows) {
            if (ring && ring_rows > 0) {
                row %= ring_rows;
                c->src[w - 1] = c->in_first[0] + int64_t(row) * stride;
                c->in_row[w - 1] = row;
            } else {
                // A frame plane repeats its last row past the bottom edge.
                c->src[w - 1] = last;
                // Holding the counter at the last row makes later steps repeat it as well: on a
                // 10-row plane, row 9 stays row 9.
                c->in_row[w - 1] = last_row;
            }
        } else {
            c->src[w - 1] = last + int64_t(st->rows_per_step) * stride;
            c->in_row[w - 1] = row;
        }
    }
}

// ---- run functions ----

void pxm_run_1_1(pxm_stage_t* st) {
    // The stage stores its kernels with the type erased, so the type named here has to be the
    // kernel's true signature.
    run_two<pxm_k_1_1_fn>(st, [](pxm_k_1_1_fn k, pxm_call_t& c) { k(c.dst[0], c.src[0], int32_t(c.width), c.params); });
}

void pxm_run_1_3(pxm_stage_t* st) {
    run_two<pxm_k_1_3_fn>(st, [](pxm_k_1_3_fn k, pxm_call_t& c) {
        k(c.dst[0], c.src[0], c.src[1], c.src[2], int32_t(c.width), c.params);
    });
}

void pxm_run_1_4(pxm_stage_t* st) {
    run_two<pxm_k_1_4_fn>(st, [](pxm_k_1_4_fn k, pxm_call_t& c) {
        k(c.dst[0], c.src[0], c.src[1], c.src[2], c.src[3], int32_t(c.width), c.params);
    });
}

void pxm_run_3_1(pxm_stage_t* st) {
    run_two<pxm_k_3_1_fn>(st, [](pxm_k_3_1_fn k, pxm_call_t& c) {
        k(c.dst[0], c.dst[1], c.dst[2], c.src[0], int32_t(c.width), c.params);
    });
}

void pxm_run_3_3(pxm_stage_t* st) {
    run_two<pxm_k_3_3_fn>(st, [](pxm_k_3_3_fn k, pxm_call_t& c) {
        k(c.dst[0], c.dst[1], c.dst[2], c.src[0], c.src[1], c.src[2], int32_t(c.width), c.params);
    });
}

void pxm_run_4_1(pxm_stage_t* st) {
    run_two<pxm_k_4_1_fn>(st, [](pxm_k_4_1_fn k, pxm_call_t& c) {
        k(c.dst[0], c.dst[1], c.dst[2], c.dst[3], c.src[0], int32_t(c.width), c.params);
    });
}

void pxm_run_4_4(pxm_stage_t* st) {
    run_two<pxm_k_4_4_fn>(st, [](pxm_k_4_4_fn k, pxm_call_t& c) {
        k(c.dst[0], c.dst[1], c.dst[2], c.dst[3], c.src[0], c.src[1], c.src[2], c.src[3], int32_t(c.width), c.params);
    });
}

// Kernels of this form get the pointer arrays whole, so one signature serves any number of planes
// up to eight.
void pxm_run_arrays(pxm_stage_t* st) {
    run_two<pxm_k_bank_fn>(st, [](pxm_k_bank_fn k, pxm_call_t& c) {
        k(c.dst, const_cast<const uint8_t* const*>(c.src), int32_t(c.width), c.params);
    });
}
