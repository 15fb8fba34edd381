#pragma once

#include "index/FrameIndex.h"

// When a frame was captured, as the player shows it.
struct FrameTime {
    qint64 capturedMs = 0;
    bool held = false; // a held picture: nothing new was captured or written at its tick

    // From the index where it still describes file; else the file's own modification time (all
    // that a frame of an older version, or one put there by hand, has to tell).
    static FrameTime of(FrameIndex& index, qint32 number, const FileInfo& file)
    {
        if (const std::optional<FrameRecord> record = index.frame(number);
            record && record->describes(file))
            return { record->capturedMs, record->kind == FrameKind::Held };
        return { file.modifiedNs / 1'000'000, false };
    }
};
