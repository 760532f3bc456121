// The table of what the project needs, tools/needs.tsv, holds every program the desktop
// tests start: tools/install-deps installs what its lines name and tools/check-deps names
// what is missing, so a desktop left out of it would only show as unexpected skips.
#include "desktops.h"
#include "window_manager.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

// The programs that show the table's needs for the tests: its program: items on the
// lines whose modes include test.
std::set<std::string> testPrograms() {
    std::ifstream table(VEXLO_NEEDS_TABLE);
    std::set<std::string> programs;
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
            if (item.rfind("program:", 0) == 0) {
                programs.insert(item.substr(8));
            }
        }
    }
    return programs;
}

TEST(Needs, EveryDesktopsProgramIsInTheTable) {
    const std::set<std::string> programs = testPrograms();
    ASSERT_FALSE(programs.empty()) << VEXLO_NEEDS_TABLE << " gives no program for the tests";
    for (const DesktopEntry& entry : desktopTable()) {
        EXPECT_EQ(programs.count(entry.program), 1U)
            << "the program of the desktop " << entry.name << ", " << entry.program
            << ", is on no test line of " << VEXLO_NEEDS_TABLE
            << ": tools/install-deps would not install it, nor tools/check-deps name it";
    }
    for (const std::string& manager : windowManagerNames()) {
        EXPECT_EQ(programs.count(manager), 1U)
            << "the X11 window manager " << manager << " is on no test line of "
            << VEXLO_NEEDS_TABLE
            << ": tools/install-deps would not install it, nor tools/check-deps name it";
    }
}

} // namespace
