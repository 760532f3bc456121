// The installed program: `cmake --install` into a temporary prefix, the desktop
// entry checked by desktop-file-validate and against the AppStream metadata, and
// the installed command started under Xvfb as a user starts it: by the desktop
// entry from its data folder, typed in another folder, with arguments, and with an
// environment that tries to make the launcher run something else.
#include "case_name.h"
#include "cube_silhouette.h"
#include "probe_run.h"
#include "process.h"
#include "x11_window.h"
#include "xvfb.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>

namespace {

using cases::operator<<; // each case prints as its name

namespace fs = std::filesystem;

std::string entryValue(const std::string& entry, const std::string& key) {
    std::istringstream lines(entry);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(key + "=", 0) == 0) {
            return line.substr(key.size() + 1);
        }
    }
    return "";
}

// Exec= holds one double-quoted argument (the paths may hold spaces); this undoes
// the quoting and the string escapes of the desktop entry format.
std::string execPath(const std::string& exec) {
    std::string unescaped;
    for (size_t i = 0; i < exec.size(); ++i) {
        if (exec[i] == '\\' && i + 1 < exec.size()) {
            ++i;
        }
        unescaped += exec[i];
    }
    if (unescaped.size() >= 2 && unescaped.front() == '"' && unescaped.back() == '"') {
        std::string inner;
        for (size_t i = 1; i + 1 < unescaped.size(); ++i) {
            if (unescaped[i] == '\\' && i + 2 < unescaped.size()) {
                ++i;
            }
            inner += unescaped[i];
        }
        return inner;
    }
    return unescaped;
}

std::vector<fs::path> filesIn(const fs::path& folder, const std::string& extension) {
    std::vector<fs::path> found;
    if (fs::is_directory(folder)) {
        for (const fs::directory_entry& file : fs::directory_iterator(folder)) {
            if (file.path().extension() == extension) {
                found.push_back(file.path());
            }
        }
    }
    return found;
}

// Installs into a fresh prefix, named with a space and a quote to keep the
// launcher's and the desktop entry's quoting honest.
struct Installed {
    WorkDir dir;
    fs::path prefix = dir / "pre fix's";
    Exit exit;

    Installed() {
        Process install({CMAKE_COMMAND, "--install", VEXLO_BUILD_DIR, "--prefix", prefix.string()},
                        dir.path(), {});
        exit = install.wait();
    }
};

TEST(Install, DesktopEntryAndMetadataNameEachOther) {
    const Installed installed;
    ASSERT_EQ(installed.exit.status, 0) << installed.exit.output << installed.exit.errors;
    const fs::path& prefix = installed.prefix;

    const std::vector<fs::path> entries = filesIn(prefix / "share/applications", ".desktop");
    ASSERT_EQ(entries.size(), 1U);
    const fs::path& entryFile = entries.front();
    Process validate({"desktop-file-validate", entryFile.string()}, prefix, {});
    const Exit validated = validate.wait();
    EXPECT_EQ(validated.status, 0) << validated.output << validated.errors;
    EXPECT_EQ(validated.output, "") << "hints or warnings";

    // The desktop entry's file name is the AppStream component id.
    const std::string id = entryFile.stem().string();
    EXPECT_TRUE(std::regex_match(id, std::regex(R"([a-z0-9]+(\.[A-Za-z0-9_]+){2,})"))) << id;
    const fs::path metainfo = prefix / "share/metainfo" / (id + ".metainfo.xml");
    ASSERT_TRUE(fs::exists(metainfo)) << metainfo;
    const std::string metadata = readFile(metainfo);
    EXPECT_NE(metadata.find("<id>" + id + "</id>"), std::string::npos);
    EXPECT_NE(metadata.find("<launchable type=\"desktop-id\">" + id + ".desktop</launchable>"),
              std::string::npos);

    const std::string entry = readFile(entryFile);
    EXPECT_EQ(entryValue(entry, "Icon"), id);
    EXPECT_TRUE(fs::exists(prefix / "share/icons/hicolor/512x512/apps" / (id + ".png")));
    EXPECT_EQ(execPath(entryValue(entry, "Exec")), (prefix / "bin/vexlo").string());
    const fs::path data = entryValue(entry, "Path");
    EXPECT_EQ(data, prefix / "share/vexlo");
    EXPECT_TRUE(fs::exists(data / "shaders/shader.vs"));
    EXPECT_TRUE(fs::exists(data / "shaders/shader.fs"));
    EXPECT_TRUE(fs::exists(data / "awesomeface.png"));
    EXPECT_TRUE(fs::exists(prefix / "share/man/man1/vexlo.1.gz"));
    EXPECT_TRUE(fs::exists(prefix / "share/doc/vexlo/copyright"));
}

