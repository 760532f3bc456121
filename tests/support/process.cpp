// fork/exec with the output going to files, so a chatty child can never block on a pipe;
// and what /proc tells of a process.
#include "process.h"

#include "trace.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <linux/capability.h>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

namespace {

// A file that can't be opened gives an empty string rather than an error.
std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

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
    // The last parenthesis, because the command name may itself contain one: "42 (a) b) S 1" gives
    // the fields "S" and "1". Counting starts at field 3, so a field's index here is its number in
    // proc(5) less 3.
    const size_t end = text.rfind(')');
    std::vector<std::string> fields;
    // Nothing read, as when the process is already gone: callers take an empty list to mean that.
    if (end == std::string::npos) {
        return fields;
    }
    std::istringstream words(text.substr(end + 1));
    for (std::string word; words >> word;) {
        fields.push_back(word); // [0] is field 3, the state
    }
    return fields;
}

// Looks a program up as execvp would find it: a name with a slash is taken as it is, any other is
// tried in each PATH directory in turn. An empty result means no executable match.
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

std::string span(double seconds) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(3) << seconds << " s";
    return text.str();
}

double secondsSince(std::chrono::steady_clock::time_point then) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - then).count();
}

// How long ago the file was last written: for the probe's trace, when the program made
// its last call.
double secondsSinceWritten(const std::filesystem::path& path) {
    std::error_code error;
    const auto written = std::filesystem::last_write_time(path, error);
    // A negative age marks a file whose time can't be read, for example because it does not exist.
    if (error) {
        return -1;
    }
    // File times have a clock of their own, whose epoch may differ from that of the other clocks,
    // so "now" has to come from the same one.
    return std::chrono::duration<double>(std::filesystem::file_time_type::clock::now() - written)
        .count();
}

} // namespace

Process::Process(const std::filesystem::path& binary, const std::filesystem::path& workDir,
                 const std::map<std::string, std::string>& env)
    : Process(Launch{{binary.string()}, workDir, env}) {}

Process::Process(const std::vector<std::string>& command, const std::filesystem::path& workDir,
                 const std::map<std::string, std::string>& env)
    : Process(Launch{command, workDir, env}) {}

Process::Process(const Launch& launch) {
    // The process id keeps test programs running side by side apart, and the serial keeps the
    // launches within one apart: the first in process 1234 uses the stem "vexlo-1234-1".
    static int serial = 0;
    const std::string stem = "vexlo-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
    const std::filesystem::path temp = std::filesystem::temp_directory_path();
    // "/dev/null" also serves as the mark for output that isn't kept: the destructor compares
    // against it before it removes anything.
    out_ = launch.keepOutput ? temp / (stem + ".out") : "/dev/null";
    err_ = launch.keepOutput ? temp / (stem + ".err") : "/dev/null";
    if (!launch.env.contains("XDG_RUNTIME_DIR")) {
        // mkdtemp makes it 0700, as the Wayland client library wants it.
        std::string runtime = (temp / (stem + ".xdg-XXXXXX")).string();
        // mkdtemp replaces the X characters in place, so the string holds the real directory name
        // only after the call.
        if (mkdtemp(runtime.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed for the runtime directory");
        }
        runtimeDir_ = runtime;
    }
    std::map<std::string, std::string> env = launch.env;
    // A launch that names no HOME gets a fresh one, owned by home_ so that it lasts as long as
    // this object. Assigning privateHomeIn's map discards the copy made above, so the launch's own
    // entries are laid over it again and win.
    if (!env.contains("HOME")) {
        home_ = std::make_unique<WorkDir>();
        env = privateHomeIn(home_->path());
        for (const auto& [name, value] : launch.env) {
            env[name] = value;
        }
    }
    // Read before the fork so that the child can compare. The death signal only covers a parent
    // that dies after prctl; if it died earlier, the child has been handed to another parent,
    // getppid differs and the child leaves.
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
        // A test that dies takes its programs and servers with it.
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) {
            _exit(125);
        }
        if (!runtimeDir_.empty()) {
            setenv("XDG_RUNTIME_DIR", runtimeDir_.c_str(), 1);
        }
        for (const auto& [name, value] : env) {
            // An empty value means removal: {"DISPLAY", ""} starts the child without DISPLAY, even
            // if the test itself has it.
            if (value.empty()) {
                unsetenv(name.c_str());
            } else {
                setenv(name.c_str(), value.c_str(), 1);
            }
        }
        const int flags = launch.keepOutput ? O_WRONLY | O_CREAT | O_TRUNC : O_WRONLY;
        const int out = open(out_.c_str(), flags, 0600);
        const int err = open(err_.c_str(), flags, 0600);
        const int in = open("/dev/null", O_RDONLY);
        // By now the output files are open, so a relative temporary path is still resolved from
        // the test's directory. A relative command containing a slash is resolved after the chdir,
        // from launch.workDir.
        if (out < 0 || err < 0 || in < 0 || chdir(launch.workDir.c_str()) != 0) {
            _exit(126);
        }
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // Every other descriptor of the test stays out of the child.
        for (int fd = 3; fd < 1024; ++fd) {
            // The one descriptor a launch may hand over keeps its number in the child; the
            // originals behind the three dup2 calls are closed here with the rest.
            if (fd != launch.keepDescriptor) {
                close(fd);
            }
        }
        std::vector<char*> argv;
        argv.reserve(launch.command.size() + 1);
        for (const std::string& word : launch.command) {
            argv.push_back(const_cast<char*>(word.c_str()));
        }
        // execvp needs a null pointer after the last argument; the others point into
        // launch.command, which stays alive until the program is replaced.
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // Reached only when execvp fails. The codes tell the failures apart: 125 for a lost
        // parent, 126 for the set-up, 127 for a program that could not be started. _exit rather
        // than exit keeps the forked copy from running the test's exit handlers or flushing its
        // buffered output a second time.
        _exit(127);
    }
}

