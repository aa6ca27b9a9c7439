/*
 * Turns a picture file, or a generated test pattern when no path is given, into buffers of
 * consecutive planes that the encoder's frame descriptor can point into. Lookups by name return
 * pointers into one table of layouts, and a source keeps such a pointer as its format. open_source
 * must succeed first, since it settles size and layout; frame_bytes then gives the buffer size,
 * read_picture fills the buffer and describe_picture maps its planes. A null file handle marks the
 * pattern, and close_source ends the use of a source.
 */
#include "host_input.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "host_messages.h"

namespace kr_host {
namespace {

// The first character lands in the lowest byte, so "I420" gives 0x30323449. The casts through
// uint8_t keep a character above 127 from spreading its sign bit into the other bytes. c must hold
// at least four characters.
constexpr uint32_t fourcc_of(const char* c) {
    return uint32_t(uint8_t(c[0])) | uint32_t(uint8_t(c[1])) << 8 | uint32_t(uint8_t(c[2])) << 16 |
           uint32_t(uint8_t(c[3])) << 24;
}

std::string two_digits(int n) {
    char t[8];
    std::snprintf(t, sizeof t, "%02d", n);
    return t;
}

std::vector<picture_format> make_formats() {
    using p = picture_format::plane_t;
    // Each plane is {hsub, vsub, bytes}. Interleaved chroma counts a pair as one sample, so P010's
    // second plane has 4 bytes per sample at half width, and YUY2 is a single plane of 2 bytes per
    // pixel. I420 and YV12 have equal planes here; their chroma order is told apart by the fourcc
    // alone.
    std::vector<picture_format> f = {
        {"I420", fourcc_of("I420"), 8, 3, {p{1, 1, 1}, p{2, 2, 1}, p{2, 2, 1}}},
        {"IYUV", fourcc_of("IYUV"), 8, 3, {p{1, 1, 1}, p{2, 2, 1}, p{2, 2, 1}}},
        {"YV12", fourcc_of("YV12"), 8, 3, {p{1, 1, 1}, p{2, 2, 1}, p{2, 2, 1}}},
        {"NV12", fourcc_of("NV12"), 8, 2, {p{1, 1, 1}, p{2, 2, 2}, {}}},
        {"NV21", fourcc_of("NV21"), 8, 2, {p{1, 1, 1}, p{2, 2, 2}, {}}},
        {"P010", fourcc_of("P010"), 10, 2, {p{1, 1, 2}, p{2, 2, 4}, {}}},
        {"P016", fourcc_of("P016"), 16, 2, {p{1, 1, 2}, p{2, 2, 4}, {}}},
        {"YUY2", fourcc_of("YUY2"), 8, 1, {p{1, 1, 2}, {}, {}}},
        {"YUYV", fourcc_of("YUYV"), 8, 1, {p{1, 1, 2}, {}, {}}},
        {"UYVY", fourcc_of("UYVY"), 8, 1, {p{1, 1, 2}, {}, {}}},
        {"YVYU", fourcc_of("YVYU"), 8, 1, {p{1, 1, 2}, {}, {}}},
        {"I422", fourcc_of("I422"), 8, 3, {p{1, 1, 1}, p{2, 1, 1}, p{2, 1, 1}}},
        {"YV16", fourcc_of("YV16"), 8, 3, {p{1, 1, 1}, p{2, 1, 1}, p{2, 1, 1}}},
        {"P210", fourcc_of("P210"), 10, 2, {p{1, 1, 2}, p{2, 1, 4}, {}}},
        {"P216", fourcc_of("P216"), 16, 2, {p{1, 1, 2}, p{2, 1, 4}, {}}},
        {"I444", fourcc_of("I444"), 8, 3, {p{1, 1, 1}, p{1, 1, 1}, p{1, 1, 1}}},
        {"YV24", fourcc_of("YV24"), 8, 3, {p{1, 1, 1}, p{1, 1, 1}, p{1, 1, 1}}},
        {"BGRA", fourcc_of("BGRA"), 8, 1, {p{1, 1, 4}, {}, {}}},
        {"RGBA", fourcc_of("RGBA"), 8, 1, {p{1, 1, 4}, {}, {}}},
        {"ARGB", fourcc_of("ARGB"), 8, 1, {p{1, 1, 4}, {}, {}}},
        {"BGR3", fourcc_of("BGR3"), 8, 1, {p{1, 1, 3}, {}, {}}},
        {"RGB3", fourcc_of("RGB3"), 8, 1, {p{1, 1, 3}, {}, {}}},
        {"GRAY", fourcc_of("GRAY"), 8, 1, {p{1, 1, 1}, {}, {}}},
    };
    // Deep planar layouts, samples in the low bits of 16-bit little-endian words, U before V: X0nn 4:2:0,
    // X2nn 4:2:2, X4nn 4:4:4; and grey of the same depths.
    for (int bits = 9; bits <= 16; ++bits) {
        for (const char* family : {"X0", "X2", "X4"}) {
            const std::string name = family + two_digits(bits);
            // The family's second character picks the subsampling: "X0" gives 2 and 2, "X2" gives
            // 2 and 1, "X4" gives 1 and 1.
            const int hsub = family[1] == '4' ? 1 : 2, vsub = family[1] == '0' ? 2 : 1;
            f.push_back({name, fourcc_of(name.c_str()), bits, 3, {p{1, 1, 2}, p{hsub, vsub, 2}, p{hsub, vsub, 2}}});
        }
        const std::string grey = "Y" + two_digits(bits);
        // A grey name such as "Y10" has three characters, so a leading space fills it up to the
        // four that fourcc_of reads.
        f.push_back({grey, fourcc_of((" " + grey).c_str()), bits, 1, {p{1, 1, 2}, {}, {}}});
    }
    return f;
}

// Built on the first call and not changed afterwards, so pointers to its entries stay valid and
// can be compared by address, as open_source does.
const std::vector<picture_format>& formats() {
    static const std::vector<picture_format> f = make_formats();
    return f;
}

// out keeps its old value on failure. lo and hi must lie within int, or the cast could change the
// number.
bool read_int(const std::string& text, long lo, long hi, int& out) {
    long long v = 0;
    if (!parse_number(text, lo, hi, v)) return false;
    out = int(v);
    return true;
}

// The colour spaces of a Y4M header and the layouts they are read in; samples above 8 bits are 16-bit words.
const picture_format* y4m_format(const std::string& c) {
    if (c == "420" || c == "420jpeg" || c == "420paldv" || c == "420mpeg2") return find_format("I420");
    if (c == "422") return find_format("I422");
    if (c == "444") return find_format("I444");
    if (c == "mono") return find_format("GRAY");
    const struct {
        const char* sampling;
        const char* family;
    } deep[] = {{"420p", "X0"}, {"422p", "X2"}, {"444p", "X4"}, {"mono", "Y"}};
    // What follows the matched prefix is the depth: "420p10" gives "X0" and 10, hence X010, and
    // "mono12" gives Y12. A remainder that is no number from 9 to 16 matches nothing and ends in
    // null.
    for (const auto& d : deep) {
        const size_t n = std::strlen(d.sampling);
        int bits = 0;
        if (c.compare(0, n, d.sampling) == 0 && read_int(c.substr(n), 9, 16, bits))
            return deep_format(d.family, bits);
    }
    return nullptr;
}

// Up to and without the line feed; false when the line is longer than limit or the file ends first.
bool read_line(FILE* f, std::string& line, size_t limit) {
    // On false, line still holds the characters read so far; read_picture needs them to tell a
    // clean end of file from a cut header.
    line.clear();
    for (int c; (c = std::fgetc(f)) != EOF;) {
        if (c == '\n') return true;
        // Tested after the line feed, so a line of exactly limit characters still passes.
        if (line.size() == limit) return false;
        line += char(c);
    }
    return false;
}

bool open_y4m(source& src) {
    std::string header;
    if (!read_line(src.f, header, 4096) || header.compare(0, 10, "YUV4MPEG2 ") != 0) {
        print_error("%s: no YUV4MPEG2 header", src.path.c_str());
        return false;
    }
    std::string colour = "420";
    size_t pos = 10;
    while (pos < header.size()) {
        // The last token has no space behind it; find then gives npos, which min turns into the
        // header's length.
        const size_t end = std::min(header.find(' ', pos), header.size());
        const std::string tok = header.substr(pos, end - pos);
        pos = end + 1;
        // Two spaces in a row give an empty token, on which substr(1) below would throw.
        if (tok.empty()) continue;
        const std::string v = tok.substr(1);
        bool ok = true;
        // Tags other than W, H, C and F leave ok true and are passed over.
        if (tok[0] == 'W') ok = read_int(v, 1, 65535, src.width);
        else if (tok[0] == 'H') ok = read_int(v, 1, 65535, src.height);
        else if (tok[0] == 'C') colour = v;
        else if (tok[0] == 'F') {
            // "F30000:1001" gives fps_num 30000 and fps_den 1001. Without an F tag the rate
            // already in src stands, 30/1 by default.
            const size_t colon = v.find(':');
            ok = colon != std::string::npos && read_int(v.substr(0, colon), 1, INT_MAX, src.fps_num) &&
                 read_int(v.substr(colon + 1), 1, INT_MAX, src.fps_den);
        }
        if (!ok) {
            print_error("%s: the Y4M header's '%s' is no value it can hold", src.path.c_str(), tok.c_str());
            return false;
        }
    }
    if (!src.width || !src.height) {
        print_error("%s: the Y4M header gives no %s", src.path.c_str(), src.width ? "height (H)" : "width (W)");
        return false;
    }
    if (!(src.format = y4m_format(colour))) {
        print_error("%s: the Y4M colour space C%s is not read (4:2:0, 4:2:2, 4:4:4 and mono, 8 to 16 bits, are)",
                    src.path.c_str(), colour.c_str());
        return false;
    }
    return true;
}

}  // namespace

bool parse_number(const std::string& text, long long lo, long long hi, long long& out) {
    // strtoll would skip leading blanks and accept a plus sign, so the first character is checked
    // here. A lone "-" passes this test but fails below, because nothing is converted and end
    // stays on it.
    if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '-')) return false;
    char* end = nullptr;
    // strtoll leaves errno alone on success, so an old error would otherwise look like an
    // overflow.
    errno = 0;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno || *end || v < lo || v > hi) return false;
    out = v;
    return true;
}

