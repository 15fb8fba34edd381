#include "platform/capture/x11/X11WindowNames.h"

#include <QStringList>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T> Reply<T> reply(T* raw) { return Reply<T>(raw, &std::free); }

// Longest value read, in 32-bit units: a title is far shorter.
constexpr std::uint32_t kPropertyLength = 4096;

QString textOf(const xcb_get_property_reply_t* value, xcb_atom_t utf8)
{
    if (!value || value->format != 8)
        return {};
    const char* data = static_cast<const char*>(xcb_get_property_value(value));
    const int length = xcb_get_property_value_length(value);
    // STRING is Latin-1; COMPOUND_TEXT read as such keeps its ASCII.
    return value->type == utf8 ? QString::fromUtf8(data, length)
                               : QString::fromLatin1(data, length);
}

} // namespace

std::uint32_t x11Atom(xcb_connection_t* connection, const char* name)
{
    const auto answer = reply(xcb_intern_atom_reply(connection,
        xcb_intern_atom(connection, 0, std::uint16_t(std::strlen(name)), name), nullptr));
    return answer ? answer->atom : std::uint32_t(XCB_ATOM_NONE);
}

X11WindowNameReader::X11WindowNameReader(xcb_connection_t* connection)
    : m_connection(connection)
    , m_netName(x11Atom(connection, "_NET_WM_NAME"))
    , m_utf8(x11Atom(connection, "UTF8_STRING"))
{
}

std::vector<X11WindowNames> X11WindowNameReader::read(
    const std::vector<std::uint32_t>& windows) const
{
    struct Asked {
        xcb_get_property_cookie_t wmClass;
        xcb_get_property_cookie_t netName;
        xcb_get_property_cookie_t name;
    };
    const auto ask = [this](xcb_window_t window, xcb_atom_t property) {
        return xcb_get_property(
            m_connection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, kPropertyLength);
    };
    std::vector<Asked> asked;
    asked.reserve(windows.size());
    for (const std::uint32_t window : windows)
        asked.push_back({ ask(window, XCB_ATOM_WM_CLASS), ask(window, m_netName),
            ask(window, XCB_ATOM_WM_NAME) });
    std::vector<X11WindowNames> names;
    names.reserve(windows.size());
    for (const Asked& question : asked) {
        const auto wmClass = reply(xcb_get_property_reply(m_connection, question.wmClass, nullptr));
        const auto netName = reply(xcb_get_property_reply(m_connection, question.netName, nullptr));
        const auto name = reply(xcb_get_property_reply(m_connection, question.name, nullptr));
        // WM_CLASS holds the instance and the class, each ended by a zero byte.
        const QStringList classParts = textOf(wmClass.get(), m_utf8).split(QChar(0));
        X11WindowNames window;
        window.instance = classParts.value(0);
        window.className = classParts.value(1);
        window.title = textOf(netName.get(), m_utf8);
        if (window.title.isEmpty())
            window.title = textOf(name.get(), m_utf8);
        names.push_back(std::move(window));
    }
    return names;
}
