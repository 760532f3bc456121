// Independent of the program's code: the tests' own vertex table and scene
// constants (scene.h), the image decoded here, and GL's sampling rules for the
// texture's default filters.
#include "cube_reference.h"

#include "scene.h"

// The decoder as the program configures it, so that the same files decode.
#define STB_IMAGE_IMPLEMENTATION
#include "face_image.h"

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>

namespace {

// Pixels that may differ by how a driver filters: a step of this many levels either
// way in the level of detail, and the 2x2 texels around the sample point in each
// level, so that rounding in nearest-texel choice and in the derivatives never
// counts. On top of that, rounding in the mipmap box filter and the blend.
const double LOD_SLACK = 0.5;
const double CHANNEL_SLACK = 3;

// Tolerances. Interior pixels (more than a pixel from any face or outline edge) are
// decided by the sampling rules alone: llvmpipe, softpipe and lavapipe under zink
// keep every one of them inside the filtering envelope, so none may leave it. The
// mean takes in the edges too, where coverage decides: at most 0.06 on llvmpipe and
// 0.12 on softpipe over the picture tests' clock readings. A face mirrored gives 1.2
// (and 26,000 interior pixels outside), back faces drawn over front ones 2.3 to 8.
const long INTERIOR_OVER = 0;
const double MEAN = 0.5;

struct Triangle {
    glm::dvec3 p[3];
    glm::dvec2 uv[3];
};

std::vector<Triangle> triangles() {
    std::vector<Triangle> all(12);
    for (size_t row = 0; row < 36; ++row) {
        const float* r = &scene::vertices()[row * 5];
        Triangle& t = all[row / 3];
        t.p[row % 3] = {r[0], r[1], r[2]};
        t.uv[row % 3] = {r[3], r[4]};
    }
    return all;
}

struct Ray {
    glm::dvec3 origin;
    glm::dvec3 direction; // from the near plane (0) to the far plane (1)
};

// Where the ray meets the triangle's plane: distance along the ray and barycentric
// weights of the second and third corners (Moller-Trumbore). Object-space weights
// are what perspective-correct interpolation gives.
struct PlaneHit {
    double t = 0;
    double b1 = 0;
    double b2 = 0;
    bool inside() const { return b1 >= 0 && b2 >= 0 && b1 + b2 <= 1; }
};

std::optional<PlaneHit> meetPlane(const Ray& ray, const Triangle& tri) {
    const glm::dvec3 e1 = tri.p[1] - tri.p[0];
    const glm::dvec3 e2 = tri.p[2] - tri.p[0];
    const glm::dvec3 p = glm::cross(ray.direction, e2);
    const double det = glm::dot(e1, p);
    if (std::fabs(det) < 1e-14) {
        return std::nullopt;
    }
    const glm::dvec3 s = ray.origin - tri.p[0];
    const glm::dvec3 q = glm::cross(s, e1);
    PlaneHit hit;
    hit.b1 = glm::dot(s, p) / det;
    hit.b2 = glm::dot(ray.direction, q) / det;
    hit.t = glm::dot(e2, q) / det;
    return hit;
}

glm::dvec2 uvAt(const Triangle& tri, const PlaneHit& hit) {
    return (1 - hit.b1 - hit.b2) * tri.uv[0] + hit.b1 * tri.uv[1] + hit.b2 * tri.uv[2];
}

class Scene {
  public:
    Scene(double seconds, int width, int height)
        : width_(width), height_(height),
          inverse_(glm::inverse(scene::projection() * scene::view() * scene::model(seconds))) {}

    // The ray through a point of the framebuffer, in pixels from the top left.
    Ray ray(double x, double y) const {
        const double nx = x / width_ * 2 - 1;
        const double ny = 1 - y / height_ * 2;
        const glm::dvec4 near = inverse_ * glm::dvec4(nx, ny, -1, 1);
        const glm::dvec4 far = inverse_ * glm::dvec4(nx, ny, 1, 1);
        const glm::dvec3 a = glm::dvec3(near) / near.w;
        const glm::dvec3 b = glm::dvec3(far) / far.w;
        return {a, b - a};
    }

  private:
    int width_;
    int height_;
    glm::dmat4 inverse_;
};

// The nearest triangle the ray meets between the clip planes, as the depth test keeps it.
int nearest(const Ray& ray, const std::vector<Triangle>& tris, PlaneHit& found) {
    int index = -1;
    for (size_t i = 0; i < tris.size(); ++i) {
        const std::optional<PlaneHit> hit = meetPlane(ray, tris[i]);
        if (hit && hit->inside() && hit->t >= 0 && hit->t <= 1 && (index < 0 || hit->t < found.t)) {
            found = *hit;
            index = static_cast<int>(i);
        }
    }
    return index;
}

} // namespace

