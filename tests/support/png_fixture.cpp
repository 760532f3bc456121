// PNG writing by hand: signature, IHDR, IDAT with stored deflate blocks, IEND.
// Interlaced images are written as Adam7 passes.
#include "png_fixture.h"

#include <array>

namespace {

// Builds PNG files byte by byte from the caller's samples, and can make those samples from four
// colours. encodePng() turns the pixels into rows with a filter byte, wraps the rows in a zlib
// stream and puts each part into a chunk with its length and checksum. Samples are copied as
// given, so they must already fill width times height pixels in the stated channels and depth.
uint32_t crc32(const std::string& bytes) {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
            }
            t[n] = c;
        }
        return t;
    }();
    uint32_t c = 0xffffffffu;
    for (unsigned char byte : bytes) {
        c = table[(c ^ byte) & 0xff] ^ (c >> 8);
    }
    return c ^ 0xffffffffu;
}

std::string bigEndian(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

// zlib stream of stored blocks: no compression, so the test controls every byte.
std::string zlibStored(const std::string& data) {
    std::string out = "\x78\x01";
    size_t at = 0;
    // Runs at least once, so empty data still gets the final block that ends the stream. A block's
    // length has 16 bits: 70000 bytes become a block of 65535 with flag 0 and one of 4465 with
    // flag 1.
    do {
        const size_t n = std::min<size_t>(65535, data.size() - at);
        const bool last = at + n == data.size();
        out += static_cast<char>(last ? 1 : 0);
        out += static_cast<char>(n & 0xff);
        out += static_cast<char>(n >> 8);
        // The length is repeated with its bits inverted, low byte first, as deflate requires of
        // stored blocks.
        out += static_cast<char>(~n & 0xff);
        out += static_cast<char>((~n >> 8) & 0xff);
        out.append(data, at, n);
        at += n;
    } while (at < data.size());
    // Adler-32 of the uncompressed data, reduced at each step so the sums cannot overflow; it
    // closes the stream high byte first, unlike the block lengths.
    uint32_t a = 1;
    uint32_t b = 0;
    for (unsigned char byte : data) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    return out + bigEndian((b << 16) | a);
}

int channelsOf(int colourType) {
    switch (colourType) {
    case 0:
    case 3:
        return 1;
    case 2:
        return 3;
    case 4:
        return 2;
    default:
        return 4;
    }
}

// Filter type 0 rows of the pixels in [x0, x0 + dx, ...) x [y0, y0 + dy, ...).
std::string rows(const PngImage& fixture, uint32_t x0, uint32_t y0, uint32_t dx, uint32_t dy) {
    // Whole bytes per pixel: 16-bit RGB takes 3 * 16 / 8 = 6.
    const size_t pixelBytes =
        static_cast<size_t>(channelsOf(fixture.colourType)) * fixture.bitDepth / 8;
    std::string out;
    for (uint32_t y = y0; y < fixture.height; y += dy) {
        std::string row;
        for (uint32_t x = x0; x < fixture.width; x += dx) {
            const size_t at = (static_cast<size_t>(y) * fixture.width + x) * pixelBytes;
            row.append(reinterpret_cast<const char*>(&fixture.samples[at]), pixelBytes);
        }
        // A first column beyond the image's width yields no pixels, and such a row must not leave
        // a lone filter byte behind.
        if (!row.empty()) {
            out += '\0' + row;
        }
    }
    return out;
}

} // namespace

std::string pngChunk(const std::string& type, const std::string& data) {
    return bigEndian(static_cast<uint32_t>(data.size())) + type + data +
           bigEndian(crc32(type + data));
}

std::string encodePng(const PngImage& fixture) {
    std::string header = bigEndian(fixture.width) + bigEndian(fixture.height);
    header += static_cast<char>(fixture.bitDepth);
    header += static_cast<char>(fixture.colourType);
    header += std::string(2, '\0'); // deflate, adaptive filtering
    header += static_cast<char>(fixture.interlaced ? 1 : 0);

    std::string raw;
    if (fixture.interlaced) {
        // Each pass is first column, first row, column step, row step. A 2 x 2 image gets rows
        // from three passes: the first gives (0, 0), the sixth (1, 0) and the seventh the whole
        // second row.
        const uint32_t passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                       {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
        for (const auto& p : passes) {
            raw += rows(fixture, p[0], p[1], p[2], p[3]);
        }
    } else {
        raw = rows(fixture, 0, 0, 1, 1);
    }
    std::string png = "\x89PNG\r\n\x1a\n";
    png += pngChunk("IHDR", header);
    if (fixture.colourType == 3) {
        png += pngChunk("PLTE", std::string(fixture.palette.begin(), fixture.palette.end()));
    }
    png += pngChunk("IDAT", zlibStored(raw));
    return png + pngChunk("IEND", "");
}

std::vector<uint8_t> quadrantSamples(uint32_t width, uint32_t height, int channels,
                                     const Quadrants& q) {
    std::vector<uint8_t> samples;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t* const quadrant[2][2] = {{q.topLeft, q.topRight},
                                                   {q.bottomLeft, q.bottomRight}};
            // Halves round down, so an odd size gives its extra row or column to the bottom or
            // right: at width 5, columns 0 and 1 are left and 2 to 4 right.
            const uint8_t* c = quadrant[y < height / 2 ? 0 : 1][x < width / 2 ? 0 : 1];
            switch (channels) {
            case 1:
                samples.push_back(c[0]);
                break;
            case 2:
                samples.insert(samples.end(), {c[0], c[3]});
                break;
            case 3:
                samples.insert(samples.end(), c, c + 3);
                break;
            default:
                samples.insert(samples.end(), c, c + 4);
            }
        }
    }
    return samples;
}
