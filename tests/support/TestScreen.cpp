#include "TestScreen.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/uio.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

namespace {

template <typename T> std::unique_ptr<T, decltype(&std::free)> owned(T* raw)
{
    return { raw, &std::free };
}

} // namespace

TestScreen::TestScreen(const QString& display)
{
    m_connection = xcb_connect(display.toLatin1().constData(), nullptr);
    if (xcb_connection_has_error(m_connection))
        return;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
    m_root = screen->root;
    m_depth = screen->root_depth;
}

TestScreen::~TestScreen() { xcb_disconnect(m_connection); }

bool TestScreen::connected() const
{
    return m_root != 0 && !xcb_connection_has_error(m_connection);
}

void TestScreen::sync() const
{
    std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
}

QSize TestScreen::size() const
{
    const auto geometry = owned(
        xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, m_root), nullptr));
    return geometry ? QSize(geometry->width, geometry->height) : QSize();
}

void TestScreen::showImage(const QImage& picture)
{
    const xcb_pixmap_t pixmap = pixmapOf(picture);
    xcb_change_window_attributes(m_connection, m_root, XCB_CW_BACK_PIXMAP, &pixmap);
    xcb_clear_area(m_connection, 0, m_root, 0, 0, 0, 0);
    xcb_free_pixmap(m_connection, pixmap);
    sync();
}

unsigned TestScreen::pixmapOf(const QImage& picture)
{
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    const xcb_pixmap_t pixmap = xcb_generate_id(m_connection);
    xcb_create_pixmap(m_connection, std::uint8_t(m_depth), pixmap, m_root,
        std::uint16_t(image.width()), std::uint16_t(image.height()));
    const xcb_gcontext_t gc = xcb_generate_id(m_connection);
    xcb_create_gc(m_connection, gc, pixmap, 0, nullptr);
    // Bands of rows that fit into one request.
    const std::size_t maxBytes = std::size_t(xcb_get_maximum_request_length(m_connection)) * 4 - 64;
    const int rowsPerBand = std::max(1, int(maxBytes / std::size_t(image.bytesPerLine())));
    for (int top = 0; top < image.height(); top += rowsPerBand) {
        const int rows = std::min(rowsPerBand, image.height() - top);
        xcb_put_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc,
            std::uint16_t(image.width()), std::uint16_t(rows), 0, std::int16_t(top), 0,
            std::uint8_t(m_depth), std::uint32_t(rows * image.bytesPerLine()),
            image.constScanLine(top));
    }
    xcb_free_gc(m_connection, gc);
    return pixmap;
}

void TestScreen::showColor(QRgb color)
{
    const std::uint32_t pixel = color & 0xffffffu;
    xcb_change_window_attributes(m_connection, m_root, XCB_CW_BACK_PIXEL, &pixel);
    xcb_clear_area(m_connection, 0, m_root, 0, 0, 0, 0);
    sync();
}

QRgb TestScreen::pixelAt(QPoint point) const
{
    const auto image = owned(xcb_get_image_reply(m_connection,
        xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, m_root, std::int16_t(point.x()),
            std::int16_t(point.y()), 1, 1, ~0u),
        nullptr));
    if (!image || xcb_get_image_data_length(image.get()) < 4)
        return 0;
    const std::uint8_t* bgrx = xcb_get_image_data(image.get());
    return qRgb(bgrx[2], bgrx[1], bgrx[0]);
}