const picture_format* deep_format(const char* family, int bits) { return find_format(family + two_digits(bits)); }

const picture_format* find_format(const std::string& name) {
    for (const picture_format& f : formats())
        if (f.name == name) return &f;
    return nullptr;
}

std::string format_names() {
    std::string all;
    // Deep names are left out of the list, as the closing pattern covers them. YUY2 and YV12 stay,
    // their second character being a letter.
    for (const picture_format& f : formats())
        if (!((f.name[0] == 'X' || f.name[0] == 'Y') && std::isdigit(static_cast<unsigned char>(f.name[1]))))
            all += f.name + " ";
    return all + "and for nn = 09 to 16 bits X0nn, X2nn, X4nn, Ynn";
}

// Must use the same rounding as describe_picture, or the plane offsets would not fit the buffer.
// For I420 at 352x288 it is 101376 + 2 * 25344 = 152064 bytes. format must not be null.
size_t source::frame_bytes() const {
    size_t n = 0;
    for (int p = 0; p < format->plane_count; ++p) {
        const picture_format::plane_t& pl = format->planes[p];
        n += size_t(width / pl.hsub) * pl.bytes * size_t((height + pl.vsub - 1) / pl.vsub);
    }
    return n;
}

// A false return may leave src.f open, so close_source is needed after a failure too.
bool open_source(source& src, const std::string& path, const raw_options& raw) {
    src.path = path;
    if (path.empty()) {
        src.width = raw.width ? raw.width : 352;
        src.height = raw.height ? raw.height : 288;
        src.format = find_format("I420");
        return true;
    }
    if (!(src.f = std::fopen(path.c_str(), "rb"))) {
        print_error("cannot open %s: %s", path.c_str(), std::strerror(errno));
        return false;
    }
    char magic[10] = {};
    const size_t got = std::fread(magic, 1, sizeof magic, src.f);
    // The header is parsed again from its first byte, and raw data starts there too, so the bytes
    // peeked at must be given back.
    std::rewind(src.f);
    src.y4m = got == sizeof magic && std::memcmp(magic, "YUV4MPEG2 ", sizeof magic) == 0;
    if (src.y4m) {
        if (!open_y4m(src)) return false;
        // The header says what the file holds; the raw options cannot say otherwise.
        if ((raw.width && raw.width != src.width) || (raw.height && raw.height != src.height) ||
            (raw.format && raw.format != src.format)) {
            print_error("%s: its Y4M header gives %dx%d %s; -w, -h, --bits and --format are for raw pictures",
                        path.c_str(), src.width, src.height, src.format->name.c_str());
            return false;
        }
        return true;
    }
    // Without this, a damaged Y4M file would be read as raw pictures whenever a size was given.
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".y4m") == 0) {
        print_error("%s: no YUV4MPEG2 header", path.c_str());
        return false;
    }
    if (!raw.width || !raw.height) {
        print_error("%s: raw pictures need their size (-w and -h)", path.c_str());
        return false;
    }
    src.width = raw.width;
    src.height = raw.height;
    src.format = raw.format ? raw.format : find_format("I420");
    return true;
}

