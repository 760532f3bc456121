// Writes the fuzzer's seed corpus: the PNG kinds the tests use, made byte by byte.
//   make_seeds DIRECTORY
#include "png_fixture.h"

#include <fstream>
#include <string>

namespace {

// The directory must already exist: ofstream creates the file but no parent directories.
void save(const std::string& dir, const std::string& name, const std::string& bytes) {
    std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
}

PngImage fixture(int colourType, int bitDepth, bool interlaced) {
    // Indexed by PNG colour type; 1 and 5 are not PNG types, so their zeros are placeholders.
    const int channels[7] = {1, 0, 3, 1, 2, 0, 4};
    PngImage s;
    s.width = 9;
    s.height = 7;
    s.colourType = colourType;
    s.bitDepth = bitDepth;
    s.interlaced = interlaced;
    if (colourType == 3) {
        s.palette = {255, 0, 0, 0, 255, 0, 0, 0, 255};
    }
    const size_t samples =
        static_cast<size_t>(s.width) * s.height * (colourType == 3 ? 1 : channels[colourType]);
    // Counts bytes, not samples: type 6 at 16 bits gives 9 * 7 * 4 * 16 / 8 = 504.
    for (size_t i = 0; i < samples * bitDepth / 8; ++i) {
        // Palette indices stay within the three entries above; other bytes step by 37 modulo 256,
        // so none repeats within 256.
        s.samples.push_back(static_cast<uint8_t>(colourType == 3 ? i % 3 : i * 37));
    }
    return s;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        return 2;
    }
    const std::string dir = argv[1];
    for (int type : {0, 2, 3, 4, 6}) {
        for (int depth : {8, 16}) {
            // PNG allows palette indices of at most 8 bits, which leaves 18 files in all.
            if (type == 3 && depth == 16) {
                continue;
            }
            for (bool interlaced : {false, true}) {
                save(dir,
                     "type" + std::to_string(type) + "-" + std::to_string(depth) +
                         (interlaced ? "-interlaced" : "") + ".png",
                     encodePng(fixture(type, depth, interlaced)));
            }
        }
    }
    return 0;
}
