// The end-of-encode report: its lines by what the statistics and settings hold, the record that closes a layer's
// output, the lock it runs under, and the process probes it reads.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "api/fake_encoder.h"
#include "api/report.h"
#include "encoder/stat.h"
#include "runtime/process_usage.h"

using namespace kr_test;

namespace {

// Supplies what the report reads: encoder settings, layer settings, statistics and an output
// stream. The defaults describe ten coded pictures at constant QP, and the tests change single
// fields from there. The destructor body frees the handle before layers, stream and stats go away,
// as the encoder and the handle hold plain pointers to them.
struct report_host {
    test_host host;
    int flushes = 0, closes = 0;
    kr_enc_vvc_handle_t* h;
    // The trailing parentheses zero the four records, so a field that no test sets reads as 0.
    std::unique_ptr<layer_settings_t[]> layers{new layer_settings_t[4]()};
    kr_bufstream_t stream{};
    std::vector<size_t> closed_after;  // info lines printed when a layer's output was closed
    stat_c stats;

    explicit report_host(bool with_messages = true) : host(true, with_messages), h(make_handle(host, &flushes, &closes)) {
        fake_encoder& e = encoder();
        e.settings.profile = 0;
        e.settings.performance_level = AUTO_LEVEL;
        e.settings.num_parallel_pics = 3;
        e.settings.num_threads = 12;
        layer_settings_t& l = layers[0];
        l.preset = 0;
        // Level numbers are 16 times the major part plus 3 times the minor: 5 * 16 + 3 = 83 prints
        // as 5.1.
        l.level = 83;
        l.high_tier = 1;
        l.width = 352;
        l.height = 288;
        l.num_tile_cols = 2;
        l.num_tile_rows = 1;
        l.rc.bit_rate_mode = __lib_rc__::RC_CONSTQ;
        l.rc.hrd_conformance = __lib_rc__::HRD_OFF;
        e.layers = layers.get();
        // A function pointer cannot carry captures, so the host is found through reserved_0, which
        // has to be set before the report runs. The callback notes how many info lines exist at
        // that moment, which fixes the closing record's place among them.
        stream.auxinfo = [](kr_bufstream_t* s, uint32_t zero, uint32_t id, const void* data, uint32_t size) -> int32_t {
            auto* self = static_cast<report_host*>(s->reserved_0);
            EXPECT_EQ(zero, 0u);
            EXPECT_EQ(id, KR_AUX_END_OF_LAYER);
            EXPECT_EQ(data, nullptr);
            EXPECT_EQ(size, 0u);
            // The host's mutex guards infos while its size is read.
            std::lock_guard<std::mutex> g(self->host.m);
            self->closed_after.push_back(self->host.infos.size());
            return 0;
        };
        stream.reserved_0 = this;
        h->out = &stream;

        stats.coded_pictures = 10;
        stats.reencoded_pictures = 2;
        // Three re-encodings spread over two pictures give the 1.50 per picture in the report.
        stats.reencodings = 3;
        stats.hrd_skipped = 1;
        stats.scene_changes = 2;
        stats.total_time_ms = 5000000000ull;  // beyond 32 bits
        // Fits 32 unsigned bits but exceeds 2147483647, so printing it as a signed 32-bit number
        // would show up as a negative time.
        stats.pure_coding_ms = 4000000001ull;
        stats.frame_rate = 25;
        stats.bit_rate = 1250000;
        stats.rc_status.search_qp_mean = 31.25;
        // Appears as the target only in the VBR row, while the constant QP row expects the rate
        // factor line without it.
        stats.rc_status.rate_qp = 29.5;
        // The index runs through I, P, B0, B1, B2, giving means from 30 to 34 and deviations from
        // 0 to 2.0. Distinct values reveal swapped columns.
        for (int t = 0; t < 5; ++t) {
            stats.rc_status.kind_qp_mean[t] = 30 + t;
            stats.rc_status.kind_qp_stddev[t] = 0.5 * t;
        }
    }
    ~report_host() { vvcOutVideoFree(h); }
    static constexpr int32_t AUTO_LEVEL = 0x0FFFFFFF;
    fake_encoder& encoder() { return *static_cast<fake_encoder*>(h->encoder); }
    // Goes through the handle's own callback, so the wiring from handle to report is tested too.
    // The lines are returned as a copy and stay valid after the host is gone.
    std::vector<std::string> report() {
        h->callback->print_statistics(&stats, 0);
        return host.infos;
    }
};

// Compares whole lines, including tabs, leading newlines and trailing spaces.
bool has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}
// Used for lines whose numbers differ between runs and for lines that must be missing whatever
// their value. rfind with position 0 can only match at the start of the line.
bool has_prefix(const std::vector<std::string>& lines, const std::string& prefix) {
    for (const auto& l : lines)
        if (l.rfind(prefix, 0) == 0) return true;
    return false;
}

}  // namespace

