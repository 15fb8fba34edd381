#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

// The FFmpeg functions the export calls, by library.
#define LUMETRA_AVUTIL_FUNCTIONS(F)                                                                \
    F(av_dict_free)                                                                                \
    F(av_dict_set)                                                                                 \
    F(av_frame_alloc)                                                                              \
    F(av_frame_free)                                                                               \
    F(av_frame_get_buffer)                                                                         \
    F(av_frame_make_writable)                                                                      \
    F(av_free)                                                                                     \
    F(av_freep)                                                                                    \
    F(av_log_format_line2)                                                                         \
    F(av_log_get_level)                                                                            \
    F(av_log_set_callback)                                                                         \
    F(av_malloc)                                                                                   \
    F(av_strerror)
#define LUMETRA_SWSCALE_FUNCTIONS(F)                                                               \
    F(sws_freeContext)                                                                             \
    F(sws_getCachedContext)                                                                        \
    F(sws_scale)
#define LUMETRA_AVCODEC_FUNCTIONS(F)                                                               \
    F(av_packet_alloc)                                                                             \
    F(av_packet_free)                                                                              \
    F(av_packet_rescale_ts)                                                                        \
    F(avcodec_alloc_context3)                                                                      \
    F(avcodec_find_encoder_by_name)                                                                \
    F(avcodec_free_context)                                                                        \
    F(avcodec_open2)                                                                               \
    F(avcodec_parameters_from_context)                                                             \
    F(avcodec_receive_packet)                                                                      \
    F(avcodec_send_frame)
#define LUMETRA_AVFORMAT_FUNCTIONS(F)                                                              \
    F(av_interleaved_write_frame)                                                                  \
    F(av_write_trailer)                                                                            \
    F(avformat_alloc_output_context2)                                                              \
    F(avformat_free_context)                                                                       \
    F(avformat_new_stream)                                                                         \
    F(avformat_write_header)                                                                       \
    F(avio_alloc_context)                                                                          \
    F(avio_context_free)

// FFmpeg's libraries, opened the first time an export needs them rather than when the program
// starts: the recorder and the player, which never need them, do not load them and the hundred
// codec libraries they bring (some 20 MB resident, and their start-up).
struct Ffmpeg {
// The member's name is the function's: a declarator, which parentheses would not help.
// NOLINTNEXTLINE(bugprone-macro-parentheses)
#define LUMETRA_FFMPEG_FUNCTION(name) decltype(&::name) name = nullptr;
    LUMETRA_AVUTIL_FUNCTIONS(LUMETRA_FFMPEG_FUNCTION)
    LUMETRA_SWSCALE_FUNCTIONS(LUMETRA_FFMPEG_FUNCTION)
    LUMETRA_AVCODEC_FUNCTIONS(LUMETRA_FFMPEG_FUNCTION)
    LUMETRA_AVFORMAT_FUNCTIONS(LUMETRA_FFMPEG_FUNCTION)
#undef LUMETRA_FFMPEG_FUNCTION
};

// Opens the libraries, once a process; false where one of them or of its functions is missing
// (logged to lumetra.export). Thread-safe.
bool loadFfmpeg();
// The functions; call only after loadFfmpeg() returned true.
const Ffmpeg& ffmpeg();
