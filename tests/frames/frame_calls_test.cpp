// The calls the real binary makes, from the frame probe's trace: every call of the
// start-up and of each frame, in order, none missing and none added; the mesh, the
// texture and the matrices as the driver received them; and no call that escapes
// the trace.
#include "expected_calls.h"
#include "probe_run.h"
#include "scene.h"
#include "xvfb.h"

#include "case_name.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <sstream>

namespace {

using cases::operator<<; // each case prints as its name

class FrameCalls : public XvfbTest {};

// Every call the program makes, in order, none missing and none added: the start-up
// once, then each frame the same calls, then the end. What the start-up calls for
// depends on the files: each case states what it must be.
struct CallCase {
    const char* name;
    const char* removed;  // a data file taken away, or nullptr
    const char* fragment; // replaces shaders/shader.fs, or nullptr
    bool imageUploaded;   // "awesomeface.png" decoded and uploaded
    bool emptySources;    // a file could not be read: both stages get empty text
    bool vertexCompiles;  // and the reports that follow
    bool fragmentCompiles;
    bool links;
    const char* frameError; // the GL error each frame leaves, or nullptr
};
std::vector<std::string> expectedStartUp(const CallCase& c) {
    std::vector<std::string> calls{
        // window and context
        "glfwWindowHint 0x22002 0x3", "glfwWindowHint 0x22003 0x3",
        "glfwWindowHint 0x22008 0x32001", "glfwCreateWindow 800 600 Vexlo 0 0 -> 1",
        "glfwMakeContextCurrent 1", "glfwSetFramebufferSizeCallback 1",
        // the viewport from the framebuffer's real size; Escape kept until read
        "glfwGetFramebufferSize", "glViewport 0 0 800 600", "glfwSetInputMode 0x33002 0x1",
        "glEnable 0xb71",
        // the cube mesh
        "glGenVertexArrays 1 -> {VAO}", "glGenBuffers 1 -> {VBO}", "glBindVertexArray {VAO}",
        "glBindBuffer 0x8892 {VBO}", "glBufferData 0x8892 720 0x88e4", "glBufferData.floats *",
        "glVertexAttribPointer 0 3 0x1406 0 20 0", "glEnableVertexAttribArray 0",
        "glVertexAttribPointer 1 2 0x1406 0 20 12", "glEnableVertexAttribArray 1",
        // the face texture
        "glGenTextures 1 -> {TEXTURE}", "glBindTexture 0xde1 {TEXTURE}",
        "glTexParameteri 0xde1 0x2802 0x2901", "glTexParameteri 0xde1 0x2803 0x2901"};
    if (c.imageUploaded) {
        calls.insert(calls.end(), {"glTexImage2D 0xde1 0 0x1907 512 512 0 0x1908 0x1401 1",
                                   "glGenerateMipmap 0xde1"});
    }
    // The GPU program: each stage compiled and checked, then linked and checked, and
    // the stages deleted only once the program is linked.
    auto stage = [&](const std::string& type, const std::string& name, bool compiles) {
        calls.push_back("glCreateShader " + type + " -> " + name);
        calls.push_back("glShaderSource " + name + " 1 0 " + (c.emptySources ? "0" : "*"));
        calls.push_back("glCompileShader " + name);
        calls.push_back("glGetShaderiv " + name + " 0x8b81 -> " + (compiles ? "1" : "0"));
        if (!compiles) {
            calls.push_back("glGetShaderInfoLog " + name + " 1024 0");
        }
    };
    stage("0x8b31", "{VS}", c.vertexCompiles);
    stage("0x8b30", "{FS}", c.fragmentCompiles);
    calls.insert(calls.end(),
                 {"glCreateProgram -> {PROGRAM}", "glAttachShader {PROGRAM} {VS}",
                  "glAttachShader {PROGRAM} {FS}", "glLinkProgram {PROGRAM}",
                  std::string("glGetProgramiv {PROGRAM} 0x8b82 -> ") + (c.links ? "1" : "0")});
    if (!c.links) {
        calls.emplace_back("glGetProgramInfoLog {PROGRAM} 1024 0");
    }
    calls.insert(calls.end(), {"glDeleteShader {VS}", "glDeleteShader {FS}"});
    const std::vector<std::string> start = libraryStartCalls(true);
    calls.insert(calls.begin(), start.begin(), start.end());
    const std::vector<std::string> loop = beforeTheFirstFrameCalls();
    calls.insert(calls.end(), loop.begin(), loop.end());
    return calls;
}

std::vector<std::string> expectedFrame(const CallCase& c) {
    std::vector<std::string> calls{"glfwWindowShouldClose -> 0",
                                   "glfwGetKey 256 -> 0",
                                   "glClearColor 1 1 0 1",
                                   "glClear 0x4100",
                                   "glfwGetTime *",
                                   "glUseProgram {PROGRAM}",
                                   "glBindVertexArray {VAO}",
                                   "glGetUniformLocation {PROGRAM} model -> {MODEL}",
                                   "glUniformMatrix4fv {MODEL} 1 0 *",
                                   "glGetUniformLocation {PROGRAM} view -> {VIEW}",
                                   "glUniformMatrix4fv {VIEW} 1 0 *",
                                   "glGetUniformLocation {PROGRAM} projection -> {PROJECTION}",
                                   "glUniformMatrix4fv {PROJECTION} 1 0 *",
                                   "glDrawArrays 0x4 0 36",
                                   "glfwSwapBuffers"};
    if (c.frameError != nullptr) {
        calls.emplace_back(c.frameError);
    }
    calls.emplace_back("glfwPollEvents");
    return calls;
}

class EveryCall : public FrameCalls, public ::testing::WithParamInterface<CallCase> {};

TEST_P(EveryCall, StartUpOnceThenTheSameCallsEveryFrame) {
    const CallCase& c = GetParam();
    dir.withProjectData();
    if (c.removed != nullptr) {
        dir.remove(c.removed);
    }
    if (c.fragment != nullptr) {
        dir.write("shaders/shader.fs", c.fragment);
    }
    const ProbeRun run = runProbed(server.display(), dir, pinnedAt("0,1.3,4.1", 3));
    ASSERT_TRUE(exitedWith(run.exit, 0));
    const TraceParts parts = splitTrace(run.trace);
    std::map<std::string, std::string> names;
    EXPECT_TRUE(traceIs(parts.startUp, expectedStartUp(c), names)) << "in the start-up";
    ASSERT_EQ(parts.frames.size(), 3u);
    for (size_t frame = 0; frame < parts.frames.size(); ++frame) {
        EXPECT_TRUE(traceIs(parts.frames[frame], expectedFrame(c), names)) << "in frame " << frame;
    }
    std::vector<std::string> end{"glfwWindowShouldClose -> 1"};
    const std::vector<std::string> library = endCalls(true);
    end.insert(end.end(), library.begin(), library.end());
    EXPECT_TRUE(traceIs(parts.end, end, names)) << "at the end";
}

const char* BROKEN_FRAGMENT = "#version 330 core\nout vec4 c;\nvoid main() { c = vec4(1.0) +; }\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, EveryCall,
    ::testing::Values(
        CallCase{"ProjectFiles", nullptr, nullptr, true, false, true, true, true, nullptr},
        CallCase{"NoImage", "awesomeface.png", nullptr, false, false, true, true, true, nullptr},
        // An unlinked program cannot be made current: GL says so once a frame.
        CallCase{"NoVertexFile", "shaders/shader.vs", nullptr, true, true, false, false, false,
                 "glError 0x502"},
        CallCase{"FragmentDoesNotCompile", nullptr, BROKEN_FRAGMENT, true, false, true, false,
                 false, "glError 0x502"}),
    CaseName());