bool TestScreen::resize(QSize size)
{
    std::free(xcb_randr_query_version_reply(
        m_connection, xcb_randr_query_version(m_connection, 1, 5), nullptr));
    const auto resources = owned(xcb_randr_get_screen_resources_current_reply(
        m_connection, xcb_randr_get_screen_resources_current(m_connection, m_root), nullptr));
    if (!resources || resources->num_outputs < 1 || resources->num_crtcs < 1)
        return false;
    xcb_randr_output_t output = xcb_randr_get_screen_resources_current_outputs(resources.get())[0];
    const xcb_randr_crtc_t crtc = xcb_randr_get_screen_resources_current_crtcs(resources.get())[0];
    const QByteArray name
        = QByteArray::number(size.width()) + 'x' + QByteArray::number(size.height()) + "_test";
    xcb_randr_mode_info_t mode {};
    mode.width = std::uint16_t(size.width());
    mode.height = std::uint16_t(size.height());
    mode.hsync_start = mode.width + 8;
    mode.hsync_end = mode.width + 16;
    mode.htotal = mode.width + 24;
    mode.vsync_start = mode.height + 2;
    mode.vsync_end = mode.height + 4;
    mode.vtotal = mode.height + 6;
    mode.dot_clock = 60u * mode.htotal * mode.vtotal;
    mode.name_len = std::uint16_t(name.size());
    const auto created = owned(xcb_randr_create_mode_reply(m_connection,
        xcb_randr_create_mode(
            m_connection, m_root, mode, std::uint32_t(name.size()), name.constData()),
        nullptr));
    if (!created)
        return false;
    std::free(xcb_request_check(
        m_connection, xcb_randr_add_output_mode_checked(m_connection, output, created->mode)));
    const auto configured = owned(xcb_randr_set_crtc_config_reply(m_connection,
        xcb_randr_set_crtc_config(m_connection, crtc, XCB_CURRENT_TIME, resources->config_timestamp,
            0, 0, created->mode, XCB_RANDR_ROTATION_ROTATE_0, 1, &output),
        nullptr));
    if (!configured || configured->status != XCB_RANDR_SET_CONFIG_SUCCESS)
        return false;
    const auto error = owned(xcb_request_check(m_connection,
        xcb_randr_set_screen_size_checked(m_connection, m_root, mode.width, mode.height,
            std::uint32_t(mode.width / 4), std::uint32_t(mode.height / 4))));
    sync();
    return !error && this->size() == size;
}

bool TestScreen::addPrimaryMonitor(const QRect& geometry)
{
    std::free(xcb_randr_query_version_reply(
        m_connection, xcb_randr_query_version(m_connection, 1, 5), nullptr));
    xcb_randr_monitor_info_t monitor {};
    monitor.name = atom("LUMETRA_TEST_MONITOR");
    monitor.primary = 1;
    monitor.x = std::int16_t(geometry.x());
    monitor.y = std::int16_t(geometry.y());
    monitor.width = std::uint16_t(geometry.width());
    monitor.height = std::uint16_t(geometry.height());
    monitor.width_in_millimeters = std::uint32_t(geometry.width() / 4);
    monitor.height_in_millimeters = std::uint32_t(geometry.height() / 4);
    // Sent by hand: libxcb's xcb_randr_set_monitor now and then sends a request of a wrong length.
    struct {
        std::uint8_t major = 0;
        std::uint8_t minor = XCB_RANDR_SET_MONITOR;
        std::uint16_t length = 0;
        std::uint32_t window = 0;
        xcb_randr_monitor_info_t info {};
    } request;
    static_assert(sizeof(request) == 32);
    request.window = m_root;
    request.info = monitor;
    xcb_protocol_request_t protocol { 1, &xcb_randr_id, XCB_RANDR_SET_MONITOR, 1 };
    iovec parts[3] {};
    parts[2] = { &request, sizeof(request) };
    const xcb_void_cookie_t cookie
        = { xcb_send_request(m_connection, XCB_REQUEST_CHECKED, parts + 2, &protocol) };
    const auto error = owned(xcb_request_check(m_connection, cookie));
    sync();
    return !error;
}

