// Why a conversion could not be built: the steps it lacks, for the words of the refusal.
#pragma once

#include <cstdint>

#include "pxm/route_plan.h"  // the stage kinds and colour models a step is named by

// The steps of a conversion the engine cannot build yet, in plan order, so a refusal can name what is missing.
struct pxm_route_step_t {
    uint32_t stage;  // PXM_STAGE_NONE: the planner found no chain of steps at all
    uint32_t from_format, to_format;
    uint32_t from_model;  // of the data the step reads
    uint32_t to_model;    // of the conversion's destination
    uint8_t fields;       // a vertical scaling of separate fields
};
constexpr uint32_t PXM_MAX_GAP_STEPS = 8;
struct pxm_route_gap_t {
    uint32_t count = 0;
    pxm_route_step_t step[PXM_MAX_GAP_STEPS] = {};
};

inline bool pxm_gap_found(const pxm_route_gap_t& g) { return g.count != 0; }
// "no <step> and no <step> yet", each kind of missing step once.
const char* pxm_route_gap_text(const pxm_route_gap_t& gap, char* buffer, uint32_t size);
