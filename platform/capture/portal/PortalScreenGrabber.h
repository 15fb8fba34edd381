#pragma once

#include "platform/capture/ScreenGrabber.h"
#include "platform/capture/portal/PortalScreenCast.h"
#include "platform/capture/portal/RestoreTokenStore.h"
#include "platform/image/AreaScaler.h"

#include <QByteArray>
#include <QObject>

#include <memory>

class PipeWireStream;

// Captures the screen of a Wayland desktop through the desktop portal's screen cast and a
// PipeWire stream. The portal session is set up when the grabber is made (so that a screen chooser
// shows at start, never in the middle of a recording), the stream runs only while recording runs,
// and every grab scales the newest frame the stream delivered: a still screen still gives a frame
// at every tick. A lost stream is set up again at the next start of recording.
class PortalScreenGrabber : public QObject, public ScreenGrabber {
    Q_OBJECT

public:
    explicit PortalScreenGrabber(
        RestoreTokenStore tokens, QDBusConnection bus = QDBusConnection::sessionBus());
    ~PortalScreenGrabber() override;

    QByteArray grabScreen(int width, int height) override;
    void setRecording(bool recording) override;

    bool streaming() const;

private:
    void onReady(int fd, quint32 node);
    void onFailed(const QString& reason);
    void onClosed();

    RestoreTokenStore m_tokens;
    PortalScreenCast m_cast;
    std::unique_ptr<PipeWireStream> m_stream;
    bool m_recording = false;
    AreaScaler m_scaler;
    QByteArray m_bitmap;
};
