/*
 * Tests the writing of SEI messages by reading the written bits back field by field. Most tests
 * build a sei_fixture, change its records or context, and call write_sei_messages with a mask.
 * Each finished NAL payload goes to the emit callback, which stores a copy in nals; parse_sei then
 * undoes the escaping and splits it into messages for a reader to consume in syntax order. Reads
 * are sequential, so a skipped or added field shifts the ones after it. The last test puts the
 * messages into a whole stream and checks an independent decoder's trace of it.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "bit_helpers.h"
#include "param_fixtures.h"
#include "syntax/param_writers.h"
#include "syntax/sei_writer.h"
#include "syntax/slice_header.h"

using namespace syntax_test;

namespace {
struct message {
    uint32_t type;
    std::vector<uint8_t> payload;
};

// Splits an SEI RBSP into its messages and checks the closing rbsp_trailing_bits.
std::vector<message> parse_sei(const std::vector<uint8_t>& nal_payload)
{
    // Payload sizes count bytes before emulation prevention, so the escape bytes must go before
    // the split.
    const auto d = unescape(nal_payload);
    std::vector<message> out;
    size_t p = 0;
    while (p + 1 < d.size()) {
        // Each 0xFF adds 255 and the first other byte ends the value: 0xFF 0x2D is 255 + 45 = 300.
        uint32_t type = 0, size = 0;
        while (d[p] == 0xFF) type += 255, ++p;
        type += d[p++];
        while (d[p] == 0xFF) size += 255, ++p;
        size += d[p++];
        EXPECT_LE(p + size, d.size());
        out.push_back({type, std::vector<uint8_t>(d.begin() + p, d.begin() + std::min(d.size(), p + size))});
        p += size;
    }
    // Messages are whole bytes, so the trailing bits are one byte: a 1 bit and seven zeros.
    EXPECT_EQ(p + 1, d.size());
    EXPECT_EQ(d.back(), 0x80);
    return out;
}

// The context points at the fixture's own records and emit captures this, so a fixture must not be
// copied or moved. Changes to bp before writing take effect through the pointer.
struct sei_fixture {
    sei_fixture(size_t capacity = 4096) : w(capacity, false)
    {
        bp.bp_nal_hrd_params_present_flag = 1;
        // Lengths are stored minus 1: initial delays take 32 bits, removal and output delays 18.
        bp.bp_cpb_initial_removal_delay_length_minus1 = 31;
        bp.bp_cpb_removal_delay_length_minus1 = 17;
        bp.bp_dpb_output_delay_length_minus1 = 17;
        // The first triple holds x and the second y coordinates, while the message pairs them:
        // 13250, 34500, then the next primary.
        md = {{13250, 7500, 34000}, {34500, 3000, 16000}, 15635, 16450, 10000000, 50};
        cll = {1000, 400};
        ctx.bp_template = &bp;
        ctx.display_metadata = &md;
        ctx.content_light_level = &cll;
        ctx.bp_initial_cpb_removal_delay = 90000;
        ctx.bp_initial_cpb_removal_offset = 1234;
        ctx.pt_cpb_removal_delay = 3;
        ctx.pt_dpb_output_delay = 2;
        // Copies the bytes out, since with separate NAL units the same stream is filled again from
        // its start.
        ctx.emit = [this](bs_s& bs) { nals.emplace_back(bs.start, bs.cur); };
    }
    writer w;
    buffering_period_t bp{};
    kr_display_metadata_t md{};
    kr_content_light_level_t cll{};
    sei_ctx_t ctx{};
    std::vector<std::vector<uint8_t>> nals;
};
}  // namespace

// A type or size of 255 needs 0xFF 0x00, since a lone 0xFF means that more follows; 254 still fits
// one byte.
TEST(Sei, TypeAndSizeBytes)
{
    struct {
        uint32_t type;
        uint64_t size;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {300, 255, {0xFF, 0x2D, 0xFF, 0x00}}, {7, 300, {0x07, 0xFF, 0x2D}}, {255, 254, {0xFF, 0x00, 0xFE}},
    };
    for (const auto& c : cases) {
        sei_fixture f;
        sei_payload_union pl{};
        write_sei_message(f.w.bs, pl, c.type, c.size, f.ctx);  // types without a payload of their own
        bs_align(f.w.bs, 0);
        EXPECT_EQ(f.w.bytes(), c.bytes) << c.type;
    }
    sei_fixture f;
    write_sei_messages(f.w.bs, f.ctx, SEI_MASK_MASTERING_DISPLAY | SEI_MASK_CONTENT_LIGHT_LEVEL);
    ASSERT_EQ(f.nals.size(), 1u);
    const auto m = parse_sei(f.nals[0]);
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].type, 137u);
    EXPECT_EQ(f.nals[0][0], 0x89);
    // Three primaries of 4 bytes, a white point of 4 and two 32-bit luminances: 12 + 4 + 8 = 24.
    EXPECT_EQ(m[0].payload.size(), 24u);
    reader r(m[0].payload);
    EXPECT_EQ(r.u(16), 13250u);
    EXPECT_EQ(r.u(16), 34500u);
    for (int i = 0; i < 2; ++i) r.u(32);
    EXPECT_EQ(r.u(16), 15635u);
    EXPECT_EQ(r.u(16), 16450u);
    EXPECT_EQ(r.u(32), 10000000u);
    EXPECT_EQ(r.u(32), 50u);
    EXPECT_EQ(m[1].type, 144u);
    EXPECT_EQ(m[1].payload, (std::vector<uint8_t>{0x03, 0xE8, 0x01, 0x90}));
}

// Whether the three messages share a NAL unit or get one each, their order and contents must be
// the same.
TEST(Sei, OneOrSeparateNalUnits)
{
    for (int separate = 0; separate < 2; ++separate) {
        sei_fixture f;
        f.ctx.separate_nal_units = uint8_t(separate);
        write_sei_messages(f.w.bs, f.ctx, SEI_MASK_BUFFERING_PERIOD | SEI_MASK_PIC_TIMING | SEI_MASK_CONTENT_LIGHT_LEVEL);
        std::vector<message> all;
        ASSERT_EQ(f.nals.size(), separate ? 3u : 1u);
        for (const auto& n : f.nals) {
            const auto m = parse_sei(n);
            EXPECT_EQ(m.size(), separate ? 1u : 3u);
            all.insert(all.end(), m.begin(), m.end());
        }
        ASSERT_EQ(all.size(), 3u);
        EXPECT_EQ(all[0].type, 0u);
        EXPECT_EQ(all[1].type, 1u);
        EXPECT_EQ(all[2].type, 144u);

        // Buffering period: the picture's delay and offset go into CPB entry 0.
        reader bp(all[0].payload);
        EXPECT_EQ(bp.u(2), 0b10u);
        EXPECT_EQ(bp.u(5), 31u);
        EXPECT_EQ(bp.u(5), 17u);
        EXPECT_EQ(bp.u(5), 17u);
        // Three flags, the 18-bit removal delay delta and three bits for the sub-layer count, all
        // zero here.
        EXPECT_EQ(bp.u(1 + 2 + 18 + 3), 0u);
        EXPECT_EQ(bp.ue(), 0u);
        EXPECT_EQ(bp.u(32), 90000u);
        EXPECT_EQ(bp.u(32), 1234u);
        EXPECT_EQ(bp.u(2), 0b01u);  // alt flag 0, then the payload's closing 1 bit
        // Picture timing: removal delay minus 1, output delay, display periods.
        reader pt(all[1].payload);
        // The removal delay 3 is stored as 3 - 1 = 2 and the output delay 2 as it is, so both
        // fields read 2.
        EXPECT_EQ(pt.u(18), 2u);
        EXPECT_EQ(pt.u(18), 2u);
        EXPECT_EQ(pt.u(8), 0u);
        // The fields take 18 + 18 + 8 = 44 bits, so this bit starts the padding to 6 bytes.
        EXPECT_EQ(pt.u(1), 1u);
    }
}

// The 96 bits fill 12 bytes exactly, yet the payload still gets its closing 1 bit, which takes a
// 13th byte of 0x80. The fixture's 18-bit removal length would give 107 bits and miss this case.
TEST(Sei, BufferingPeriodEndingOnByteBoundaryStillCloses)
{
    sei_fixture f;
    f.bp.bp_cpb_removal_delay_length_minus1 = 6;  // 96 bits of syntax
    write_sei_messages(f.w.bs, f.ctx, SEI_MASK_BUFFERING_PERIOD);
    const auto m = parse_sei(f.nals.at(0));
    ASSERT_EQ(m.size(), 1u);
    ASSERT_EQ(m[0].payload.size(), 13u);
    EXPECT_EQ(m[0].payload.back(), 0x80);
}

// With several CPBs per sublayer, every NAL CPB's delays precede the VCL ones.
TEST(Sei, BufferingPeriodCpbOrder)
{
    buffering_period_t bp{};
    bp.bp_nal_hrd_params_present_flag = bp.bp_vcl_hrd_params_present_flag = 1;
    bp.bp_cpb_initial_removal_delay_length_minus1 = 7;
    bp.bp_cpb_removal_delay_length_minus1 = 7;
    bp.bp_dpb_output_delay_length_minus1 = 7;
    bp.bp_cpb_cnt_minus1 = 1;
    // The high digit tells the CPB, 1 and 2 for NAL, 3 and 4 for VCL; the low digit is 1 for a
    // delay and 2 for an offset.
    const uint32_t nal[2][2] = {{0x11, 0x12}, {0x21, 0x22}}, vcl[2][2] = {{0x31, 0x32}, {0x41, 0x42}};
    for (int j = 0; j < 2; ++j) {
        bp.bp_nal_initial_cpb_removal_delay[j] = nal[j][0];
        bp.bp_nal_initial_cpb_removal_offset[j] = nal[j][1];
        bp.bp_vcl_initial_cpb_removal_delay[j] = vcl[j][0];
        bp.bp_vcl_initial_cpb_removal_offset[j] = vcl[j][1];
    }
    writer w;
    write_buffering_period(w.bs, bp);
    auto b8 = [](uint32_t v) {
        std::string s;
        for (int i = 7; i >= 0; --i) s += char('0' + ((v >> i) & 1));
        return s;
    };
    // 00111 is the 7 of each length, and 010 is the Exp-Golomb code of the CPB count minus 1, here
    // 1.
    const std::string head = std::string("11") + "00111" "00111" "00111" "0" "0" "0" + b8(0) + "000" + "010";
    std::string cpbs;
    for (const auto& e : nal) cpbs += b8(e[0]) + b8(e[1]);
    for (const auto& e : vcl) cpbs += b8(e[0]) + b8(e[1]);
    EXPECT_EQ(w.bits().substr(0, head.size() + cpbs.size()), head + cpbs);
}

TEST(Sei, PictureTimingEdges)
{
    {
        sei_fixture f;
        // A plain 0 - 1 would fill the 18 bits with ones and read as 262143.
        f.ctx.pt_cpb_removal_delay = 0;  // written as minus1 = 0, not wrapped
        write_sei_messages(f.w.bs, f.ctx, SEI_MASK_PIC_TIMING);
        reader pt(parse_sei(f.nals.at(0)).at(0).payload);
        EXPECT_EQ(pt.u(18), 0u);
    }
}

// With sub-layers, a picture's timing gives the removal delay of the top sub-layer, then for each sub-layer from
// its own up to the one below the top a present flag and the same delay, then the output delay.
TEST(Sei, PictureTimingPerSubLayer)
{
    // With a top of 3, id 0 expects entries for sub-layers 0, 1 and 2, id 2 one entry, and id 3
    // none. An id of 7 is limited to 3, so it also gives none.
    const struct {
        uint32_t max_sub, tid, deltas_present;
    } cases[] = {{1, 0, 0}, {3, 0, 0}, {3, 2, 0}, {3, 3, 0}, {2, 1, 1}, {3, 7, 0}};
    for (const auto& c : cases) {
        sei_fixture f;
        f.bp.bp_max_sublayers_minus1 = c.max_sub;
        f.bp.bp_cpb_removal_delay_deltas_present_flag = c.deltas_present;
        f.ctx.temporal_id = c.tid;
        f.ctx.pt_cpb_removal_delay = 5;
        f.ctx.pt_dpb_output_delay = 9;
        write_sei_messages(f.w.bs, f.ctx, SEI_MASK_PIC_TIMING);
        ASSERT_EQ(f.nals.size(), 1u);
        const auto msgs = parse_sei(f.nals[0]);
        ASSERT_EQ(msgs.size(), 1u);
        reader pt(msgs[0].payload);
        EXPECT_EQ(pt.u(18), 4u) << c.max_sub << " " << c.tid;
        for (uint32_t i = std::min(c.tid, c.max_sub); i < c.max_sub; ++i) {
            EXPECT_EQ(pt.u(1), 1u) << "present flag of sub-layer " << i;
            if (c.deltas_present) {
                EXPECT_EQ(pt.u(1), 0u) << "delta flag of sub-layer " << i;
            }
            EXPECT_EQ(pt.u(18), 4u) << "delay of sub-layer " << i;
        }
        EXPECT_EQ(pt.u(18), 9u) << c.max_sub << " " << c.tid;
        EXPECT_EQ(pt.u(8), 0u);
        EXPECT_EQ(pt.u(1), 1u) << "payload closing bit";
    }
}

// Record type 1 becomes payload type 4 and record type 2 becomes 5. The record of type 256 is
// neither written nor counted as dropped.
TEST(Sei, UserData)
{
    // A country code of 0xFF needs an extension byte after it: ext has 0x01, lone_ff has none.
    const uint8_t ext[] = {0xFF, 0x01, 0xAA, 0xBB};
    const uint8_t b5[] = {0xB5, 0x00, 0x31};
    const uint8_t lone_ff[] = {0xFF};
    uint8_t uuid[18];
    for (int i = 0; i < 18; ++i) uuid[i] = uint8_t(0x10 + i);
    kr_user_data_t recs[] = {
        {2, 18, uuid, 0, {}}, {1, 4, const_cast<uint8_t*>(ext), 0, {}}, {256, 3, const_cast<uint8_t*>(b5), 0, {}},
        {1, 1, const_cast<uint8_t*>(lone_ff), 0, {}}, {1, 3, const_cast<uint8_t*>(b5), 0, {}},
    };
    sei_user_data_list list;
    for (auto& r : recs) list.push_back(&r);

    std::vector<std::pair<std::string, uint64_t>> told;
    const auto tell = [&](const char* kind, uint64_t size) { told.emplace_back(kind, size); };
    sei_fixture f;
    f.ctx.user_data = &list;
    f.ctx.dropped = tell;
    write_sei_messages(f.w.bs, f.ctx, SEI_MASK_USER_DATA_REGISTERED | SEI_MASK_USER_DATA_UNREGISTERED);
    const auto m = parse_sei(f.nals.at(0));
    ASSERT_EQ(m.size(), 3u);  // registered records first, in list order; the lone 0xFF record is left out
    EXPECT_EQ(m[0].type, 4u);
    EXPECT_EQ(m[0].payload, std::vector<uint8_t>(ext, ext + 4));
    EXPECT_EQ(m[1].type, 4u);
    EXPECT_EQ(m[1].payload, std::vector<uint8_t>(b5, b5 + 3));
    EXPECT_EQ(m[2].type, 5u);
    EXPECT_EQ(m[2].payload, std::vector<uint8_t>(uuid, uuid + 18));
    EXPECT_EQ(f.ctx.dropped_user_data, 1u);
    using told_t = std::vector<std::pair<std::string, uint64_t>>;
    EXPECT_EQ(told, (told_t{{"registered ITU-T T.35 record without its country code", 1}}));

    // Records that cannot fit the writer are dropped and counted; what fits is still written.
    std::vector<uint8_t> big(3000, 0);
    big[0] = 0xB5;
    kr_user_data_t large{1, uint32_t(big.size()), big.data(), 0, {}};
    // The large record comes first, so the small one shows that a drop does not end the list.
    sei_user_data_list l2{&large, &recs[4]};
    sei_fixture small(512);
    small.ctx.user_data = &l2;
    small.ctx.dropped = tell;
    told.clear();
    write_sei_messages(small.w.bs, small.ctx, SEI_MASK_USER_DATA_REGISTERED | SEI_MASK_USER_DATA_UNREGISTERED);
    const auto m2 = parse_sei(small.nals.at(0));
    ASSERT_EQ(m2.size(), 1u);
    EXPECT_EQ(m2[0].payload, std::vector<uint8_t>(b5, b5 + 3));
    EXPECT_EQ(small.ctx.dropped_user_data, 1u);
    EXPECT_EQ(told, (told_t{{"registered ITU-T T.35 record larger than the room left", 3000}}));

    // Nothing writable: no SEI NAL unit without a message.
    sei_user_data_list l3{&recs[2], &recs[3]};
    // One record of a type not written and one without its full country code leave nothing to
    // emit.
    sei_fixture none;
    none.ctx.user_data = &l3;
    write_sei_messages(none.w.bs, none.ctx, SEI_MASK_USER_DATA_REGISTERED | SEI_MASK_USER_DATA_UNREGISTERED);
    EXPECT_TRUE(none.nals.empty());
}

TEST(Sei, MaskZeroAndMissingEmitter)
{
    sei_fixture f;
    bs_write_bits(f.w.bs, 8, 0x42);
    write_sei_messages(f.w.bs, f.ctx, 0);
    EXPECT_EQ(f.w.bits(), "01000010");  // not even reset
    EXPECT_TRUE(f.nals.empty());

    // Calling an empty std::function throws, so a forgotten emitter cannot lose messages silently.
    f.ctx.emit = nullptr;
    EXPECT_THROW(write_sei_messages(f.w.bs, f.ctx, SEI_MASK_CONTENT_LIGHT_LEVEL), std::bad_function_call);
}

// The decoder's reader frames every message and reads the ones it knows field by field.
TEST(Sei, ReadBackByIndependentDecoder)
{
    if (!decoder_available()) GTEST_SKIP() << "independent decoder unavailable";
    auto r = make_layer();
    std::vector<uint8_t> buf(4096), out(16384);
    bs_s bs{};
    bs_init(bs, buf.data(), buf.size());
    size_t pos = 0;
    nal_header_s h{};
    h.temporal_id_plus1 = 1;
    h.emit_start_code = 1;
    // Wraps the bits in b as one NAL unit and appends it to out at pos, with n chunks of slice
    // data if given. Each call changes the type in the shared h.
    auto put = [&](bs_s& b, uint32_t type, uint32_t n = 0, const uint8_t* const* c = nullptr, const uint64_t* s = nullptr) {
        h.nal_unit_type = type;
        pos += write_nal_unit(out.data() + pos, out.size() - pos, b, h, n, c, s);
    };
    write_sps(bs, r->sps, r->vui);
    put(bs, SPS_NUT);
    write_pps(bs, r->pps);
    put(bs, PPS_NUT);

    uint8_t t35[] = {0xB5, 0x00, 0x31, 0x47, 0x41};
    uint8_t ud[20];
    for (int i = 0; i < 20; ++i) ud[i] = uint8_t(0x10 + i);
    kr_user_data_t u1{1, sizeof(t35), t35, 0, {}}, u2{2, sizeof(ud), ud, 0, {}};
    sei_user_data_list list{&u2, &u1};
    sei_fixture f;
    f.ctx.user_data = &list;
    // Replaces the fixture's own emit, so the SEI goes straight into the stream and nals stays
    // empty.
    f.ctx.emit = [&](bs_s& b) { put(b, PREFIX_SEI_NUT); };
    write_sei_messages(f.w.bs, f.ctx,
                       SEI_MASK_BUFFERING_PERIOD | SEI_MASK_PIC_TIMING | SEI_MASK_USER_DATA_REGISTERED |
                           SEI_MASK_USER_DATA_UNREGISTERED | SEI_MASK_MASTERING_DISPLAY | SEI_MASK_CONTENT_LIGHT_LEVEL);

    auto sh = std::make_unique<slice_header_t>();
    std::memset(sh.get(), 0, sizeof(slice_header_t));
    sh->sps = &r->sps;
    sh->pps = &r->pps;
    sh->sh_picture_header_in_slice_header_flag = 1;
    sh->ph_gdr_or_irap_pic_flag = 1;
    sh->ph_intra_slice_allowed_flag = 1;
    sh->sh_slice_type = 2;
    // Set here because write_slice_header takes h before put gets to set the type.
    h.nal_unit_type = IDR_N_LP;
    write_slice_header(bs, *sh, h);
    static const uint8_t data[] = {0x12, 0x34, 0x56, 0x80};
    const uint8_t* chunks[] = {data};
    const uint64_t sizes[] = {sizeof(data)};
    put(bs, IDR_N_LP, 1, chunks, sizes);
    // Cuts off the unused bytes after the last NAL unit.
    out.resize(pos);

    const auto t = trace_fields(trace_headers(out));
    ASSERT_FALSE(t.empty());
    std::vector<int64_t> types, sizes_read;
    // The expected types and sizes are all below 255, so the last byte of each holds the whole
    // value.
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i].name == "last_payload_type_byte") types.push_back(t[i].value);
        if (t[i].name == "last_payload_size_byte") sizes_read.push_back(t[i].value);
    }
    EXPECT_EQ(types, (std::vector<int64_t>{0, 1, 4, 5, 137, 144}));
    // The buffering period has 107 bits and a closing one, hence 14 bytes; picture timing has 44
    // and one, hence 6.
    EXPECT_EQ(sizes_read, (std::vector<int64_t>{14, 6, 5, 20, 24, 4}));
    EXPECT_EQ(field(t, "itu_t_t35_country_code"), 0xB5);
    EXPECT_EQ(field(t, "itu_t_t35_payload_byte[4]"), 0x41);
    EXPECT_EQ(field(t, "uuid_iso_iec_11578[15]"), 0x1F);
    // Data byte 3 comes after the 16 UUID bytes, so it is ud[19] = 0x10 + 19 = 0x23.
    EXPECT_EQ(field(t, "user_data_payload_byte[3]"), 0x23);
    EXPECT_EQ(field(t, "display_primaries_y[2]"), 16000);
    EXPECT_EQ(field(t, "white_point_y"), 16450);
    EXPECT_EQ(field(t, "max_display_mastering_luminance"), 10000000);
    EXPECT_EQ(field(t, "min_display_mastering_luminance"), 50);
    EXPECT_EQ(field(t, "max_content_light_level"), 1000);
    EXPECT_EQ(field(t, "max_pic_average_light_level"), 400);
}
