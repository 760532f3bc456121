// What the program is meant to show and say, stated once for every test: the
// window, the scene's constants, the cube's vertex table and the messages. The
// tests' own copy, so that a change in the program cannot change what is expected.
#pragma once

#include "image.h"

#include <glm/glm.hpp>

#include <array>
#include <string>

namespace scene {

// The window and the background.
constexpr int WIDTH = 800; // screen coordinates, and pixels at scale 1
constexpr int HEIGHT = 600;
constexpr const char* TITLE = "Vexlo";
const Rgb BACKGROUND = YELLOW;

// The turn: 50 degrees a second about (0.5, 1, 0), a full turn every 7.2 s.
constexpr double DEGREES_PER_SECOND = 50.0;
const glm::dvec3 AXIS{0.5, 1.0, 0.0};
constexpr double FULL_TURN_SECONDS = 360.0 / DEGREES_PER_SECOND;
// The camera 3 units back, a 45-degree vertical field of view at 4:3 whatever the
// window's shape, clip planes at 0.1 and 100.
constexpr double CAMERA_DISTANCE = 3.0;
constexpr double FIELD_OF_VIEW_DEGREES = 45.0;
constexpr double ASPECT = 4.0 / 3.0;
constexpr double NEAR_PLANE = 0.1;
constexpr double FAR_PLANE = 100.0;

// The three matrices for a clock reading, in double precision; the angle reduced to
// one turn first, as long runs need.
glm::dmat4 model(double seconds);
glm::dmat4 view();
glm::dmat4 projection();

// The 36 vertices, two triangles a face: x, y, z, then u, v.
const std::array<float, 180>& vertices();

// Run-time data, relative to the working directory, and the messages.
constexpr const char* VERTEX_FILE = "shaders/shader.vs";
constexpr const char* FRAGMENT_FILE = "shaders/shader.fs";
constexpr const char* IMAGE_FILE = "awesomeface.png";
constexpr const char* NO_WINDOW = "error window";
constexpr const char* NO_PICTURE = "error picture load";
constexpr const char* UNREADABLE_SHADER = "ERROR";
constexpr int NO_WINDOW_STATUS = 255; // -1 as a process sees it

} // namespace scene