CubeReference::CubeReference(const std::filesystem::path& faceImage) {
    int width = 0;
    int height = 0;
    int channels = 0;
    unsigned char* pixels = stbi_load(faceImage.c_str(), &width, &height, &channels, 4);
    if (pixels == nullptr || width != height || (width & (width - 1)) != 0) {
        stbi_image_free(pixels);
        throw std::runtime_error("the reference needs a square power-of-two image");
    }
    Level base;
    base.size = width;
    for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i) {
        base.rgb.insert(base.rgb.end(), {double(pixels[i * 4]), double(pixels[i * 4 + 1]),
                                         double(pixels[i * 4 + 2])});
    }
    stbi_image_free(pixels);
    levels_.push_back(base);
    while (levels_.back().size > 1) {
        const Level& above = levels_.back();
        Level next;
        next.size = above.size / 2;
        next.rgb.resize(static_cast<size_t>(next.size) * next.size * 3);
        for (int y = 0; y < next.size; ++y) {
            for (int x = 0; x < next.size; ++x) {
                for (int c = 0; c < 3; ++c) {
                    double sum = 0;
                    for (int k = 0; k < 4; ++k) {
                        const size_t at = (static_cast<size_t>(2 * y + k / 2) * above.size +
                                           static_cast<size_t>(2 * x + k % 2)) *
                                              3 +
                                          c;
                        sum += above.rgb[at];
                    }
                    next.rgb[(static_cast<size_t>(y) * next.size + x) * 3 + c] = sum / 4;
                }
            }
        }
        levels_.push_back(std::move(next));
    }
}

