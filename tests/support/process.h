// Starting programs for the tests: the real vexlo binary as a user would, the tools
// that run it, and the servers the tests need (Xvfb, compositors), by one launcher;
// and what the system tells of a process (its children, whether it lives, its CPU).
#pragma once

#include "workdir.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include <sys/types.h>

struct Exit {
    bool timedOut = false;
    int status = -1;    // exit status, 0..255, when the program exited
    int signal = 0;     // the signal that ended it, if one did
    std::string output; // everything it wrote to standard output
    std::string errors; // and to standard error
};

struct Launch {
    std::vector<std::string> command; // the program (found on PATH) and its arguments
    std::filesystem::path workDir = std::filesystem::temp_directory_path();
    std::map<std::string, std::string> env; // changes; an empty value unsets a variable
    // Standard output and error kept in files, for wait() to return; otherwise both are
    // thrown away (servers that talk on them, or log elsewhere).
    bool keepOutput = true;
    int keepDescriptor = -1; // one more descriptor the child keeps open (a readiness pipe)
};

class Process {
  public:
    // Every child gets its own XDG_RUNTIME_DIR (0700) unless the environment names one,
    // as a desktop session gives every program one, and its own home (privateHomeIn)
    // unless the environment names a HOME; and it dies with the test.
    explicit Process(const Launch& launch);
    // The binary with the given environment changes, in a working directory.
    Process(const std::filesystem::path& binary, const std::filesystem::path& workDir,
            const std::map<std::string, std::string>& env);
    // The same with a command line, for tools that run the program (valgrind).
    Process(const std::vector<std::string>& command, const std::filesystem::path& workDir,
            const std::map<std::string, std::string>& env);
    ~Process(); // kills the process if it still runs
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    // Waits for the exit; after the timeout the process is killed and timedOut is set.
    Exit wait(std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // Asks it to end (SIGTERM) and waits for that, killing it after the grace time.
    Exit stop(std::chrono::milliseconds grace = std::chrono::seconds(10));

  private:
    pid_t pid_ = -1;
    int status_ = 0;
    bool reaped_ = false;
    std::filesystem::path out_;
    std::filesystem::path err_;
    std::filesystem::path runtimeDir_;
    std::unique_ptr<WorkDir> home_; // removed after the process has gone
};

// Runs a tool to its end and returns its exit and output; throws when it cannot be
// started or runs past the timeout.
struct ToolResult {
    int status = -1;
    std::string output;
    std::string errors;
};
ToolResult runTool(const std::vector<std::string>& command,
                   const std::map<std::string, std::string>& env = {},
                   std::chrono::milliseconds timeout = std::chrono::seconds(20));
// The process and all its descendants, from /proc.
std::vector<pid_t> processTree(pid_t root);
// Whether a process still runs (a zombie does not).
bool alive(pid_t pid);
// Seconds of CPU (user and system) a process has used, from /proc/PID/stat.
double cpuSeconds(pid_t pid);
// Why a program cannot be run here, or empty: file capabilities this system's bounding
// set lacks make exec fail.
std::string cannotExecute(const std::string& program);
// When the process started (field 22 of /proc/PID/stat), which tells it from a later
// process given the same number; empty once it is gone.
std::string startTime(pid_t pid);
// The command that runs `command` with its standard output and error in the file.
std::vector<std::string> loggedTo(const std::string& log, std::vector<std::string> command);
