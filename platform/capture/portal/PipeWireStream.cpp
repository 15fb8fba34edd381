#include "platform/capture/portal/PipeWireStream.h"

#include "platform/PlatformLog.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <unistd.h>
#include <vector>

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <spa/utils/result.h>

struct PipeWireStream::Private {
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_stream* stream = nullptr;
    spa_hook streamListener {};
    spa_hook coreListener {};
    spa_video_info_raw format {};
    std::atomic<bool> lost { false };
    bool pauseAfterFirstFrame = false; // on the loop's thread, or under its lock

    mutable std::mutex frameMutex;
    std::vector<std::uint8_t> frame;
    int width = 0;
    int height = 0;
    bool haveFrame = false;

    static void onStateChanged(
        void* data, pw_stream_state, pw_stream_state state, const char* error);
    static void onParamChanged(void* data, std::uint32_t id, const spa_pod* param);
    static void onProcess(void* data);
    static void onCoreError(void* data, std::uint32_t id, int seq, int res, const char* message);
    void keep(const spa_buffer* buffer);
};

namespace {

const pw_stream_events kStreamEvents = [] {
    pw_stream_events events {};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = &PipeWireStream::Private::onStateChanged;
    events.param_changed = &PipeWireStream::Private::onParamChanged;
    events.process = &PipeWireStream::Private::onProcess;
    return events;
}();

const pw_core_events kCoreEvents = [] {
    pw_core_events events {};
    events.version = PW_VERSION_CORE_EVENTS;
    events.error = &PipeWireStream::Private::onCoreError;
    return events;
}();

// What the stream asks the screen cast for: 32-bit BGR pixels of any size. The compositor offers
// a frame rate of 0/1 (frames when the screen changes) and rejects a range that starts at 1/1, so
// only the highest rate is bounded: a tick every 300 ms needs no more than five a second.
const spa_pod* enumFormat(spa_pod_builder* builder)
{
    spa_pod_frame object;
    spa_pod_builder_push_object(builder, &object, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    spa_pod_builder_prop(builder, SPA_FORMAT_mediaType, 0);
    spa_pod_builder_id(builder, SPA_MEDIA_TYPE_video);
    spa_pod_builder_prop(builder, SPA_FORMAT_mediaSubtype, 0);
    spa_pod_builder_id(builder, SPA_MEDIA_SUBTYPE_raw);

    spa_pod_frame choice;
    spa_pod_builder_prop(builder, SPA_FORMAT_VIDEO_format, 0);
    spa_pod_builder_push_choice(builder, &choice, SPA_CHOICE_Enum, 0);
    spa_pod_builder_id(builder, SPA_VIDEO_FORMAT_BGRx);
    spa_pod_builder_id(builder, SPA_VIDEO_FORMAT_BGRx);
    spa_pod_builder_id(builder, SPA_VIDEO_FORMAT_BGRA);
    spa_pod_builder_pop(builder, &choice);

    spa_pod_builder_prop(builder, SPA_FORMAT_VIDEO_size, 0);
    spa_pod_builder_push_choice(builder, &choice, SPA_CHOICE_Range, 0);
    spa_pod_builder_rectangle(builder, 1920, 1080);
    spa_pod_builder_rectangle(builder, 1, 1);
    spa_pod_builder_rectangle(builder, 16384, 16384);
    spa_pod_builder_pop(builder, &choice);

    spa_pod_builder_prop(builder, SPA_FORMAT_VIDEO_framerate, 0);
    spa_pod_builder_fraction(builder, 0, 1);

    spa_pod_builder_prop(builder, SPA_FORMAT_VIDEO_maxFramerate, 0);
    spa_pod_builder_push_choice(builder, &choice, SPA_CHOICE_Range, 0);
    spa_pod_builder_fraction(builder, 5, 1);
    spa_pod_builder_fraction(builder, 1, 1);
    spa_pod_builder_fraction(builder, 5, 1);
    spa_pod_builder_pop(builder, &choice);
    return static_cast<const spa_pod*>(spa_pod_builder_pop(builder, &object));
}

// Buffers in memory the stream can map (no DMA-BUF: the frame is read by the processor), and the
// header that marks corrupted frames.
void bufferParams(spa_pod_builder* builder, const spa_pod* params[2])
{
    spa_pod_frame object;
    spa_pod_frame choice;
    spa_pod_builder_push_object(builder, &object, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers);
    spa_pod_builder_prop(builder, SPA_PARAM_BUFFERS_buffers, 0);
    spa_pod_builder_push_choice(builder, &choice, SPA_CHOICE_Range, 0);
    // Two buffers are enough for a consumer that copies each frame out at once; every buffer
    // more is another full screen of mapped memory.
    spa_pod_builder_int(builder, 2);
    spa_pod_builder_int(builder, 2);
    spa_pod_builder_int(builder, 4);
    spa_pod_builder_pop(builder, &choice);
    spa_pod_builder_prop(builder, SPA_PARAM_BUFFERS_dataType, 0);
    spa_pod_builder_push_choice(builder, &choice, SPA_CHOICE_Flags, 0);
    spa_pod_builder_int(builder, (1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr));
    spa_pod_builder_pop(builder, &choice);
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_pop(builder, &object));

    spa_pod_builder_push_object(builder, &object, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta);
    spa_pod_builder_prop(builder, SPA_PARAM_META_type, 0);
    spa_pod_builder_id(builder, SPA_META_Header);
    spa_pod_builder_prop(builder, SPA_PARAM_META_size, 0);
    spa_pod_builder_int(builder, sizeof(spa_meta_header));
    params[1] = static_cast<const spa_pod*>(spa_pod_builder_pop(builder, &object));
}

} // namespace

