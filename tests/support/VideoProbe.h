#pragma once

#include <QImage>
#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>

// What FFmpeg's own tools (ffprobe, ffmpeg) find in a video file: an independent reading of the
// files the export writes.
struct VideoInfo {
    bool valid = false;
    QString codec; // "h264"
    QString profile; // "High"
    QString pixelFormat; // "yuv420p"
    QString colorRange; // "tv"
    QString colorSpace; // "bt470bg"
    QString frameRate; // "30/1"
    QSize size;
    int frames = 0; // counted by decoding every frame
    double durationSeconds = 0;
};

VideoInfo probeVideo(const QString& path);

// The frames of the given numbers (from 0), decoded to RGB by ffmpeg; null images for numbers the
// video does not have.
QList<QImage> videoFrames(const QString& path, const QList<int>& numbers);

// The types of the boxes at the top level of an MP4 file, in file order ("ftyp", "moov", ...).
QStringList topLevelBoxes(const QString& path);
