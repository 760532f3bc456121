// The frame the program must show, worked out here without GL: a ray caster in
// double precision over the tests' vertex table and scene constants and the face
// image file, sampling the image as GL's default filters do.
#pragma once

#include "image.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

struct ReferenceDifference {
    double mean = 0;         // mean channel difference from the expected frame, every pixel
    int interiorExcess = 0;  // largest step outside what filtering allows, away from edges
    long interiorPixels = 0; // pixels more than a pixel away from any face or outline edge
    long interiorOver = 0;   // of those, the ones outside what filtering allows
    std::array<long, 6> facePixels{}; // pixels of each face, in row order, in the expected frame
    Image expected;                   // the expected frame
    Image difference;                 // red where a pixel is outside what filtering allows
};

class CubeReference {
  public:
    // Decodes the face image and builds its mipmap chain as GL's default 2x2 box does.
    explicit CubeReference(const std::filesystem::path& faceImage);

    // The frame at this clock reading in a framebuffer of the frame's size, with the
    // fixed 4:3 projection, compared with the given frame.
    ReferenceDifference compare(const Image& frame, double seconds) const;

  private:
    struct Level {
        int size = 0;
        std::vector<double> rgb;
    };
    std::vector<Level> levels_;
};

// The frame against the reference, within the tolerances the drivers need; on
// failure the actual, expected and difference images are saved under the name.
// The figures go to `figures` when given.
::testing::AssertionResult matchesReference(const Image& frame, double seconds,
                                            const std::string& name,
                                            const std::filesystem::path& faceImage,
                                            ReferenceDifference* figures = nullptr);
