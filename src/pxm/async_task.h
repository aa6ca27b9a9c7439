// The record of an asynchronous conversion, as its instance and the slices that run it see it.
#pragma once

#include <atomic>
#include <cstdint>

#include "pxm/pxm_records.h"

struct pxm_t;

namespace pxm_internal {

struct AsyncTask {
    uint32_t sequence = 0;
    pxm_frame_t source{};
    pxm_frame_t destination{};
    uint64_t user_value = 0;
    pxm_config_s config{};
    int32_t result = 0;
    std::atomic<uint32_t> remaining_slices{0};
    // Run by the task's last slice: its master takes the instance back and delivers the task.
    void (*finish)(pxm_t* instance, AsyncTask* task) = nullptr;
};

}  // namespace pxm_internal
