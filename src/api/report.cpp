// The end-of-encode report of one output layer, printed through the host's info function.
#include "api/report.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "api/handle.h"
#include "api/video_callback.h"
#include "encoder/stat.h"
#include "runtime/process_usage.h"
#include "settings/settings.h"
#include "validation/profile_validator.h"

namespace lib_enc_vvc_common {

void process_usage_snapshot(process_usage_t& s) {
    s = {};
    korvane::software::sample_cpu_times(&s.machine, &s.idle, &s.process);
}

float process_cpu_load(const process_usage_t& s) {
    process_usage_t now;
    process_usage_snapshot(now);
    return float(100.0 * (double(now.process) - double(s.process)) / (double(now.machine) - double(s.machine)));
}

float system_cpu_load(const process_usage_t& s) {
    process_usage_t now;
    process_usage_snapshot(now);
    const double d = double(now.machine) - double(s.machine);
    return float(100.0 * (d - (double(now.idle) - double(s.idle))) / d);
}

std::string level_text(int32_t level, bool high_tier) {
    std::string t = std::to_string(level / 16) + "." + std::to_string(level % 16 / 3);
    if (high_tier) t += " High tier";
    return t;
}

void print_stat_row(const kr_callbacks_t& cb, const char* label, const char* format, const double values[5]) {
    // Built without allocating: the report is also printed when memory has run out.
    char line[1024];
    size_t len = size_t(std::snprintf(line, sizeof line, "%s", label));
    for (int i = 0; i < 5 && len < sizeof line - 1; ++i) {
        char cell[400] = "0";  // room for any double in %f
        if (!std::isnan(values[i])) std::snprintf(cell, sizeof cell, format, values[i]);
        len += size_t(std::snprintf(line + len, sizeof line - len, "\t%s", cell));
    }
    if (cb.info_printf) cb.info_printf(cb.context, "%s", line);
}

namespace {

const char* profile_text(int32_t profile) {
    return profile == 0 ? "Main 10" : profile == 1 ? "Multilayer Main 10" : "Unknown Profile";
}

void print_report(const encoder_control_c& c, const process_usage_t& usage, const stat_c& st, const settings_t& s,
                  const layer_settings_t& l) {
    static const char* const modes[5] = {"CBR", "Const QP", "VBR", "Average QP", "CRF"};
    static const char* const hrd_texts[3] = {", HRD off", ", HRD", ", fast HRD"};
    const kr_callbacks_t& cb = c.callbacks();
    const double pictures = double(st.coded_pictures);

    c.infof("\n\nFormat: \t\t%s(%s)@%s, %dx%d", __lib_enc_vvc_validation__::preset_name(l.preset),
            profile_text(s.profile), level_text(l.level, l.high_tier != 0).c_str(), l.width, l.height);
    c.infof("Number of coded frames \t%u (%u reencodings, %.2f per picture, %u HRD skipped, SCD %u)", st.coded_pictures,
            st.reencodings, st.reencoded_pictures ? double(st.reencodings) / double(st.reencoded_pictures) : 0.0,
            st.hrd_skipped, st.scene_changes);
    c.infof("Total encoding time \t%" PRIu64 " ms", st.total_time_ms);
    c.infof("Pure encoding time \t%" PRIu64 " ms", st.pure_coding_ms);
    c.infof("Average time per frame \t%.1f ms", st.total_time_ms ? double(st.total_time_ms) / pictures : 0.0);
    if (st.delay_sum_ms > 0) {
        c.infof("Average frame delay \t%.1f ms (max. %u ms)", double(st.delay_sum_ms) / pictures, st.delay_max_ms);
        c.info("\t\t\tI\tP\tB0\tB1\tB2");
        double delay[5], coding[5];
        for (int t = 0; t < 5; ++t) {
            const double n = double(std::max<uint32_t>(st.outputs_by_type[t], 1));
            delay[t] = double(st.delay_ms_by_type[t]) / n;
            coding[t] = double(st.coding_ms_by_type[t]) / n;
        }
        print_stat_row(cb, "Delay by type (ms)", "%.1f", delay);
        print_stat_row(cb, "Enc time by type (ms)", "%.1f", coding);
    }
    c.infof("Average speed achieved \t%.1f fps", st.total_time_ms ? pictures * 1000.0 / double(st.total_time_ms) : 0.0);
    if (s.performance_level == 0x0FFFFFFF)
        c.info("Performance level \tNone");
    else
        c.infof("Performance level \t%d", s.performance_level);
    if (s.min_encoding_fps != 0)
        c.infof("Average buffer fullness \t%.1f (max. %d, initially %d)", st.input_fill_avg, st.input_fill_max,
                st.input_fill_first);
    c.infof("Average CPU load \t%3.1f %%, process %3.1f %% (%d pictures, %d threads, %d tile columns, %d tile rows)",
            double(system_cpu_load(usage)), double(process_cpu_load(usage)), s.num_parallel_pics, s.num_threads,
            l.num_tile_cols, l.num_tile_rows);
    c.infof("Peak memory usage \t%2.3f Mb", double(korvane::software::peak_working_set_mib()));
    // What the process really held at its peak: its address space counts reservations never touched (thread
    // stacks, allocator arenas) and overstates the need many times over.
    c.infof("Peak memory commit \t%2.3f Mb", double(korvane::software::peak_working_set_mib()));

    c.info("");
    c.info("Rate control summary:   I\tP\tB0\tB1\tB2");
    print_stat_row(cb, "Average QP by type", "%.2lf", st.rc_status.kind_qp_mean);
    print_stat_row(cb, "Average QP deviation", "%.2lf", st.rc_status.kind_qp_stddev);
    const int64_t target = l.rc.bit_rate;
    if (target != 0)
        c.infof("Rate factor             average %.2f, target %.2f", st.rc_status.search_qp_mean, st.rc_status.rate_qp);
    else
        c.infof("Rate factor             average %.2f", st.rc_status.search_qp_mean);
    c.infof("Average bitrate         %.2f kb/s @ %.3f Hz (%s%s)", st.bit_rate / 1000.0, st.frame_rate,
            modes[std::clamp(int32_t(l.rc.bit_rate_mode), 0, 4)], hrd_texts[std::clamp(int32_t(l.rc.hrd_conformance), 0, 2)]);
    if (target != 0) c.infof("Bitrate mismatch        %4.3f %%", 100.0 * (st.bit_rate - double(target)) / double(target));
    if (l.rc.hrd_conformance != 0) {
        if (st.underflow_count == 0)
            c.info("Underflows              none");
        else if (st.underflow_count == 1)
            c.infof("Underflows              1 (%" PRId64 " at #%" PRIu64 ")", st.underflow_max, st.underflow_max_picture);
        else
            c.infof("Underflows              %u (max %" PRId64 " at #%" PRIu64 ", 1st %" PRId64 " at #%" PRIu64 ")",
                    st.underflow_count, st.underflow_max, st.underflow_max_picture, st.underflow_first,
                    st.underflow_first_picture);
    }
    if (st.overall_psnr_y > 0) {
        c.info("\n");
        c.infof("Overall PSNR (Y) \t%6.3f dB", st.overall_psnr_y);
        c.infof("Overall PSNR (U) \t%6.3f dB", st.overall_psnr_u);
        c.infof("Overall PSNR (V) \t%6.3f dB", st.overall_psnr_v);
        if (st.overall_psnr_yuv != 0) c.infof("Overall PSNR (A) \t%6.3f dB", st.overall_psnr_yuv);
    }
    if (st.avg_psnr_y > 0) {
        c.info("\n");
        c.infof("Average PSNR (Y) \t%6.3f dB", st.avg_psnr_y);
        c.infof("Average PSNR (U) \t%6.3f dB", st.avg_psnr_u);
        c.infof("Average PSNR (V) \t%6.3f dB", st.avg_psnr_v);
    }
    if (st.avg_ssim_y > 0) c.infof("\nOverall SSIM (Y) \t%6.5f  ", st.avg_ssim_y);
}

}  // namespace

void enc_vvc_video_callback_c::print_statistics(stat_c* stats, int32_t layer) {
    kr_enc_vvc_handle_t* h = handle_;
    if (!h) return;
    if (stats && h->encoder && h->control && h->control->callbacks().info_printf) {
        std::lock_guard<stat_c> g(*stats);
        settings_pair_t cur{};
        h->encoder->get_settings(&cur);
        if (cur.settings && cur.layers)
            print_report(*h->control, usage_, *stats, *cur.settings,
                         cur.layers[std::clamp(layer, 0, max_layers_supported - 1)]);
    }
    // Closes the layer's output, whether or not anything was printed.
    if (h->out && h->out->auxinfo) h->out->auxinfo(h->out, 0, KR_AUX_END_OF_LAYER, nullptr, 0);
}

}  // namespace lib_enc_vvc_common
