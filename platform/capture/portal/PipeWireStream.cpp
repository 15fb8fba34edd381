#include "platform/capture/portal/PipeWireStream.h"

#include "platform/PlatformLog.h"

#include <atomic>
#include <condition_variable>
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
    bool loopRunning = false;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_stream* stream = nullptr;
    pw_registry* registry = nullptr;
    spa_hook streamListener {};
    spa_hook coreListener {};
    spa_hook registryListener {};
    std::uint32_t node = 0; // the screen cast's
    spa_video_info_raw format {}; // on the loop's thread

    // Held only to take or hand back a frame, never while one is read.
    mutable std::mutex frameMutex;
    mutable std::condition_variable frameArrived;
    mutable std::condition_variable leaseEnded;
    bool lost = false;
    bool tearingDown = false;
    // The newest usable buffer, kept from the compositor until a newer one comes; or, when the
    // stream took its buffers back (a new format after a change of resolution), a copy of it.
    pw_buffer* held = nullptr;
    const std::uint8_t* heldPixels = nullptr;
    std::shared_ptr<const std::vector<std::uint8_t>> copy;
    int width = 0;
    int height = 0;
    std::ptrdiff_t stride = 0;
    std::uint64_t serial = 0; // of the newest frame
    // The buffer a capture reads now; the stream's thread does not hand it back meanwhile.
    mutable pw_buffer* leased = nullptr;
    // Buffers a capture was done with after a newer frame came: handed back on the loop's thread.
    mutable std::vector<pw_buffer*> toGiveBack;

    bool haveFrame() const { return held || copy; }
    void markLost();
    // On the loop's thread: hands back what captures are done with.
    static int giveBack(spa_loop*, bool, std::uint32_t, const void*, std::size_t, void* data);
    static void onStateChanged(
        void* data, pw_stream_state, pw_stream_state state, const char* error);
    static void onParamChanged(void* data, std::uint32_t id, const spa_pod* param);
    static void onProcess(void* data);
    static void onAddBuffer(void* data, pw_buffer* buffer);
    static void onRemoveBuffer(void* data, pw_buffer* buffer);
    static void onCoreError(void* data, std::uint32_t id, int seq, int res, const char* message);
    static void onGlobalRemoved(void* data, std::uint32_t id);
    // The pixels of a buffer that holds a whole frame of the size it was made for, else null.
    static const std::uint8_t* pixelsOf(const pw_buffer* buffer, std::ptrdiff_t& rowStride);
};

