// Splitting a unit into NAL units (start codes found, emulation-prevention bytes taken out) and handing its SPS
// and PPS to their readers.
#include "syntax/parset_parser.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

namespace parset_parser {

using namespace __lib_enc_vvc_common__;

namespace {

constexpr uint64_t max_scan = 0x6400000;

}  // namespace

aligned_buffer_c::~aligned_buffer_c() {
    if (raw_) alloc_.free(raw_);
}

void aligned_buffer_c::reserve(uint64_t need, uint64_t keep) {
    if (data_ && capacity_ >= need + 8) return;
    uint64_t c = std::max<uint64_t>(2ull * capacity_, need);
    c = std::clamp<uint64_t>(c, 0x40000, max_scan);
    uint32_t k = 0;
    for (uint64_t v = c + 4; v > 1; v >>= 1) ++k;
    const uint64_t cap = uint64_t(2) << k;
    void* raw = alloc_.alloc(cap + 23);
    if (!raw) throw std::bad_alloc();
    auto* d = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(raw) + 15) & ~uintptr_t(15));
    std::memset(d, 0, size_t(cap));
    if (data_ && keep) std::memcpy(d, data_, size_t(std::min<uint64_t>(keep, capacity_)));
    if (raw_) alloc_.free(raw_);
    raw_ = raw;
    data_ = d;
    capacity_ = uint32_t(cap);
}

bool find_nal_units(nal_scanner_t& s, const uint8_t** cursor, uint64_t bytes, bool flush) {
    s.bytes_left = std::min(bytes, max_scan);
    s.rbsp.reserve(s.fill + s.bytes_left, s.fill);
    const uint8_t* p = *cursor;
    auto next = [&]() {
        const uint8_t b = *p++;
        s.history = (s.history << 8) | b;
        ++s.bytes_consumed;
        --s.bytes_left;
        return b;
    };
    if (!s.started) {
        while (s.bytes_left > 0) {
            next();
            if ((s.history & 0xFFFFFF) == 0x000001) {
                s.started = 1;
                s.first_start = s.bytes_consumed - 4;
                s.start_code_length = s.history == 0x00000001 ? 4 : 3;
                s.start_code_seen = 1;
                break;
            }
        }
        if (!s.started) {
            *cursor = p;
            return false;
        }
    }
    if (s.start_code_seen) {
        s.nal_offset = s.bytes_consumed - s.start_code_length;
        s.nal_size = s.start_code_length;
        s.fill = 0;
        s.removed.clear();
        s.start_code_seen = 0;
    }
    const uint64_t room = s.rbsp.capacity() > 8 ? s.rbsp.capacity() - 8 : 0;
    bool ended = false;
    while (s.bytes_left > 0) {
        const uint8_t b = next();
        const uint32_t low = s.history & 0xFFFFFF;
        if (low == 0x000003) {
            s.removed.push_back(uint32_t(s.fill + s.removed.size()));
            ++s.nal_size;
            continue;
        }
        if (s.fill < room) s.rbsp.data()[s.fill] = b;
        ++s.fill;
        if (low == 0x000001) {
            ended = true;
            s.start_code_seen = 1;
            break;
        }
    }
    *cursor = p;
    if (!ended) {
        if (!flush) return false;
        s.started = 0;
        s.start_code_seen = 1;
        s.nal_size += s.fill;
        return s.fill != 0;
    }
    s.start_code_length = s.history == 0x00000001 ? 4 : 3;
    const uint64_t drop = std::min<uint64_t>(s.start_code_length, s.fill);
    s.nal_size += s.fill - drop;
    s.fill -= drop;
    return s.fill > 0;
}

parser_c::parser_c(const CExtAllocator& owner, sps_t* sps, vui_t* vui, pps_t* pps)
    : units_(StlAllocatorT<nalu_t>(owner)), sps_(sps), vui_(vui), pps_(pps), scanner_(owner) {}

bool parser_c::parse(const uint8_t* data, uint64_t size) {
    try {
        units_.clear();
        const uint8_t* cur = data;
        uint64_t remaining = size;
        for (;;) {
            const uint64_t before = scanner_.bytes_consumed;
            const bool got = find_nal_units(scanner_, &cur, remaining, true);
            remaining -= std::min(remaining, scanner_.bytes_consumed - before);
            if (!got) return true;
            const uint32_t fill = uint32_t(std::min<uint64_t>(scanner_.fill, max_scan));
            // Bytes past the unit read as zero.
            std::memset(scanner_.rbsp.data() + std::min<uint64_t>(fill, scanner_.rbsp.capacity() - 8), 0, 8);
            bs_reader_s r;
            bs_reader_init(r, scanner_.rbsp.data(), 0, fill);
            (void)bs_reader_read_bits(r, 8);
            const uint32_t type = bs_reader_read_bits(r, 8) >> 3;
            if (type == 15 && sps_ && vui_) parse_sps(r, *sps_, *vui_);
            if (type == 16 && pps_) parse_pps(r, *pps_, sps_);
            units_.push_back({type, uint32_t(scanner_.nal_offset), uint32_t(scanner_.nal_size)});
        }
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace parset_parser
