#pragma once

#include "index/FrameIndex.h"

#include <QString>

#include <map>
#include <vector>

// The numbers of the frames (截图N.jpg) in a frame folder, in order.
std::vector<int> framesIn(const QString& directory);

// The median time between consecutive frames, from when each frame was first seen (ms).
long long medianInterval(const std::map<int, long long>& appeared);

// What the index in home's frame folder says of frames 1 to last, for those it knows.
std::vector<FrameRecord> indexedFrames(const QString& home, int last);