// Each row adjusts a fresh host and names the lines it expects in full and the beginnings that
// must not occur. An optional line is therefore tested from both sides: present where its data is
// set, absent where it is not.
TEST(Report, LinesFollowTheStatisticsAndTheSettings) {
    const struct {
        const char* name;
        std::function<void(report_host&)> setup;
        std::vector<std::string> present;
        std::vector<std::string> absent;  // line beginnings
    } rows[] = {
        {"constant QP, nothing measured",
         [](report_host&) {},
         {"\n\nFormat: \t\tMain 10(Main 10)@5.1 High tier, 352x288",
          "Number of coded frames \t10 (3 reencodings, 1.50 per picture, 1 HRD skipped, SCD 2)",
          "Total encoding time \t5000000000 ms", "Pure encoding time \t4000000001 ms",
          "Average time per frame \t500000000.0 ms", "Average speed achieved \t0.0 fps", "Performance level \tNone", "",
          "Rate control summary:   I\tP\tB0\tB1\tB2", "Average QP by type\t30.00\t31.00\t32.00\t33.00\t34.00",
          "Average QP deviation\t0.00\t0.50\t1.00\t1.50\t2.00", "Rate factor             average 31.25",
          "Average bitrate         1250.00 kb/s @ 25.000 Hz (Const QP, HRD off)"},
         {"Average frame delay", "\t\t\tI", "Delay by type", "Enc time by type", "Average buffer fullness",
          "Bitrate mismatch", "Underflows", "Overall PSNR", "Average PSNR", "\nOverall SSIM"}},
        {"level 2.0 of the multilayer profile, delays, a target and buffer fullness",
         [](report_host& r) {
             r.encoder().settings.profile = 1;
             r.encoder().settings.performance_level = 17;
             r.encoder().settings.min_encoding_fps = 25;
             // 32 is 2 * 16 + 0, so level 2.0, and clearing the tier also removes the "High tier"
             // suffix.
             r.layers[0].level = 32;
             r.layers[0].high_tier = 0;
             // The mismatch is relative to the target: (1250000 - 1000000) / 1000000 = 25.000 %.
             // Dividing by the measured rate would give 20 %.
             r.layers[0].rc.bit_rate = 1000000;
             r.layers[0].rc.bit_rate_mode = __lib_rc__::RC_VBR;
             r.layers[0].rc.hrd_conformance = __lib_rc__::HRD_STRICT;
             // A sum over all pictures: 50 ms over 10 coded pictures prints as 5.0 ms.
             r.stats.delay_sum_ms = 50;
             r.stats.delay_max_ms = 9;
             // Sums are divided by the outputs of their type: delays 30 / 3 and 20 / 2 both print
             // 10.0, and coding times 90 / 3 and 40 / 2 print 30.0 and 20.0. B0 has a delay of 7
             // but no outputs, which tests the guard against division by zero.
             const uint32_t delays[5] = {30, 20, 7, 0, 0}, outputs[5] = {3, 2, 0, 0, 0};
             const uint64_t coding[5] = {90, 40, 0, 0, 0};
             for (int t = 0; t < 5; ++t) {
                 r.stats.delay_ms_by_type[t] = delays[t];
                 r.stats.outputs_by_type[t] = outputs[t];
                 r.stats.coding_ms_by_type[t] = coding[t];
             }
             r.stats.input_fill_avg = 2.5;
             r.stats.input_fill_max = 4;
             r.stats.input_fill_first = 1;
             // 400 ms over 10 pictures is 40.0 ms each, hence 1000 / 40 = 25.0 fps.
             r.stats.total_time_ms = 400;
         },
         {"\n\nFormat: \t\tMain 10(Multilayer Main 10)@2.0, 352x288", "Average frame delay \t5.0 ms (max. 9 ms)",
          "\t\t\tI\tP\tB0\tB1\tB2",
          // A class without outputs prints its sum.
          "Delay by type (ms)\t10.0\t10.0\t7.0\t0.0\t0.0", "Enc time by type (ms)\t30.0\t20.0\t0.0\t0.0\t0.0",
          "Average time per frame \t40.0 ms", "Average speed achieved \t25.0 fps", "Performance level \t17",
          "Average buffer fullness \t2.5 (max. 4, initially 1)", "Rate factor             average 31.25, target 29.50",
          "Average bitrate         1250.00 kb/s @ 25.000 Hz (VBR, HRD)", "Bitrate mismatch        25.000 %",
          "Underflows              none"},
         {"Performance level \tNone"}},
        {"one underflow at a picture number beyond 32 bits",
         [](report_host& r) {
             // Underflows are reported once HRD conformance is on; the first row, with HRD off,
             // expects no such line.
             r.layers[0].rc.hrd_conformance = __lib_rc__::HRD_FAST;
             r.layers[0].rc.bit_rate_mode = __lib_rc__::RC_CRF;
             r.stats.underflow_count = 1;
             // With a count of 1 the largest and the first underflow are the same event, so the
             // line gives one value and one picture in place of the "max" and "1st" pair.
             r.stats.underflow_max = r.stats.underflow_first = 7000000000ll;
             r.stats.underflow_max_picture = r.stats.underflow_first_picture = 5000000000ull;
         },
         {"Underflows              1 (7000000000 at #5000000000)",
          "Average bitrate         1250.00 kb/s @ 25.000 Hz (CRF, fast HRD)"},
         {"Underflows              none"}},
        {"several underflows",
         [](report_host& r) {
             r.layers[0].rc.hrd_conformance = __lib_rc__::HRD_STRICT;
             r.layers[0].rc.bit_rate_mode = __lib_rc__::RC_AQP;
             r.stats.underflow_count = 3;
             // The largest and the first underflow differ in size and picture, so a mix-up of the
             // two pairs would change the text.
             r.stats.underflow_max = 900;
             r.stats.underflow_max_picture = 7;
             r.stats.underflow_first = 100;
             r.stats.underflow_first_picture = 2;
         },
         {"Underflows              3 (max 900 at #7, 1st 100 at #2)",
          "Average bitrate         1250.00 kb/s @ 25.000 Hz (Average QP, HRD)"},
         {}},
        {"PSNR measured, no overall PSNR of all components; the Fast UHD preset and an unknown profile",
         [](report_host& r) {
             r.encoder().settings.profile = 7;
             r.layers[0].preset = 1;
             r.layers[0].rc.bit_rate_mode = __lib_rc__::RC_CBR;
             // Only the three components are set, not overall_psnr_yuv, so the (Y), (U) and (V)
             // lines appear without an (A) line. Values are cut to three decimals: 40.1234 prints
             // as 40.123.
             r.stats.overall_psnr_y = 40.1234;
             r.stats.overall_psnr_u = 42.5;
             r.stats.overall_psnr_v = 43;
             r.stats.avg_psnr_y = 40.5;
             r.stats.avg_psnr_u = 42.25;
             r.stats.avg_psnr_v = 100;
             // A value that is not a number prints as a bare 0, not as 0.00 or nan. The mean of P
             // and the deviation of B2 are chosen, so a middle and the last column are covered.
             r.stats.rc_status.kind_qp_mean[1] = std::numeric_limits<double>::quiet_NaN();
             r.stats.rc_status.kind_qp_stddev[4] = std::numeric_limits<double>::quiet_NaN();
         },
         {"\n\nFormat: \t\tFast UHD(Unknown Profile)@5.1 High tier, 352x288", "\n", "Overall PSNR (Y) \t40.123 dB",
          "Overall PSNR (U) \t42.500 dB", "Overall PSNR (V) \t43.000 dB", "Average PSNR (Y) \t40.500 dB",
          "Average PSNR (U) \t42.250 dB", "Average PSNR (V) \t100.000 dB",
          "Average QP by type\t30.00\t0\t32.00\t33.00\t34.00", "Average QP deviation\t0.00\t0.50\t1.00\t1.50\t0",
          "Average bitrate         1250.00 kb/s @ 25.000 Hz (CBR, HRD off)"},
         {"Overall PSNR (A)"}},
        {"overall PSNR of all components, SSIM, no picture re-coded",
         [](report_host& r) {
             // Zero re-encodings over zero pictures must print 0.00. The zero total time below
             // does the same for the speed, which must be 0.0 fps and not infinite.
             r.stats.reencoded_pictures = r.stats.reencodings = 0;
             r.stats.total_time_ms = 0;
             // Setting the combined value brings out the (A) line. The averages stay untouched, so
             // no "Average PSNR" line may appear.
             r.stats.overall_psnr_y = r.stats.overall_psnr_yuv = 38.5;
             r.stats.avg_ssim_y = 0.987654;
         },
         {"Overall PSNR (A) \t38.500 dB", "\nOverall SSIM (Y) \t0.98765  ",
          "Number of coded frames \t10 (0 reencodings, 0.00 per picture, 1 HRD skipped, SCD 2)",
          "Total encoding time \t0 ms", "Average time per frame \t0.0 ms", "Average speed achieved \t0.0 fps"},
         {"Average PSNR"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Built anew for each row, so settings, statistics and collected lines do not carry over.
        report_host r;
        row.setup(r);
        const std::vector<std::string> lines = r.report();
        std::string all;
        // Joined only for failure messages; the brackets make leading newlines and trailing blanks
        // visible.
        for (const auto& l : lines) all += "[" + l + "]\n";
        for (const auto& want : row.present) EXPECT_TRUE(has(lines, want)) << "missing [" << want << "] in\n" << all;
        for (const auto& not_want : row.absent) EXPECT_FALSE(has_prefix(lines, not_want)) << "[" << not_want << "]\n" << all;
        // The format line opens the report; the layer's output is closed after its last line.
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0].rfind("\n\nFormat: ", 0), 0u);
        // Comparing with a one-element vector checks two things at once: the layer was closed
        // exactly once, and no info line followed.
        EXPECT_EQ(r.closed_after, std::vector<size_t>{lines.size()});
        EXPECT_TRUE(has_prefix(lines, "Average CPU load \t"));
        EXPECT_TRUE(has_prefix(lines, "Peak memory usage \t"));
        EXPECT_TRUE(has_prefix(lines, "Peak memory commit \t"));
        // The commit is memory the process held, not its address space, which thread stacks and allocator arenas
        // inflate: read after the usage line, it can only have grown a little since.
        const float resident = korvane::software::peak_working_set_mib();
        for (const auto& l : lines)
            if (l.rfind("Peak memory commit \t", 0) == 0) {
                // The number starts after the tab, and stof stops at the unit behind it.
                const float commit = std::stof(l.substr(l.find('\t') + 1));
                // The peak was read after the report and cannot fall, so it bounds the printed
                // value from above; 0.01 leaves room for rounding in the text. The lower bound of
                // half the peak would catch a wrong unit.
                EXPECT_LE(commit, resident + 0.01f) << l;
                EXPECT_GT(commit, 0.5f * resident) << l;
            }
    }
}

