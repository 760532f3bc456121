// What every desktop shares: its runtime folder, its processes, the tools it is driven
// with; and the choice among them.
#include "desktop.h"

#include "process.h"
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
#include <linux/capability.h>
#include <sstream>
#include <stdexcept>
#include <sys/xattr.h>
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
    return "?";
}

namespace {

// The fields of /proc/PID/stat after the command name, which may hold spaces.
std::vector<std::string> statFields(pid_t pid) {
    // Read with read(2): a process that goes while its file is read makes the read fail,
    // which the standard streams would throw for.
    std::string text;
    const int fd = open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char buffer[1024];
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0) {
            text.assign(buffer, static_cast<size_t>(got));
        }
        close(fd);
    }
    const size_t end = text.rfind(')');
    std::vector<std::string> fields;
    if (end == std::string::npos) {
        return fields;
    }
    std::istringstream words(text.substr(end + 1));
    for (std::string word; words >> word;) {
        fields.push_back(word); // [0] is field 3, the state
    }
    return fields;
}

// Field 22 of /proc/PID/stat, when the process started; empty once it is gone.
std::string startTime(pid_t pid) {
    const std::vector<std::string> fields = statFields(pid);
    return fields.size() > 19 ? fields[19] : std::string();
}

std::string findProgram(const std::string& program) {
    if (program.find('/') != std::string::npos) {
        return program;
    }
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        std::string candidate = dir.append("/").append(program);
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return "";
}

} // namespace

Desktop::~Desktop() = default;

std::string Desktop::log() const {
    std::ifstream in(logPath_, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<pid_t> Desktop::processes() const {
    return processTree(pid_);
}

void Desktop::noteProcesses() {
    for (pid_t pid : processTree(pid_)) {
        const std::pair<pid_t, std::string> seen{pid, startTime(pid)};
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
        if (pid != pid_ && alive(pid) && startTime(pid) == started) {
            kill(pid, SIGKILL);
        }
    }
    std::error_code ignored;
    fs::remove_all(runtime_, ignored);
}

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
    fs::permissions(made, fs::perms::all | fs::perms::sticky_bit);
    if (renameat2(AT_FDCWD, made.c_str(), AT_FDCWD, sockets.c_str(), RENAME_NOREPLACE) != 0) {
        fs::remove(made); // another test was first
    }
}

std::string makeRuntimeFolder(const std::string& stem) {
    std::string pattern = (fs::temp_directory_path() / (stem + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) { // 0700, as Wayland wants it
        throw std::runtime_error("mkdtemp failed");
    }
    // The desktop's own settings and state, so that nothing is read from or left in the
    // home folder, and runs never meet.
    for (const char* sub : {"config", "data", "cache", "state"}) {
        fs::create_directory(fs::path(pattern) / sub);
    }
    return pattern;
}

ToolResult runTool(const std::vector<std::string>& command,
                   const std::map<std::string, std::string>& env,
                   std::chrono::milliseconds timeout) {
    Launch launch;
    launch.command = command;
    launch.env = env;
    Process tool(launch);
    const Exit exit = tool.wait(timeout);
    if (exit.timedOut) {
        throw std::runtime_error(command[0] + " did not end within " +
                                 std::to_string(timeout.count()) + " ms: " + exit.errors);
    }
    ToolResult result;
    result.status = exit.signal != 0 ? 128 + exit.signal : exit.status;
    result.output = exit.output;
    result.errors = exit.errors;
    return result;
}

std::vector<pid_t> processTree(pid_t root) {
    std::map<pid_t, std::vector<pid_t>> children;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const pid_t pid = std::stoi(name);
        const std::vector<std::string> fields = statFields(pid);
        if (fields.size() > 1) {
            children[std::stoi(fields[1])].push_back(pid); // field 4, the parent
        }
    }
    std::vector<pid_t> tree;
    if (alive(root)) {
        tree.push_back(root);
    }
    for (size_t i = 0; i < tree.size(); ++i) {
        for (pid_t child : children[tree[i]]) {
            tree.push_back(child);
        }
    }
    return tree;
}

bool alive(pid_t pid) {
    const std::vector<std::string> fields = statFields(pid);
    return !fields.empty() && fields[0] != "Z" && fields[0] != "X";
}

double cpuSeconds(pid_t pid) {
    const std::vector<std::string> fields = statFields(pid);
    if (fields.size() < 13) {
        return -1;
    }
    // Fields 14 and 15: user and system time, in clock ticks.
    return (std::stod(fields[11]) + std::stod(fields[12])) /
           static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::string cannotExecute(const std::string& program) {
    const std::string path = findProgram(program);
    if (path.empty()) {
        return program + " is not installed";
    }
    vfs_cap_data caps{};
    const ssize_t size = getxattr(path.c_str(), "security.capability", &caps, sizeof caps);
    if (size < static_cast<ssize_t>(XATTR_CAPS_SZ_2)) {
        return "";
    }
    const unsigned long long wanted =
        caps.data[0].permitted | (static_cast<unsigned long long>(caps.data[1].permitted) << 32);
    std::ifstream status("/proc/self/status");
    unsigned long long bounding = ~0ULL;
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("CapBnd:", 0) == 0) {
            bounding = std::stoull(line.substr(7), nullptr, 16);
        }
    }
    if ((wanted & ~bounding) == 0) {
        return "";
    }
    std::ostringstream why;
    why << path << " carries file capabilities (0x" << std::hex << wanted
        << ") outside this system's bounding set (0x" << bounding
        << "), so the kernel refuses to run it here";
    return why.str();
}

WindowFacts x11WindowFacts(const std::map<std::string, std::string>& client, pid_t program) {
    const auto authority = client.find("XAUTHORITY");
    X11Client x(client.at("DISPLAY"), authority != client.end() ? authority->second : "");
    const Window window = x.waitForWindow(program, std::chrono::seconds(10));
    if (window == 0) {
        throw std::runtime_error("no X11 window of process " + std::to_string(program));
    }
    return {x.windowClass(window), x.netTitle(window)};
}

std::vector<std::string> loggedTo(const std::string& log, std::vector<std::string> command) {
    // The shell's exec keeps the process id: the one started is the one that runs.
    command.insert(command.begin(),
                   {"sh", "-c", R"(log=$1; shift; exec "$@" >"$log" 2>&1)", "sh", log});
    return command;
}

namespace {

// One folder per plugin for the whole test program, with that plugin alone in it.
class PluginFolders {
  public:
    ~PluginFolders() {
        std::error_code ignored;
        for (const auto& [plugin, folder] : folders_) {
            fs::remove_all(folder, ignored);
        }
    }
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
        globfree(&matches);
        if (library.empty()) {
            return "";
        }
        std::string folder = (fs::temp_directory_path() / "vexlo-decor-XXXXXX").string();
        if (mkdtemp(folder.data()) == nullptr) {
            return "";
        }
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
