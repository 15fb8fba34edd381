#pragma once

// Qt 6.4 loads its EGL client buffer integration (Mesa's EGL, and with no GPU its software
// rasteriser and LLVM: some 50 MB resident) when the first window is shown, only to learn whether
// it could draw window frames itself; this program draws no OpenGL. Where the compositor draws
// the frames (it offers xdg-decoration: sway, KWin and other wlroots compositors), Qt's own frames
// are never shown, so they are switched off before Qt asks, and EGL is not loaded. GNOME offers no
// xdg-decoration: there Qt draws the title bar, and it needs EGL loaded to do so.
//
// Call before QApplication. Leaves a choice the user made in QT_WAYLAND_DISABLE_WINDOWDECORATION.
void leaveWindowFramesToTheCompositor();

// Whether the Wayland compositor this process would connect to offers to draw window frames
// (the xdg-decoration protocol); false where there is none.
bool compositorDrawsWindowFrames();
