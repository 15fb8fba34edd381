/*
 * Grabs one key on the X server's root window through a private xcb connection, and emits pressed
 * when it is struck. The constructor connects, finds the root of the chosen screen, and sets a
 * socket notifier on the connection that calls readEvents whenever the server sends something.
 * take() maps the Qt key to a keysym, finds every keycode carrying it and turns the Qt modifiers
 * into X masks. It then grabs each keycode with each combination of lock modifiers. release()
 * undoes exactly those grabs from the stored keycodes, modifiers and combinations. readEvents
 * matches presses against that stored state, and calls take() again after a keyboard remap.
 */
#include "platform/session/X11GlobalShortcut.h"

#include "platform/PlatformLog.h"
#include "platform/session/KeySymbol.h"

#include <QSocketNotifier>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <xcb/xcb.h>

namespace {

// X keysyms (X11/keysymdef.h) of the keys and modifiers the grab needs to know.
constexpr std::uint32_t kNumLock = 0xff7f;
constexpr std::uint32_t kScrollLock = 0xff14;
// Alt and Super are looked up by their left keys only; where no modifier carries one, take falls
// back to Mod1 or Mod4.
constexpr std::uint32_t kAltLeft = 0xffe9;
constexpr std::uint32_t kSuperLeft = 0xffeb;

template <typename Reply> using ReplyPointer = std::unique_ptr<Reply, decltype(&std::free)>;

// Replies from xcb are allocated with malloc; this frees them with free on every return path, and
// a null reply stays null.
template <typename Reply> ReplyPointer<Reply> owned(Reply* reply)
{
    return ReplyPointer<Reply>(reply, &std::free);
}

} // namespace

