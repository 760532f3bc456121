// Where the cube must appear in a frame, worked out here from the scene's constants
// alone: the outline of its eight projected corners.
#pragma once

#include "image.h"
#include "scene.h"

#include <glm/glm.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

enum class Expect { Cube, Background, Edge };

class CubeSilhouette {
  public:
    // The cube turned by the angle (radians) the given clock reading calls for, drawn
    // into a framebuffer of the given size with the fixed 4:3 projection.
    CubeSilhouette(double seconds, int width = scene::WIDTH, int height = scene::HEIGHT);

    // For the pixel at (x, y), top-down: inside the outline, outside it, or within
    // 1.5 pixels of it, where rasterisation rules decide and nothing is checked.
    Expect at(int x, int y) const;
    // Where a point of the cube's own space lands, in pixels, top-down.
    glm::dvec2 project(glm::dvec3 point) const;

  private:
    glm::dmat4 transform_;
    int width_;
    int height_;
    std::vector<glm::dvec2> outline_; // convex, counter-clockwise in top-down pixels
};

struct SilhouetteMismatch {
    long cubePixels = 0;       // pixels that must show the cube
    long drawnInsideCube = 0;  // of those, the ones drawn (not background)
    long yellowInsideCube = 0; // and the ones left as plain background
    long notYellowOutside = 0; // background pixels that are not exactly yellow
};
SilhouetteMismatch compareWithSilhouette(const Image& frame, const CubeSilhouette& cube);

// Whether the frame shows the cube where its outline says and the background
// everywhere else: every pixel more than 1.5 pixels inside the outline drawn, every
// one more than 1.5 pixels outside it exactly yellow, and at least `least` pixels
// drawn. A frame that does not pass is saved under the name.
::testing::AssertionResult matchesSilhouette(const Image& frame, const CubeSilhouette& cube,
                                             const std::string& name, long least = 1000);