void PipeWireStream::Private::onStateChanged(
    void* data, pw_stream_state, pw_stream_state state, const char* error)
{
    auto* self = static_cast<Private*>(data);
    if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED) {
        qCDebug(lcPlatform) << "PipeWire stream" << pw_stream_state_as_string(state)
                            << (error ? error : "");
        self->lost = true;
    }
}

void PipeWireStream::Private::onCoreError(
    void* data, std::uint32_t id, int /*seq*/, int res, const char* message)
{
    qCDebug(lcPlatform) << "PipeWire error on" << id << ":" << spa_strerror(res) << message;
    if (id == PW_ID_CORE)
        static_cast<Private*>(data)->lost = true;
}

void PipeWireStream::Private::onParamChanged(void* data, std::uint32_t id, const spa_pod* param)
{
    auto* self = static_cast<Private*>(data);
    if (id != SPA_PARAM_Format || !param)
        return;
    // Also when the compositor renegotiates mid-stream, after a change of resolution.
    spa_video_info_raw format {};
    if (spa_format_video_raw_parse(param, &format) < 0)
        return;
    self->format = format;
    qCDebug(lcPlatform) << "PipeWire stream format" << format.format << format.size.width << "x"
                        << format.size.height;
    std::uint8_t space[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(space, sizeof(space));
    const spa_pod* params[2];
    bufferParams(&builder, params);
    pw_stream_update_params(self->stream, params, 2);
}

void PipeWireStream::Private::keep(const spa_buffer* buffer)
{
    const spa_data& plane = buffer->datas[0];
    const auto* header = static_cast<const spa_meta_header*>(
        spa_buffer_find_meta_data(buffer, SPA_META_Header, sizeof(spa_meta_header)));
    if ((header && (header->flags & SPA_META_HEADER_FLAG_CORRUPTED)) || !plane.data || !plane.chunk
        || plane.chunk->size == 0 || (plane.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED))
        return;
    const int width = int(format.size.width);
    const int height = int(format.size.height);
    const std::size_t rowBytes = std::size_t(width) * 4;
    const std::size_t stride
        = plane.chunk->stride > 0 ? std::size_t(plane.chunk->stride) : rowBytes;
    const std::size_t offset = plane.chunk->offset % plane.maxsize;
    if (width <= 0 || height <= 0 || stride < rowBytes
        || offset + stride * std::size_t(height - 1) + rowBytes > plane.maxsize)
        return;
    const auto* source = static_cast<const std::uint8_t*>(plane.data) + offset;
    // Copied out, so that the buffer goes back to the compositor at once.
    const std::lock_guard<std::mutex> lock(frameMutex);
    frame.resize(rowBytes * std::size_t(height));
    for (int y = 0; y < height; ++y)
        std::memcpy(
            frame.data() + rowBytes * std::size_t(y), source + stride * std::size_t(y), rowBytes);
    this->width = width;
    this->height = height;
    haveFrame = true;
}

void PipeWireStream::Private::onProcess(void* data)
{
    auto* self = static_cast<Private*>(data);
    // Only the newest of the buffers waiting matters.
    pw_buffer* newest = nullptr;
    while (pw_buffer* buffer = pw_stream_dequeue_buffer(self->stream)) {
        if (newest)
            pw_stream_queue_buffer(self->stream, newest);
        newest = buffer;
    }
    if (!newest)
        return;
    self->keep(newest->buffer);
    pw_stream_queue_buffer(self->stream, newest);
    if (self->pauseAfterFirstFrame && self->haveFrame) {
        self->pauseAfterFirstFrame = false;
        pw_stream_set_active(self->stream, false);
    }
}

PipeWireStream::PipeWireStream()
    : d(std::make_unique<Private>())
{
    pw_init(nullptr, nullptr);
}

PipeWireStream::~PipeWireStream()
{
    if (d->loop)
        pw_thread_loop_stop(d->loop);
    if (d->stream)
        pw_stream_destroy(d->stream);
    if (d->core)
        pw_core_disconnect(d->core);
    if (d->context)
        pw_context_destroy(d->context);
    if (d->loop)
        pw_thread_loop_destroy(d->loop);
}

bool PipeWireStream::connect(int fd, std::uint32_t node)
{
    d->loop = pw_thread_loop_new("lumetra-capture", nullptr);
    if (!d->loop) {
        ::close(fd);
        return false;
    }
    d->context = pw_context_new(pw_thread_loop_get_loop(d->loop), nullptr, 0);
    if (!d->context || pw_thread_loop_start(d->loop) < 0) {
        ::close(fd);
        return false;
    }
    pw_thread_loop_lock(d->loop);
    d->core = pw_context_connect_fd(d->context, fd, nullptr, 0);
    bool connected = false;
    if (d->core) {
        pw_core_add_listener(d->core, &d->coreListener, &kCoreEvents, d.get());
        d->stream = pw_stream_new(d->core, "lumetra-capture",
            pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                PW_KEY_MEDIA_ROLE, "Screen", nullptr));
        if (d->stream) {
            pw_stream_add_listener(d->stream, &d->streamListener, &kStreamEvents, d.get());
            std::uint8_t space[1024];
            spa_pod_builder builder = SPA_POD_BUILDER_INIT(space, sizeof(space));
            const spa_pod* params[1] = { enumFormat(&builder) };
            connected
                = pw_stream_connect(d->stream, PW_DIRECTION_INPUT, node,
                      pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
                      params, 1)
                == 0;
        }
    }
    pw_thread_loop_unlock(d->loop);
    if (!connected) {
        qCDebug(lcPlatform) << "cannot connect to the PipeWire screen-cast node" << node;
        d->lost = true;
    }
    return connected;
}

void PipeWireStream::setActive(bool active)
{
    if (!d->loop || !d->stream)
        return;
    pw_thread_loop_lock(d->loop);
    const bool haveFrame = hasFrame();
    d->pauseAfterFirstFrame = !active && !haveFrame;
    pw_stream_set_active(d->stream, active || !haveFrame);
    pw_thread_loop_unlock(d->loop);
}

bool PipeWireStream::lost() const { return d->lost; }

bool PipeWireStream::hasFrame() const
{
    const std::lock_guard<std::mutex> lock(d->frameMutex);
    return d->haveFrame;
}

bool PipeWireStream::visitNewestFrame(const FrameVisitor& visit) const
{
    const std::lock_guard<std::mutex> lock(d->frameMutex);
    if (!d->haveFrame)
        return false;
    visit(d->frame.data(), d->width, d->height, std::ptrdiff_t(d->width) * 4);
    return true;
}
