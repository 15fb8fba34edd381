#pragma once

#include <QByteArray>
#include <QRect>
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

// The window that had the keyboard when a picture was taken: its program (WM_CLASS's class, else
// its instance) and its title. Empty where that is not known (no window manager that tells, a
// display system that tells no windows) and for a window excluded from recording.
struct ActiveWindow {
    QString app;
    QString title;
    bool isEmpty() const { return app.isEmpty() && title.isEmpty(); }
    bool operator==(const ActiveWindow&) const = default;
};

// The screen at its own resolution, as a grab saw it: 32-bit pixels, blue green red and one
// unused byte, rows top to bottom. A view into the grabber's memory, valid until its next grab.
struct ScreenPixels {
    const std::uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    std::ptrdiff_t stride = 0; // bytes from one row to the next
    // What may have changed since the grabber's last picture, in the screen's coordinates: the
    // whole screen where it does not know.
    QRect changed;
    // Where the grabber knows it closer: the parts of changed that may have changed (a video in
    // one corner and a caret in another are two small parts of one large box). None: all of it.
    static constexpr int kMaxChangedParts = 8;
    std::array<QRect, kMaxChangedParts> changedParts {};
    int changedPartCount = 0;
    ActiveWindow activeWindow {};

    bool isNull() const { return pixels == nullptr || width <= 0 || height <= 0; }
};

// What one grab of the screen gave, as the grabber knows it: a new picture, the picture it gave
// last (the screen did not change since), or nothing, and then why.
struct ScreenCapture {
    enum class Kind {
        NewPicture,
        SamePicture, // nothing on the screen changed since the last picture given
        Nothing,
    };
    enum class Problem {
        None,
        NotYet, // the source gave no picture yet (a screen cast that is starting or being asked
                // for)
        SourceGone, // the X server, the compositor or the screen cast has gone, or was revoked
        Failed, // this grab failed; the next one may not
    };

    Kind kind = Kind::Nothing;
    // The bytes of a complete BMP file holding the screen at the size asked for; for SamePicture,
    // the same bytes as the last picture; empty for Nothing.
    QByteArray bitmap;
    Problem problem = Problem::None;
    // For a new picture, where the grabber can give it: the screen it was scaled from.
    ScreenPixels screen;

    static ScreenCapture newPicture(QByteArray bitmap, ScreenPixels screen = {})
    {
        return { Kind::NewPicture, std::move(bitmap), Problem::None, std::move(screen) };
    }
    static ScreenCapture samePicture(QByteArray bitmap)
    {
        return { Kind::SamePicture, std::move(bitmap), Problem::None, {} };
    }
    static ScreenCapture nothing(Problem problem) { return { Kind::Nothing, {}, problem, {} }; }
};

// Captures the whole screen. One implementation per display system, chosen at start.
class ScreenGrabber {
public:
    virtual ~ScreenGrabber() = default;

    // The screen scaled to width x height pixels. A grab never waits for a picture to come: where
    // none is there yet, it says so.
    virtual ScreenCapture grabScreen(int width, int height) = 0;

    // Whether recording runs, so that a back-end that keeps a live stream can pause it while the
    // recorder is idle. A picture given after a start shows the screen as it is after that start.
    virtual void setRecording(bool /*recording*/) { }
    // Grabs at width x height are to come: what they need is made ready in the background, so
    // that the first grab of a recording costs no more than the others.
    virtual void prepare(int /*width*/, int /*height*/) { }
    // Whether new pictures are to come with the screen's own pixels (ScreenCapture::screen),
    // where that costs the grabber a copy.
    virtual void setScreenPixelsWanted(bool /*wanted*/) { }
};
