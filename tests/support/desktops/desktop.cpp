// What every desktop shares: its runtime folder, its processes, its X11 window's names
// and the decoration plugins.
#include "desktop.h"

#include "process.h"
#include "workdir.h"
#include "x11_window.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <glob.h>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace fs = std::filesystem;

const char* actName(Act act) {
    switch (act) {
    case Act::Close:
        return "close";
    case Act::Type:
        return "type";
    case Act::Workspace:
        return "hide on another workspace";
    case Act::Scratchpad:
        return "hide in the scratchpad";
    case Act::Minimise:
        return "minimise";
    case Act::Resize:
        return "resize";
    case Act::Move:
        return "move to another output";
    case Act::Tell:
        return "tell the window's name";
    }
    // Both name functions list their enumerators without a default, so a compiler that checks
    // switches can point out one added later. Only a value outside the enum gets here.
    return "?";
}

const char* outputLossName(OutputLoss how) {
    switch (how) {
    case OutputLoss::Unplug:
        return "unplug an output";
    case OutputLoss::Disable:
        return "disable an output";
    case OutputLoss::PowerOff:
        return "power an output off";
    }
    return "?";
}

Desktop::~Desktop() = default;

std::chrono::milliseconds Desktop::answerWithin(std::chrono::seconds idle) const {
    // For example, an idle allowance of 5 s after a start that took 1500 ms gives 5000 + 4 * 1500
    // = 11000 ms; while startedIn_ is still zero, the allowance stands alone.
    return std::chrono::duration_cast<std::chrono::milliseconds>(idle) + 4 * startedIn_;
}

