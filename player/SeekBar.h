#pragma once

#include <QList>
#include <QSlider>
#include <QString>

#include <functional>

// A horizontal position bar that jumps to where it is clicked, as seek bars do, and can still be
// dragged by its handle and moved with the keyboard.
class SeekBar : public QSlider {
    Q_OBJECT

public:
    explicit SeekBar(QWidget* parent = nullptr);

    // The position the bar would take for a point of the widget.
    int positionAt(const QPoint& point) const;
    // The tooltip for the position under the mouse, asked for each time a tooltip is due; an
    // empty text shows none.
    void setPositionToolTip(std::function<QString(int position)> text);
    // The horizontal point of the widget that stands for a position: the handle's centre there.
    int pointOf(int position) const;
    // Positions marked by a small tick below the groove (where a search found text); those out of
    // the bar's range are not drawn.
    void setMarks(const QList<int>& positions);
    const QList<int>& marks() const { return m_marks; }

protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // Where positions lie along the widget: the handle's centre at the lowest, and the span.
    struct Track {
        int start = 0;
        int span = 0;
        bool upsideDown = false;
    };
    Track track() const;
    int pointOf(int position, const Track& track) const;

    std::function<QString(int position)> m_positionToolTip;
    QList<int> m_marks;
};
