// The installed program: `cmake --install` into a temporary prefix, the desktop
// entry checked by desktop-file-validate, and the installed binary started the way
// the entry starts it, from its data folder, under Xvfb.
#include "cube_silhouette.h"
#include "probe_run.h"
#include "xvfb.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// The desktop entry drives the whole test: after the install, its Path and Exec values are looked
// up by key, compared with the prefix, then used to launch the program whose last frame is judged.
// The lookup takes the first line that starts with the key and "=", so "Exec" does not match a
// "TryExec=" line, and an absent key gives an empty string, which fails the comparisons.
std::string entryValue(const std::string& entry, const std::string& key) {
    std::istringstream lines(entry);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(key + "=", 0) == 0) {
            return line.substr(key.size() + 1);
        }
    }
    return "";
}

TEST(Install, DesktopEntryStartsTheInstalledProgramWithItsData) {
    WorkDir prefix;
    Process install({CMAKE_COMMAND, "--install", VEXLO_BUILD_DIR, "--prefix", prefix.path()},
                    prefix.path(), {});
    const Exit installed = install.wait();
    ASSERT_EQ(installed.status, 0) << installed.output << installed.errors;

    const std::filesystem::path entryFile = prefix / "share/applications/vexlo.desktop";
    Process validate({"desktop-file-validate", entryFile.string()}, prefix.path(), {});
    const Exit validated = validate.wait();
    EXPECT_EQ(validated.status, 0) << validated.output << validated.errors;
    EXPECT_EQ(validated.output, "") << "hints or warnings";

    const std::string entry = readFile(entryFile);
    const std::filesystem::path data = entryValue(entry, "Path");
    EXPECT_EQ(data, prefix / "share/vexlo");
    EXPECT_TRUE(std::filesystem::exists(data / "shaders/shader.vs"));
    EXPECT_TRUE(std::filesystem::exists(data / "shaders/shader.fs"));
    EXPECT_TRUE(std::filesystem::exists(data / "awesomeface.png"));
    EXPECT_TRUE(std::filesystem::exists(prefix / "share/icons/hicolor/512x512/apps/vexlo.png"));
    const std::string exec = entryValue(entry, "Exec");
    // Exec is compared and run as raw text, with no unquoting, so the entry must hold the bare
    // path.
    EXPECT_EQ(exec, (prefix / "bin/vexlo").string());

    Xvfb server;
    // The pinned clock must equal the angle input given to CubeSilhouette below, or the outlines
    // would differ.
    ProbeOptions options = pinnedAt("1.3");
    std::map<std::string, std::string> env = probeEnvironment(server.display(), prefix, options);
    Process vexlo(std::vector<std::string>{exec}, data, env);
    // The wait finishes before collectProbe runs, and the folder must be the one given to
    // probeEnvironment.
    const ProbeRun run = collectProbe(prefix, vexlo.wait());
    EXPECT_EQ(run.exit.status, 0);
    EXPECT_EQ(run.exit.output, "") << "the installed data was not found";
    const SilhouetteMismatch m = compareWithSilhouette(run.lastFrame, CubeSilhouette(1.3));
    // Requires a cube of real size, so that a low mismatch count cannot pass on its own.
    EXPECT_GT(m.cubePixels, 1000);
    EXPECT_EQ(m.yellowInsideCube + m.notYellowOutside, 0)
        << keepForInspection(run.lastFrame, "installed");
}

} // namespace
