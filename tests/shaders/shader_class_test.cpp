// Shader against a real OpenGL 3.3 core context (Mesa under a private Xvfb):
// reading, compile and link reports, stage clean-up and the uniform setters.
#include "console.h"
#include "shader.h"
#include "workdir.h"
#include "xvfb.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include "case_name.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>

namespace {

using cases::operator<<; // each case prints as its name

// The sum in shade uses b, i and f, and the fragment stage writes shade to its colour. That keeps
// the three uniforms active after linking; a uniform with no effect may be dropped and then has no
// location to set or read.
const char* VALID_VS = R"(#version 330 core
layout (location = 0) in vec3 aPos;
uniform bool b;
uniform int i;
uniform float f;
out float shade;
void main() {
    shade = (b ? 1.0 : 0.0) + float(i) + f;
    gl_Position = vec4(aPos, 1.0);
}
)";

const char* VALID_FS = R"(#version 330 core
in float shade;
out vec4 colour;
void main() { colour = vec4(shade); }
)";

// This stage fails on an undeclared name, while BROKEN_FS below fails on its grammar, so the cases
// cover both kinds of compile error.
const char* BROKEN_VS = "#version 330 core\nvoid main() { gl_Position = undeclaredThing; }\n";
const char* BROKEN_FS = "#version 330 core\nout vec4 c;\nvoid main() { c = vec4(1.0) +; }\n";

// A fragment stage whose log far exceeds the 1023 characters that are kept.
std::string manyErrorsFragment() {
    std::string text = "#version 330 core\nout vec4 c;\nvoid main() {\n";
    for (int n = 0; n < 200; ++n) {
        // The names differ from line to line, missingName0 to missingName199, so each line is an
        // error of its own.
        text += "    c += vec4(missingName" + std::to_string(n) + ");\n";
    }
    return text + "}\n";
}

class ShaderTest : public ::testing::Test {
  protected:
    // Runs once per test suite, not per test. ShaderReports and ShaderMissingFile inherit it, so
    // each of them starts its own server and context in the same static members. DISPLAY has to be
    // set before glfwInit, which connects to the X server it names.
    static void SetUpTestSuite() {
        server = std::make_unique<Xvfb>();
        setenv("DISPLAY", server->display().c_str(), 1);
        privateCacheForThisProcess();
        ASSERT_TRUE(glfwInit());
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
        glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
        glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
        window = glfwCreateWindow(64, 64, "shader test", nullptr, nullptr);
        ASSERT_NE(window, nullptr);
        // GL calls act on the context current on the calling thread, so this must come before the
        // first Shader is built.
        glfwMakeContextCurrent(window);
    }

    static void TearDownTestSuite() {
        // GLFW goes first, while its X connection is still live; it also destroys the window and
        // its context. With the server stopped first, Xlib could end the whole process on the
        // broken connection.
        glfwTerminate();
        server.reset();
    }

    // Builds a Shader from files in a fresh directory; a missing text means no file.
    Shader build(std::optional<std::string> vs, std::optional<std::string> fs) {
        // Nothing is deleted here: a file written by an earlier build in the same test stays
        // unless the test removes it.
        if (vs) {
            dir.write("shader.vs", *vs);
        }
        if (fs) {
            dir.write("shader.fs", *fs);
        }
        // The capture spans just the constructor. take() gives standard output back before any
        // check runs, so the test framework's own messages are not caught.
        StdoutCapture capture;
        Shader shader((dir / "shader.vs").c_str(), (dir / "shader.fs").c_str());
        // Each build overwrites output, so a test that compares two builds must copy the first
        // text.
        output = capture.take();
        return shader;
    }

    static bool linked(const Shader& shader) {
        GLint status = 0;
        glGetProgramiv(shader.programId, GL_LINK_STATUS, &status);
        return status == GL_TRUE;
    }

    static std::unique_ptr<Xvfb> server;
    static GLFWwindow* window;
    // Unlike the static server and window, the directory and the output are new for each test,
    // since the framework makes a fresh fixture object every time.
    WorkDir dir;
    std::string output;
};

std::unique_ptr<Xvfb> ShaderTest::server;
GLFWwindow* ShaderTest::window = nullptr;

// With the reports reduced to labels in printed order, one comparison checks their number, kind
// and order.
std::vector<std::string> labels(const Console& console) {
    std::vector<std::string> found;
    found.reserve(console.reports.size());
    for (const Report& report : console.reports) {
        found.push_back(report.label);
    }
    return found;
}

TEST_F(ShaderTest, ValidPairLinksSilently) {
    Shader shader = build(VALID_VS, VALID_FS);
    EXPECT_EQ(output, "");
    EXPECT_NE(shader.programId, 0u);
    EXPECT_TRUE(glIsProgram(shader.programId));
    EXPECT_TRUE(linked(shader));
}

