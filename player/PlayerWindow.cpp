#include "player/PlayerWindow.h"

#include "app/AppState.h"

PlayerWindow::PlayerWindow(AppState& state, const PlatformServices& platform)
    : QDialog(nullptr)
    , m_state(state)
    , m_platform(platform)
{
    setWindowTitle(QStringLiteral("Lumetra屏幕录像播放器"));
    setGeometry(50, 50, 740, 567);
}