// Nothing escapes the trace: every GL and GLFW function the binary imports is one
// the probe records.
TEST(Imports, EveryGlAndGlfwFunctionTheProgramImportsIsTraced) {
    auto symbols = [](const std::vector<std::string>& command) {
        WorkDir dir;
        Process nm(command, dir.path(), {});
        const Exit exit = nm.wait();
        EXPECT_TRUE(exitedWith(exit, 0));
        std::set<std::string> names;
        std::istringstream lines(exit.output);
        for (std::string line; std::getline(lines, line);) {
            std::string name = line.substr(line.find_last_of(' ') + 1);
            name = name.substr(0, name.find('@'));
            if (name.rfind("gl", 0) == 0) {
                names.insert(name);
            }
        }
        return names;
    };
    const std::set<std::string> imported =
        symbols({"nm", "-D", "--undefined-only", vexloBinary().string()});
    const std::set<std::string> traced =
        symbols({"nm", "-D", "--defined-only", probeLibrary().string()});
    ASSERT_GT(imported.size(), 20u) << "the program's imports were not read";
    for (const std::string& name : imported) {
        EXPECT_EQ(traced.count(name), 1u) << name << " is called but not traced";
    }
}

// The vertex table as the driver received it: exactly the cube's 36 vertices, each
// corner with its own texture coordinate.
TEST_F(FrameCalls, MeshIsTheUnitCubeWithWholeTextureFaces) {
    dir.withProjectData();
    const ProbeRun run = runProbed(server.display(), dir, pinnedAt("0", 1));
    EXPECT_EQ(calls(run, "glBufferData"),
              std::vector<std::string>{"glBufferData 0x8892 720 0x88e4"});
    const std::vector<std::string> uploads = calls(run, "glBufferData.floats");
    ASSERT_EQ(uploads.size(), 1u);
    const std::vector<double> v = numbers(uploads[0]);
    ASSERT_EQ(v.size(), 180u);
    const char* field[5] = {"x", "y", "z", "u", "v"};
    for (size_t i = 0; i < v.size(); ++i) {
        EXPECT_EQ(v[i], scene::vertices()[i]) << "row " << i / 5 << ", " << field[i % 5];
    }
}

