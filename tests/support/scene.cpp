// The scene's transforms and vertex table as the tests restate them.
#include "scene.h"

#include <glm/gtc/matrix_transform.hpp>

#include <cmath>

namespace scene {

// fmod keeps the angle below one turn: 9 s is 450 degrees, which becomes 90. It also keeps the
// sign, so a negative clock reading turns the other way. glm::rotate normalizes the axis itself,
// so AXIS need not have length 1.
glm::dmat4 model(double seconds) {
    const double degrees = std::fmod(seconds * DEGREES_PER_SECOND, 360.0);
    return glm::rotate(glm::dmat4(1.0), glm::radians(degrees), AXIS);
}

// The camera looks down negative z, so stepping back 3 units means moving the world by -3: an
// unturned cube's faces at z = 0.5 and -0.5 land at -2.5 and -3.5, between the clip planes.
glm::dmat4 view() {
    return glm::translate(glm::dmat4(1.0), glm::dvec3(0.0, 0.0, -CAMERA_DISTANCE));
}

// glm::perspective takes its angle in radians. At the cube's centre, 3 units away, the view
// reaches 3 * tan(22.5 degrees), about 1.24 units, above and below the middle.
glm::dmat4 projection() {
    return glm::perspective(glm::radians(FIELD_OF_VIEW_DEGREES), ASPECT, NEAR_PLANE, FAR_PLANE);
}

// Vertex i starts at element i * 5, so the second face begins at element 30. With no index buffer,
// the two corners on each face's diagonal are written twice.
const std::array<float, 180>& vertices() {
    static const std::array<float, 180> table = {
        -0.5f, -0.5f, -0.5f, 0.0f, 0.0f, // z = -0.5
        0.5f,  -0.5f, -0.5f, 1.0f, 0.0f, //
        0.5f,  0.5f,  -0.5f, 1.0f, 1.0f, //
        0.5f,  0.5f,  -0.5f, 1.0f, 1.0f, //
        -0.5f, 0.5f,  -0.5f, 0.0f, 1.0f, //
        -0.5f, -0.5f, -0.5f, 0.0f, 0.0f, //
        -0.5f, -0.5f, 0.5f,  0.0f, 0.0f, // z = 0.5
        0.5f,  -0.5f, 0.5f,  1.0f, 0.0f, //
        0.5f,  0.5f,  0.5f,  1.0f, 1.0f, //
        0.5f,  0.5f,  0.5f,  1.0f, 1.0f, //
        -0.5f, 0.5f,  0.5f,  0.0f, 1.0f, //
        -0.5f, -0.5f, 0.5f,  0.0f, 0.0f, //
        -0.5f, 0.5f,  0.5f,  1.0f, 0.0f, // x = -0.5
        -0.5f, 0.5f,  -0.5f, 1.0f, 1.0f, //
        -0.5f, -0.5f, -0.5f, 0.0f, 1.0f, //
        -0.5f, -0.5f, -0.5f, 0.0f, 1.0f, //
        -0.5f, -0.5f, 0.5f,  0.0f, 0.0f, //
        -0.5f, 0.5f,  0.5f,  1.0f, 0.0f, //
        0.5f,  0.5f,  0.5f,  1.0f, 0.0f, // x = 0.5
        0.5f,  0.5f,  -0.5f, 1.0f, 1.0f, //
        0.5f,  -0.5f, -0.5f, 0.0f, 1.0f, //
        0.5f,  -0.5f, -0.5f, 0.0f, 1.0f, //
        0.5f,  -0.5f, 0.5f,  0.0f, 0.0f, //
        0.5f,  0.5f,  0.5f,  1.0f, 0.0f, //
        -0.5f, -0.5f, -0.5f, 0.0f, 1.0f, // y = -0.5
        0.5f,  -0.5f, -0.5f, 1.0f, 1.0f, //
        0.5f,  -0.5f, 0.5f,  1.0f, 0.0f, //
        0.5f,  -0.5f, 0.5f,  1.0f, 0.0f, //
        -0.5f, -0.5f, 0.5f,  0.0f, 0.0f, //
        -0.5f, -0.5f, -0.5f, 0.0f, 1.0f, //
        -0.5f, 0.5f,  -0.5f, 0.0f, 1.0f, // y = 0.5
        0.5f,  0.5f,  -0.5f, 1.0f, 1.0f, //
        0.5f,  0.5f,  0.5f,  1.0f, 0.0f, //
        0.5f,  0.5f,  0.5f,  1.0f, 0.0f, //
        -0.5f, 0.5f,  0.5f,  0.0f, 0.0f, //
        -0.5f, 0.5f,  -0.5f, 0.0f, 1.0f, //
    };
    return table;
}

} // namespace scene
