// RGB pictures read back from the program, and the ways the tests look at them.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

using Rgb = std::array<unsigned char, 3>;

const Rgb YELLOW{255, 255, 0};

class Image {
  public:
    Image() = default;
    Image(int width, int height)
        : width_(width), height_(height), rgb_(3u * static_cast<size_t>(width) * height) {}

    int width() const { return width_; }
    int height() const { return height_; }
    bool empty() const { return rgb_.empty(); }
    Rgb at(int x, int y) const; // x right, y down
    void set(int x, int y, Rgb colour);

    static Image readPpm(const std::filesystem::path& path);
    void writePng(const std::filesystem::path& path) const;

  private:
    int width_ = 0;
    int height_ = 0;
    std::vector<unsigned char> rgb_;
};

// How many pixels differ from the colour.
long countOther(const Image& image, Rgb colour);
// Whether a frame came back and every pixel of it is the colour; a frame that does
// not pass is saved under the name.
::testing::AssertionResult allPixelsAre(const Image& frame, Rgb colour, const std::string& name);

struct Difference {
    int max = 0;     // largest channel difference
    double mean = 0; // mean channel difference over every pixel
};
Difference compare(const Image& a, const Image& b);

// The part of a picture within a rectangle of it (x right, y down from its top left).
Image cropped(const Image& picture, int x, int y, int width, int height);
// The share of a picture's pixels near a colour (their channels' differences adding up
// to less than 24), 0 for an empty picture.
double shareNear(const Image& picture, Rgb colour);
// The colour most of a picture's pixels have.
Rgb mostCommon(const Image& picture);

// Saves a picture for a failing test to look at, beside the test's binary; returns its path.
std::string keepForInspection(const Image& image, const std::string& name);