namespace {

// Unique in the process, so that a frame of a new stream never passes for one already seen.
std::uint64_t nextFrameSerial()
{
    static std::atomic<std::uint64_t> serial { 0 };
    return ++serial;
}

// The frame size a buffer was made for, in its user_data: after a change of resolution the new
// format is known before the buffers of the old one are taken back.
struct BufferFrame {
    int width = 0;
    int height = 0;
};

const pw_stream_events kStreamEvents = [] {
    pw_stream_events events {};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = &PipeWireStream::Private::onStateChanged;
    events.param_changed = &PipeWireStream::Private::onParamChanged;
    events.process = &PipeWireStream::Private::onProcess;
    events.add_buffer = &PipeWireStream::Private::onAddBuffer;
    events.remove_buffer = &PipeWireStream::Private::onRemoveBuffer;
    return events;
}();

// The cast's node going away (the portal's back-end or the compositor ended) leaves the stream
// connected but unlinked, in no error state: only the registry tells.
const pw_registry_events kRegistryEvents = [] {
    pw_registry_events events {};
    events.version = PW_VERSION_REGISTRY_EVENTS;
    events.global_remove = &PipeWireStream::Private::onGlobalRemoved;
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
    // Three (see kMinBuffers); every buffer more is another full screen of mapped memory.
    spa_pod_builder_int(builder, PipeWireStream::kMinBuffers);
    spa_pod_builder_int(builder, PipeWireStream::kMinBuffers);
    spa_pod_builder_int(builder, 8);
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

void PipeWireStream::Private::markLost()
{
    {
        const std::lock_guard<std::mutex> lock(frameMutex);
        lost = true;
    }
    frameArrived.notify_all();
}

void PipeWireStream::Private::onStateChanged(
    void* data, pw_stream_state, pw_stream_state state, const char* error)
{
    auto* self = static_cast<Private*>(data);
    if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED) {
        qCDebug(lcPlatform) << "PipeWire stream" << pw_stream_state_as_string(state)
                            << (error ? error : "");
        self->markLost();
    }
}

void PipeWireStream::Private::onCoreError(
    void* data, std::uint32_t id, int /*seq*/, int res, const char* message)
{
    qCDebug(lcPlatform) << "PipeWire error on" << id << ":" << spa_strerror(res) << message;
    if (id == PW_ID_CORE)
        static_cast<Private*>(data)->markLost();
}

void PipeWireStream::Private::onGlobalRemoved(void* data, std::uint32_t id)
{
    auto* self = static_cast<Private*>(data);
    if (id != self->node)
        return;
    qCDebug(lcPlatform) << "the screen cast's PipeWire node" << id << "is gone";
    self->markLost();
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

std::optional<PipeWireStream::FrameLayout> PipeWireStream::frameLayout(std::uint32_t maxSize,
    std::uint32_t chunkOffset, std::uint32_t chunkSize, std::int32_t chunkStride, int width,
    int height)
{
    if (maxSize == 0 || chunkSize == 0 || chunkStride < 0 || width <= 0 || height <= 0)
        return {};
    const std::uint64_t rowBytes = std::uint64_t(width) * 4;
    const std::uint64_t stride = chunkStride > 0 ? std::uint64_t(chunkStride) : rowBytes;
    // Checked step by step, so that nothing overflows on the way to the frame's extent.
    if (stride < rowBytes || stride > maxSize || std::uint64_t(height - 1) > maxSize / stride)
        return {};
    const std::uint64_t extent = stride * std::uint64_t(height - 1) + rowBytes;
    // The chunk's offset counts modulo the buffer's size.
    const std::uint64_t offset = chunkOffset % maxSize;
    if (chunkSize < extent || offset + extent > maxSize)
        return {};
    return FrameLayout { std::size_t(offset), std::size_t(stride) };
}

const std::uint8_t* PipeWireStream::Private::pixelsOf(
    const pw_buffer* buffer, std::ptrdiff_t& rowStride)
{
    const spa_buffer* data = buffer->buffer;
    const auto* frame = static_cast<const BufferFrame*>(buffer->user_data);
    if (!frame || data->n_datas < 1)
        return nullptr;
    const spa_data& plane = data->datas[0];
    const auto* header = static_cast<const spa_meta_header*>(
        spa_buffer_find_meta_data(data, SPA_META_Header, sizeof(spa_meta_header)));
    if ((header && (header->flags & SPA_META_HEADER_FLAG_CORRUPTED)) || !plane.data || !plane.chunk
        || (plane.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED))
        return nullptr;
    const auto layout = frameLayout(plane.maxsize, plane.chunk->offset, plane.chunk->size,
        plane.chunk->stride, frame->width, frame->height);
    if (!layout)
        return nullptr;
    rowStride = std::ptrdiff_t(layout->stride);
    return static_cast<const std::uint8_t*>(plane.data) + layout->offset;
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
    std::ptrdiff_t stride = 0;
    const std::uint8_t* pixels = pixelsOf(newest, stride);
    if (!pixels) {
        pw_stream_queue_buffer(self->stream, newest);
        return;
    }
    // Kept until a newer frame comes, and only then is the one before handed back, unless a
    // capture reads it: the capture hands it back when done.
    pw_buffer* previous = nullptr;
    std::shared_ptr<const std::vector<std::uint8_t>> oldCopy;
    {
        const std::lock_guard<std::mutex> lock(self->frameMutex);
        previous = self->held == self->leased ? nullptr : self->held;
        self->held = newest;
        self->heldPixels = pixels;
        oldCopy = std::move(self->copy);
        const auto* frame = static_cast<const BufferFrame*>(newest->user_data);
        self->width = frame->width;
        self->height = frame->height;
        self->stride = stride;
        self->serial = nextFrameSerial();
    }
    self->frameArrived.notify_all();
    if (previous)
        pw_stream_queue_buffer(self->stream, previous);
}

int PipeWireStream::Private::giveBack(
    spa_loop*, bool, std::uint32_t, const void*, std::size_t, void* data)
{
    auto* self = static_cast<Private*>(data);
    std::vector<pw_buffer*> done;
    {
        const std::lock_guard<std::mutex> lock(self->frameMutex);
        done.swap(self->toGiveBack);
    }
    for (pw_buffer* buffer : done)
        pw_stream_queue_buffer(self->stream, buffer);
    return 0;
}

void PipeWireStream::Private::onAddBuffer(void* data, pw_buffer* buffer)
{
    const auto* self = static_cast<const Private*>(data);
    buffer->user_data
        = new BufferFrame { int(self->format.size.width), int(self->format.size.height) };
}

void PipeWireStream::Private::onRemoveBuffer(void* data, pw_buffer* buffer)
{
    auto* self = static_cast<Private*>(data);
    std::unique_lock<std::mutex> lock(self->frameMutex);
    std::erase(self->toGiveBack, buffer);
    // Its memory goes away on return. The one wait of this thread for a capture: a capture that
    // reads this very buffer at a change of format (a change of resolution) finishes first.
    self->leaseEnded.wait(lock, [&] { return self->leased != buffer; });
    delete static_cast<BufferFrame*>(buffer->user_data);
    buffer->user_data = nullptr;
    if (self->held != buffer)
        return;
    // The stream takes its buffers back when the format changes; until the first frame of the
    // new one, captures take a copy of the last frame rather than nothing.
    if (!self->tearingDown) {
        const std::size_t rowBytes = std::size_t(self->width) * 4;
        auto copy
            = std::make_shared<std::vector<std::uint8_t>>(rowBytes * std::size_t(self->height));
        for (int y = 0; y < self->height; ++y)
            std::memcpy(copy->data() + rowBytes * std::size_t(y),
                self->heldPixels + self->stride * y, rowBytes);
        self->copy = std::move(copy);
        self->stride = std::ptrdiff_t(rowBytes);
    }
    self->held = nullptr;
    self->heldPixels = nullptr;
}

PipeWireStream::PipeWireStream()
    : d(std::make_unique<Private>())
{
    pw_init(nullptr, nullptr);
}

PipeWireStream::~PipeWireStream()
{
    if (d->loopRunning)
        pw_thread_loop_stop(d->loop);
    {
        // A hand-back still on its way to the stopped loop finds nothing to hand back.
        const std::lock_guard<std::mutex> lock(d->frameMutex);
        d->tearingDown = true;
        d->toGiveBack.clear();
    }
    if (d->stream)
        pw_stream_destroy(d->stream);
    if (d->registry)
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(d->registry));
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
        d->markLost();
        return false;
    }
    d->context = pw_context_new(pw_thread_loop_get_loop(d->loop), nullptr, 0);
    if (!d->context || pw_thread_loop_start(d->loop) < 0) {
        ::close(fd);
        d->markLost();
        return false;
    }
    d->loopRunning = true;
    pw_thread_loop_lock(d->loop);
    d->core = pw_context_connect_fd(d->context, fd, nullptr, 0);
    d->node = node;
    bool connected = false;
    if (d->core) {
        pw_core_add_listener(d->core, &d->coreListener, &kCoreEvents, d.get());
        d->registry = pw_core_get_registry(d->core, PW_VERSION_REGISTRY, 0);
        if (d->registry)
            pw_registry_add_listener(d->registry, &d->registryListener, &kRegistryEvents, d.get());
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
        d->markLost();
    }
    return connected;
}

