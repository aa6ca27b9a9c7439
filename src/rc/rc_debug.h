// Debug traces of rate control: call recording and replay, the per-picture log, and the forecast dump.
#pragma once

#include <cstdint>
#include <cstdio>

#include "kr_enc_vvc.h"
#include "rc/rate_control.h"
#include "rc/rc_env.h"

namespace __lib_rc__ {

// Opens a debug file without following a symbolic link at the last component and without leaking the
// descriptor into child processes; null when it cannot be opened.
std::FILE* rc_open_debug_file(const char* path, bool for_writing);

// Forwards every operation to the controller it owns.
class rc_wrap_c : public rate_control_t, public rc_heap_c {
public:
    explicit rc_wrap_c(rate_control_t* inner) : wrapped(inner) {}
    ~rc_wrap_c() override { delete wrapped; }
    rc_wrap_c(const rc_wrap_c&) = delete;
    rc_wrap_c& operator=(const rc_wrap_c&) = delete;

    void set_stat_reader(rc_stat_reader_i* r) override { wrapped->set_stat_reader(r); }
    void set_stat_writer(rc_stat_writer_i* w) override { wrapped->set_stat_writer(w); }
    const rc_settings_t* get_settings() override { return wrapped->get_settings(); }
    bool reconfigure(const rc_settings_t* s) override { return wrapped->reconfigure(s); }
    int add_picture(const rc_picture_info_t* info) override { return wrapped->add_picture(info); }
    int update_picture(const rc_picture_info_t* info) override { return wrapped->update_picture(info); }
    int begin_picture(int64_t n) override { return wrapped->begin_picture(n); }
    int check_picture(int64_t n, const rc_coded_picture_t* c) override { return wrapped->check_picture(n, c); }
    int quant_picture(int64_t n) override { return wrapped->quant_picture(n); }
    int end_picture(int64_t n, const rc_coded_picture_t* c) override { return wrapped->end_picture(n, c); }
    void get_status(rc_status_t* s) override { wrapped->get_status(s); }
    void print_stats() override { wrapped->print_stats(); }
    void finish() override { wrapped->finish(); }
    int64_t filler_bits(int64_t n, int64_t bits) override { return wrapped->filler_bits(n, bits); }
    uint32_t hrd_removal_delay(int64_t n) override { return wrapped->hrd_removal_delay(n); }
    uint32_t hrd_delay_offset(int64_t n) override { return wrapped->hrd_delay_offset(n); }

    rate_control_t* inner() const { return wrapped; }

protected:
    rate_control_t* wrapped;
};

class rc_dump_c : public rc_wrap_c {
public:
    rc_dump_c(rate_control_t* inner, const kr_callbacks_t& callbacks);
    ~rc_dump_c() override;

    int add_picture(const rc_picture_info_t* info) override;
    int update_picture(const rc_picture_info_t* info) override;
    int begin_picture(int64_t n) override;
    int check_picture(int64_t n, const rc_coded_picture_t* c) override;
    int quant_picture(int64_t n) override;
    int end_picture(int64_t n, const rc_coded_picture_t* c) override;

private:
    int record(const char* op, int64_t number, int result);
    std::FILE* file = nullptr;
};

class rc_load_c : public rc_wrap_c {
public:
    rc_load_c(rate_control_t* inner, const kr_callbacks_t& callbacks);
    ~rc_load_c() override;

    int add_picture(const rc_picture_info_t* info) override;
    int update_picture(const rc_picture_info_t* info) override;
    int begin_picture(int64_t n) override;
    int check_picture(int64_t n, const rc_coded_picture_t* c) override;
    int quant_picture(int64_t n) override;
    int end_picture(int64_t n, const rc_coded_picture_t* c) override;

private:
    int replay(const char* op, int64_t number, int live);

    kr_callbacks_t callbacks;
    std::FILE* file = nullptr;
    char line[256] = {};
    bool pending = false;
};

// Per-picture log of judged pictures; one stream per controller.
void rc_log_row(std::FILE* log, const rc_frame_t& record, const rc_coded_picture_t& coded);

// Forecast dump, shared by every controller of the process.
struct rc_forecast_header_t {
    uint32_t level;
    uint32_t kind;
    uint32_t id;
    uint32_t padding;
    int64_t current;
    int64_t first;
    int64_t end;
};
static_assert(sizeof(rc_forecast_header_t) == 40);

inline bool forecast_enabled(const rc_env_c& env, int32_t level) { return level < env.settings.dump_forecast; }
// Picture records [first, end) of a member, end cut at the first unplanned picture from current.
void write_forecast(rc_env_c& env, uint32_t kind, uint32_t id, int64_t first, int64_t last, int32_t level);
inline void write_forecast(rc_env_c& env, const rc_env_member_c& m, int64_t first, int64_t last, int32_t level) {
    write_forecast(env, m.kind, m.id, first, last, level);
}
// A header and a payload as one record (the size predictors' model records).
void write_forecast_block(rc_env_c& env, const rc_forecast_header_t& header, const void* payload, size_t bytes);

}  // namespace __lib_rc__
