// The table of what the project needs, tools/needs.tsv: tools/install-deps installs what
// its lines name and tools/check-deps names what is missing. It holds every program the
// desktop tests start, so that a desktop left out of it does not show as unexpected skips
// alone; and each variable it names is one the build's look-only configure writes, with
// the libraries there and with none, so that check-deps asks the build what the build
// really finds.
#include "desktops.h"
#include "process.h"
#include "workdir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace {

// The table's items of one kind ("program:", "found:") on the lines whose modes include
// test, without the kind.
std::set<std::string> testItems(const std::string& kind) {
    std::ifstream table(VEXLO_NEEDS_TABLE);
    std::set<std::string> named;
    for (std::string line; std::getline(table, line);) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream fields(line);
        std::string modes;
        std::string package;
        std::string when;
        std::string shows;
        std::getline(fields, modes, '\t');
        std::getline(fields, package, '\t');
        std::getline(fields, when, '\t');
        std::getline(fields, shows, '\t');
        if ((" " + modes + " ").find(" test ") == std::string::npos) {
            continue;
        }
        std::istringstream items(shows);
        for (std::string item; items >> item;) {
            if (item.rfind(kind, 0) == 0) {
                named.insert(item.substr(kind.size()));
            }
        }
    }
    return named;
}

TEST(Needs, EveryDesktopsProgramIsInTheTable) {
    const std::set<std::string> programs = testItems("program:");
    ASSERT_FALSE(programs.empty()) << VEXLO_NEEDS_TABLE << " gives no program for the tests";
    for (const DesktopEntry& entry : desktopTable()) {
        EXPECT_EQ(programs.count(entry.program), 1U)
            << "the program of the desktop " << entry.name << ", " << entry.program
            << ", is on no test line of " << VEXLO_NEEDS_TABLE
            << ": tools/install-deps would not install it, nor tools/check-deps name it";
    }
}

// What a look-only configure of the real build saw, variable by value (needs-found.tsv);
// with nothing to find, it finds no library, header or pkg-config module at all.
std::map<std::string, std::string> look(const WorkDir& folder, bool nothingToFind) {
    std::vector<std::string> command{CMAKE_COMMAND,
                                     "-S",
                                     sourceDir().string(),
                                     "-B",
                                     (folder / "look").string(),
                                     "-DVEXLO_CHECK_DEPS=ON",
                                     "-DVEXLO_TESTS=ON"};
    std::map<std::string, std::string> env;
    if (nothingToFind) {
        const std::string none = (folder / "none").string();
        for (const char* kind : {"INCLUDE", "LIBRARY", "PACKAGE"}) {
            command.push_back(std::string("-DCMAKE_FIND_ROOT_PATH_MODE_") + kind + "=ONLY");
        }
        command.push_back("-DCMAKE_FIND_ROOT_PATH=" + none);
        env["PKG_CONFIG_LIBDIR"] = none;
    }
    const ToolResult configured = runTool(command, env, std::chrono::seconds(120));
    EXPECT_EQ(configured.status, 0) << configured.output << configured.errors;
    std::map<std::string, std::string> saw;
    std::ifstream found(folder / "look" / "needs-found.tsv");
    for (std::string line; std::getline(found, line);) {
        const size_t tab = line.find('\t');
        if (tab != std::string::npos) {
            saw[line.substr(0, tab)] = line.substr(tab + 1);
        }
    }
    return saw;
}

TEST(Needs, TheBuildsLookSetsEveryVariableTheTableNames) {
    const std::set<std::string> variables = testItems("found:");
    ASSERT_FALSE(variables.empty()) << VEXLO_NEEDS_TABLE << " names no variable for the tests";
    for (const bool nothingToFind : {false, true}) {
        const WorkDir folder;
        const std::map<std::string, std::string> saw = look(folder, nothingToFind);
        for (const std::string& variable : variables) {
            EXPECT_EQ(saw.count(variable), 1U)
                << "the build's look-only configure (cmake/needs.cmake), "
                << (nothingToFind ? "with nothing to find" : "with this system's libraries")
                << ", does not write " << variable << ", which " << VEXLO_NEEDS_TABLE
                << " names: tools/check-deps would take the table for out of date";
        }
        if (nothingToFind) {
            EXPECT_EQ(saw.count("glfw3_FOUND") == 1 ? saw.at("glfw3_FOUND") : "", "0")
                << "the look found a GLFW where there is none";
        }
    }
}

} // namespace
