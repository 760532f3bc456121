// Starting programs for the tests: the real vexlo binary as a user would, the tools
// that run it, and the servers the tests need (Xvfb, compositors), by one launcher;
// what the system tells of a process (its children, whether it lives, its CPU); and the
// one way the tests end the program by an act, proven at the moment it is made (endBy).
#pragma once

#include "workdir.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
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

// A program's end by an act meant to end it (a close, a key, its server gone), proven
// at the moment the act is made: right before it the program still runs and draws one
// more frame (or, asleep, still runs); the end comes after the act and within the
// deadline; and for a close, the program's own close flag read as set after the act is
// what ends its frame loop, with no frame drawn after that. A program that had gone, or
// that ends by itself, does not pass for a prompt close.
struct Ending {
    Exit exit;
    bool made = false;    // the act was made on a program that ran (and drew) right before it
    double seconds = -1;  // from the act to the end; negative if it did not end in time
    double actTook = 0;   // how long the act itself took
    double cpuAfter = -1; // share of a core it used past the deadline, when it did not end
    std::string act;      // what the act was, for messages
    std::string unproven; // empty when the end is proven to be the act's; otherwise why not
    bool proven() const { return unproven.empty(); }
};

enum class Before : std::uint8_t {
    Drawing, // the program draws: one more frame right before the act
    Asleep,  // it waits (hidden, a frame held back): it only has to run
};
enum class EndsBy : std::uint8_t {
    CloseFlag, // a close: the flag read as set after the act, the last frame before that
    Anything,  // its connection cut, its server gone: the end only has to follow the act
};

// What endBy holds the end to. Left as they are, the end comes within ten more frames
// (as finishProbed waits) or a minute, whichever is first.
struct EndWatch {
    std::string act; // "the desktop's close request", for messages
    Before before = Before::Drawing;
    EndsBy by = EndsBy::CloseFlag;
    std::chrono::milliseconds nextFrame{60000}; // how long the frame before the act may take
    std::chrono::milliseconds deadline{60000};  // for the end, from the act's end
    long moreFrames = 10; // and at most this many frames drawn after the act, unless negative
    // When set, a close's deadline counts from the frame that reads the close flag set,
    // which must come within this long of the act: the desktop's time to pass the close
    // on (an X11 manager and server, for a hidden window that goes on drawing) is not
    // the program's.
    std::chrono::milliseconds toldWithin{0};
};

// Makes the act on the program, whose calls the frame probe writes to `trace`, and waits
// for the end it causes, as above. The program is killed when it does not end in time.
Ending endBy(Process& program, const std::filesystem::path& trace, const std::function<void()>& act,
             const EndWatch& watch);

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