// Calling it twice does no harm, but a closed source must not be read: read_picture would take the
// null handle for the pattern.
void close_source(source& src) {
    if (src.f) std::fclose(src.f);
    src.f = nullptr;
}

// index steers the pattern alone; files are read in sequence from where the last call stopped.
bool read_picture(source& src, std::vector<uint8_t>& pic, int index) {
    if (!src.f) {
        // Moving gradient with a bright square, 8-bit 4:2:0.
        const int w = src.width, h = src.height;
        uint8_t* y = pic.data();
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) y[r * w + c] = uint8_t((r + c + 3 * index) & 0xFF);
        // The square moves 4 samples per picture and starts over at w - 32: at width 352, picture
        // 80 is back at column 0. Widths up to 32 use modulus 1, which avoids a division by zero
        // and pins it to the left edge.
        const int bx = (index * 4) % (w > 32 ? w - 32 : 1), by = h / 3;
        for (int r = by; r < by + 32 && r < h; ++r)
            for (int c = bx; c < bx + 32 && c < w; ++c) y[r * w + c] = 235;
        uint8_t* u = y + w * h;
        uint8_t* v = u + (w / 2) * (h / 2);
        for (int i = 0; i < (w / 2) * (h / 2); ++i) {
            u[i] = uint8_t(128 + ((i + index) % 32));
            v[i] = uint8_t(128 - ((i / 7 + index) % 32));
        }
        return true;
    }
    if (src.y4m) {
        std::string line;
        const bool whole = read_line(src.f, line, 4096);
        // Nothing read at the end of the file is the normal end and gets no warning.
        if (!whole && line.empty() && std::feof(src.f)) return false;
        if (!whole || line.compare(0, 5, "FRAME") != 0 || (line.size() > 5 && line[5] != ' ')) {
            print_warning("%s: picture %llu has no FRAME header; the input ends there", src.path.c_str(),
                          static_cast<unsigned long long>(src.pictures_read));
            return false;
        }
    }
    const size_t got = std::fread(pic.data(), 1, pic.size(), src.f);
    if (got != pic.size()) {
        // Zero bytes is a normal end for raw files, but not for Y4M, where a FRAME line has
        // already promised a picture.
        if (got || src.y4m)
            print_warning("%s ends inside picture %llu (%zu of %zu bytes); it is not coded", src.path.c_str(),
                          static_cast<unsigned long long>(src.pictures_read), got, pic.size());
        return false;
    }
    ++src.pictures_read;
    return true;
}

// fd points into pic, which must outlive its use. For P010 at 352x288 the second plane starts at
// byte 202752, with 176 samples in rows of 704 bytes.
void describe_picture(const source& src, uint8_t* pic, kr_frame_desc_t& fd) {
    fd = {};
    size_t offset = 0;
    for (int p = 0; p < src.format->plane_count; ++p) {
        const picture_format::plane_t& pl = src.format->planes[p];
        const int w = src.width / pl.hsub, h = (src.height + pl.vsub - 1) / pl.vsub;
        fd.plane[p] = {pic + offset, w * pl.bytes, w, h, 0};
        offset += size_t(w) * pl.bytes * size_t(h);
    }
    fd.fourcc = src.format->fourcc;
}

}  // namespace kr_host
