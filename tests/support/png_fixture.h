// Small PNG files made byte by byte, so a test can state exactly what a file holds:
// any colour type and bit depth, and deliberately broken variants.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PngImage {
    uint32_t width = 2;
    uint32_t height = 2;
    int colourType = 6; // 0 grey, 2 RGB, 3 palette, 4 grey-alpha, 6 RGBA
    int bitDepth = 8;   // 8 or 16 (palette: 8)
    bool interlaced = false;
    std::vector<uint8_t> palette; // RGB triples, for colour type 3
    // The samples, row by row without filter bytes; 16-bit samples big-endian.
    std::vector<uint8_t> samples;
};

// A valid PNG with stored (uncompressed) zlib blocks.
std::string encodePng(const PngImage& fixture);

// The bytes of a chunk with its length and CRC.
std::string pngChunk(const std::string& type, const std::string& data);

// The file's quadrant layout used by the picture tests: each quadrant one colour.
struct Quadrants {
    uint8_t topLeft[4];
    uint8_t topRight[4];
    uint8_t bottomLeft[4];
    uint8_t bottomRight[4];
};
// Fills samples for a width x height image of the given channel count (8-bit) from RGBA quadrants.
std::vector<uint8_t> quadrantSamples(uint32_t width, uint32_t height, int channels,
                                     const Quadrants& q);