// Reads the whole file afresh on each call; one that cannot be opened gives an empty string, not
// an error.
std::string Desktop::log() const {
    std::ifstream in(logPath_, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<pid_t> Desktop::processes() const {
    return processTree(pid_);
}

// Call this while the compositor still runs, as Compositor::stop does: the tree is walked from
// pid_, and the children of an ended process get another parent. Repeated calls add only what is
// new.
void Desktop::noteProcesses() {
    for (pid_t pid : processTree(pid_)) {
        const std::pair<pid_t, std::string> seen{pid, startTime(pid)};
        // The pair is compared whole, so a reused number with another start time becomes a second
        // entry. Without a start time, cleanUp could not tell the process from a later one.
        if (!seen.second.empty() &&
            std::find(started_.begin(), started_.end(), seen) == started_.end()) {
            started_.push_back(seen);
        }
    }
}

void Desktop::cleanUp() {
    // Whatever outlived the compositor (Xwayland, helpers) goes with it; a number the
    // system has handed to a new process since is left alone.
    for (const auto& [pid, started] : started_) {
        // pid_ itself is left to the subclass, which stops it through its Process. A process noted
        // as 4120 is killed only if 4120 still has the start time noted with it.
        if (pid != pid_ && alive(pid) && startTime(pid) == started) {
            kill(pid, SIGKILL);
        }
    }
    std::error_code ignored;
    // A failed removal is not thrown: Compositor::fail calls this just before throwing the error
    // that carries the log, which would otherwise be lost.
    fs::remove_all(runtime_, ignored);
}

// This and the defaults below serve desktops that do not override them. The reason comes from the
// subclass's cannot(), which a test can ask first; acting regardless is a logic_error.
void Desktop::hide(pid_t /*unused*/, ClientKind kind, Act how) {
    throw std::logic_error(name_ + " cannot " + actName(how) + ": " + cannot(how, kind));
}
void Desktop::show(pid_t /*unused*/, ClientKind kind, Act how) {
    throw std::logic_error(name_ + " cannot " + actName(how) + ": " + cannot(how, kind));
}
void Desktop::resize(pid_t /*unused*/, ClientKind kind, int /*unused*/, int /*unused*/) {
    throw std::logic_error(name_ + " cannot resize: " + cannot(Act::Resize, kind));
}
void Desktop::moveToOutput(pid_t /*unused*/, ClientKind kind, int /*unused*/) {
    throw std::logic_error(name_ + " cannot move: " + cannot(Act::Move, kind));
}
WindowFacts Desktop::facts(pid_t /*unused*/, ClientKind kind) {
    throw std::logic_error(name_ + " cannot tell: " + cannot(Act::Tell, kind));
}
// Returned, not thrown, because a caller learns by trying whether an output can go; a non-empty
// text means that it stayed.
std::string Desktop::loseOutput(int /*unused*/, OutputLoss /*unused*/) {
    return "the tests have no way to take its outputs away";
}
int Desktop::restoreOutput(int /*unused*/, OutputLoss how) {
    throw std::logic_error(name_ + " cannot give back an output it cannot " + outputLossName(how));
}

void makeX11SocketFolder() {
    const fs::path sockets = "/tmp/.X11-unix";
    if (fs::exists(sockets)) {
        return;
    }
    // Made whole under another name and put in place at once: tests running side by
    // side must never see it without its mode (an X server refuses a folder anyone
    // could replace, and needs to write into it).
    std::string made = (fs::temp_directory_path() / ".X11-unix-XXXXXX").string();
    if (mkdtemp(made.data()) == nullptr) {
        return;
    }
    // mkdtemp makes the folder 0700. Setting the mode afterwards gives exactly 1777, whatever the
    // umask.
    fs::permissions(made, fs::perms::all | fs::perms::sticky_bit);
    // A plain rename would replace an existing empty folder; with RENAME_NOREPLACE the later of
    // two tests fails here and removes its own copy.
    if (renameat2(AT_FDCWD, made.c_str(), AT_FDCWD, sockets.c_str(), RENAME_NOREPLACE) != 0) {
        fs::remove(made); // another test was first
    }
}

// mkdtemp writes the final name over the X's in the pattern, so the same string is then the path.
// The caller owns the folder.
std::string makeRuntimeFolder(const std::string& stem) {
    std::string pattern = (fs::temp_directory_path() / (stem + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) { // 0700, as Wayland wants it
        throw std::runtime_error("mkdtemp failed");
    }
    // The desktop's own home, settings and state (privateHomeIn).
    privateHomeIn(pattern);
    return pattern;
}

WindowFacts x11WindowFacts(const std::map<std::string, std::string>& client, pid_t program) {
    const auto authority = client.find("XAUTHORITY");
    // clientOf leaves XAUTHORITY out when there is no authority file, so its absence is normal; a
    // missing DISPLAY makes at() throw.
    X11Client x(client.at("DISPLAY"), authority != client.end() ? authority->second : "");
    const Window window = x.waitForWindow(program, std::chrono::seconds(10));
    if (window == 0) {
        throw std::runtime_error("no X11 window of process " + std::to_string(program));
    }
    return {x.windowClass(window), x.netTitle(window)};
}

std::string entryWindowClass() {
    std::ifstream entry(sourceDir() / "packaging" / "vexlo.desktop.in");
    for (std::string line; std::getline(entry, line);) {
        // rfind from position 0 matches only at the start of the line. The key with its equals
        // sign is 15 characters, so substr(15) is the value; the first match wins.
        if (line.rfind("StartupWMClass=", 0) == 0) {
            return line.substr(15);
        }
    }
    return "";
}

namespace {

// One folder per plugin for the whole test program, with that plugin alone in it.
class PluginFolders {
  public:
    // The one instance is a static in decorationsBy, so the folders last until the program exits.
    ~PluginFolders() {
        std::error_code ignored;
        for (const auto& [plugin, folder] : folders_) {
            fs::remove_all(folder, ignored);
        }
    }
    // Only a success is remembered; a plugin that was not found is looked for again on the next
    // call.
    std::string folderFor(const std::string& plugin) {
        auto found = folders_.find(plugin);
        if (found != folders_.end()) {
            return found->second;
        }
        const std::string pattern = "/usr/lib/*/libdecor/plugins-1/libdecor-" + plugin + ".so";
        glob_t matches{};
        std::string library;
        if (glob(pattern.c_str(), 0, nullptr, &matches) == 0 && matches.gl_pathc > 0) {
            library = matches.gl_pathv[0];
        }
        // The path has already been copied into library, since this frees the strings in matches.
        globfree(&matches);
        if (library.empty()) {
            return "";
        }
        std::string folder = (fs::temp_directory_path() / "vexlo-decor-XXXXXX").string();
        if (mkdtemp(folder.data()) == nullptr) {
            return "";
        }
        // The link keeps the library's own file name and is the folder's only entry, so a loader
        // pointed there finds no other plugin.
        fs::create_symlink(library, fs::path(folder) / fs::path(library).filename());
        folders_[plugin] = folder;
        return folder;
    }

  private:
    std::map<std::string, std::string> folders_;
};

} // namespace

std::map<std::string, std::string> decorationsBy(const std::string& plugin) {
    static PluginFolders folders;
    const std::string folder = folders.folderFor(plugin);
    if (folder.empty()) {
        return {};
    }
    return {{"LIBDECOR_PLUGIN_DIR", folder}};
}

WindowPlace placeTold(const std::string& told, const std::string& who) {
    std::istringstream numbers(told);
    WindowPlace place;
    numbers >> place.content.x >> place.content.y >> place.content.width >> place.content.height >>
        place.frame.x >> place.frame.y >> place.frame.width >> place.frame.height;
    // One check covers all eight reads, because a failed read makes the later ones fail too. A
    // leading "10.5" is refused: x takes 10, then y cannot read ".5". Text after the eighth number
    // is ignored.
    if (!numbers) {
        throw std::runtime_error(who + " told no window's place: " + told);
    }
    return place;
}