// What a pair of files prints, checked by the reports' stable parts only.
struct ReportCase {
    const char* name;
    std::optional<std::string> vs;
    std::optional<std::string> fs;
    bool errorLine;                  // "ERROR" printed first, once
    std::vector<std::string> labels; // the reports, in order
};

class ShaderReports : public ShaderTest, public ::testing::WithParamInterface<ReportCase> {};

TEST_P(ShaderReports, PrintsTheReportsInOrder) {
    const ReportCase& c = GetParam();
    Shader shader = build(c.vs, c.fs);
    const Console console = parseConsole(output);
    EXPECT_TRUE(console.wellFormed) << output;
    EXPECT_EQ(labels(console), c.labels) << output;
    std::vector<std::string> plain = console.plainLines;
    // The files in this table can all be read, so errorLine is false throughout and a stray line
    // outside the reports fails the case.
    EXPECT_EQ(plain, c.errorLine ? std::vector<std::string>{"ERROR"} : std::vector<std::string>{})
        << output;
    for (const Report& report : console.reports) {
        const bool link = report.label == "PROGRAM";
        EXPECT_EQ(report.heading,
                  link ? "ERROR::PROGRAM_LINKING_ERROR" : "ERROR::SHADER_COMPILATION_ERROR");
        EXPECT_FALSE(report.log.empty()) << "a report without the driver's log";
    }
    EXPECT_NE(shader.programId, 0u) << "a failed build still holds a program";
    EXPECT_FALSE(linked(shader));
}

// A stage that did not compile makes the link fail too, so PROGRAM follows each compile report.
// With BROKEN_VS and VALID_FS the expected labels are VERTEX, then PROGRAM.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShaderReports,
    ::testing::Values(
        ReportCase{"VertexCompileError", BROKEN_VS, VALID_FS, false, {"VERTEX", "PROGRAM"}},
        ReportCase{"FragmentCompileError", VALID_VS, BROKEN_FS, false, {"FRAGMENT", "PROGRAM"}},
        ReportCase{
            "BothStagesBroken", BROKEN_VS, BROKEN_FS, false, {"VERTEX", "FRAGMENT", "PROGRAM"}},
        // Both compile, but the fragment stage has no main(): a link error only.
        ReportCase{
            "LinkErrorOnly",
            VALID_VS,
            std::string("#version 330 core\nout vec4 c;\nvoid notMain() { c = vec4(1.0); }\n"),
            false,
            {"PROGRAM"}}),
    CaseName());

// Any stream failure leaves both sources empty, so the output is "ERROR" followed
// by exactly what two empty files give; the readable file's text is never used.
struct MissingCase {
    const char* name;
    bool vertexPresent;
    bool fragmentPresent;
};

class ShaderMissingFile : public ShaderTest, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(ShaderMissingFile, PrintsErrorOnceAndBuildsFromEmptyText) {
    const MissingCase& c = GetParam();
    // The expected text comes from the driver itself, by building two empty files first, so no
    // driver's wording is fixed in the test.
    build(std::string(), std::string());
    const std::string emptyOutput = output;
    // Without this the empty files from the first build would still be there, and the "missing"
    // file would be read without failure.
    dir.remove("shader.vs").remove("shader.fs");

    Shader shader = build(c.vertexPresent ? std::optional<std::string>(VALID_VS) : std::nullopt,
                          c.fragmentPresent ? std::optional<std::string>(VALID_FS) : std::nullopt);
    EXPECT_EQ(output, "ERROR\n" + emptyOutput);
    EXPECT_FALSE(linked(shader));
}

INSTANTIATE_TEST_SUITE_P(Cases, ShaderMissingFile,
                         ::testing::Values(MissingCase{"VertexMissing", false, true},
                                           MissingCase{"FragmentMissing", true, false},
                                           MissingCase{"BothMissing", false, false}),
                         CaseName());

TEST_F(ShaderTest, EmptyFileIsNoStreamFailure) {
    // The file exists and reads as zero characters, so no "ERROR" is due, yet the program still
    // cannot link.
    Shader shader = build(VALID_VS, std::string());
    const Console console = parseConsole(output);
    EXPECT_TRUE(console.plainLines.empty()) << output;
    EXPECT_FALSE(linked(shader));
}

TEST_F(ShaderTest, DirectoryInPlaceOfAFileIsAStreamFailure) {
    std::filesystem::create_directories(dir / "shader.fs");
    // Passing no fragment text keeps build() from writing to the path that is now a directory.
    Shader shader = build(VALID_VS, std::nullopt);
    const Console console = parseConsole(output);
    EXPECT_EQ(console.plainLines, std::vector<std::string>{"ERROR"}) << output;
    EXPECT_FALSE(linked(shader));
}