// Closing the layer is part of the output protocol and must not depend on whether someone listens
// to the messages.
TEST(Report, TheLayerIsClosedEvenWithoutAnInfoFunction) {
    report_host r(false);
    EXPECT_TRUE(r.report().empty());
    // The braces make one element with the value 0: closed once, after no lines.
    EXPECT_EQ(r.closed_after, std::vector<size_t>{0});
    // A stream without auxinfo gets nothing and nothing fails.
    r.stream.auxinfo = nullptr;
    // Called directly, as only the unchanged count of closing records matters here.
    r.h->callback->print_statistics(&r.stats, 0);
    EXPECT_EQ(r.closed_after.size(), 1u);
}

namespace {

// Globals, because the print callback is a plain function and gets no pointer to the test's data.
stat_c* watched;
std::vector<bool> free_while_printing;

// Another thread tries the statistics lock while a line is printed.
void try_lock_from_elsewhere(void*, const char*, ...) {
    // The attempt needs a second thread, since a thread trying a mutex it already holds proves
    // nothing. get() waits for the answer, so the printing thread alone touches the vector.
    free_while_printing.push_back(std::async(std::launch::async, [] {
                                      const bool got = watched->try_lock();
                                      // Gives the lock back on the thread that took it; otherwise
                                      // one success would leave the statistics locked for good.
                                      if (got) watched->unlock();
                                      return got;
                                  }).get());
}

}  // namespace

