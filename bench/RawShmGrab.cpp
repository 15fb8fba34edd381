/*
 * Captures the whole first screen of the default X display through MIT-SHM, into one shared-memory
 * segment of 4 bytes a pixel. The constructor does all the setup, and grab refills that same
 * buffer on each call.
 */
#include "RawShmGrab.h"

#include <cstdlib>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

RawShmGrab::RawShmGrab()
{
    m_connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(m_connection))
        return;
    const xcb_query_extension_reply_t* shm = xcb_get_extension_data(m_connection, &xcb_shm_id);
    if (!shm || !shm->present)
        return;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
    m_root = screen->root;
    m_width = screen->width_in_pixels;
    m_height = screen->height_in_pixels;
    // For example, a 1920×1080 screen needs 1920 × 1080 × 4 = 8,294,400 bytes.
    m_bytes = std::size_t(m_width) * m_height * 4;
    const int id = ::shmget(IPC_PRIVATE, m_bytes, IPC_CREAT | 0600);
    void* address = id >= 0 ? ::shmat(id, nullptr, 0) : reinterpret_cast<void*>(-1);
    if (address == reinterpret_cast<void*>(-1))
        return;
    m_segment = xcb_generate_id(m_connection);
    std::free(xcb_request_check(
        m_connection, xcb_shm_attach_checked(m_connection, m_segment, std::uint32_t(id), 0)));
    ::shmctl(id, IPC_RMID, nullptr);
    // Set last, so ready() is false after any earlier return.
    m_address = static_cast<std::uint8_t*>(address);
}

RawShmGrab::~RawShmGrab()
{
    if (m_address)
        ::shmdt(m_address);
    xcb_disconnect(m_connection);
}

const std::uint8_t* RawShmGrab::grab()
{
    // Waits for the reply and discards it: once it has arrived, the pixels are in the segment.
    std::free(xcb_shm_get_image_reply(m_connection,
        xcb_shm_get_image(m_connection, m_root, 0, 0, std::uint16_t(m_width),
            std::uint16_t(m_height), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, m_segment, 0),
        nullptr));
    return m_address;
}
