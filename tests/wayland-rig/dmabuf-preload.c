/*
 * Loaded with LD_PRELOAD into xdg-desktop-portal-wlr inside the headless test compositor.
 *
 * xdg-desktop-portal-wlr 0.7 gives up on a screen cast ("unable to receive a valid format from
 * wlr_screencopy") unless the compositor offers a DMA-BUF format for screencopy frames. A headless
 * sway on the pixman renderer offers only shared memory, so the portal never casts there. This
 * library watches the listener the portal installs on every zwlr_screencopy_frame_v1 and, if a
 * frame ends its buffer list without a linux_dmabuf event, hands the portal one itself, with the
 * shm buffer's format and size. With no GPU to allocate DMA-BUFs the portal then settles on shared
 * memory, which is exactly what the compositor supports.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <wayland-client-core.h>

/* The portal's event handlers for a screencopy frame, in the protocol's event order (version 3). */
struct frame_listener {
    void (*buffer)(void* data, struct wl_proxy* frame, uint32_t format, uint32_t width,
        uint32_t height, uint32_t stride);
    void (*flags)(void* data, struct wl_proxy* frame, uint32_t flags);
    void (*ready)(
        void* data, struct wl_proxy* frame, uint32_t sec_hi, uint32_t sec_lo, uint32_t nsec);
    void (*failed)(void* data, struct wl_proxy* frame);
    void (*damage)(void* data, struct wl_proxy* frame, uint32_t x, uint32_t y, uint32_t width,
        uint32_t height);
    void (*linux_dmabuf)(
        void* data, struct wl_proxy* frame, uint32_t format, uint32_t width, uint32_t height);
    void (*buffer_done)(void* data, struct wl_proxy* frame);
};

/* What is known about one live frame. The portal has one frame per cast in flight, so a small
 * table is plenty; a slot is taken over when libwayland reuses a proxy address. */
struct frame_state {
    struct wl_proxy* proxy;
    const struct frame_listener* inner;
    uint32_t shm_format, width, height;
    int have_shm, have_dmabuf;
};

#define MAX_FRAMES 32
static struct frame_state frames[MAX_FRAMES];
static unsigned next_slot;
static pthread_mutex_t frames_lock = PTHREAD_MUTEX_INITIALIZER;

static struct frame_state* find_frame(struct wl_proxy* proxy)
{
    for (unsigned i = 0; i < MAX_FRAMES; ++i)
        if (frames[i].proxy == proxy)
            return &frames[i];
    return NULL;
}

static struct frame_state* claim_frame(struct wl_proxy* proxy)
{
    struct frame_state* state = find_frame(proxy);
    if (!state) {
        state = &frames[next_slot];
        next_slot = (next_slot + 1) % MAX_FRAMES;
    }
    memset(state, 0, sizeof *state);
    state->proxy = proxy;
    return state;
}

/* wl_shm keeps its own codes for the two mandatory formats; every other wl_shm format already is
 * the DRM fourcc the linux_dmabuf event carries. */
static uint32_t shm_to_drm(uint32_t shm_format)
{
    switch (shm_format) {
    case 0:
        return 0x34325241; /* ARGB8888 -> 'AR24' */
    case 1:
        return 0x34325258; /* XRGB8888 -> 'XR24' */
    default:
        return shm_format;
    }
}

/* Copies out what is known about FRAME, noting first what the event being delivered tells:
 * shm_format/width/height for a buffer event (SHM != NULL), that the compositor sent a DMA-BUF
 * format itself (DMABUF). Returns the portal's handlers, or NULL for a frame never seen. */
static const struct frame_listener* lookup(
    struct wl_proxy* frame, struct frame_state* copy, const uint32_t* shm, int dmabuf)
{
    pthread_mutex_lock(&frames_lock);
    struct frame_state* state = find_frame(frame);
    if (state) {
        if (shm) {
            state->shm_format = shm[0];
            state->width = shm[1];
            state->height = shm[2];
            state->have_shm = 1;
        }
        if (dmabuf)
            state->have_dmabuf = 1;
        *copy = *state;
    }
    pthread_mutex_unlock(&frames_lock);
    return state ? copy->inner : NULL;
}

