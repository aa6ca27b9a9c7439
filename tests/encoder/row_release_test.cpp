// While a picture is coded its reconstruction is released to later pictures row by row, behind the in-loop
// filters; the borders are padded before a row is released; the PSNR the statistics report is measured on the
// final reconstruction.
#include <cmath>
#include <map>
#include <tuple>

#include "encoder/picture_coder.h"
#include "encoder/pipeline_fixture.h"

using namespace pipe_test;
using lib_enc_vvc::dpb_picture_t;


namespace {

struct filter_case {
    const char* name;
    int deblock, sao, alf, wavefront, tile_cols, threads;
};

const filter_case filter_cases[] = {
    {"no filter, one thread", 0, 0, 0, 0, 1, 1},
    {"no filter, wavefronts", 0, 0, 0, 1, 1, 6},
    {"deblocking and SAO, rows", 1, 1, 0, 0, 1, 6},
    {"deblocking and SAO, wavefronts", 1, 1, 0, 1, 1, 6},
    {"all filters, wavefronts", 1, 1, 1, 1, 1, 6},
    {"all filters, one thread", 1, 1, 1, 0, 1, 1},
    {"all filters, two tile columns", 1, 1, 1, 0, 2, 6},
    {"all filters, wavefronts, two tile columns", 1, 1, 1, 1, 2, 6},
    {"all filters, wavefronts, two tile columns, one thread", 1, 1, 1, 1, 2, 1},
};

void configure(kr_test::records& r, const filter_case& k, int width, int height) {
    r.l().width = width;
    r.l().height = height;
    r.l().log2_ctu_size = 6;
    r.l().deblocking_filter = k.deblock;
    r.l().sao_filter_luma = r.l().sao_filter_chroma = k.sao;
    r.l().alf_filter = k.alf;
    r.l().wavefront_processing = k.wavefront;
    r.l().num_tile_cols = k.tile_cols;
    r.s->num_threads = k.threads;
}

bool row_released(const lib_enc_vvc::sync_grid_c& g, int32_t row) {
    for (int32_t c = 0; c < g.cell_columns(); ++c)
        if (!g.done(c, row)) return false;
    return true;
}

// Margins of CTU rows [first, end) of one plane hold copies of the border samples: left and right always, the
// rows above when row 0 is among them, the rows below when the last row is.
template <typename T>
std::string margin_fault(const dpb_picture_t& d, int c, int ctu_size, int first, int end, int rows) {
    const auto& g = d.geometry[c ? 1 : 0];
    const T* plane = reinterpret_cast<const T*>(d.planes[c]);
    const int s = c ? ctu_size / 2 : ctu_size, m = g.margin, w = g.coded_width;
    const int y0 = first * s, y1 = std::min(end * s, g.coded_height);
    auto at = [&](int x, int y) { return plane[ptrdiff_t(y) * g.stride + x]; };
    for (int y = y0; y < y1; ++y)
        for (int k = 1; k <= m; ++k) {
            if (at(-k, y) != at(0, y)) return "left of row " + std::to_string(y);
            if (at(w - 1 + k, y) != at(w - 1, y)) return "right of row " + std::to_string(y);
        }
    const int last = g.coded_height - 1;
    for (int k = 1; k <= m; ++k)
        for (int x = -m; x < w + m; ++x) {
            if (first == 0 && at(x, -k) != at(x, 0)) return "above, column " + std::to_string(x);
            if (end == rows && at(x, last + k) != at(x, last)) return "below, column " + std::to_string(x);
        }
    return "";
}

// What the CTUs of each picture showed when the picture's last CTU had just been coded.
struct release_watch {
    std::mutex m;
    std::map<const void*, uint32_t> coded;  // CTUs coded of the picture now in each slot
    std::vector<int> released_rows;         // CTU rows fully released from the top, one per picture
    std::vector<int> decided_rows;          // the same of the decisions grid
    std::vector<std::string> faults;
    int ctu_size = 64;

