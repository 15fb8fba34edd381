#pragma once

#include "index/ScreenText.h"
#include "text/GreyPicture.h"

#include <QList>
#include <QPoint>
#include <QtGlobal>

#include <chrono>
#include <optional>

// What the recorder and its text reader process say to each other over two pipes: one request,
// then its reply, and so on. Blocking reads and writes of whole messages; a message that does not
// read back whole (a closed pipe, a bad length) gives nothing, and the pipe is then given up.
struct ReadRequest {
    quint32 id = 0;
    // Where the picture's top left pixel is on the screen; the words come back in screen
    // coordinates.
    QPoint origin;
    // Pixels of the picture per pixel of the screen's text as it was drawn: 1 for the screen at
    // its full resolution, less (some 0.6) for a frame the recorder scaled down, which the reader
    // then enlarges more.
    double scale = 1.0;
    GreyPicture picture;
};

struct ReadReply {
    quint32 id = 0;
    QList<TextWord> words; // boxes in screen coordinates (origin added back)
};

namespace ReaderProtocol {
// Waits up to idle for a request to begin on fd (or its end); false when none came meanwhile.
bool waitForRequest(int fd, std::chrono::milliseconds idle);
bool writeRequest(int fd, const ReadRequest& request);
std::optional<ReadRequest> readRequest(int fd);
bool writeReply(int fd, const ReadReply& reply);
std::optional<ReadReply> readReply(int fd);
}