TEST(Report, RunsUnderTheStatisticsLock) {
    report_host r;
    watched = &r.stats;
    free_while_printing.clear();
    kr_callbacks_t cb{};
    cb.info_printf = try_lock_from_elsewhere;
    // The handle's own control is swapped for one that prints through the probe. It has to be put
    // back before the test ends, because watching is destroyed before r, whose destructor still
    // frees the handle.
    encoder_control_c* own = r.h->control;
    encoder_control_c watching(CExtAllocator{}, cb);
    r.h->control = &watching;
    r.h->callback->print_statistics(&r.stats, 0);
    r.h->control = own;
    // Without a minimum number of printed lines the loop below could pass by checking nothing.
    ASSERT_GT(free_while_printing.size(), 10u);
    for (bool f : free_while_printing) EXPECT_FALSE(f);
    // The lock must be free again once the report returns; the successful attempt is then undone.
    EXPECT_TRUE(r.stats.try_lock());
    r.stats.unlock();
}

// Covers 16 * major + 3 * minor for several pairs: 102 = 6 * 16 + 2 * 3 is 6.2 and 51 = 3 * 16 + 3
// is 3.1.
TEST(Report, LevelTexts) {
    const struct {
        int32_t level;
        bool high;
        const char* text;
    } rows[] = {{83, true, "5.1 High tier"}, {32, false, "2.0"}, {102, false, "6.2"}, {51, true, "3.1 High tier"},
                {0, false, "0.0"}};
    for (const auto& r : rows) EXPECT_EQ(level_text(r.level, r.high), r.text) << r.level;
}

