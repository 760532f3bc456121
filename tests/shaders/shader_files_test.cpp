// The real binary with shader files of every odd kind in place of the project's: a
// missing file, a directory, an empty one, binary bytes, unusual text. Each case
// states what must be printed (by the reports' stable parts) and whether the cube is
// drawn; whatever the files, the run goes on and ends cleanly.
#include "console.h"
#include "cube_reference.h"
#include "probe_run.h"
#include "scene.h"
#include "xvfb.h"

#include "case_name.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using cases::operator<<; // each case prints as its name

std::string projectVertex() {
    return readFile(sourceDir() / scene::VERTEX_FILE);
}

std::string withCrlf(const std::string& text) {
    std::string out;
    for (char ch : text) {
        out += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    }
    return out;
}

std::string withHugeComment(std::string text) {
    text += "/*";
    text.append(size_t{10} * 1024 * 1024, 'x');
    return text + "*/\n";
}

// A stage whose log far exceeds the 1023 characters that are kept.
std::string longLogVertex() {
    std::string text = "#version 330 core\nvoid main() {\n";
    for (int n = 0; n < 150; ++n) {
        text += "    gl_Position += vec4(notDeclared" + std::to_string(n) + ");\n";
    }
    return text + "}\n";
}

const std::string MISSING = "(missing)";
const std::string DIRECTORY = "(a directory)";

struct ShaderFileCase {
    const char* name;
    const char* file;                // which stage file is replaced
    std::string bytes;               // its new content, or MISSING, or DIRECTORY
    bool errorLine;                  // "ERROR" printed, once, first
    std::vector<std::string> labels; // the reports that follow, in order
};
const std::vector<std::string> ALL_THREE{"VERTEX", "FRAGMENT", "PROGRAM"};

class ShaderFile : public XvfbTest, public ::testing::WithParamInterface<ShaderFileCase> {};

TEST_P(ShaderFile, ReportsAndRunsOn) {
    const ShaderFileCase& c = GetParam();
    dir.withProjectData();
    if (c.bytes == MISSING) {
        dir.remove(c.file);
    } else if (c.bytes == DIRECTORY) {
        dir.remove(c.file);
        std::filesystem::create_directories(dir / c.file);
    } else {
        dir.write(c.file, c.bytes);
    }
    const ProbeRun run = runProbed(server.display(), dir, pinnedAt(PINNED_CLOCK));
    EXPECT_TRUE(exitedWith(run.exit, 0));
    const Console console = parseConsole(run.exit.output);
    EXPECT_TRUE(console.wellFormed) << run.exit.output;
    EXPECT_EQ(console.plainLines, c.errorLine ? std::vector<std::string>{scene::UNREADABLE_SHADER}
                                              : std::vector<std::string>{})
        << run.exit.output;
    std::vector<std::string> labels;
    for (const Report& report : console.reports) {
        labels.push_back(report.label);
        EXPECT_LE(report.log.size(), 1023u) << "at most 1023 characters of a log are kept";
    }
    EXPECT_EQ(labels, c.labels) << run.exit.output;
    EXPECT_EQ(calls(run, "glfwSwapBuffers").size(), 3u);
    // Built: the cube as the project's files draw it. Not built: nothing over the yellow.
    if (c.labels.empty()) {
        EXPECT_TRUE(matchesReference(run.lastFrame, PINNED_CLOCK, std::string("shader-") + c.name,
                                     sourceDir() / scene::IMAGE_FILE));
    } else {
        EXPECT_TRUE(
            allPixelsAre(run.lastFrame, scene::BACKGROUND, std::string("shader-") + c.name));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShaderFile,
    ::testing::Values(
        // A file that cannot be read leaves both stages with empty text.
        ShaderFileCase{"VertexMissing", scene::VERTEX_FILE, MISSING, true, ALL_THREE},
        ShaderFileCase{"FragmentMissing", scene::FRAGMENT_FILE, MISSING, true, ALL_THREE},
        ShaderFileCase{"FragmentIsADirectory", scene::FRAGMENT_FILE, DIRECTORY, true, ALL_THREE},
        // Empty text is read fine; GLSL's grammar rejects an empty stage.
        ShaderFileCase{"VertexEmpty", scene::VERTEX_FILE, "", false, {"VERTEX", "PROGRAM"}},
        ShaderFileCase{"FragmentBinary",
                       scene::FRAGMENT_FILE,
                       std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\xfe", 18),
                       false,
                       {"FRAGMENT", "PROGRAM"}},
        ShaderFileCase{"VertexWithByteOrderMark",
                       scene::VERTEX_FILE,
                       "\xef\xbb\xbf" + projectVertex(),
                       false,
                       {"VERTEX", "PROGRAM"}},
        // The text goes to GL as one NUL-terminated string: it ends at the first NUL.
        ShaderFileCase{"VertexWithNulInside",
                       scene::VERTEX_FILE,
                       projectVertex().substr(0, 40) + std::string(1, '\0') +
                           projectVertex().substr(40),
                       false,
                       {"VERTEX", "PROGRAM"}},
        ShaderFileCase{"VertexLogLongerThanKept",
                       scene::VERTEX_FILE,
                       longLogVertex(),
                       false,
                       {"VERTEX", "PROGRAM"}},
        // Texts that build.
        ShaderFileCase{"VertexWithNulAfterTheText",
                       scene::VERTEX_FILE,
                       projectVertex() + std::string("\0garbage", 8),
                       false,
                       {}},
        ShaderFileCase{
            "VertexWithCrlfLineEnds", scene::VERTEX_FILE, withCrlf(projectVertex()), false, {}},
        ShaderFileCase{"VertexWithInvalidUtf8InAComment",
                       scene::VERTEX_FILE,
                       projectVertex() + "// \xff\xfe\xc3\x28\n",
                       false,
                       {}},
        ShaderFileCase{"VertexWithTenMegabyteComment",
                       scene::VERTEX_FILE,
                       withHugeComment(projectVertex()),
                       false,
                       {}}),
    CaseName());

} // namespace
