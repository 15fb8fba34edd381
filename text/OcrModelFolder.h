#pragma once

#include <QString>

// Where the reader finds its networks and their character list (det.onnx, rec.onnx and
// rec-<width>.onnx, keys.txt): the folder LUMETRA_OCR_MODELS names where it is set; else ocr-models
// beside the program (a build tree); else share/lumetra/ocr-models beside the program's bin folder
// (installed).
namespace OcrModelFolder {

inline constexpr const char* kEnvironmentVariable = "LUMETRA_OCR_MODELS";

// The first of those that exists, else the first that would be looked at (for the log).
QString find();

} // namespace OcrModelFolder
