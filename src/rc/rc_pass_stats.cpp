// Pass-statistics stream: "KRPS", version 2, 216-byte picture groups each followed by its encoding records.
#include <cstring>
#include <stdexcept>

#include "rc/rc_frame_sequence.h"

namespace __lib_rc__ {

namespace {

constexpr uint32_t group_head_bytes = 216;
constexpr uint32_t header_bytes = 8;
const char magic[4] = {'K', 'R', 'P', 'S'};

}  // namespace

void write_stat_record(rc_stat_writer_i* writer, const rc_frame_t& record) {
    if (record.info.id == 0) {
        uint8_t head[header_bytes];
        std::memcpy(head, magic, 4);
        const uint16_t version = 2, size = group_head_bytes;
        std::memcpy(head + 4, &version, 2);
        std::memcpy(head + 6, &size, 2);
        writer->write(head, int32_t(header_bytes));
    }
    uint8_t group[group_head_bytes + rc_max_encoding_records * sizeof(rc_encoding_record_t)] = {};
    static_assert(sizeof(group) == 612);
    std::memcpy(group, &record.info, sizeof(rc_picture_info_t));
    const uint32_t n = record.record_count <= uint32_t(rc_max_encoding_records) ? record.record_count : 0u;
    std::memcpy(group + 208, &n, 4);
    std::memcpy(group + group_head_bytes, record.records, n * sizeof(rc_encoding_record_t));
    writer->write(group, int32_t(group_head_bytes + n * sizeof(rc_encoding_record_t)));
}

void read_pass_stats(pass2_frame_sequence_c& seq, rc_stat_reader_i* reader) {
    const uint64_t total = reader->size();
    if (total <= header_bytes) throw std::logic_error("Pass stat size too small");
    uint8_t head[header_bytes];
    if (!reader->read(head, int32_t(header_bytes))) throw std::logic_error("Could not read pass stat header");
    uint16_t version, size;
    std::memcpy(&version, head + 4, 2);
    std::memcpy(&size, head + 6, 2);
    if (std::memcmp(head, magic, 4) != 0 || version != 2 || size != group_head_bytes)
        throw std::logic_error("Unsupported pass stat header");

    const CExtAllocator& a = seq.env->alloc;
    uint64_t remaining = total - header_bytes;
    const uint64_t max_pictures = remaining / group_head_bytes;
    free_rc_frames(a, seq.prev);
    seq.prev = nullptr;
    a.free(seq.prev_store);
    seq.prev_store = nullptr;
    seq.prev_count = 0;
    seq.prev = alloc_rc_frames(a, max_pictures);
    // Every encoding record takes 36 of the remaining bytes, so this bounds their total.
    const uint64_t max_records = remaining / sizeof(rc_encoding_record_t);
    seq.prev_store = static_cast<rc_encoding_record_t*>(a.alloc(max_records * sizeof(rc_encoding_record_t) + 1));
    if (!seq.prev_store) throw std::bad_alloc();
    uint64_t used_records = 0;

    // Every byte after the header belongs to a group: a tail shorter than a group's head is a damaged recording.
    while (remaining > 0) {
        uint8_t group[group_head_bytes];
        if (remaining < group_head_bytes || uint64_t(seq.prev_count) >= max_pictures ||
            !reader->read(group, int32_t(group_head_bytes)))
            throw std::logic_error("Could not read picture stat record");
        remaining -= group_head_bytes;
        uint32_t n;
        std::memcpy(&n, group + 208, 4);
        const uint64_t bytes = uint64_t(n) * sizeof(rc_encoding_record_t);
        if (n > uint32_t(rc_max_encoding_records) || bytes > remaining)
            throw std::logic_error("Could not read encoding stat record");
        rc_encoding_record_t* recs = n ? seq.prev_store + used_records : nullptr;
        if (n && !reader->read(recs, int32_t(bytes))) throw std::logic_error("Could not read encoding stat record");
        remaining -= bytes;
        used_records += n;

        rc_frame_t& f = seq.prev[seq.prev_count];
        std::memcpy(&f.info, group, sizeof(rc_picture_info_t));
        if (f.info.kind > 4) throw std::logic_error("Could not read picture stat record");
        f.cmplx = f.info.cmplx_curve[0];
        f.prev_record_count = n;
        f.prev_records = recs;
        ++seq.prev_count;
    }
}

}  // namespace __lib_rc__
