// The coded picture buffer as a decoder sees a stream: its access units with their buffering-period and
// picture-timing values, the HRD values of its SPS as the independent decoder reads them, and a replay of arrival
// and removal through a leaky bucket built from nothing else.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kr_test {

struct access_unit_t {
    uint64_t bytes = 0;
    bool irap = false;
    bool has_bp = false;
    uint32_t init_delay = 0, init_offset = 0;  // 90 kHz ticks, from its buffering period
    bool concatenation = false;
    int64_t removal_delay = -1;  // clock ticks, from its picture timing; -1 when it carries none
};

struct hrd_params_t {
    double tick = 0;  // seconds
    double bit_rate = 0;
    double cpb_size = 0;
    bool cbr = false;
};

// Access units of a byte stream with every byte they occupy, start codes included; why says what could not be
// followed (and the units read so far are returned).
std::vector<access_unit_t> split_access_units(const std::vector<uint8_t>& stream, std::string& why);

// The SPS's HRD values of the stream written at stream_path, through the independent decoder's header tracer.
bool read_hrd_params(const std::string& stream_path, hrd_params_t& params, std::string& why);

struct bucket_report_t {
    std::vector<std::string> faults;
    double least_slack = 1e300;     // bits that arrived before the removal of the tightest unit, beyond its size
    double least_headroom = 1e300;  // bits the fullest buffer still had room for
};

// Arrival and removal of every unit as a hypothetical reference decoder schedules them: late units (underflow),
// more held than the buffer (overflow) and timing the stream contradicts itself on.
bucket_report_t replay(const std::vector<access_unit_t>& units, const hrd_params_t& params);

}  // namespace kr_test
