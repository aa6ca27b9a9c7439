// What a conversion needs: the operations between an instance's normalised frames and nodes.
#pragma once

#include <cstdint>

#include "pxm/route_plan.h"

struct pxm_t;

// Operations needed between the instance's normalised frames and nodes, before simplification.
uint32_t pxm_operation_mask(const pxm_t* instance);
