// Where the cube must appear in a frame, worked out here from the scene's constants
// alone: the outline of its eight projected corners.
#pragma once

#include "image.h"

#include <glm/glm.hpp>
#include <vector>

enum class Expect { Cube, Background, Edge };

class CubeSilhouette {
  public:
    // The cube turned by the angle (radians) the given clock reading calls for, drawn
    // into a framebuffer of the given size with the fixed 4:3 projection.
    CubeSilhouette(double seconds, int width = 800, int height = 600);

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
    long yellowInsideCube = 0; // of those, plain background
    long notYellowOutside = 0; // background pixels that are not exactly yellow
};
SilhouetteMismatch compareWithSilhouette(const Image& frame, const CubeSilhouette& cube);