ReferenceDifference CubeReference::compare(const Image& frame, double seconds) const {
    const int width = frame.width();
    const int height = frame.height();
    const Scene scene(seconds, width, height);
    const std::vector<Triangle> tris = triangles();
    const int top = static_cast<int>(levels_.size()) - 1;

    auto texel = [&](int level, int x, int y, int c) {
        const Level& l = levels_[static_cast<size_t>(level)];
        x = ((x % l.size) + l.size) % l.size; // GL_REPEAT
        y = ((y % l.size) + l.size) % l.size;
        return l.rgb[(static_cast<size_t>(y) * l.size + x) * 3 + c];
    };
    auto nearestTexel = [&](int level, glm::dvec2 uv, int c) {
        const int s = levels_[static_cast<size_t>(level)].size;
        return texel(level, static_cast<int>(std::floor(uv.x * s)),
                     static_cast<int>(std::floor(uv.y * s)), c);
    };
    auto bilinear = [&](glm::dvec2 uv, int c) {
        const int s = levels_[0].size;
        const double tx = uv.x * s - 0.5;
        const double ty = uv.y * s - 0.5;
        const int x0 = static_cast<int>(std::floor(tx));
        const int y0 = static_cast<int>(std::floor(ty));
        const double fx = tx - x0;
        const double fy = ty - y0;
        return (1 - fx) * (1 - fy) * texel(0, x0, y0, c) + fx * (1 - fy) * texel(0, x0 + 1, y0, c) +
               (1 - fx) * fy * texel(0, x0, y0 + 1, c) + fx * fy * texel(0, x0 + 1, y0 + 1, c);
    };

    // First the triangle seen at every pixel centre, so that edges can be found.
    std::vector<int> seen(static_cast<size_t>(width) * height);
    std::vector<PlaneHit> hits(seen.size());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const size_t i = static_cast<size_t>(y) * width + x;
            seen[i] = nearest(scene.ray(x + 0.5, y + 0.5), tris, hits[i]);
        }
    }
    auto faceAt = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= width || y >= height) {
            return -2;
        }
        const int tri = seen[static_cast<size_t>(y) * width + x];
        return tri < 0 ? -1 : tri / 2;
    };

    ReferenceDifference d;
    d.expected = Image(width, height);
    d.difference = Image(width, height);
    double sum = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const size_t i = static_cast<size_t>(y) * width + x;
            const int face = faceAt(x, y);
            bool edge = false;
            for (int k = 0; k < 9; ++k) {
                const int n = faceAt(x + k % 3 - 1, y + k / 3 - 1);
                edge = edge || (n != face && n != -2);
            }
            double expected[3] = {255, 255, 0};
            double low[3] = {255, 255, 0};
            double high[3] = {255, 255, 0};
            if (face >= 0) {
                ++d.facePixels[static_cast<size_t>(face)];
                const Triangle& tri = tris[static_cast<size_t>(seen[i])];
                const glm::dvec2 uv = uvAt(tri, hits[i]);
                // Level of detail from the change of the texture coordinate to the
                // next pixel centres on the same plane, in texels of level 0.
                double rho = 0;
                for (const glm::dvec2 step : {glm::dvec2(1, 0), glm::dvec2(0, 1)}) {
                    const std::optional<PlaneHit> next =
                        meetPlane(scene.ray(x + 0.5 + step.x, y + 0.5 + step.y), tri);
                    if (next) {
                        rho = std::max(rho, glm::length(uvAt(tri, *next) - uv) * levels_[0].size);
                    }
                }
                const double lambda = std::log2(std::max(rho, 1e-12));
                const int from =
                    std::clamp(static_cast<int>(std::floor(lambda - LOD_SLACK)), 0, top);
                const int to = std::clamp(static_cast<int>(std::ceil(lambda + LOD_SLACK)), 0, top);
                for (int c = 0; c < 3; ++c) {
                    // GL_LINEAR when magnified, GL_NEAREST_MIPMAP_LINEAR when minified.
                    if (lambda <= 0) {
                        expected[c] = bilinear(uv, c);
                    } else {
                        const int l0 = std::min(static_cast<int>(std::floor(lambda)), top);
                        const int l1 = std::min(l0 + 1, top);
                        const double f = lambda - std::floor(lambda);
                        expected[c] =
                            (1 - f) * nearestTexel(l0, uv, c) + f * nearestTexel(l1, uv, c);
                    }
                    low[c] = 255;
                    high[c] = 0;
                    for (int level = from; level <= to; ++level) {
                        const int s = levels_[static_cast<size_t>(level)].size;
                        const int x0 = static_cast<int>(std::floor(uv.x * s - 0.5));
                        const int y0 = static_cast<int>(std::floor(uv.y * s - 0.5));
                        for (int k = 0; k < 4; ++k) {
                            const double v = texel(level, x0 + k % 2, y0 + k / 2, c);
                            low[c] = std::min(low[c], v);
                            high[c] = std::max(high[c], v);
                        }
                    }
                }
            }
            const Rgb got = frame.at(x, y);
            Rgb shown{};
            int excess = 0;
            for (int c = 0; c < 3; ++c) {
                shown[c] =
                    static_cast<unsigned char>(std::lround(std::clamp(expected[c], 0.0, 255.0)));
                sum += std::fabs(got[c] - expected[c]);
                const double outside = std::max(
                    {0.0, low[c] - CHANNEL_SLACK - got[c], got[c] - high[c] - CHANNEL_SLACK});
                excess = std::max(excess, static_cast<int>(std::ceil(outside)));
            }
            d.expected.set(x, y, shown);
            const auto grey = static_cast<unsigned char>((got[0] + got[1] + got[2]) / 12);
            d.difference.set(x, y, {grey, grey, grey});
            if (edge) {
                d.difference.set(x, y, {0, 0, static_cast<unsigned char>(grey + 64)});
                continue;
            }
            ++d.interiorPixels;
            if (excess > 0) {
                ++d.interiorOver;
                d.interiorExcess = std::max(d.interiorExcess, excess);
                d.difference.set(x, y, {255, 0, 0});
            }
        }
    }
    d.mean = sum / (3.0 * width * height);
    return d;
}

::testing::AssertionResult matchesReference(const Image& frame, double seconds,
                                            const std::string& name,
                                            const std::filesystem::path& faceImage,
                                            ReferenceDifference* figures) {
    if (frame.empty()) {
        return ::testing::AssertionFailure() << "no frame was read back";
    }
    const ReferenceDifference d = CubeReference(faceImage).compare(frame, seconds);
    if (figures != nullptr) {
        *figures = d;
    }
    if (d.interiorOver <= INTERIOR_OVER && d.mean <= MEAN) {
        return ::testing::AssertionSuccess()
               << "mean " << d.mean << ", " << d.interiorOver << " interior pixels outside";
    }
    return ::testing::AssertionFailure()
           << d.interiorOver << " of " << d.interiorPixels
           << " interior pixels are outside what filtering allows (by up to " << d.interiorExcess
           << "; at most " << INTERIOR_OVER << " may be), mean difference " << d.mean
           << " (at most " << MEAN << "); saved " << keepForInspection(frame, name + "-actual")
           << ", " << keepForInspection(d.expected, name + "-expected") << ", "
           << keepForInspection(d.difference, name + "-difference");
}
