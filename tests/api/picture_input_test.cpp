/*
 * Offers pictures to the three push exports and inspects what reaches a fake encoder behind the
 * handle. A picture_host owns the pixels, the attached stream and the handle, and put() sends a
 * tightly packed picture through vvcOutVideoPutFrame. Accepted pictures show up in the fake's
 * pushes, one entry per push call with its pictures inside, so the tests read the converted entry,
 * user data and metadata there. Refusals are checked by status code, by message and by that list
 * not growing.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/fake_encoder.h"

using namespace kr_test;

namespace {

// Packs the first character into the lowest byte, so "I420" gives 0x30323449. The cast to uint8_t
// comes before widening, because a negative char would otherwise spread its sign over the higher
// bytes. The argument must have at least four characters.
constexpr uint32_t fourcc(const char* c) {
    return uint32_t(uint8_t(c[0])) | uint32_t(uint8_t(c[1])) << 8 | uint32_t(uint8_t(c[2])) << 16 |
           uint32_t(uint8_t(c[3])) << 24;
}

// Member order matters: host and the two counters are declared before h, since make_handle
// receives their addresses while h is being initialised. The destructor body frees the handle
// while the stream, pixels and host still exist, as members are destroyed only afterwards.
struct picture_host {
    test_host host;
    int flushes = 0, closes = 0;
    kr_enc_vvc_handle_t* h;
    // 4,163,536 bytes, enough for the largest picture used here: 1921x1081 in 4:2:0 takes about
    // 3.1 million.
    std::vector<uint8_t> pixels = std::vector<uint8_t>(1924 * 1082 * 2);
    kr_bufstream_t out{};  // pictures are taken only once a stream is attached
    picture_host() : h(make_handle(host, &flushes, &closes)) { vvcOutVideoInit(h, &out, nullptr); }
    ~picture_host() { vvcOutVideoFree(h); }
    fake_encoder& enc() { return *static_cast<fake_encoder*>(h->encoder); }
    // The width is passed twice, as row pitch and as picture width, so the pitch in the pushed
    // entry follows w.
    uint32_t put(uint32_t w, uint32_t hgt, uint32_t cc, const kr_ext_info_t* ext = nullptr) {
        return vvcOutVideoPutFrame(h, pixels.data(), w, w, hgt, cc, ext);
    }
};

}  // namespace

TEST(PictureInput, EntryFromAPlainPicture) {
    picture_host p;
    // Both dimensions are odd on purpose. The entry must come out as 1920x1080, rounded down to
    // even sizes for 4:2:0, while the stride stays 1921 because the caller's rows have not moved.
    ASSERT_EQ(p.put(1921, 1081, fourcc("I420")), 0u) << p.host.all_errors();
    ASSERT_EQ(p.enc().pushes.size(), 1u);
    const input_picture_t& e = p.enc().pushes[0][0].entry;
    EXPECT_EQ(e.width, 1920);
    EXPECT_EQ(e.height, 1080);
    EXPECT_EQ(e.fourcc, fourcc("I420"));
    // The entry points straight at the caller's buffer, so the pixels were not copied on the way
    // to the push.
    EXPECT_EQ(e.plane[0], p.pixels.data());
    EXPECT_EQ(e.stride[0], 1921);
    EXPECT_EQ(e.percent, 100);
    EXPECT_EQ(e.metadata, nullptr);
    EXPECT_EQ(e.forced_scene_class, 0u);
}

// A FOURCC the table lacks, or pictures the converter will not take into the coded layout, are refused before
// anything is pushed, each time they are offered, through both push exports. The handle's settings are zeroed:
// their colour descriptions name primaries 'Unknown' (0), which XYZ pictures (full range, into short-range
// Y'CbCr) cannot be converted under; with BT.709 descriptions they go through, also into this 8-bit layout.
TEST(PictureInput, UnsupportedFourccIsRefusedEveryTime) {
    const struct {
        const char* fourcc;
        const char* says;
        // Null where the FOURCC lookup itself refuses, since the converter then has nothing to
        // say.
        const char* converter_says;
    } cases[] = {
        {"ZZZZ", "H.266/VVC Error: ZZZZ color space isn't supported", nullptr},
        {"XYZ\x0C", "H.266/VVC Error: 'XYZ\\x0C' pictures cannot be imported into the encoder's YV12 layout (4:2:0, "
                    "8-bit): the converter refused their description",
         "The source color primaries 'Unknown' (0) is invalid."},
    };
    for (const auto& c : cases) {
        picture_host p;
        // The second round shows that a first refusal leaves nothing behind that would let the
        // same FOURCC through or silence its message. Errors are cleared before every call, so a
        // message found belongs to that call.
        for (int i = 0; i < 2; ++i) {
            p.host.errors.clear();
            EXPECT_EQ(p.put(64, 64, fourcc(c.fourcc)), 7u) << c.fourcc;
            EXPECT_TRUE(p.host.has_error(c.says)) << p.host.all_errors();
            if (c.converter_says) {
                EXPECT_TRUE(p.host.has_error(c.converter_says)) << p.host.all_errors();
            }
            kr_frame_desc_t frame{};
            frame.plane[0] = {p.pixels.data(), 128, 64, 64, 0};
            frame.fourcc = fourcc(c.fourcc);
            p.host.errors.clear();
            EXPECT_EQ(vvcOutVideoPutFrames(p.h, &frame, 1), 7u) << c.fourcc;
            EXPECT_TRUE(p.host.has_error(c.says)) << p.host.all_errors();
        }
        EXPECT_TRUE(p.enc().pushes.empty()) << c.fourcc;
        // A FOURCC with a route still goes through afterwards.
        EXPECT_EQ(p.put(64, 64, fourcc("NV12")), 0u) << p.host.all_errors();
    }
    picture_host described;
    settings_t& set = described.enc().settings;
    // Both descriptions are filled in, as the conversion needs a known source and a known target.
    for (kr_colorimetry_t* c : {&set.input_colorimetry, &set.output_colorimetry})
        c->color_primaries = c->transfer_characteristics = c->matrix_coefficients = 1;
    described.host.errors.clear();
    EXPECT_EQ(described.put(64, 64, fourcc("XYZ\x0C")), 0u) << described.host.all_errors();
    EXPECT_EQ(described.enc().pushes.size(), 1u);
    picture_host p;
    // A null pixel pointer has its own status, 3, distinct from the 7 for a format that cannot be
    // taken.
    EXPECT_EQ(vvcOutVideoPutFrame(p.h, nullptr, 64, 64, 64, fourcc("I420"), nullptr), 3u);
}

// Bad user data costs only the attachment: each row expects status 0 and a pushed picture, and the
// message is the sole sign that the payload was dropped. The rows probe the edges, such as 16
// against 15 bytes for type 2, and 0xFFFFFFFF, which the message prints as a signed -1.
TEST(PictureInput, UserDataChecks) {
    picture_host p;
    uint8_t payload[32] = {0xB5};
    const struct {
        uint32_t type, size;
        bool data;
        bool kept;
        const char* message;
    } rows[] = {
        {1, 4, true, true, nullptr},
        {2, 16, true, true, nullptr},
        {300, 2, true, true, nullptr},
        {2, 15, true, false,
         "H.266/VVC Error: invalid user data, payload size less than 16 bytes for Unregistered user data"},
        {3, 4, true, false, "H.266/VVC Error: invalid user data, incorrect type 3"},
        {255, 4, true, false, "H.266/VVC Error: invalid user data, incorrect type 255"},
        {0xFFFFFFFF, 4, true, false, "H.266/VVC Error: invalid user data, incorrect type -1"},
        {1, 0, true, false, "H.266/VVC Error: invalid user data, zero size"},
        {1, 4, false, false, "H.266/VVC Error: invalid user data, NULL data pointer"},
    };
    for (const auto& r : rows) {
        p.host.errors.clear();
        kr_user_data_t u{};
        u.type = r.type;
        u.size = r.size;
        u.data = r.data ? payload : nullptr;
        // The entry with type 0 ends the list. The IRAP entry carries a null pointer and must add
        // nothing, which the check on irap confirms.
        const kr_ext_info_t ext[] = {{KR_EXT_USER_DATA, 0, &u}, {KR_EXT_USER_DATA_IRAP, 0, nullptr}, {0, 0, nullptr}};
        EXPECT_EQ(p.put(64, 64, fourcc("I420"), ext), 0u);
        // One host serves all rows, so pushes keep accumulating and the current row's picture is
        // in the last one.
        const pushed_picture& got = p.enc().pushes.back()[0];
        EXPECT_EQ(got.user.size(), r.kept ? 1u : 0u) << r.type << "/" << r.size;
        EXPECT_TRUE(got.irap.empty());
        if (r.message) {
            EXPECT_TRUE(p.host.has_error(r.message)) << p.host.all_errors();
        }
    }
}

TEST(PictureInput, AttachmentsTravelWithThePicture) {
    picture_host p;
    kr_ext_picture_type_t pt{4, 1, 1, 2, 0, 0};
    kr_ext_picture_type_t later{3, 3, 0, 1, 8, 1};
    kr_time_record_t t{};
    t.pts = 123456;
    kr_scaling_window_t w{1, 2, 3, 4};
    // Two entries of the same type test precedence, FORCE_RAP works without data, and the unknown
    // type 42 is skipped without failing the picture or hiding the other entries.
    const kr_ext_info_t ext[] = {{KR_EXT_PICTURE_TYPE, 0, &pt}, {KR_EXT_PICTURE_TYPE, 0, &later},
                                 {KR_EXT_FORCE_RAP, 0, nullptr},  {KR_EXT_TIME, 0, &t},
                                 {KR_EXT_SCALING_WINDOW, 0, &w},  {42, 0, nullptr},
                                 {0, 0, nullptr}};
    ASSERT_EQ(p.put(64, 64, fourcc("I420"), ext), 0u);
    const pushed_picture& got = p.enc().pushes[0][0];
    ASSERT_TRUE(got.has_ptd);
    EXPECT_EQ(got.ptd.nalu_type, 3u);  // the last one wins
    EXPECT_EQ(got.ptd.picture_type, 2u);
    EXPECT_EQ(got.ptd.poc, 8);
    EXPECT_EQ(got.entry.forced_scene_class, 7u);
    ASSERT_TRUE(got.has_meta);
    EXPECT_EQ(got.entry.metadata_size, 72u);
    // Exactly these two bits: picture type and forced RAP travel in other fields and must not set
    // metadata flags.
    EXPECT_EQ(got.meta.flags, FRAME_META_TIME | FRAME_META_WINDOW);
    EXPECT_EQ(got.meta.time.pts, 123456);
    EXPECT_EQ(got.meta.window.bottom, 4u);
    EXPECT_EQ(frame_metadata_unit(&got.meta), nullptr);
}

TEST(PictureInput, DescriptorRulesAndRelease) {
    picture_host p;
    // Static because a lambda converts to a plain function pointer only when it captures nothing.
    // It is reset on the next line so that a repeated run in the same process starts from zero.
    static int released;
    released = 0;
    kr_frame_desc_t f{};
    f.plane[0] = {p.pixels.data(), 64, 64, 64, 0};
    f.fourcc = fourcc("I420");
    f.release = [](kr_frame_desc_t*) { ++released; };
    // Makes the fake encoder fail the push. The export reports that as 1 with a general message
    // and does not hand the 5 through.
    p.enc().push_result = 5;
    EXPECT_EQ(vvcOutVideoPutFrameV(p.h, &f, nullptr), 1u);
    EXPECT_EQ(released, 1);  // released even when the push fails
    EXPECT_TRUE(p.host.has_error("H.266/VVC Error. Invalid Operation."));
    p.enc().push_result = 0;

    // One picture per access unit for Main 10; the multi-layer profile needs every input at once.
    EXPECT_EQ(vvcOutVideoPutFrames(p.h, &f, 1), 0u);
    EXPECT_EQ(vvcOutVideoPutFrames(p.h, &f, 2), 3u);
    p.enc().settings.profile = 1;
    p.enc().settings.max_layers = p.enc().settings.num_src_layers = 2;
    // With two layers configured, a single descriptor is an incomplete access unit and is refused.
    EXPECT_EQ(vvcOutVideoPutFrameV(p.h, &f, nullptr), 1u);
    kr_frame_desc_t two[2] = {f, f};
    // Only the second picture is bad, yet the push count must stay the same: the whole unit is
    // checked before its first picture is handed on.
    two[1].fourcc = fourcc("QQQQ");
    const size_t before = p.enc().pushes.size();
    EXPECT_EQ(vvcOutVideoPutFrames(p.h, two, 2), 7u);
    EXPECT_EQ(p.enc().pushes.size(), before);
    two[1].fourcc = fourcc("I420");
    EXPECT_EQ(vvcOutVideoPutFrames(p.h, two, 2), 0u);
    // Both layers arrive in one push, not in two pushes of one picture.
    EXPECT_EQ(p.enc().pushes.back().size(), 2u);
}
