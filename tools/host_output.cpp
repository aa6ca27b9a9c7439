/*
 * Gives the encoder plain functions that end in files on disk. The stream functions and the
 * reconstruction function get only a pointer to the library's struct and cast it back to the host
 * struct that starts with it. A request hands out the buffer, the commit after it writes from that
 * buffer's start, and the information records in between steer which layer's file it goes to.
 * Commit and the reconstruction function return nothing, so a write error is kept in output_file
 * and seen through its failed flag or close().
 */
#include "host_output.h"

#include <cerrno>
#include <cstring>

#include "host_messages.h"

namespace kr_host {
namespace {

uint8_t* stream_request(kr_bufstream_t* s, uint32_t n) {
    auto* out = reinterpret_cast<stream_output*>(s);
    // The buffer only grows, and growing may move it, so a pointer from an earlier request is dead
    // after the next one.
    if (out->buf.size() < n) out->buf.resize(n);
    return out->buf.data();
}

void stream_commit(kr_bufstream_t* s, uint32_t n) {
    auto* out = reinterpret_cast<stream_output*>(s);
    // Bytes of a layer without an open file go to the main file and count as layer 0, so each
    // counter matches its file.
    const bool own = out->layer > 0 && out->layer < KR_VVC_MAX_LAYERS && out->layer_files[out->layer].f;
    (own ? out->layer_files[out->layer] : out->file).write(out->buf.data(), n);
    out->bytes += n;
    out->layer_bytes[own ? out->layer : 0] += n;
}

uint32_t stream_chunk_size(kr_bufstream_t*) { return 1u << 20; }

void draw_progress(stream_output& out) {
    const auto now = std::chrono::steady_clock::now();
    if (now - out.drawn < std::chrono::milliseconds(250)) return;
    out.drawn = now;
    const double seconds = std::chrono::duration<double>(now - out.start).count();
    // Average bits a picture times the frame rate: 250000 bytes in 50 pictures at 30 a second show
    // as 1200.0 kbit/s.
    const double kbits = out.pictures ? double(out.bytes) * 8 * out.frame_rate / double(out.pictures) / 1000 : 0;
    char line[128];
    std::snprintf(line, sizeof line, "%llu pictures, %.1f pictures/s, %.1f kbit/s",
                  static_cast<unsigned long long>(out.pictures), seconds > 0 ? double(out.pictures) / seconds : 0.0,
                  kbits);
    show_progress(line);
}

// Record 511 names the layer of the records that follow it; each picture of layer 0 is an access unit.
int32_t stream_auxinfo(kr_bufstream_t* s, uint32_t, uint32_t id, const void* data, uint32_t size) {
    auto* out = reinterpret_cast<stream_output*>(s);
    // The layer stays set until the next such record. It is not range-checked here; stream_commit
    // does that before indexing.
    if (id == KR_AUX_LAYER_INDEX && data && size >= 4) std::memcpy(&out->layer, data, 4);
    if (id == KR_AUX_CHUNK_INFO && out->layer == 0) {
        ++out->pictures;
        if (progress_on()) draw_progress(*out);
    }
    return 0;
}

void recon_notify(kr_preview_sink_t* s) {
    auto* r = reinterpret_cast<recon_output*>(s);
    for (int c = 0; c < 3; ++c) {
        // Planes 1 and 2 have half the size each way (352x288 gives 176x144). Writing row by row
        // leaves the stride's padding out.
        const uint32_t w = c ? s->width / 2 : s->width, h = c ? s->height / 2 : s->height;
        for (uint32_t y = 0; y < h; ++y)
            r->file.write(s->plane[c] + size_t(y) * s->stride[c], size_t(w) * r->bytes_per_sample);
    }
    ++r->pictures;
}

}  // namespace

std::string layer_file_name(const std::string& path, int layer) {
    if (layer == 0) return path;
    const size_t slash = path.find_last_of('/'), dot = path.find_last_of('.');
    const size_t name = slash == std::string::npos ? 0 : slash + 1;
    const std::string tag = ".L" + std::to_string(layer);
    // A dot in a directory name or at the start of the file name is no extension: runs/v1.2/out
    // becomes runs/v1.2/out.L1.
    if (dot == std::string::npos || dot <= name) return path + tag;
    return path.substr(0, dot) + tag + path.substr(dot);
}

bool output_file::open(const std::string& p) {
    path = p;
    if (!(f = std::fopen(p.c_str(), "wb"))) {
        print_error("cannot open %s: %s", p.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

void output_file::write(const void* data, size_t n) {
    if (failed || !f || !n) return;
    if (std::fwrite(data, 1, n, f) != n) {
        failed = true;
        print_error("writing %s failed: %s", path.c_str(), std::strerror(errno));
    }
}

bool output_file::close() {
    // A file that was never opened closes successfully, so callers need not check whether it was
    // in use.
    if (!f) return !failed;
    // Buffered data may reach the disk only now, so a full disk can first show here.
    if ((std::fflush(f) != 0 || std::ferror(f)) && !failed) {
        failed = true;
        print_error("writing %s failed: %s", path.c_str(), std::strerror(errno));
    }
    if (std::fclose(f) != 0 && !failed) {
        failed = true;
        print_error("closing %s failed: %s", path.c_str(), std::strerror(errno));
    }
    f = nullptr;
    return !failed;
}

stream_output::stream_output() {
    s.request = stream_request;
    s.commit = stream_commit;
    s.chunk_size = stream_chunk_size;
    s.auxinfo = stream_auxinfo;
}

recon_output::recon_output() { sink.notify = recon_notify; }

}  // namespace kr_host