TEST_F(ShaderTest, LongLogIsCutTo1023Characters) {
    const std::string fragment = manyErrorsFragment();
    build(VALID_VS, fragment);
    const Console console = parseConsole(output);
    // These two stop the test on failure, because reports[0] is indexed here and again at the end.
    ASSERT_FALSE(console.reports.empty()) << output;
    ASSERT_EQ(console.reports[0].label, "FRAGMENT");

    // The driver's whole log, read here with room to spare.
    GLuint stage = glCreateShader(GL_FRAGMENT_SHADER);
    const char* text = fragment.c_str();
    glShaderSource(stage, 1, &text, nullptr);
    glCompileShader(stage);
    GLint length = 0;
    glGetShaderiv(stage, GL_INFO_LOG_LENGTH, &length);
    std::string full(static_cast<size_t>(length), '\0');
    glGetShaderInfoLog(stage, length, nullptr, full.data());
    glDeleteShader(stage);

    // The length GL gives counts the closing NUL. Above 1024 means at least 1024 real characters,
    // one more than is kept, so the cut must show and the 1023 compared below never reach the NUL.
    ASSERT_GT(length, 1024) << "the fixture should make a longer log";
    EXPECT_EQ(console.reports[0].log, full.substr(0, 1023));
}

TEST_F(ShaderTest, StagesAreDeletedOnceLinked) {
    Shader shader = build(VALID_VS, VALID_FS);
    // Room for four, though two are expected, so an extra attached stage would show in count.
    GLuint attached[4] = {};
    GLsizei count = 0;
    glGetAttachedShaders(shader.programId, 4, &count, attached);
    ASSERT_EQ(count, 2);
    for (int n = 0; n < count; ++n) {
        GLint deleted = GL_FALSE;
        // Deleting an attached shader just flags it; the object lives on while the program holds
        // it, which is why its status can still be queried.
        glGetShaderiv(attached[n], GL_DELETE_STATUS, &deleted);
        EXPECT_EQ(deleted, GL_TRUE) << "stage " << attached[n] << " outlives the build";
    }
}

TEST_F(ShaderTest, SettersWriteTheValues) {
    Shader shader = build(VALID_VS, VALID_FS);
    ASSERT_TRUE(linked(shader));
    shader.use();
    GLint current = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(static_cast<GLuint>(current), shader.programId);

    auto readInt = [&](const char* name) {
        // None of the checks below expects -99, so a read that writes nothing cannot pass.
        GLint value = -99;
        glGetUniformiv(shader.programId, glGetUniformLocation(shader.programId, name), &value);
        return value;
    };
    // True goes first because a uniform starts at 0 after linking; false alone would pass even if
    // nothing were written.
    shader.setBool("b", true);
    EXPECT_EQ(readInt("b"), 1);
    shader.setBool("b", false);
    EXPECT_EQ(readInt("b"), 0);
    // Read back from a bool, GL gives 1 for any non-zero value; an int keeps what was sent.
    shader.setBool("i", true);
    EXPECT_EQ(readInt("i"), 1) << "true is sent as 1";
    shader.setBool("i", false);
    EXPECT_EQ(readInt("i"), 0) << "false is sent as 0";
    shader.setInt("i", -7);
    EXPECT_EQ(readInt("i"), -7);
    shader.setFloat("f", 2.5f);
    GLfloat f = 0;
    glGetUniformfv(shader.programId, glGetUniformLocation(shader.programId, "f"), &f);
    // Exact comparison is sound here, as 2.5 has an exact binary form.
    EXPECT_EQ(f, 2.5f);

    shader.setInt("no such uniform", 5); // location -1: GL ignores it
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(ShaderTest, SetterWritesToTheCurrentProgram) {
    Shader first = build(VALID_VS, VALID_FS);
    Shader second = build(VALID_VS, VALID_FS);
    ASSERT_TRUE(linked(first) && linked(second));
    const GLint location = glGetUniformLocation(first.programId, "i");
    // Equal locations make the test meaningful: a location found in either program names the same
    // uniform in both.
    ASSERT_EQ(location, glGetUniformLocation(second.programId, "i"));

    second.use();
    // The call is made on first while second is in use. glUniform calls write to the program in
    // use, so 42 lands in second and first keeps the 0 it got at linking.
    first.setInt("i", 42);
    GLint inFirst = -1;
    GLint inSecond = -1;
    glGetUniformiv(first.programId, location, &inFirst);
    glGetUniformiv(second.programId, location, &inSecond);
    EXPECT_EQ(inSecond, 42);
    EXPECT_EQ(inFirst, 0);
}

} // namespace