static void on_buffer(void* data, struct wl_proxy* frame, uint32_t format, uint32_t width,
    uint32_t height, uint32_t stride)
{
    const uint32_t shm[3] = { format, width, height };
    struct frame_state copy;
    const struct frame_listener* inner = lookup(frame, &copy, shm, 0);
    if (inner && inner->buffer)
        inner->buffer(data, frame, format, width, height, stride);
}

static void on_flags(void* data, struct wl_proxy* frame, uint32_t flags)
{
    struct frame_state copy;
    const struct frame_listener* inner = lookup(frame, &copy, NULL, 0);
    if (inner && inner->flags)
        inner->flags(data, frame, flags);
}

static void on_ready(
    void* data, struct wl_proxy* frame, uint32_t sec_hi, uint32_t sec_lo, uint32_t nsec)
{
    struct frame_state copy;
    const struct frame_listener* inner = lookup(frame, &copy, NULL, 0);
    if (inner && inner->ready)
        inner->ready(data, frame, sec_hi, sec_lo, nsec);
}

static void on_failed(void* data, struct wl_proxy* frame)
{
    struct frame_state copy;
    const struct frame_listener* inner = lookup(frame, &copy, NULL, 0);
    if (inner && inner->failed)
        inner->failed(data, frame);
}

static void on_damage(
    void* data, struct wl_proxy* frame, uint32_t x, uint32_t y, uint32_t width, uint32_t height)
{
    struct frame_state copy;
    const struct frame_listener* inner = lookup(frame, &copy, NULL, 0);
    if (inner && inner->damage)
        inner->damage(data, frame, x, y, width, height);
}

static void on_linux_dmabuf(
    void* data, struct wl_proxy* frame, uint32_t format, uint32_t width, uint32_t height)
{
    /* A compositor with a GPU renderer sends the real thing; pass it on and stay out of the way. */
    struct frame_state copy;
    const struct frame_listener* inner = lookup(frame, &copy, NULL, 1);
    if (inner && inner->linux_dmabuf)
        inner->linux_dmabuf(data, frame, format, width, height);
}

static void on_buffer_done(void* data, struct wl_proxy* frame)
{
    struct frame_state copy;
    const struct frame_listener* inner = lookup(frame, &copy, NULL, 0);
    if (!inner)
        return;
    if (copy.have_shm && !copy.have_dmabuf && inner->linux_dmabuf)
        inner->linux_dmabuf(data, frame, shm_to_drm(copy.shm_format), copy.width, copy.height);
    if (inner->buffer_done)
        inner->buffer_done(data, frame);
}

static const struct frame_listener wrapper = {
    on_buffer,
    on_flags,
    on_ready,
    on_failed,
    on_damage,
    on_linux_dmabuf,
    on_buffer_done,
};

typedef int (*add_listener_fn)(struct wl_proxy*, void (**)(void), void*);

int wl_proxy_add_listener(struct wl_proxy* proxy, void (**implementation)(void), void* data)
{
    static add_listener_fn real;
    if (!real)
        real = (add_listener_fn)dlsym(RTLD_NEXT, "wl_proxy_add_listener");
    if (!real) {
        fprintf(stderr, "dmabuf-preload: wl_proxy_add_listener not found\n");
        return -1;
    }

    const char* interface = wl_proxy_get_class(proxy);
    if (!interface || strcmp(interface, "zwlr_screencopy_frame_v1") != 0)
        return real(proxy, implementation, data);

    /* The portal's user data stays untouched, so its handlers see exactly what they would
     * without this library; only the function table is ours. */
    void (**table)(void) = (void (**)(void))(void*)&wrapper;
    int result = real(proxy, table, data);
    if (result == 0) {
        pthread_mutex_lock(&frames_lock);
        claim_frame(proxy)->inner = (const struct frame_listener*)implementation;
        pthread_mutex_unlock(&frames_lock);
    }
    return result;
}
