#include "rc/rc_debug.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdarg>
#include <cstring>
#include <mutex>

#include "runtime/host_print.h"

namespace __lib_rc__ {

namespace {

const char* const default_dump_path = "rc_dump.txt";

void print_error(const kr_callbacks_t& cb, const char* format, ...) __attribute__((format(printf, 2, 3)));
void print_error(const kr_callbacks_t& cb, const char* format, ...) {
    va_list args;
    va_start(args, format);
    korvane::text::vprint_cut(cb.error_printf, cb.context, 4096, format, args);
    va_end(args);
}

const char* dump_path(rate_control_t* rc) {
    const rc_settings_t* s = rc->get_settings();
    return s && s->rc_dump_path ? s->rc_dump_path : default_dump_path;
}

}  // namespace

std::FILE* rc_open_debug_file(const char* path, bool for_writing) {
    if (!path || !*path) return nullptr;
    const int flags = for_writing ? (O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC)
                                  : (O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    const int fd = ::open(path, flags, 0644);
    if (fd < 0) return nullptr;
    std::FILE* f = ::fdopen(fd, for_writing ? "w" : "r");
    if (!f) ::close(fd);
    return f;
}

// ---- recording ----

rc_dump_c::rc_dump_c(rate_control_t* inner, const kr_callbacks_t& callbacks) : rc_wrap_c(inner) {
    const char* path = dump_path(inner);
    file = rc_open_debug_file(path, true);
    if (!file) print_error(callbacks, "RC-DUMP: Failed to open file '%s'", path);
}

rc_dump_c::~rc_dump_c() {
    if (file) std::fclose(file);
}

int rc_dump_c::record(const char* op, int64_t number, int result) {
    if (file) std::fprintf(file, "%s %lld: %d\n", op, (long long)number, result);
    return result;
}

int rc_dump_c::add_picture(const rc_picture_info_t* info) {
    return record("add_picture", info->number, wrapped->add_picture(info));
}
int rc_dump_c::update_picture(const rc_picture_info_t* info) {
    return record("update_picture", info->number, wrapped->update_picture(info));
}
int rc_dump_c::begin_picture(int64_t n) { return record("begin_picture", n, wrapped->begin_picture(n)); }
int rc_dump_c::check_picture(int64_t n, const rc_coded_picture_t* c) {
    return record("check_picture", n, wrapped->check_picture(n, c));
}
int rc_dump_c::quant_picture(int64_t n) { return record("quant_picture", n, wrapped->quant_picture(n)); }
int rc_dump_c::end_picture(int64_t n, const rc_coded_picture_t* c) {
    return record("end_picture", n, wrapped->end_picture(n, c));
}

// ---- replay ----

rc_load_c::rc_load_c(rate_control_t* inner, const kr_callbacks_t& cb) : rc_wrap_c(inner), callbacks(cb) {
    const char* path = dump_path(inner);
    file = rc_open_debug_file(path, false);
    if (!file) print_error(callbacks, "RC-DUMP: Failed to open file '%s'", path);
}

rc_load_c::~rc_load_c() {
    if (file) std::fclose(file);
}

int rc_load_c::replay(const char* op, int64_t number, int live) {
    if (!file) return live;
    if (!pending) {
        const int c = std::getc(file);
        if (c == EOF) return live;
        std::ungetc(c, file);
        if (!std::fgets(line, sizeof(line), file)) {
            print_error(callbacks, "RC-DUMP: Failed to read line");
            return live;
        }
        pending = true;
    }
    char pattern[96];
    std::snprintf(pattern, sizeof(pattern), "%s %lld: %%d", op, (long long)number);
    int value;
    if (std::sscanf(line, pattern, &value) == 1) {
        pending = false;
        return value;
    }
    char shown[sizeof(line)];
    std::memcpy(shown, line, sizeof(line));
    shown[std::strcspn(shown, "\r\n")] = 0;
    print_error(callbacks, "RC-DUMP: Expected %s %lld, but got: %s", op, (long long)number, shown);
    return live;
}

int rc_load_c::add_picture(const rc_picture_info_t* info) {
    return replay("add_picture", info->number, wrapped->add_picture(info));
}
int rc_load_c::update_picture(const rc_picture_info_t* info) {
    return replay("update_picture", info->number, wrapped->update_picture(info));
}
int rc_load_c::begin_picture(int64_t n) { return replay("begin_picture", n, wrapped->begin_picture(n)); }
int rc_load_c::check_picture(int64_t n, const rc_coded_picture_t* c) {
    return replay("check_picture", n, wrapped->check_picture(n, c));
}
int rc_load_c::quant_picture(int64_t n) { return replay("quant_picture", n, wrapped->quant_picture(n)); }
int rc_load_c::end_picture(int64_t n, const rc_coded_picture_t* c) {
    return replay("end_picture", n, wrapped->end_picture(n, c));
}

// ---- per-picture log ----

void rc_log_row(std::FILE* log, const rc_frame_t& record, const rc_coded_picture_t& coded) {
    static const char* const columns[] = {"num",          "type",         "qp",          "bits",
                                          "texture_bits", "header_bits",  "misc_bits",   "intra_pixels",
                                          "inter_pixels", "skip_pixels",  "cmplx_curve"};
    if (std::ftell(log) == 0) {
        for (const char* c : columns) std::fprintf(log, "%s; ", c);
        std::fputc('\n', log);
        std::fflush(log);
    }
    std::fprintf(log, "%4llu; %1u; %2u; %8lld; %8u; %8u; %4u; %8u; %8u; %8u; ",
                 (unsigned long long)record.info.id, record.info.kind, coded.qp, (long long)coded_bits(coded),
                 coded.texture_bits, coded.header_bits, coded.misc_bits, coded.intra_pixels, coded.inter_pixels,
                 coded.skip_pixels);
    for (int i = 0; i < rc_curve_points; ++i)
        std::fprintf(log, i ? " %d" : "%d", record.info.cmplx_curve[i]);
    std::fputs("; \n", log);
    std::fflush(log);
}

// ---- forecast dump ----

namespace {

struct forecast_file_t {
    std::mutex lock;
    std::FILE* file = nullptr;
    bool tried = false;
};

forecast_file_t& forecast_file() {
    static forecast_file_t f;
    return f;
}

// Opens the process-wide stream and writes its header once; called under the lock.
std::FILE* forecast_stream(const rc_env_c& env) {
    forecast_file_t& f = forecast_file();
    if (f.tried) return f.file;
    f.tried = true;
    f.file = rc_open_debug_file("forecast.bin", true);
    if (!f.file) return nullptr;
    const uint32_t head[5] = {20, 264, 40, 288, 64};
    std::fwrite(head, sizeof(head), 1, f.file);
    uint8_t s[sizeof(rc_settings_t)];
    std::memcpy(s, static_cast<const rc_settings_t*>(&env.settings), sizeof(s));
    std::memcpy(s + 184, "TSACEROFTSACEROF", 16);  // the table pointers mean nothing in a file
    std::memcpy(s + 240, "PMUD", 4);
    std::fwrite(s, sizeof(s), 1, f.file);
    return f.file;
}

}  // namespace

void write_forecast(rc_env_c& env, uint32_t kind, uint32_t id, int64_t first, int64_t last, int32_t level) {
    if (!forecast_enabled(env, level)) return;
    int64_t end = last;
    for (int64_t n = env.current; n < last; ++n) {
        if (std::isnan(env.frames->frame(n)->qp)) {
            end = n;
            break;
        }
    }
    if (env.current >= end) return;
    rc_forecast_header_t h{uint32_t(level), kind, id, 0, env.current, first, end};
    forecast_file_t& f = forecast_file();
    std::lock_guard<std::mutex> guard(f.lock);
    std::FILE* out = forecast_stream(env);
    if (!out) return;
    std::fwrite(&h, sizeof(h), 1, out);
    for (int64_t n = first; n < end; ++n) std::fwrite(env.frames->frame(n), rc_frame_dump_bytes, 1, out);
    std::fflush(out);
}

void write_forecast_block(rc_env_c& env, const rc_forecast_header_t& header, const void* payload, size_t bytes) {
    if (!forecast_enabled(env, int32_t(header.level))) return;
    forecast_file_t& f = forecast_file();
    std::lock_guard<std::mutex> guard(f.lock);
    std::FILE* out = forecast_stream(env);
    if (!out) return;
    std::fwrite(&header, sizeof(header), 1, out);
    if (bytes) std::fwrite(payload, bytes, 1, out);
    std::fflush(out);
}

}  // namespace __lib_rc__
