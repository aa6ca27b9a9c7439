// The converter's handles from inside: the face, the instances behind a master, and the process-wide state that
// the first master sets up.
#pragma once

#include "pxm/host_callbacks.h"
#include "pxm/instance.h"
#include "pxm/pxm.h"
#include "runtime/cpu_features.h"

// The process-wide feature record, valid once the first master exists.
const cpu_features_t& pxm_process_cpu_features();