TEST_F(FrameCalls, MeshAndTextureSetUp) {
    dir.withProjectData();
    const ProbeRun run = runProbed(server.display(), dir, pinnedAt("0", 2));
    EXPECT_TRUE(callsInOrder(
        run.trace,
        {"glGenVertexArrays 1", "glGenBuffers 1", "glBindVertexArray", "glBindBuffer 0x8892",
         "glBufferData 0x8892 720 0x88e4", "glVertexAttribPointer 0 3 0x1406 0 20 0",
         "glEnableVertexAttribArray 0", "glVertexAttribPointer 1 2 0x1406 0 20 12",
         "glEnableVertexAttribArray 1", "glGenTextures 1", "glBindTexture 0xde1",
         "glTexParameteri 0xde1 0x2802 0x2901", "glTexParameteri 0xde1 0x2803 0x2901",
         "glTexImage2D 0xde1 0 0x1907 512 512 0 0x1908 0x1401 1", "glGenerateMipmap 0xde1",
         "glCreateShader"}));
    EXPECT_EQ(calls(run, "glTexParameteri").size(), 2u) << "the filters stay at GL's defaults";
    EXPECT_EQ(calls(run, "glBindTexture").size(), 1u) << "bound once, for the whole run";
    EXPECT_TRUE(calls(run, "glActiveTexture").empty()) << "unit 0 throughout";
    EXPECT_EQ(calls(run, "glBindBuffer").size(), 1u) << "nothing is unbound";
}

// Every frame: the clock read once, the program made current, the vertex array bound,
// three look-ups by name and three uploads of the expected matrices, one 36-vertex draw.
TEST_F(FrameCalls, PerFrameMatricesAndDraw) {
    dir.withProjectData();
    const std::vector<double> times{0.0, 1.3, 4.1};
    const ProbeRun run = runProbed(server.display(), dir, pinnedAt("0,1.3,4.1", 3));
    ASSERT_TRUE(exitedWith(run.exit, 0));
    EXPECT_EQ(calls(run, "glfwGetTime").size(), 3u);
    EXPECT_EQ(calls(run, "glDrawArrays"), std::vector<std::string>(3, "glDrawArrays 0x4 0 36"));
    EXPECT_EQ(calls(run, "glGetUniformLocation").size(), 9u) << "looked up anew every frame";

    const std::vector<std::string> uploads = calls(run, "glUniformMatrix4fv");
    ASSERT_EQ(uploads.size(), 9u);
    for (size_t frame = 0; frame < times.size(); ++frame) {
        const glm::dmat4 expected[3] = {scene::model(times[frame]), scene::view(),
                                        scene::projection()};
        for (int m = 0; m < 3; ++m) {
            const std::vector<double> got = numbers(uploads[frame * 3 + m]);
            ASSERT_EQ(got.size(), 19u); // location, count, transpose, 16 floats
            EXPECT_EQ(got[1], 1);
            EXPECT_EQ(got[2], 0) << "not transposed";
            for (int i = 0; i < 16; ++i) {
                EXPECT_NEAR(got[3 + i], expected[m][i / 4][i % 4], 2e-6)
                    << "frame " << frame << " matrix " << m << " element " << i;
            }
        }
    }
}

} // namespace