    static void on_ctu(void* self, const lib_enc_vvc::coder_picture_t& p, uint32_t) {
        auto& w = *static_cast<release_watch*>(self);
        std::lock_guard<std::mutex> g(w.m);
        const dpb_picture_t& d = *p.dpb_picture;
        if (++w.coded[&p] < uint32_t(d.width_ctus * d.height_ctus)) return;
        w.coded[&p] = 0;
        const int32_t rows = d.height_ctus;
        int released = 0, decided = 0;
        while (released < rows && row_released(*d.recon_grid, released)) ++released;
        while (decided < rows && row_released(*d.decision_grid, decided)) ++decided;
        w.released_rows.push_back(released);
        w.decided_rows.push_back(decided);
        for (int c = 0; c < 3 && released > 0; ++c) {
            const std::string f = margin_fault<uint8_t>(d, c, w.ctu_size, 0, released, rows);
            if (!f.empty()) w.faults.push_back("released rows, plane " + std::to_string(c) + ": " + f);
        }
        // The picture before this one (its only reference) is final by now: every margin of it is padded.
        const dpb_picture_t* ref = p.lists.ref_count[0] > 0 ? p.lists.ref_list[0][0] : nullptr;
        for (int c = 0; c < 3 && ref; ++c) {
            const std::string f = margin_fault<uint8_t>(*ref, c, w.ctu_size, 0, rows, rows);
            if (!f.empty()) w.faults.push_back("reference, plane " + std::to_string(c) + ": " + f);
        }
    }
};

// The samples of CTU (col, row) of one plane that a mark of the reconstruction grid declares final: the CTU, without
// its bottom lines for an upper mark, with the margins that border it.
std::vector<uint8_t> released_samples(const dpb_picture_t& d, int c, int ctu_size, int col, int row, bool upper) {
    const auto& g = d.geometry[c ? 1 : 0];
    const int s = c ? ctu_size / 2 : ctu_size;
    const int lower = c ? lib_enc_vvc_common::grid_lower_lines / 2 : lib_enc_vvc_common::grid_lower_lines;
    const int m = g.margin, w = g.coded_width, h = g.coded_height;
    int x0 = col * s, x1 = std::min(x0 + s, w), y0 = row * s, y1 = y0 + s - (upper ? lower : 0);
    if (col == 0) x0 -= m;
    if (x1 == w) x1 += m;
    if (row == 0) y0 -= m;
    y1 = y1 >= h ? h + m : y1;
    std::vector<uint8_t> out;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) out.push_back(d.planes[c][ptrdiff_t(y) * g.stride + x]);
    return out;
}

// Takes, whenever a CTU has been coded, the samples that the marks of the picture and of its reference declare
// final, and compares them with the reference once it is final.
struct final_watch {
    using key_t = std::tuple<int32_t, int, int, int, bool>;  // picture, plane, row, column, upper
    std::mutex m;
    std::map<const void*, uint32_t> coded;
    std::map<key_t, std::vector<uint8_t>> taken;
    int ctu_size = 64, compared = 0, upper_taken = 0;
    std::vector<std::string> faults;

    void take(const dpb_picture_t& d) {
        const lib_enc_vvc::sync_grid_c& g = *d.recon_grid;
        for (int row = 0; row < d.height_ctus; ++row)
            for (int col = 0; col < d.width_ctus; ++col) {
                const int32_t cell = g.reader_cell(col);
                for (const bool upper : {false, true}) {
                    if (!(upper ? g.upper_done(cell, row) : g.done(cell, row))) continue;
                    if (taken.count({d.poc, 0, row, col, upper})) continue;
                    for (int c = 0; c < 3; ++c) taken[{d.poc, c, row, col, upper}] = released_samples(d, c, ctu_size, col, row, upper);
                    upper_taken += upper ? 1 : 0;
                }
            }
    }
    void compare(const dpb_picture_t& d) {
        for (auto it = taken.begin(); it != taken.end();) {
            const auto& [poc, c, row, col, upper] = it->first;
            if (poc != d.poc) {
                ++it;
                continue;
            }
            if (released_samples(d, c, ctu_size, col, row, upper) != it->second)
                faults.push_back("picture " + std::to_string(poc) + " plane " + std::to_string(c) + " CTU " +
                                 std::to_string(col) + "," + std::to_string(row) + (upper ? " upper" : " whole") +
                                 " changed after its mark");
            ++compared;
            it = taken.erase(it);
        }
    }
    static void on_ctu(void* self, const lib_enc_vvc::coder_picture_t& p, uint32_t) {
        auto& w = *static_cast<final_watch*>(self);
        std::lock_guard<std::mutex> g(w.m);
        const dpb_picture_t& d = *p.dpb_picture;
        const dpb_picture_t* ref = p.lists.ref_count[0] > 0 ? p.lists.ref_list[0][0] : nullptr;
        w.take(d);
        if (ref) w.take(*ref);
        if (++w.coded[&p] < uint32_t(d.width_ctus * d.height_ctus)) return;
        w.coded[&p] = 0;
        if (ref) w.compare(*ref);
    }
};