TEST(ProcessUsage, SystemTextsAreRead) {
    uint64_t machine = 1, idle = 2;
    // 100 ticks a second: the first eight fields are the machine's time, idle and I/O wait its idle time.
    ASSERT_TRUE(korvane::software::parse_cpu_line("intr 5\ncpu  100 20 30 400 50 6 7 8 9 10\ncpu0 1 2 3 4\n", 100,
                                                  &machine, &idle));
    // 100 + 20 + 30 + 400 + 50 + 6 + 7 + 8 = 621 ticks, each 100000 units of 100 ns at 100 ticks a
    // second. The ninth and tenth fields are guest time, which Linux already counts in the earlier
    // ones.
    EXPECT_EQ(machine, 621u * 100000u);
    EXPECT_EQ(idle, 450u * 100000u);
    ASSERT_TRUE(korvane::software::parse_cpu_line("cpu 1 2 3 4\n", 3, &machine, &idle));  // an old kernel's four fields
    // Ten ticks at 3 a second must give 33333333. Multiplying comes before dividing, as 10 *
    // (10000000 / 3) would lose three units.
    EXPECT_EQ(machine, 10u * 10000000u / 3u);
    EXPECT_EQ(idle, 4u * 10000000u / 3u);
    // A marker value, so the check after the three failing calls can tell that machine was left
    // alone.
    machine = idle = 7;
    // A single core's line must not pass for the machine's total.
    EXPECT_FALSE(korvane::software::parse_cpu_line("cpu0 1 2 3 4\n", 100, &machine, &idle));
    EXPECT_FALSE(korvane::software::parse_cpu_line("cpu  1 2 3\n", 100, &machine, &idle));
    EXPECT_FALSE(korvane::software::parse_cpu_line("", 100, &machine, &idle));
    EXPECT_EQ(machine, 7u);

    uint64_t kb = 0;
    // VmHWMX stands before VmHWM so that a search by prefix alone would return 1 instead of 2048;
    // the name has to match up to its colon.
    const char* status = "Name:\tx\nVmPeak:\t  123456 kB\nVmHWMX:\t 1 kB\nVmHWM:\t    2048 kB\n";
    ASSERT_TRUE(korvane::software::parse_status_kb(status, "VmHWM", &kb));
    EXPECT_EQ(kb, 2048u);
    ASSERT_TRUE(korvane::software::parse_status_kb(status, "VmPeak", &kb));
    EXPECT_EQ(kb, 123456u);
    EXPECT_FALSE(korvane::software::parse_status_kb(status, "VmRSS", &kb));
    // The name is found but no number follows, which counts as a failure and not as 0.
    EXPECT_FALSE(korvane::software::parse_status_kb("VmHWM:\tlots\n", "VmHWM", &kb));
}

TEST(ProcessUsage, LoadsAndPeaksOfThisProcess) {
    process_usage_t before;
    // Both loads below are computed from the change since this snapshot, so it must be taken
    // before the work starts.
    process_usage_snapshot(before);
    EXPECT_GT(before.machine, before.idle);
    EXPECT_GT(before.process, 0u);
    // Half a second of work on this thread.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    // volatile keeps the compiler from dropping the loop's arithmetic.
    volatile double x = 1;
    while (std::chrono::steady_clock::now() < until) x = std::sqrt(x + 1.0);
    const float process = process_cpu_load(before);
    const float system = system_cpu_load(before);
    EXPECT_GT(process, 0.0f);
    EXPECT_LE(process, 100.0f);
    EXPECT_GE(system, 0.0f);
    EXPECT_LE(system, 100.0f);
    // This process's work is part of the machine's.
    EXPECT_LE(process, system + 1.0f);
    const float peak = korvane::software::peak_working_set_mib();
    EXPECT_GT(peak, 1.0f);
    // The order of the two readings matters: peaks only grow, so memory gained between them cannot
    // make this fail.
    EXPECT_GE(korvane::software::peak_pagefile_mib(), peak);
}
