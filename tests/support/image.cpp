// PPM reading for the probe's frames, PNG writing for failed tests.
#include "image.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>

// Pixels lie row after row without padding, three bytes each: in a picture 4 wide, (1, 2) starts
// at byte 3 * (2 * 4 + 1) = 27. The caller keeps x and y inside the picture; nothing is checked
// here.
Rgb Image::at(int x, int y) const {
    const size_t i = 3u * (static_cast<size_t>(y) * width_ + x);
    return {rgb_[i], rgb_[i + 1], rgb_[i + 2]};
}

void Image::set(int x, int y, Rgb colour) {
    const size_t i = 3u * (static_cast<size_t>(y) * width_ + x);
    std::copy(colour.begin(), colour.end(), rgb_.begin() + static_cast<long>(i));
}

// Every failure, from a file that does not open to a wrong header, comes back as an empty image,
// so callers test empty() instead of catching an error.
Image Image::readPpm(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int width = 0;
    int height = 0;
    int maximum = 0;
    in >> magic >> width >> height >> maximum;
    // Takes exactly the one whitespace byte that ends the header. Skipping whitespace freely would
    // also swallow leading pixel bytes that happen to be 10 or 32.
    in.get();
    if (!in || magic != "P6" || maximum != 255) {
        return {};
    }
    Image image(width, height);
    in.read(reinterpret_cast<char*>(image.rgb_.data()), static_cast<long>(image.rgb_.size()));
    // A file with too few pixel bytes fails the read, so a cut-off frame counts as none rather
    // than as a picture with a black rest.
    return in ? image : Image();
}

void Image::writePng(const std::filesystem::path& path) const {
    stbi_write_png(path.c_str(), width_, height_, 3, rgb_.data(), width_ * 3);
}

long countOther(const Image& image, Rgb colour) {
    long count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            count += image.at(x, y) != colour;
        }
    }
    return count;
}

::testing::AssertionResult allPixelsAre(const Image& frame, Rgb colour, const std::string& name) {
    // Has to come before the count: countOther finds 0 other pixels in an empty frame, which would
    // then pass.
    if (frame.empty()) {
        return ::testing::AssertionFailure() << "no frame was read back";
    }
    const long other = countOther(frame, colour);
    if (other == 0) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << other << " of " << frame.width() * frame.height()
           << " pixels are another colour; frame saved as " << keepForInspection(frame, name);
}

// The rectangle must lie within the picture, since at() does not check. Pixel (1, 1) of a crop
// taken at (10, 20) is the picture's (11, 21).
Image cropped(const Image& picture, int x, int y, int width, int height) {
    if (width <= 0 || height <= 0) {
        return {};
    }
    Image part(width, height);
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            part.set(column, row, picture.at(x + column, y + row));
        }
    }
    return part;
}

double shareNear(const Image& picture, Rgb colour) {
    long near = 0;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            const Rgb p = picture.at(x, y);
            // The comparison adds 1 or 0. Against yellow (255, 255, 0), the pixel (250, 250, 10)
            // differs by 5 + 5 + 10 = 20 and counts; (247, 247, 8) differs by 24 and does not.
            near += std::abs(p[0] - colour[0]) + std::abs(p[1] - colour[1]) +
                        std::abs(p[2] - colour[2]) <
                    24;
        }
    }
    const long all = static_cast<long>(picture.width()) * picture.height();
    return all > 0 ? static_cast<double>(near) / static_cast<double>(all) : 0;
}

Rgb mostCommon(const Image& picture) {
    std::map<Rgb, long> counts;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            ++counts[picture.at(x, y)];
        }
    }
    Rgb most{};
    long best = -1;
    for (const auto& [colour, count] : counts) {
        // The map runs in ascending order of red, green, blue, and only a larger count replaces
        // the best, so a tie goes to the lowest colour. An empty picture gives black.
        if (count > best) {
            most = colour;
            best = count;
        }
    }
    return most;
}

Difference compare(const Image& a, const Image& b) {
    Difference d;
    // No picture matches anything, not even another missing one.
    if (a.empty() || b.empty() || a.width() != b.width() || a.height() != b.height()) {
        // The largest difference a channel can have, so a missing or differently sized picture
        // fails any tolerance below 255.
        d.max = 255;
        d.mean = 255;
        return d;
    }
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const Rgb p = a.at(x, y);
            const Rgb q = b.at(x, y);
            for (int c = 0; c < 3; ++c) {
                const int diff = std::abs(p[c] - q[c]);
                d.max = std::max(d.max, diff);
                sum += diff;
            }
        }
    }
    // The mean is over channels, not pixels: two pixels with a single channel off by 12 give max
    // 12 and mean 12 / 6 = 2.
    d.mean = sum / (3.0 * a.width() * a.height());
    return d;
}

// The name becomes the file's name, so a later picture saved under the same name replaces the
// earlier one.
std::string keepForInspection(const Image& image, const std::string& name) {
    const std::filesystem::path dir = std::filesystem::current_path() / "failed-pictures";
    std::filesystem::create_directories(dir);
    const std::filesystem::path path = dir / (name + ".png");
    image.writePng(path);
    return path.string();
}
