#pragma once

#include "index/TextSearch.h"

#include <QList>
#include <QRect>
#include <QWidget>

class PlayerWindow;

// The words a search found, outlined on the player's picture while a frame of their hit shows: a
// child over the whole window that only paints, beneath the control row and transparent to the
// mouse, so that the picture and the controls behave as without it.
class HitOutlines : public QWidget {
    Q_OBJECT

public:
    explicit HitOutlines(PlayerWindow& player);

    // The hits of the run shown; frameNumber the frame shown (0: none).
    void setHits(const QList<TextHit>& hits);
    void setFrame(qint32 frameNumber);
    // The boxes of the hits that take in the frame shown, in frame coordinates.
    const QList<QRect>& boxes() const { return m_boxes; }
    // Where they are outlined in the window, over the picture as it is painted now; none while no
    // picture shows.
    QList<QRect> outlines() const;
    // A box of a frame where it shows in picture, a frame fitted into that rectangle.
    static QRect mapToPicture(const QRect& frameBox, const QRect& picture);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void findBoxes();

    PlayerWindow& m_player;
    QList<TextHit> m_hits;
    qint32 m_frame = 0;
    QList<QRect> m_boxes;
};
