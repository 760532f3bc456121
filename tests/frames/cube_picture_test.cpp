// The spinning textured cube from the real binary, with the clock pinned by the
// frame probe: whole frames against the reference worked out without GL, at the
// clock readings that show the faces in different ways, on long runs and with a
// clock that jumps; a full turn; a stretched window; a program written another way.
#include "cube_reference.h"
#include "probe_run.h"
#include "scene.h"
#include "xvfb.h"

#include "case_name.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

using cases::operator<<; // each case prints as its name

class CubePictures : public XvfbTest {};

const std::filesystem::path FACE = sourceDir() / scene::IMAGE_FILE;

struct PictureCase {
    const char* name;
    double seconds;
    int face;     // a face, in row order, that must be in view
    long atLeast; // with at least this many pixels
};
class CubePicture : public CubePictures, public ::testing::WithParamInterface<PictureCase> {};

TEST_P(CubePicture, MatchesTheReferenceEverywhere) {
    const PictureCase& c = GetParam();
    dir.withProjectData();
    const ProbeRun run = runProbed(server.display(), dir, pinnedAt(std::to_string(c.seconds)));
    ASSERT_TRUE(exitedWith(run.exit, 0));
    EXPECT_EQ(run.exit.output, "");
    ASSERT_EQ(run.lastFrame.width(), scene::WIDTH);
    ASSERT_EQ(run.lastFrame.height(), scene::HEIGHT);
    ReferenceDifference d;
    EXPECT_TRUE(
        matchesReference(run.lastFrame, c.seconds, std::string("cube-") + c.name, FACE, &d));
    EXPECT_GE(d.facePixels[static_cast<size_t>(c.face)], c.atLeast) << "the case shows too little";
}

INSTANTIATE_TEST_SUITE_P(
    Times, CubePicture,
    ::testing::Values(
        // The face z = 0.5 square on, with the file's top row at its bottom.
        PictureCase{"FrontSquareOn", 0.0, 1, 60000},
        // 65 degrees, no multiple of 90: a wrong axis or sense of turn cannot pass by symmetry.
        PictureCase{"MidTurn", 1.3, 1, 10000},
        // 77.5 degrees: the face z = 0.5 almost edge-on, sampled from its smallest levels.
        PictureCase{"FaceNearEdgeOn", 1.55, 1, 2000},
        // The face z = -0.5 in front, the others behind it: the depth test decides.
        PictureCase{"BackFacesHidden", 2.9, 0, 30000},
        // The face x = 0.5 toward the viewer.
        PictureCase{"RightFaceInView", 5.55, 3, 30000}),
    CaseName());

// A full turn takes 7.2 s. The angle is reduced in double before it becomes a float,
// so the two frames are the same, pixel for pixel.
TEST_F(CubePictures, FullTurnAfterSevenPointTwoSeconds) {
    dir.withProjectData();
    const ProbeRun start = runProbed(server.display(), dir, pinnedAt("0"));
    const ProbeRun turned =
        runProbed(server.display(), dir, pinnedAt(std::to_string(scene::FULL_TURN_SECONDS)));
    ASSERT_TRUE(exitedWith(start.exit, 0));
    ASSERT_TRUE(exitedWith(turned.exit, 0));
    ASSERT_FALSE(start.lastFrame.empty()) << "no frame was read back";
    const Difference d = compare(start.lastFrame, turned.lastFrame);
    EXPECT_EQ(d.max, 0) << keepForInspection(turned.lastFrame, "full-turn");
}

// The picture follows the clock alone: how many frames came before does not matter.
TEST_F(CubePictures, RotationDependsOnTimeNotFrames) {
    dir.withProjectData();
    const ProbeRun few = runProbed(server.display(), dir, pinnedAt("2.0", 2));
    const ProbeRun many = runProbed(server.display(), dir, pinnedAt("0,0.3,0.9,1.4,2.0", 9));
    ASSERT_TRUE(exitedWith(few.exit, 0));
    ASSERT_TRUE(exitedWith(many.exit, 0));
    ASSERT_FALSE(few.lastFrame.empty()) << "no frame was read back";
    const Difference d = compare(few.lastFrame, many.lastFrame);
    EXPECT_EQ(d.max, 0) << keepForInspection(many.lastFrame, "time-not-frames");
    EXPECT_TRUE(matchesReference(few.lastFrame, 2.0, "time-not-frames", FACE));
}

// Rotation angle of a model matrix read from the trace, in degrees.
double angleDegrees(const std::string& upload) {
    const std::vector<double> m = numbers(upload);
    const double trace = m[3] + m[8] + m[13];
    return std::acos(std::clamp((trace - 1) / 2, -1.0, 1.0)) * 180 / M_PI;
}

