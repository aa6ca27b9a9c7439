/* A C program built against the installed library alone: a few pictures of a moving gradient into a stream file. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kr_enc_vvc.h"

enum { W = 64, H = 64, PICTURES = 3 };

static FILE* out;
static uint8_t chunk[1 << 16];
static long written;

static uint8_t* request(kr_bufstream_t* s, uint32_t n) {
    (void)s;
    return n <= sizeof chunk ? chunk : NULL;
}
static void commit(kr_bufstream_t* s, uint32_t n) {
    (void)s;
    written += (long)fwrite(chunk, 1, n, out);
}
static uint32_t chunk_size(kr_bufstream_t* s) {
    (void)s;
    return sizeof chunk;
}
static void on_error(void* context, const char* format, ...) {
    (void)context;
    fprintf(stderr, "error: %s\n", format);
}

int main(int argc, char** argv) {
    if (argc != 2 || !(out = fopen(argv[1], "wb"))) return 2;
    kr_callbacks_t cb;
    memset(&cb, 0, sizeof cb);
    cb.error_printf = on_error;
    kr_enc_vvc_settings_t* s = calloc(1, sizeof *s);
    if (!s || !vvcOutVideoDefaults(&cb, s, VVC_MAIN_10)) return 1;
    s->layers[0].width = W;
    s->layers[0].height = H;
    kr_enc_vvc_handle_t* h = vvcOutVideoNew(&cb, s, NULL, NULL, NULL, PICTURES);
    if (!h) return 1;
    kr_bufstream_t stream;
    memset(&stream, 0, sizeof stream);
    stream.request = request;
    stream.commit = commit;
    stream.chunk_size = chunk_size;
    if (vvcOutVideoInit(h, &stream, NULL) != KR_VVC_OK) return 1;
    static uint8_t pic[W * H * 3 / 2];
    for (int n = 0; n < PICTURES; n++) {
        for (int i = 0; i < W * H; i++) pic[i] = (uint8_t)(i % W + i / W + 4 * n);
        memset(pic + W * H, 128, W * H / 2);
        if (vvcOutVideoPutFrame(h, pic, W, W, H, 0x30323449u /* I420 */, NULL) != KR_VVC_OK) return 1;
    }
    const uint32_t done = vvcOutVideoDone(h);
    vvcOutVideoFree(h);
    free(s);
    fclose(out);
    printf("%ld bytes\n", written);
    return done == KR_VVC_OK && written > 0 ? 0 : 1;
}