// A desktop puts the window under the entry's name and icon when its WM_CLASS matches
// the entry's StartupWMClass: the entry's id is not the class the window gets on X11.
TEST(Install, DesktopEntryNamesTheWindowsClass) {
    const Installed installed;
    ASSERT_EQ(installed.exit.status, 0) << installed.exit.output << installed.exit.errors;
    const std::vector<fs::path> entries =
        filesIn(installed.prefix / "share/applications", ".desktop");
    ASSERT_EQ(entries.size(), 1U);
    const std::string entry = readFile(entries.front());

    Xvfb server;
    const std::map<std::string, std::string> env =
        probeEnvironment(server.display(), installed.dir, untilClosed());
    Process vexlo(std::vector<std::string>{execPath(entryValue(entry, "Exec"))},
                  fs::path(entryValue(entry, "Path")), env);
    X11Client x(server.display());
    const Window window = x.waitForWindow(vexlo.pid());
    ASSERT_NE(window, 0u) << "no window appeared";
    EXPECT_FALSE(entryValue(entry, "StartupWMClass").empty());
    EXPECT_EQ(x.windowClass(window), entryValue(entry, "StartupWMClass"));
    const auto close = [&] { x.requestClose(window); };
    const Ending ending =
        endBy(vexlo, env.at("PROBE_TRACE"), close, EndWatch{"the window manager's close request"});
    EXPECT_TRUE(ending.proven()) << ending.unproven;
    EXPECT_TRUE(exitedWith(collectProbe(installed.dir, ending.exit).exit, 0));
}

struct Start {
    std::string name;
    bool fromEntryPath; // the desktop entry's way; otherwise from an empty folder
    std::vector<std::string> arguments;
    bool decoys; // PATH, CDPATH, ENV and BASH_ENV lead to a program that is not vexlo
};

class InstalledCommand : public ::testing::TestWithParam<Start> {};

TEST_P(InstalledCommand, ShowsTheCube) {
    const Start& start = GetParam();
    const Installed installed;
    ASSERT_EQ(installed.exit.status, 0) << installed.exit.output << installed.exit.errors;
    const fs::path& prefix = installed.prefix;
    const std::vector<fs::path> entries = filesIn(prefix / "share/applications", ".desktop");
    ASSERT_EQ(entries.size(), 1U);
    const std::string entry = readFile(entries.front());

    // An empty folder, or one that looks like the data folder to a relative cd
    // through CDPATH, with shader files that do not compile.
    WorkDir elsewhere;
    elsewhere.write("share/vexlo/shaders/shader.vs", "not GLSL")
        .write("share/vexlo/shaders/shader.fs", "not GLSL");
    const fs::path workDir =
        start.fromEntryPath ? fs::path(entryValue(entry, "Path")) : elsewhere.path();

    Xvfb server;
    ProbeOptions options = pinnedAt(PINNED_CLOCK);
    if (start.decoys) {
        const std::string decoy = "#!/bin/sh\necho decoy\nexit 7\n";
        elsewhere.write("bin/vexlo", decoy).write("env.sh", decoy);
        for (const char* name : {"bin/vexlo", "env.sh"}) {
            fs::permissions(elsewhere / name, fs::perms::owner_all);
        }
        options.env["PATH"] = (elsewhere / "bin").string();
        options.env["CDPATH"] = elsewhere.path().string();
        options.env["ENV"] = (elsewhere / "env.sh").string();
        options.env["BASH_ENV"] = (elsewhere / "env.sh").string();
    }
    std::vector<std::string> command{execPath(entryValue(entry, "Exec"))};
    command.insert(command.end(), start.arguments.begin(), start.arguments.end());
    Process vexlo(command, workDir, probeEnvironment(server.display(), installed.dir, options));
    const ProbeRun run = collectProbe(installed.dir, vexlo.wait());

    EXPECT_EQ(run.exit.status, 0) << run.exit.errors;
    EXPECT_EQ(run.exit.output, "") << "the installed data was not found";
    EXPECT_EQ(run.exit.errors, "");
    EXPECT_TRUE(
        matchesSilhouette(run.lastFrame, CubeSilhouette(PINNED_CLOCK), "installed-" + start.name));
}

INSTANTIATE_TEST_SUITE_P(
    Starts, InstalledCommand,
    ::testing::Values(Start{"DesktopEntryFromItsPath", true, {}, false},
                      Start{"TypedInAnotherFolder", false, {}, false},
                      Start{"WithArguments", false, {"--help", "shaders", "; echo hi"}, false},
                      Start{"WithDecoysInTheEnvironment", false, {}, true}),
    CaseName());

} // namespace