bool PipeWireStream::lost() const
{
    const std::lock_guard<std::mutex> lock(d->frameMutex);
    return d->lost;
}

bool PipeWireStream::waitForFrame(std::chrono::steady_clock::time_point deadline) const
{
    std::unique_lock<std::mutex> lock(d->frameMutex);
    d->frameArrived.wait_until(lock, deadline, [this] { return d->haveFrame() || d->lost; });
    return d->haveFrame() && !d->lost;
}

std::uint64_t PipeWireStream::newestFrameSerial() const
{
    const std::lock_guard<std::mutex> lock(d->frameMutex);
    return d->lost || !d->haveFrame() ? 0 : d->serial;
}

bool PipeWireStream::visitNewestFrame(const FrameVisitor& visit) const
{
    // Taken under the lock, read without it.
    pw_buffer* buffer = nullptr;
    const std::uint8_t* pixels = nullptr;
    std::shared_ptr<const std::vector<std::uint8_t>> copy;
    int width = 0;
    int height = 0;
    std::ptrdiff_t stride = 0;
    std::uint64_t serial = 0;
    {
        const std::lock_guard<std::mutex> lock(d->frameMutex);
        if (d->lost || !d->haveFrame() || d->leased)
            return false;
        buffer = d->held;
        copy = d->copy;
        pixels = buffer ? d->heldPixels : copy->data();
        d->leased = buffer;
        width = d->width;
        height = d->height;
        stride = d->stride;
        serial = d->serial;
    }
    visit(pixels, width, height, stride, serial);
    if (!buffer)
        return true;
    bool handBack = false;
    {
        const std::lock_guard<std::mutex> lock(d->frameMutex);
        d->leased = nullptr;
        // A newer frame came meanwhile: this one is no longer held, and goes back now.
        if (d->held != buffer && !d->tearingDown) {
            d->toGiveBack.push_back(buffer);
            handBack = true;
        }
    }
    d->leaseEnded.notify_all();
    if (handBack)
        pw_loop_invoke(
            pw_thread_loop_get_loop(d->loop), &Private::giveBack, 0, nullptr, 0, false, d.get());
    return true;
}