X11GlobalShortcut::X11GlobalShortcut(const char* displayName)
{
    int screenNumber = 0;
    m_connection = xcb_connect(displayName, &screenNumber);
    if (xcb_connection_has_error(m_connection)) {
        qCDebug(lcPlatform) << "shortcut: cannot connect to the X server";
        return;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
    // Steps to the screen that DISPLAY named, so ":0.1" gives one step. A number past the last
    // screen leaves rem at 0 and no root, and take() then refuses.
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    if (screens.rem == 0)
        return;
    m_root = screens.data->root;
    m_notifier
        = new QSocketNotifier(xcb_get_file_descriptor(m_connection), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &X11GlobalShortcut::readEvents);
}

X11GlobalShortcut::~X11GlobalShortcut()
{
    // The notifier is deleted before the disconnect, so it never watches a descriptor that has
    // been closed.
    delete m_notifier;
    if (m_connection)
        xcb_disconnect(m_connection);
}

std::vector<std::uint8_t> X11GlobalShortcut::keycodesOf(std::uint32_t keysym) const
{
    std::vector<std::uint8_t> keycodes;
    const xcb_setup_t* setup = xcb_get_setup(m_connection);
    // Keycodes run from min to max inclusive, so 8..255 gives 248 rows. The mapping is count rows
    // of keysyms_per_keycode columns each.
    const int count = setup->max_keycode - setup->min_keycode + 1;
    const auto mapping = owned(xcb_get_keyboard_mapping_reply(m_connection,
        xcb_get_keyboard_mapping(m_connection, setup->min_keycode, std::uint8_t(count)), nullptr));
    if (!mapping)
        return keycodes;
    const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(mapping.get());
    const int perKeycode = mapping->keysyms_per_keycode;
    for (int code = 0; code < count; ++code)
        for (int column = 0; column < perKeycode; ++column)
            if (keysyms[code * perKeycode + column] == keysym) {
                keycodes.push_back(std::uint8_t(setup->min_keycode + code));
                // The break adds each keycode once, even where the keysym sits in several of its
                // columns.
                break;
            }
    return keycodes;
}

std::uint16_t X11GlobalShortcut::modifierOf(std::uint32_t keysym) const
{
    const std::vector<std::uint8_t> keycodes = keycodesOf(keysym);
    const auto mapping = owned(xcb_get_modifier_mapping_reply(
        m_connection, xcb_get_modifier_mapping(m_connection), nullptr));
    if (!mapping || keycodes.empty())
        return 0;
    const xcb_keycode_t* modifierKeys = xcb_get_modifier_mapping_keycodes(mapping.get());
    const int perModifier = mapping->keycodes_per_modifier;
    // The modifier mapping has 8 rows (Shift, Lock, Control, Mod1 to Mod5) of
    // keycodes_per_modifier entries; row n gives mask 1<<n, so a key in row 4 gives Mod2's 0x10.
    for (int modifier = 0; modifier < 8; ++modifier)
        for (int i = 0; i < perModifier; ++i)
            for (const std::uint8_t keycode : keycodes)
                if (modifierKeys[modifier * perModifier + i] == keycode)
                    return std::uint16_t(1u << modifier);
    return 0;
}

bool X11GlobalShortcut::take(const QKeySequence& key)
{
    // Earlier grabs are undone first, so a new key does not leave the old one grabbed. m_key is
    // kept even when this take fails, so a later remap tries again.
    release();
    m_key = key;
    const QString keyText = key.toString(QKeySequence::PortableText);
    if (!m_connection || xcb_connection_has_error(m_connection) || m_root == 0) {
        qCInfo(lcPlatform).noquote() << "no shortcut" << keyText << "to start and stop recording:"
                                     << "no connection to the X server";
        return false;
    }
    // Only a sequence of one chord can be grabbed; several chords, or a key that keySymbolOf gives
    // 0 for, leave no keycodes.
    const std::uint32_t keysym = key.count() == 1 ? keySymbolOf(key[0].key()).keysym : 0;
    const std::vector<std::uint8_t> keycodes
        = keysym != 0 ? keycodesOf(keysym) : std::vector<std::uint8_t> {};
    if (keycodes.empty()) {
        qCInfo(lcPlatform).noquote() << "no shortcut" << keyText << "to start and stop recording:"
                                     << "the keyboard has no such key";
        return false;
    }
    const Qt::KeyboardModifiers wanted = key[0].keyboardModifiers();
    std::uint16_t modifiers = 0;
    // Shift and Control have fixed masks in X, while Alt and Super may sit on any of Mod1 to Mod5,
    // so those two are looked up in the current mapping.
    if (wanted & Qt::ShiftModifier)
        modifiers |= XCB_MOD_MASK_SHIFT;
    if (wanted & Qt::ControlModifier)
        modifiers |= XCB_MOD_MASK_CONTROL;
    if (wanted & Qt::AltModifier) {
        const std::uint16_t alt = modifierOf(kAltLeft);
        modifiers |= alt != 0 ? alt : std::uint16_t(XCB_MOD_MASK_1);
    }
    if (wanted & Qt::MetaModifier) {
        const std::uint16_t super = modifierOf(kSuperLeft);
        modifiers |= super != 0 ? super : std::uint16_t(XCB_MOD_MASK_4);
    }
    // Lock is Caps Lock's fixed mask, and Num Lock falls back to Mod2. Scroll Lock is 0 where no
    // modifier carries it, and is then skipped below.
    const std::uint16_t numLock = modifierOf(kNumLock);
    const std::uint16_t locks[] = { std::uint16_t(XCB_MOD_MASK_LOCK),
        numLock != 0 ? numLock : std::uint16_t(XCB_MOD_MASK_2), modifierOf(kScrollLock) };
    m_lockModifiers = 0;
    for (const std::uint16_t lock : locks)
        m_lockModifiers |= lock;
    // A lock mask that coincides with a wanted modifier belongs to the key itself, so it is not
    // ignored when matching presses.
    m_lockModifiers &= std::uint16_t(~modifiers);

    // Every subset of the lock modifiers, each once.
    std::vector<std::uint16_t> combinations { 0 };
    // Each lock doubles the list: with Lock 0x02 and Mod2 0x10 it grows from {0} to {0,0x02} to
    // {0,0x02,0x10,0x12}. A lock that is 0 or part of the wanted modifiers adds nothing.
    for (const std::uint16_t lock : locks) {
        if (lock == 0 || (lock & modifiers) != 0)
            continue;
        const std::size_t before = combinations.size();
        for (std::size_t i = 0; i < before; ++i)
            if ((combinations[i] & lock) == 0)
                combinations.push_back(std::uint16_t(combinations[i] | lock));
    }
    // All grab requests go out before any is checked, and the checked variant lets each error be
    // collected by its cookie.
    std::vector<xcb_void_cookie_t> cookies;
    for (const std::uint8_t keycode : keycodes)
        for (const std::uint16_t combination : combinations)
            cookies.push_back(xcb_grab_key_checked(m_connection, 1, m_root,
                std::uint16_t(modifiers | combination), keycode, XCB_GRAB_MODE_ASYNC,
                XCB_GRAB_MODE_ASYNC));
    // Stored before the checks, so that release() after a failure ungrabs whatever part of this
    // batch did succeed.
    m_keycodes = keycodes;
    m_modifiers = modifiers;
    m_grabbedCombinations = combinations;
    bool held = false;
    for (const xcb_void_cookie_t cookie : cookies)
        if (const auto error = owned(xcb_request_check(m_connection, cookie))) {
            // An access error means another client already grabs this key with these modifiers;
            // any other error ends the take at once.
            held = held || error->error_code == XCB_ACCESS;
            if (error->error_code != XCB_ACCESS) {
                qCInfo(lcPlatform).noquote()
                    << "no shortcut" << keyText << "to start and stop recording: the X server "
                    << "refused it, error" << error->error_code;
                release();
                return false;
            }
        }
    if (held) {
        qCInfo(lcPlatform).noquote() << "no shortcut" << keyText << "to start and stop recording:"
                                     << "another program holds it";
        release();
        return false;
    }
    xcb_flush(m_connection);
    return true;
}

void X11GlobalShortcut::release()
{
    // With nothing grabbed there is nothing to undo; the lists are cleared below, so a second call
    // does nothing.
    if (!m_connection || m_keycodes.empty())
        return;
    // A key that another program holds is not ungrabbed by this one: X ungrabs only the client's
    // own grabs.
    for (const std::uint8_t keycode : m_keycodes)
        for (const std::uint16_t combination : m_grabbedCombinations)
            xcb_ungrab_key(m_connection, keycode, m_root, std::uint16_t(m_modifiers | combination));
    xcb_flush(m_connection);
    m_keycodes.clear();
    m_grabbedCombinations.clear();
}

void X11GlobalShortcut::readEvents()
{
    bool remapped = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
        // The top bit of response_type marks events that another client sent; masking it treats
        // them like the server's own.
        const std::uint8_t type = event->response_type & 0x7f;
        remapped = remapped || type == XCB_MAPPING_NOTIFY;
        if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
            const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
            const bool ours
                = std::find(m_keycodes.begin(), m_keycodes.end(), key->detail) != m_keycodes.end()
                && (key->state & 0xff & ~m_lockModifiers) == m_modifiers;
            if (type == XCB_KEY_RELEASE) {
                m_lastReleaseTime = key->time;
            } else if (ours && key->time != m_lastReleaseTime) {
                emit pressed();
            }
        }
        // Each event from xcb_poll_for_event is allocated for the caller and freed here.
        std::free(event);
    }
    // A layout change comes as several notices: the key is taken again once.
    if (remapped && !m_key.isEmpty() && !xcb_connection_has_error(m_connection))
        take(m_key);
    if (xcb_connection_has_error(m_connection)) {
        qCInfo(lcPlatform) << "the shortcut to start and stop recording is gone: the connection to"
                           << "the X server broke";
        // Disabling the notifier ends calls to readEvents for a connection that can no longer
        // deliver events.
        m_notifier->setEnabled(false);
    }
}
