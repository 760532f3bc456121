// Starting the real vexlo binary as a user would, in a chosen working directory.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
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

class Process {
  public:
    // Starts the binary with the given environment changes; an empty value unsets a variable.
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

  private:
    pid_t pid_ = -1;
    int status_ = 0;
    bool reaped_ = false;
    std::filesystem::path out_;
    std::filesystem::path err_;
    std::filesystem::path runtimeDir_; // its own XDG_RUNTIME_DIR, as a desktop session gives
};