Process::~Process() {
    // Once reaped, the process id may belong to another process, so it must not be signalled.
    // Otherwise the kill is followed by a wait, which leaves no zombie.
    if (!reaped_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    // With an error code, the removals report failure instead of throwing out of the destructor.
    std::error_code ignored;
    if (out_ != "/dev/null") {
        std::filesystem::remove(out_, ignored);
        std::filesystem::remove(err_, ignored);
    }
    if (!runtimeDir_.empty()) {
        std::filesystem::remove_all(runtimeDir_, ignored);
    }
}

bool Process::running() {
    if (reaped_) {
        return false;
    }
    // WNOHANG makes this return 0 while the child runs. The exit status can be collected only
    // once, so it is kept in status_, and reaped_ stops later calls from waiting again.
    if (waitpid(pid_, &status_, WNOHANG) == pid_) {
        reaped_ = true;
    }
    return !reaped_;
}

Exit Process::wait(std::chrono::milliseconds timeout) {
    Exit result;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The child is asked about before the clock, so one that has already ended is not marked as
    // timed out even with a timeout of 0. That is how callers collect the result of a finished
    // program, or end a running one at once.
    while (running()) {
        if (std::chrono::steady_clock::now() > deadline) {
            result.timedOut = true;
            kill(pid_, SIGKILL);
            waitpid(pid_, &status_, 0);
            reaped_ = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WIFEXITED(status_)) {
        result.status = WEXITSTATUS(status_);
    } else if (WIFSIGNALED(status_)) {
        result.signal = WTERMSIG(status_);
    }
    // Read after the child has been reaped, so that everything it wrote itself is there.
    result.output = slurp(out_);
    result.errors = slurp(err_);
    return result;
}

// Asks with SIGTERM first; wait then kills whatever is left when the grace is over.
Exit Process::stop(std::chrono::milliseconds grace) {
    if (running()) {
        kill(pid_, SIGTERM);
    }
    return wait(grace);
}

Ending endBy(Process& program, const std::filesystem::path& tracePath,
             const std::function<void()>& act, const EndWatch& watch) {
    using Clock = std::chrono::steady_clock;
    Ending ending;
    ending.act = watch.act;
    // The trace read before the act is before it; every line read from the act on is
    // after it, the few written between the last read and the act with them.
    TraceReader trace(tracePath);
    bool after = false;
    bool during = false;      // the lines read right after the act: written while it was made
    long framesAfter = 0;     // drawn after the act
    bool flagSet = false;     // the close flag read as set after the act
    long framesAfterFlag = 0; // drawn after that
    Clock::time_point told;   // when that was seen
    const auto seen = [&](const std::string& line) {
        if (!after) {
            return;
        }
        if (line == "glfwSwapBuffers") {
            // Frames read together with the act itself don't use up the allowance, but a frame
            // after the flag counts towards framesAfterFlag in either case.
            framesAfter += during ? 0 : 1;
            framesAfterFlag += flagSet ? 1 : 0;
        } else if (line == "glfwWindowShouldClose -> 1" && !flagSet) {
            flagSet = true;
            told = Clock::now();
        }
    };

    // Right before the act: still running, and drawing one more frame unless asleep.
    const long swaps = trace.swaps();
    const auto looked = Clock::now();
    // Waits for proof of life just before the act: one new swap within nextFrame. Any other value
    // of watch.before skips this, since a sleeping program draws nothing.
    while (watch.before == Before::Drawing && program.running() && trace.swaps() == swaps &&
           Clock::now() - looked < watch.nextFrame) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!program.running()) {
        std::ostringstream why;
        why << "the program ended " << span(secondsSinceWritten(tracePath)) << " before "
            << watch.act << " was made (by its last traced call), so it cannot have been "
            << watch.act << " that ended it";
        ending.unproven = why.str();
        ending.exit = program.wait(std::chrono::milliseconds(0));
        return ending;
    }
    if (watch.before == Before::Drawing && trace.swaps() == swaps) {
        std::ostringstream why;
        why << "the program drew no frame in the " << watch.nextFrame.count() << " ms before "
            << watch.act << " was to be made (its last call traced "
            << span(secondsSinceWritten(tracePath)) << " before), so the act was not made";
        ending.unproven = why.str();
        // The program is still running here, so a wait of 0 ends it. The act is not called on this
        // path.
        ending.exit = program.wait(std::chrono::milliseconds(0));
        return ending;
    }

    // Empties the trace while the after flag is still false, so these lines are ignored. Setting
    // the flag before the act means that no line caused by the act can be missed.
    trace.read(seen);
    after = true;
    const auto made = Clock::now();
    ending.made = true;
    act();
    const auto done = Clock::now();
    // A busy machine can hold the act itself up while the program draws on: those frames
    // do not count towards the few it may draw after the act.
    during = true;
    trace.read(seen);
    during = false;
    ending.actTook = std::chrono::duration<double>(done - made).count();
    const bool fromTold = watch.toldWithin.count() > 0;
    // There are one or two stages. With toldWithin 5 s and deadline 2 s, the program has 5 s from
    // the end of the act to read its flag as set, then 2 s from when that was seen. With
    // toldWithin 0, the 2 s run from the end of the act. The frame limit does not apply while the
    // flag is still awaited.
    const auto inTime = [&] {
        if (fromTold && !flagSet) {
            return Clock::now() - done < watch.toldWithin;
        }
        return Clock::now() - (fromTold ? told : done) < watch.deadline &&
               (watch.moreFrames < 0 || framesAfter <= watch.moreFrames);
    };
    while (program.running() && inTime()) {
        trace.read(seen);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (program.running()) {
        // Still there: spinning or asleep? Its CPU over half a second tells.
        std::ostringstream why;
        why << "still running " << static_cast<long>(1000 * secondsSince(done)) << " ms and "
            << framesAfter << " frames after " << watch.act;
        // Each branch opens a parenthesis that the CPU figure closes below, so the pieces have to
        // stay in this order.
        if (fromTold && !flagSet) {
            why << ", never told of it (the close flag not read as set within "
                << watch.toldWithin.count() << " ms";
        } else if (fromTold) {
            why << ", told of it " << span(std::chrono::duration<double>(told - done).count())
                << " after it (within " << watch.deadline.count() << " ms of that";
        } else {
            why << " (within " << watch.deadline.count() << " ms";
        }
        if (watch.moreFrames >= 0) {
            why << " and " << watch.moreFrames << " frames";
        }
        const double before = cpuSeconds(program.pid());
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        // CPU time used over the half second, as a share of one core: 0.25 s used gives 0.5,
        // reported as 50 %. It has to be measured before the wait below kills the program.
        ending.cpuAfter = (cpuSeconds(program.pid()) - before) / 0.5;
        why << "; then at " << static_cast<int>(ending.cpuAfter * 100) << " % of a core)";
        ending.unproven = why.str();
        ending.exit = program.wait(std::chrono::milliseconds(0));
        return ending;
    }
    // Counted from before the act, so it includes the time the act took, unlike the deadlines,
    // which run from its end or from the flag.
    ending.seconds = secondsSince(made);
    ending.exit = program.wait(std::chrono::milliseconds(0));
    // Picks up what was written between the last poll and the exit. The flag may first be read as
    // set here, so this has to come before the verdict below.
    trace.read(seen);
    std::cout << "ended " << span(ending.seconds) << " after " << watch.act << " (made in "
              << span(ending.actTook) << "; frames drawn after it: " << framesAfter;
    if (flagSet) {
        std::cout << "; told " << span(std::chrono::duration<double>(told - done).count())
                  << " after it";
    }
    std::cout << ")" << std::endl;
    // Ending in time is not enough when the close flag should be the cause: the flag must have
    // been read as set after the act, and no frame swapped after that reading. One further swap is
    // already too many.
    if (watch.by == EndsBy::CloseFlag && !flagSet) {
        ending.unproven = "the program ended " + span(ending.seconds) + " after " + watch.act +
                          " without reading its close flag as set after it: it ended by " +
                          "itself, not for " + watch.act;
    } else if (watch.by == EndsBy::CloseFlag && framesAfterFlag > 0) {
        ending.unproven = "the program drew " + std::to_string(framesAfterFlag) +
                          " frames after its close flag read as set, and ended " +
                          span(ending.seconds) + " after " + watch.act +
                          ": the flag did not end its frame loop";
    }
    return ending;
}

ToolResult runTool(const std::vector<std::string>& command,
                   const std::map<std::string, std::string>& env,
                   std::chrono::milliseconds timeout) {
    Launch launch;
    launch.command = command;
    launch.env = env;
    Process tool(launch);
    const Exit exit = tool.wait(timeout);
    // wait has already killed the tool by now; what it wrote to standard error until then goes
    // into the message.
    if (exit.timedOut) {
        throw std::runtime_error(command[0] + " did not end within " +
                                 std::to_string(timeout.count()) + " ms: " + exit.errors);
    }
    ToolResult result;
    // Follows the shell's convention for a death by signal: SIGKILL, 9, gives 137.
    result.status = exit.signal != 0 ? 128 + exit.signal : exit.status;
    result.output = exit.output;
    result.errors = exit.errors;
    return result;
}

std::vector<pid_t> processTree(pid_t root) {
    std::map<pid_t, std::vector<pid_t>> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const pid_t pid = std::stoi(name);
        const std::vector<std::string> fields = statFields(pid);
        // A process that went between the listing and the read has no fields and is left out.
        if (fields.size() > 1) {
            children[std::stoi(fields[1])].push_back(pid); // field 4, the parent
        }
    }
    std::vector<pid_t> tree;
    if (alive(root)) {
        tree.push_back(root);
    }
    // Walks breadth first by index, because the list grows while it is walked and push_back would
    // invalidate iterators. If the root is not alive the list starts empty, and so does the
    // result, whatever children were found.
    for (size_t i = 0; i < tree.size(); ++i) {
        for (pid_t child : children[tree[i]]) {
            tree.push_back(child);
        }
    }
    return tree;
}

bool alive(pid_t pid) {
    const std::vector<std::string> fields = statFields(pid);
    // A process that has ended but isn't reaped yet still has its stat file, in state Z, so a
    // readable file alone does not mean alive.
    return !fields.empty() && fields[0] != "Z" && fields[0] != "X";
}

double cpuSeconds(pid_t pid) {
    const std::vector<std::string> fields = statFields(pid);
    // Index 12 is the highest one used, hence at least 13 fields; -1 marks a process that can't be
    // read.
    if (fields.size() < 13) {
        return -1;
    }
    // Fields 14 and 15: user and system time, in clock ticks.
    return (std::stod(fields[11]) + std::stod(fields[12])) /
           static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Returns the reason the program can't be run, or an empty string when this check finds none.
std::string cannotExecute(const std::string& program) {
    const std::string path = findProgram(program);
    if (path.empty()) {
        return program + " is not installed";
    }
    vfs_cap_data caps{};
    const ssize_t size = getxattr(path.c_str(), "security.capability", &caps, sizeof caps);
    // getxattr returns -1 when there is no such attribute; the signed cast keeps that below the
    // limit instead of turning it into a huge unsigned number.
    if (size < static_cast<ssize_t>(XATTR_CAPS_SZ_2)) {
        return "";
    }
    // The set is stored as two 32-bit halves, low half first: capability 38 is bit 6 of data[1].
    const unsigned long long wanted =
        caps.data[0].permitted | (static_cast<unsigned long long>(caps.data[1].permitted) << 32);
    std::ifstream status("/proc/self/status");
    // All bits set until the CapBnd line is found, so without that line nothing counts as outside
    // the set.
    unsigned long long bounding = ~0ULL;
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("CapBnd:", 0) == 0) {
            bounding = std::stoull(line.substr(7), nullptr, 16);
        }
    }
    // Asks for bits wanted but not allowed: wanted 0x3000 with bounding 0x1000 leaves 0x2000, so a
    // reason is given.
    if ((wanted & ~bounding) == 0) {
        return "";
    }
    std::ostringstream why;
    why << path << " carries file capabilities (0x" << std::hex << wanted
        << ") outside this system's bounding set (0x" << bounding
        << "), so the kernel refuses to run it here";
    return why.str();
}

std::string startTime(pid_t pid) {
    const std::vector<std::string> fields = statFields(pid);
    // Field 22, the start time in clock ticks since boot. Together with the process id it tells a
    // process from a later one that was given the same id.
    return fields.size() > 19 ? fields[19] : std::string();
}

// The second "sh" becomes $0 and the log $1; after the shift, "$@" is the original command with
// its words intact. For {"ls", "-l"} the shell runs ls with the one argument -l, both outputs
// going to the log, and no word needs quoting.
std::vector<std::string> loggedTo(const std::string& log, std::vector<std::string> command) {
    // The shell's exec keeps the process id: the one started is the one that runs.
    command.insert(command.begin(),
                   {"sh", "-c", R"(log=$1; shift; exec "$@" >"$log" 2>&1)", "sh", log});
    return command;
}
