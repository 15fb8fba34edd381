#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

// What decoding a JPEG file would cost libjpeg, read from its markers before any decoding.
//
// A file's size says little about it: arithmetic coding and progressive end-of-band runs spend next
// to no bits on an empty block, so a few hundred bytes can declare a 64000 × 33000 picture that
// takes the decoder seconds, even at an eighth of its size, and a progressive file can make it
// pass over every block in each of up to 500 scans.
struct JpegDecodingCost {
    // Blocks of 8 × 8 coefficients entropy-decoded, summed over the scans: the decoding time goes
    // with this.
    std::int64_t blockVisits = 0;
    // The whole picture's coefficients, which libjpeg keeps in memory when the file has more than
    // one scan or is progressive; 0 when it decodes in a single pass.
    std::int64_t bufferedBytes = 0;
    // Arithmetic coding, which decodes many times slower than Huffman coding, block for block.
    bool arithmetic = false;
};

// The cost of the file's frame and its scans up to the end-of-image marker or the end of the data.
// Nothing when the markers up to there are not a JPEG file's (libjpeg refuses those, or stops on a
// warning).
std::optional<JpegDecodingCost> jpegDecodingCost(const unsigned char* data, std::size_t size);
