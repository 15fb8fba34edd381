#pragma once

#include <QSlider>

// A horizontal position bar that jumps to where it is clicked, as seek bars do, and can still be
// dragged by its handle and moved with the keyboard.
class SeekBar : public QSlider {
    Q_OBJECT

public:
    explicit SeekBar(QWidget* parent = nullptr);

    // The position the bar would take for a point of the widget.
    int positionAt(const QPoint& point) const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
};
