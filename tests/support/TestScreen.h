#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <vector>

struct xcb_connection_t;

// Puts known pictures on an X screen and changes its resolution, through a connection that stays
// open as long as the object: RandR modes made here live as long as it.
class TestScreen {
public:
    explicit TestScreen(const QString& display);
    ~TestScreen();
    TestScreen(const TestScreen&) = delete;
    TestScreen& operator=(const TestScreen&) = delete;

    bool connected() const;
    QSize size() const;
    // Shows the image as the root window's background, from the top-left corner.
    void showImage(const QImage& image);
    void showColor(QRgb color);
    // What the screen shows at a point.
    QRgb pixelAt(QPoint point) const;
    // Switches the one output to a new mode of that size and shrinks the screen to it.
    bool resize(QSize size);
    // Adds a monitor of that geometry, without outputs, as the primary one; nothing is drawn.
    bool addPrimaryMonitor(const QRect& geometry);
    // Asks a top-level window to close, as a window manager's close button does.
    void closeWindow(unsigned window);
    // Maps a plain window of one colour at the top of the stack, as another program's window over
    // the others; it lives as long as this object or until destroyWindow.
    unsigned showWindow(const QRect& geometry, QRgb color);
    // The same with a picture in it, from its top-left corner.
    unsigned showPictureWindow(const QRect& geometry, const QImage& picture);
    void destroyWindow(unsigned window);
    // Names a window as its program would: WM_CLASS (instance and class alike) and its title
    // (_NET_WM_NAME in UTF-8, and WM_NAME).
    void nameWindow(unsigned window, const QString& wmClass, const QString& title);
    void moveWindow(unsigned window, QPoint topLeft);
    // To the top of the stack.
    void raiseWindow(unsigned window);
    // Names it in the root's _NET_ACTIVE_WINDOW, as a window manager does for the window that
    // has the keyboard; 0 for none.
    void activateWindow(unsigned window);
    // Puts the window in a frame as a window manager does: a window of that colour and geometry
    // holding it below a title bar titleHeight pixels high, the window listed in the root's
    // _NET_CLIENT_LIST_STACKING. Gives the frame.
    unsigned frameWindow(unsigned window, const QRect& geometry, int titleHeight, QRgb color);
    // The root's children, from the bottom of the stack to its top (without a window manager,
    // the top-level windows themselves).
    std::vector<unsigned> stackingOrder() const;
    // Whether window is above other in the stack; false when either is not there.
    bool isAbove(unsigned window, unsigned other) const;
    // From now on notes every window that is mapped on the screen (by any program).
    void watchMappings();
    // The windows mapped since watchMappings(), in order.
    std::vector<unsigned> mappedWindows();

private:
    void sync() const;
    // A pixmap of the screen's depth holding the picture; the caller frees it.
    unsigned pixmapOf(const QImage& picture);
    unsigned atom(const char* name) const;

    xcb_connection_t* m_connection = nullptr;
    unsigned m_root = 0;
    int m_depth = 0;
    std::vector<unsigned> m_mapped;
};
