// Independent of the program's code: double precision, the tests' scene constants.
#include "cube_silhouette.h"

#include "scene.h"

#include <algorithm>
#include <cmath>

namespace {

// Twice the signed area of triangle o, a, b: (0,0), (1,0), (0,1) gives 1, swapping a and b gives
// -1. The sign tells which side of the line from o to a holds b, and zero means all three are
// collinear.
double cross(glm::dvec2 o, glm::dvec2 a, glm::dvec2 b) {
    return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

// Andrew's monotone chain.
std::vector<glm::dvec2> convexHull(std::vector<glm::dvec2> points) {
    std::sort(points.begin(), points.end(),
              [](glm::dvec2 a, glm::dvec2 b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    // The closing point is stored twice, so the chain can briefly outgrow the input; twice its
    // size is enough.
    std::vector<glm::dvec2> hull(2 * points.size());
    size_t k = 0;
    for (const glm::dvec2& point : points) {
        // Popping on zero as well drops collinear and repeated points, so no edge of the hull has
        // zero length when at() divides by it.
        while (k >= 2 && cross(hull[k - 2], hull[k - 1], point) <= 0) {
            --k;
        }
        hull[k++] = point;
    }
    // The way back starts from the last sorted point, already on the hull; t keeps the pops from
    // eating into the finished first chain.
    for (size_t i = points.size() - 1, t = k + 1; i > 0; --i) {
        while (k >= t && cross(hull[k - 2], hull[k - 1], points[i - 1]) <= 0) {
            --k;
        }
        hull[k++] = points[i - 1];
    }
    // The second pass ends on the starting point again: a square leaves k at 5 and keeps 4
    // corners.
    hull.resize(k - 1);
    return hull;
}

} // namespace

// The body calls project(), which reads the matrix and both sizes, so these must be set in the
// initialiser list.
CubeSilhouette::CubeSilhouette(double seconds, int width, int height)
    : transform_(scene::projection() * scene::view() * scene::model(seconds)), width_(width),
      height_(height) {
    std::vector<glm::dvec2> corners;
    for (double x : {-0.5, 0.5}) {
        for (double y : {-0.5, 0.5}) {
            for (double z : {-0.5, 0.5}) {
                corners.push_back(project({x, y, z}));
            }
        }
    }
    outline_ = convexHull(corners);
}

glm::dvec2 CubeSilhouette::project(glm::dvec3 point) const {
    const glm::dvec4 clip = transform_ * glm::dvec4(point, 1.0);
    const glm::dvec2 ndc(clip.x / clip.w, clip.y / clip.w);
    // NDC y points up and rows count down, hence the flip: y = 1 lands on row 0, y = -1 on
    // height_.
    return {(ndc.x + 1.0) * width_ / 2.0, height_ - (ndc.y + 1.0) * height_ / 2.0};
}

Expect CubeSilhouette::at(int x, int y) const {
    // Samples the pixel's centre, as GL's rasteriser does.
    const glm::dvec2 p(x + 0.5, y + 0.5);
    double nearest = 1e9;
    for (size_t i = 0; i < outline_.size(); ++i) {
        const glm::dvec2 a = outline_[i];
        const glm::dvec2 b = outline_[(i + 1) % outline_.size()];
        // The hull runs counter-clockwise in x-right, y-down pixels: inside is to the left.
        const double distance = cross(a, b, p) / glm::length(b - a);
        // The smallest signed distance decides, since one negative edge already puts the point
        // outside. Beyond a corner it understates the true distance, which can only turn
        // Background into Edge.
        nearest = std::min(nearest, distance);
    }
    if (nearest > 1.5) {
        return Expect::Cube;
    }
    return nearest < -1.5 ? Expect::Background : Expect::Edge;
}

SilhouetteMismatch compareWithSilhouette(const Image& frame, const CubeSilhouette& cube) {
    SilhouetteMismatch m;
    for (int y = 0; y < frame.height(); ++y) {
        for (int x = 0; x < frame.width(); ++x) {
            const Expect e = cube.at(x, y);
            const bool yellow = frame.at(x, y) == YELLOW;
            if (e == Expect::Cube) {
                ++m.cubePixels;
                m.yellowInsideCube += yellow;
                // Both counts add a bool as 0 or 1 and together make cubePixels; Edge pixels enter
                // no count.
                m.drawnInsideCube += !yellow;
            } else if (e == Expect::Background) {
                m.notYellowOutside += !yellow;
            }
        }
    }
    return m;
}

::testing::AssertionResult matchesSilhouette(const Image& frame, const CubeSilhouette& cube,
                                             const std::string& name, long least) {
    // An empty frame yields all-zero counts, which would pass if least were 0.
    if (frame.empty()) {
        return ::testing::AssertionFailure() << "no frame was read back";
    }
    const SilhouetteMismatch m = compareWithSilhouette(frame, cube);
    // The drivers follow GL's rasterisation rules, so pixels more than 1.5 px from the
    // outline are decided: none may differ.
    if (m.drawnInsideCube >= least && m.yellowInsideCube == 0 && m.notYellowOutside == 0) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << m.drawnInsideCube << " of " << m.cubePixels << " cube pixels drawn (at least "
           << least << " must be, and all of them), " << m.notYellowOutside
           << " background pixels are not yellow, in " << frame.width() << " x " << frame.height()
           << "; frame saved as " << keepForInspection(frame, name);
}
