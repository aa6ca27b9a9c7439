// What the SPS and PPS readers share: the field readers and the range check that ends a parameter set.
#pragma once

#include <cstdint>
#include <stdexcept>

#include "syntax/bs_reader.h"

namespace parset_parser::read {

using __lib_enc_vvc_common__::bs_reader_s;

// A value out of range ends the parameter set where it stands; what was read stays.
struct range_error : std::runtime_error {
    range_error() : std::runtime_error("") {}
};

inline void check(bool ok) {
    if (!ok) throw range_error();
}

inline uint32_t u(bs_reader_s& r, int n) { return __lib_enc_vvc_common__::bs_reader_read_bits(r, n); }
inline uint32_t flag(bs_reader_s& r) { return __lib_enc_vvc_common__::bs_reader_read_bit(r); }
inline uint32_t ue(bs_reader_s& r) { return __lib_enc_vvc_common__::bs_reader_read_ue(r); }
inline int32_t se(bs_reader_s& r) { return __lib_enc_vvc_common__::bs_reader_read_se(r); }

// A conformance window, left, right, top and bottom: each offset within the picture side it is taken from.
inline void conformance_window(bs_reader_s& r, uint32_t width, uint32_t height, uint32_t& left, uint32_t& right,
                               uint32_t& top, uint32_t& bottom) {
    left = ue(r);
    check(left <= width);
    right = ue(r);
    check(right <= width);
    top = ue(r);
    check(top <= height);
    bottom = ue(r);
    check(bottom <= height);
}

}  // namespace parset_parser::read