// Codes `pictures` pictures of 256 x 320 with case k, calling `on_ctu` after every CTU of the coder.
void code_watched(const filter_case& k, int pictures, lib_enc_vvc::slice_c<uint8_t>::ctu_coded_fn on_ctu,
                  void* watch) {
    pipeline p(1, [&](kr_test::records& r) { configure(r, k, 256, 320); });
    p.width = 256;
    p.height = 320;
    ASSERT_NE(p.enc->coder(0, 0), nullptr);
    p.enc->coder(0, 0)->slice().watch_ctus(on_ctu, watch);
    ASSERT_EQ(p.put(pictures), 0);
    ASSERT_EQ(p.flush(), 0);
}

}  // namespace

// Coded on several threads or on one, with the filters on or off, the top rows of a picture are final (and so
// released to the pictures that reference it) by the time its last CTU is coded; only the rows the stage lags
// still hold back are open.
TEST(RowRelease, TopRowsAreReleasedBeforeThePictureEnds) {
    for (const filter_case& k : filter_cases) {
        SCOPED_TRACE(k.name);
        release_watch watch;
        ASSERT_NO_FATAL_FAILURE(code_watched(k, 3, &release_watch::on_ctu, &watch));
        const int rows = 5;
        // Rows above the last two are final; with ALF the bottom of a row waits for the row below, one row more.
        const int at_least = rows - 2 - (k.alf ? 1 : 0);
        ASSERT_EQ(watch.released_rows.size(), 3u);
        for (size_t n = 0; n < watch.released_rows.size(); ++n) {
            EXPECT_GE(watch.released_rows[n], at_least) << "picture " << n;
            EXPECT_LT(watch.released_rows[n], rows) << "picture " << n;
            EXPECT_EQ(watch.decided_rows[n], rows) << "picture " << n;
        }
        for (const std::string& f : watch.faults) ADD_FAILURE() << f;
    }
}

// The PSNR handed out with each picture is the one of its source against its reconstruction.
TEST(RowRelease, ReportedPsnrIsMeasuredOnTheReconstruction) {
    for (const filter_case& k : filter_cases) {
        SCOPED_TRACE(k.name);
        pipeline p(2, [&](kr_test::records& r) {
            configure(r, k, 256, 192);
            r.s->quality_metric = 1;
        });
        p.width = 256;
        p.height = 192;
        p.sink.preview = true;
        ASSERT_EQ(p.put(4), 0);
        ASSERT_EQ(p.flush(), 0);
        ASSERT_EQ(p.sink.written.size(), 4u);
        ASSERT_EQ(p.sink.recon.size(), 4u);
        for (size_t n = 0; n < 4; ++n) {
            const written_t& w = p.sink.written[n];
            const std::vector<uint8_t>& src = p.pictures[w.picture_id];
            const std::vector<uint16_t>& rec = p.sink.recon[w.picture_id];
            ASSERT_EQ(src.size(), rec.size());
            const size_t luma = size_t(p.width) * p.height, chroma = luma / 4;
            const size_t start[3] = {0, luma, luma + chroma}, count[3] = {luma, chroma, chroma};
            for (int c = 0; c < 3; ++c) {
                double sse = 0;
                for (size_t i = start[c]; i < start[c] + count[c]; ++i) sse += std::pow(double(src[i]) - rec[i], 2);
                const double db = sse == 0 ? 100 : std::min(100.0, 10 * std::log10(255.0 * 255.0 * count[c] / sse));
                EXPECT_NEAR(w.psnr[1 + c], db, 0.01) << "picture " << w.picture_id << " plane " << c;
                EXPECT_LT(w.psnr[1 + c], 99.0) << "picture " << w.picture_id << " plane " << c;
            }
        }
    }
}

// Nothing a mark of the reconstruction grid declares final changes afterwards: neither a whole CTU nor, with ALF,
// the lines of a CTU above the ones it filters with the row below.
TEST(RowRelease, MarkedSamplesStayAsTheyWere) {
    for (const filter_case& k : filter_cases) {
        SCOPED_TRACE(k.name);
        final_watch watch;
        ASSERT_NO_FATAL_FAILURE(code_watched(k, 4, &final_watch::on_ctu, &watch));
        EXPECT_GT(watch.compared, 0);
        if (k.alf) {
            EXPECT_GT(watch.upper_taken, 0);
        }
        for (const std::string& f : watch.faults) ADD_FAILURE() << f;
    }
}
