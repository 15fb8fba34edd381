#pragma once

#include "platform/PlatformServices.h"

#include <QDialog>

struct AppState;

// Shows a recording back, frame by frame, as the window's background picture. Created anew on
// every opening and run modally.
class PlayerWindow : public QDialog {
    Q_OBJECT

public:
    PlayerWindow(AppState& state, const PlatformServices& platform);

private:
    AppState& m_state;
    PlatformServices m_platform;
};
