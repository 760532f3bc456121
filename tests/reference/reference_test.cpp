// The reference frame itself, checked without GL: the picture tests can only be as
// right as the ray caster they compare with. It must put the cube inside its
// projected outline and yellow outside, the file's top row at v = 0, filter as GL's
// default filters do, repeat after a full turn, and tell a wrong frame from a right
// one.
#include "cube_reference.h"
#include "cube_silhouette.h"
#include "png_fixture.h"
#include "scene.h"
#include "workdir.h"

#include "case_name.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using cases::operator<<; // each case prints as its name

const Quadrants FOUR_COLOURS{
    {200, 30, 30, 255}, {30, 200, 30, 255}, {30, 30, 200, 255}, {230, 230, 230, 255}};

class Reference : public ::testing::Test {
  protected:
    // A square image of four flat quadrants, or a checkerboard of single texels.
    std::filesystem::path image(uint32_t size, bool checkerboard = false) {
        PngImage fixture;
        fixture.width = size;
        fixture.height = size;
        if (checkerboard) {
            for (uint32_t y = 0; y < size; ++y) {
                for (uint32_t x = 0; x < size; ++x) {
                    const uint8_t v = (x + y) % 2 ? 255 : 0;
                    fixture.samples.insert(fixture.samples.end(), {v, v, v, 255});
                }
            }
        } else {
            fixture.samples = quadrantSamples(size, size, 4, FOUR_COLOURS);
        }
        dir.write("face.png", encodePng(fixture));
        return dir / "face.png";
    }

    // The expected frame at this clock reading, in a framebuffer of this size.
    static Image expected(const std::filesystem::path& face, double seconds,
                          int width = scene::WIDTH, int height = scene::HEIGHT) {
        return CubeReference(face).compare(Image(width, height), seconds).expected;
    }

    WorkDir dir;
};

TEST_F(Reference, CubeInsideItsOutlineAndYellowOutside) {
    const std::filesystem::path face = image(64);
    for (const double seconds : {0.0, 1.3, 2.9, 5.55}) {
        const Image frame = expected(face, seconds);
        const CubeSilhouette cube(seconds);
        long inside = 0;
        long wrong = 0;
        for (int y = 0; y < frame.height(); ++y) {
            for (int x = 0; x < frame.width(); ++x) {
                const Expect e = cube.at(x, y);
                inside += e == Expect::Cube;
                wrong += (e == Expect::Cube && frame.at(x, y) == YELLOW) ||
                         (e == Expect::Background && frame.at(x, y) != YELLOW);
            }
        }
        EXPECT_GT(inside, 30000) << "at " << seconds << " s";
        EXPECT_EQ(wrong, 0) << "at " << seconds
                            << " s: " << keepForInspection(frame, "reference-outline");
    }
}

// At t = 0 the face z = 0.5 is square on: the file's top left shows at the bottom left.
TEST_F(Reference, TopRowOfTheFileAtTheBottomOfTheFrontFace) {
    const Image frame = expected(image(64), 0);
    const CubeSilhouette cube(0);
    const struct {
        glm::dvec3 point;
        const uint8_t* colour;
    } spots[] = {{{-0.25, -0.25, 0.5}, FOUR_COLOURS.topLeft},
                 {{0.25, -0.25, 0.5}, FOUR_COLOURS.topRight},
                 {{-0.25, 0.25, 0.5}, FOUR_COLOURS.bottomLeft},
                 {{0.25, 0.25, 0.5}, FOUR_COLOURS.bottomRight}};
    for (const auto& spot : spots) {
        const glm::dvec2 at = cube.project(spot.point);
        const Rgb got = frame.at(static_cast<int>(at.x), static_cast<int>(at.y));
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(got[c], spot.colour[c]) << "at " << at.x << ", " << at.y;
        }
    }
}

// Minified far enough, single-texel black and white average to grey in the smaller
// levels; magnified, linear filtering keeps every value between black and white.
TEST_F(Reference, FiltersAsTheDefaultFiltersDo) {
    const CubeSilhouette cube(0);
    const glm::dvec2 centre = cube.project({0.0, 0.0, 0.5});
    const Rgb minified =
        expected(image(1024, true), 0).at(static_cast<int>(centre.x), static_cast<int>(centre.y));
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(minified[c], 127.5, 1.0);
    }
    const Image magnified = expected(image(4, true), 0);
    const Rgb texelCentre = magnified.at(static_cast<int>(centre.x), static_cast<int>(centre.y));
    EXPECT_GT(texelCentre[0], 0);
    EXPECT_LT(texelCentre[0], 255);
}

TEST_F(Reference, RepeatsAfterAFullTurn) {
    const std::filesystem::path face = image(64);
    const Difference d =
        compare(expected(face, 1.3), expected(face, 1.3 + 1000 * scene::FULL_TURN_SECONDS));
    EXPECT_LT(d.mean, 0.01);
    EXPECT_GT(compare(expected(face, 1.3), expected(face, 1.4)).mean, 1.0);
}

// The expected frame passes; frames with the faults a program could have do not.
struct FaultCase {
    const char* name;
    Image (*make)(const Image& right);
    bool passes;
};
Image mirrored(const Image& right) {
    Image out(right.width(), right.height());
    for (int y = 0; y < right.height(); ++y) {
        for (int x = 0; x < right.width(); ++x) {
            out.set(x, y, right.at(right.width() - 1 - x, y));
        }
    }
    return out;
}

Image shifted(const Image& right) {
    Image out(right.width(), right.height());
    for (int y = 0; y < right.height(); ++y) {
        for (int x = 0; x < right.width(); ++x) {
            out.set(x, y, right.at(std::max(0, x - 4), y));
        }
    }
    return out;
}

Image blank(const Image& right) {
    Image out(right.width(), right.height());
    for (int y = 0; y < right.height(); ++y) {
        for (int x = 0; x < right.width(); ++x) {
            out.set(x, y, YELLOW);
        }
    }
    return out;
}

Image darker(const Image& right) {
    Image out = right;
    for (int y = 0; y < right.height(); ++y) {
        for (int x = 0; x < right.width(); ++x) {
            const Rgb p = right.at(x, y);
            if (p != YELLOW) {
                out.set(x, y,
                        {static_cast<unsigned char>(p[0] * 0.9),
                         static_cast<unsigned char>(p[1] * 0.9),
                         static_cast<unsigned char>(p[2] * 0.9)});
            }
        }
    }
    return out;
}

class ReferenceVerdict : public Reference, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(ReferenceVerdict, TellsAWrongFrameFromARightOne) {
    const std::filesystem::path face = sourceDir() / scene::IMAGE_FILE;
    const Image frame = GetParam().make(expected(face, 1.3));
    const ::testing::AssertionResult verdict =
        matchesReference(frame, 1.3, std::string("reference-") + GetParam().name, face);
    EXPECT_EQ(static_cast<bool>(verdict), GetParam().passes) << verdict.message();
}

INSTANTIATE_TEST_SUITE_P(
    Frames, ReferenceVerdict,
    ::testing::Values(FaultCase{"TheExpectedFrame", [](const Image& right) { return right; }, true},
                      FaultCase{"Mirrored", mirrored, false},
                      FaultCase{"ShiftedByFourPixels", shifted, false},
                      FaultCase{"NothingDrawn", blank, false},
                      FaultCase{"TenPercentDarker", darker, false},
                      FaultCase{"NoFrame", [](const Image&) { return Image(); }, false}),
    CaseName());

} // namespace