// Long runs: after 10^7 s (about four months) two frames 1/60 s apart still turn by
// 50/60 of a degree, as they do one second after start.
class LongRun : public CubePictures, public ::testing::WithParamInterface<double> {};

TEST_P(LongRun, FramesStillTurnByTheirTimeStep) {
    dir.withProjectData();
    const double t = GetParam();
    const std::string clock = std::to_string(t) + "," + std::to_string(t + 1.0 / 60);
    const ProbeRun run = runProbed(server.display(), dir, pinnedAt(clock, 2));
    ASSERT_TRUE(exitedWith(run.exit, 0));
    // The model matrix is the first upload of each frame.
    std::vector<std::string> models;
    for (const std::vector<std::string>& frame : splitTrace(run.trace).frames) {
        const auto upload = std::find_if(frame.begin(), frame.end(), [](const std::string& line) {
            return line.rfind("glUniformMatrix4fv", 0) == 0;
        });
        ASSERT_NE(upload, frame.end());
        models.push_back(*upload);
    }
    ASSERT_EQ(models.size(), 2u);
    EXPECT_NEAR(std::fabs(angleDegrees(models[1]) - angleDegrees(models[0])),
                scene::DEGREES_PER_SECOND / 60, 0.01);
    EXPECT_TRUE(matchesReference(run.lastFrame, t + 1.0 / 60,
                                 "long-run-" + std::to_string(static_cast<long>(t)), FACE));
}

INSTANTIATE_TEST_SUITE_P(Clock, LongRun, ::testing::Values(1.0, 1e5, 1e7, 16777216.5),
                         [](const auto& info) {
                             return "t" + std::to_string(static_cast<long>(info.param));
                         });

// A clock that jumps back: each frame is drawn for the time it is given.
TEST_F(CubePictures, ClockGoingBackwards) {
    dir.withProjectData();
    const ProbeRun run = runProbed(server.display(), dir, pinnedAt("5,1,3,0.2", 4));
    EXPECT_TRUE(exitedWith(run.exit, 0));
    EXPECT_TRUE(calls(run, "glError").empty());
    EXPECT_TRUE(matchesReference(run.lastFrame, 0.2, "clock-backwards", FACE));
}

// After a resize to a shape that is not 4:3 the viewport follows, the projection does not.
TEST_F(CubePictures, ResizedWindowStretchesTheCube) {
    dir.withProjectData();
    ProbeOptions options = pinnedAt(PINNED_CLOCK);
    options.resizeWidth = 400;
    options.resizeHeight = 600;
    const ProbeRun run = runProbed(server.display(), dir, options);
    ASSERT_TRUE(exitedWith(run.exit, 0));
    ASSERT_EQ(run.lastFrame.width(), 400);
    ASSERT_EQ(run.lastFrame.height(), 600);
    EXPECT_TRUE(matchesReference(run.lastFrame, PINNED_CLOCK, "stretched", FACE));
    const std::string program = resultOf(run, "glCreateProgram");
    const std::string location = resultOf(run, "glGetUniformLocation " + program + " projection");
    const std::vector<std::string> uploads = calls(run, "glUniformMatrix4fv " + location);
    EXPECT_EQ(uploads.size(), calls(run, "glfwSwapBuffers").size()) << "one upload a frame";
    for (const std::string& line : uploads) {
        EXPECT_NEAR(numbers(line)[3], scene::projection()[0][0], 1e-6) << line; // 4:3 still
    }
}

// A program without one of the three uniforms still draws; the missing one is at -1.
TEST_F(CubePictures, ProgramWithoutViewUniformStillDraws) {
    dir.withProjectData();
    dir.write(scene::VERTEX_FILE, R"(#version 330 core
layout (location = 0) in vec3 aPos;
layout (location = 1) in vec2 aTexCoord;
uniform mat4 model;
uniform mat4 projection;
out vec2 texCoord;
void main() {
    gl_Position = projection * (model * vec4(aPos, 1.0) + vec4(0.0, 0.0, -3.0, 0.0));
    texCoord = aTexCoord;
}
)");
    const ProbeRun run = runProbed(server.display(), dir, pinnedAt(PINNED_CLOCK));
    EXPECT_TRUE(exitedWith(run.exit, 0));
    EXPECT_EQ(run.exit.output, "");
    EXPECT_EQ(resultOf(run, "glGetUniformLocation " + resultOf(run, "glCreateProgram") + " view"),
              "-1");
    EXPECT_TRUE(calls(run, "glError").empty()) << "an upload to -1 is no error";
    // The same placement written another way: the same picture.
    EXPECT_TRUE(matchesReference(run.lastFrame, PINNED_CLOCK, "no-view-uniform", FACE));
}

} // namespace