unsigned TestScreen::atom(const char* name) const
{
    const auto reply = owned(xcb_intern_atom_reply(m_connection,
        xcb_intern_atom(m_connection, 0, std::uint16_t(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_NONE);
}

void TestScreen::closeWindow(unsigned window)
{
    xcb_client_message_event_t event {};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(
        m_connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    sync();
}

unsigned TestScreen::showWindow(const QRect& geometry, QRgb color)
{
    const xcb_window_t window = xcb_generate_id(m_connection);
    const std::uint32_t background = color & 0xffffff;
    xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, m_root,
        std::int16_t(geometry.x()), std::int16_t(geometry.y()), std::uint16_t(geometry.width()),
        std::uint16_t(geometry.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
        XCB_CW_BACK_PIXEL, &background);
    xcb_map_window(m_connection, window);
    sync();
    return window;
}

unsigned TestScreen::showPictureWindow(const QRect& geometry, const QImage& picture)
{
    const xcb_pixmap_t pixmap = pixmapOf(picture);
    const xcb_window_t window = xcb_generate_id(m_connection);
    xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, m_root,
        std::int16_t(geometry.x()), std::int16_t(geometry.y()), std::uint16_t(geometry.width()),
        std::uint16_t(geometry.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
        XCB_CW_BACK_PIXMAP, &pixmap);
    xcb_free_pixmap(m_connection, pixmap);
    xcb_map_window(m_connection, window);
    sync();
    return window;
}

void TestScreen::destroyWindow(unsigned window)
{
    xcb_destroy_window(m_connection, window);
    sync();
}

void TestScreen::nameWindow(unsigned window, const QString& wmClass, const QString& title)
{
    const QByteArray classes = wmClass.toUtf8() + '\0' + wmClass.toUtf8() + '\0';
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS,
        XCB_ATOM_STRING, 8, std::uint32_t(classes.size()), classes.constData());
    const QByteArray utf8 = title.toUtf8();
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_NAME"),
        atom("UTF8_STRING"), 8, std::uint32_t(utf8.size()), utf8.constData());
    const QByteArray latin1 = title.toLatin1();
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME,
        XCB_ATOM_STRING, 8, std::uint32_t(latin1.size()), latin1.constData());
    sync();
}

void TestScreen::moveWindow(unsigned window, QPoint topLeft)
{
    const std::uint32_t place[] = { std::uint32_t(topLeft.x()), std::uint32_t(topLeft.y()) };
    xcb_configure_window(m_connection, window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, place);
    sync();
}

unsigned TestScreen::frameWindow(
    unsigned window, const QRect& geometry, int titleHeight, QRgb color)
{
    const xcb_window_t frame = xcb_generate_id(m_connection);
    const std::uint32_t background = color & 0xffffff;
    xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, frame, m_root, std::int16_t(geometry.x()),
        std::int16_t(geometry.y()), std::uint16_t(geometry.width()),
        std::uint16_t(geometry.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
        XCB_CW_BACK_PIXEL, &background);
    xcb_reparent_window(m_connection, window, frame, 0, std::int16_t(titleHeight));
    const std::uint32_t size[]
        = { std::uint32_t(geometry.width()), std::uint32_t(geometry.height() - titleHeight) };
    xcb_configure_window(
        m_connection, window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
    xcb_map_window(m_connection, window);
    xcb_map_window(m_connection, frame);
    const std::uint32_t clients[] = { window };
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_root,
        atom("_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW, 32, 1, clients);
    sync();
    return frame;
}

void TestScreen::activateWindow(unsigned window)
{
    const std::uint32_t active[] = { window };
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_root, atom("_NET_ACTIVE_WINDOW"),
        XCB_ATOM_WINDOW, 32, 1, active);
    sync();
}

void TestScreen::raiseWindow(unsigned window)
{
    const std::uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(m_connection, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    sync();
}

std::vector<unsigned> TestScreen::stackingOrder() const
{
    const auto tree
        = owned(xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, m_root), nullptr));
    if (!tree)
        return {};
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    return { children, children + xcb_query_tree_children_length(tree.get()) };
}

bool TestScreen::isAbove(unsigned window, unsigned other) const
{
    const std::vector<unsigned> order = stackingOrder();
    const auto at = std::find(order.begin(), order.end(), window);
    const auto otherAt = std::find(order.begin(), order.end(), other);
    return at != order.end() && otherAt != order.end() && at > otherAt;
}

void TestScreen::watchMappings()
{
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
    sync();
    // What came before is not watched.
    while (const auto event = owned(xcb_poll_for_event(m_connection))) { }
    m_mapped.clear();
}

std::vector<unsigned> TestScreen::mappedWindows()
{
    // Whatever the server has sent up to now is in the queue once a round trip is done.
    sync();
    while (const auto event = owned(xcb_poll_for_event(m_connection)))
        if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY)
            m_mapped.push_back(
                reinterpret_cast<const xcb_map_notify_event_t*>(event.get())->window);
    return m_mapped;
}
