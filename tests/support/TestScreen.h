#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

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

private:
    void sync() const;
    unsigned atom(const char* name) const;

    xcb_connection_t* m_connection = nullptr;
    unsigned m_root = 0;
    int m_depth = 0;
};
