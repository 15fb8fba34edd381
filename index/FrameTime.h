#pragma once

#include "index/FrameIndex.h"

// When a frame was captured, as the player shows it, and what its tick got.
struct FrameTime {
    qint64 capturedMs = 0;
    // What the index says of the frame; a new picture where the index does not know it.
    FrameKind kind = FrameKind::NewPicture;

    // From the index where it still describes file; else the file's own modification time (all
    // that a frame of an older version, or one put there by hand, has to tell).
    static FrameTime of(FrameIndex& index, qint32 number, const FileInfo& file)
    {
        if (const std::optional<FrameRecord> record = index.frame(number);
            record && record->describes(file))
            return { record->capturedMs, record->kind };
        return { file.modifiedNs / 1'000'000, FrameKind::NewPicture };
    }
};
