// Conversion planning: the chain of pipeline steps from the source node to the destination node.
#pragma once

#include <cstdint>

#include "pxm/format_nodes.h"
#include "pxm/route_plan.h"

struct pxm_t;

int32_t pxm_route_planner(pxm_t* instance, uint32_t step_types[PXM_MAX_STEPS], pxm_plan_t* plan,
                          uint32_t* step_count);
