// HDR mapping of the converter: PQ <-> HLG (with the HLG system gamma) and PQ <-> SDR, the shared transfer object
// of a converter instance and the stage that runs the bank-48 kernels.
#pragma once

#include <cstdint>

#include "pxm/kernels/stage/hdr_params.h"
#include "pxm/pxm_records.h"
#include "runtime/allocator.h"

struct pxm_stage_t;
struct pxm_convert_desc_t;

// Transfer curves, exact in double precision. Luminances in cd/m2, signals in [0, 1].
double pxm_pq_encode(double luminance);
double pxm_pq_decode(double signal);  // 0 at or below the PQ black point
double pxm_hlg_oetf(double e);
double pxm_hlg_inverse_oetf(double x);

// The display range of a source colour block: Lb 0.0001 and Lw 10000 unless the content light level (Lw only,
// when above 0) or, without it, the mastering display (both) says otherwise. A range whose peak is not above its
// black keeps the defaults.
void pxm_hdr_luminance(const pxm_colour_t& colour, double* black, double* white);

// Stores Lb, Lw, their span and the system gamma 1.2 + 0.42 log10(Lw / 1000); true when Lb or Lw changed.
bool pxm_hdr_set_range(pxm_hdr_lut_t* lut, double black, double white);

// The object and its tables come from the given allocator (the process's when either function is missing).
pxm_hdr_lut_t* pxm_hdr_luts_create(kr_malloc_fn allocate, kr_free_fn release, void* context);
void pxm_hdr_luts_destroy(pxm_hdr_lut_t* lut);

// Sets the range, the weights and the mode, rebuilding the tables only when one of them changed (or the tables
// are of another mode). PXM_OK, or PXM_ERR_ALLOC when a table could not grow.
int32_t pxm_hdr_prepare(pxm_hdr_lut_t* lut, uint32_t mode, double black, double white, double k_r, double k_b);

// Per-row callbacks of the exact path and the table path.
void pxm_hdr_row_pq_to_hlg(const pxm_hdr_lut_t* lut, uint16_t* const* rows, uint32_t count);
void pxm_hdr_row_hlg_to_pq(const pxm_hdr_lut_t* lut, uint16_t* const* rows, uint32_t count);
void pxm_hdr_row_lut_pq_sdr(const pxm_hdr_lut_t* lut, uint16_t* const* rows, uint32_t count);
void pxm_hdr_row_lut_sdr_pq(const pxm_hdr_lut_t* lut, uint16_t* const* rows, uint32_t count);
void pxm_hdr_row_tables(const pxm_hdr_lut_t* lut, uint16_t* const* rows, uint32_t count);

// The stage on three full-scale 16-bit Y'CbCr planes; component gives what each plane holds (PXM_C_Y, PXM_C_CB,
// PXM_C_CR), null for Y', Cb, Cr. *slot holds the instance's transfer object, made on first use. PXM_OK,
// PXM_ERR_ALLOC, PXM_ERR_INVALID for a component list that is not the three, or the code of the record builders.
int32_t pxm_hdr_stage(pxm_stage_t* stage, kr_malloc_fn allocate, kr_free_fn release, void* context,
                      const pxm_convert_desc_t& d, uint32_t mode, pxm_hdr_lut_t** slot, const pxm_colour_t& source_colour,
                      const int32_t* component = nullptr);
