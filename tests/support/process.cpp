// fork/exec with the output going to files, so a chatty child can never block on a pipe.
#include "process.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

Process::Process(const std::filesystem::path& binary, const std::filesystem::path& workDir,
                 const std::map<std::string, std::string>& env)
    : Process(Launch{{binary.string()}, workDir, env}) {}

Process::Process(const std::vector<std::string>& command, const std::filesystem::path& workDir,
                 const std::map<std::string, std::string>& env)
    : Process(Launch{command, workDir, env}) {}

Process::Process(const Launch& launch) {
    static int serial = 0;
    const std::string stem = "vexlo-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
    const std::filesystem::path temp = std::filesystem::temp_directory_path();
    out_ = launch.keepOutput ? temp / (stem + ".out") : "/dev/null";
    err_ = launch.keepOutput ? temp / (stem + ".err") : "/dev/null";
    if (launch.env.count("XDG_RUNTIME_DIR") == 0) {
        // mkdtemp makes it 0700, as the Wayland client library wants it.
        std::string runtime = (temp / (stem + ".xdg-XXXXXX")).string();
        if (mkdtemp(runtime.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed for the runtime directory");
        }
        runtimeDir_ = runtime;
    }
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
        for (const auto& [name, value] : launch.env) {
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
        if (out < 0 || err < 0 || in < 0 || chdir(launch.workDir.c_str()) != 0) {
            _exit(126);
        }
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // Every other descriptor of the test stays out of the child.
        for (int fd = 3; fd < 1024; ++fd) {
            if (fd != launch.keepDescriptor) {
                close(fd);
            }
        }
        std::vector<char*> argv;
        argv.reserve(launch.command.size() + 1);
        for (const std::string& word : launch.command) {
            argv.push_back(const_cast<char*>(word.c_str()));
        }
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
}

Process::~Process() {
    if (!reaped_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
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
    if (waitpid(pid_, &status_, WNOHANG) == pid_) {
        reaped_ = true;
    }
    return !reaped_;
}

Exit Process::wait(std::chrono::milliseconds timeout) {
    Exit result;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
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
    result.output = slurp(out_);
    result.errors = slurp(err_);
    return result;
}

Exit Process::stop(std::chrono::milliseconds grace) {
    if (running()) {
        kill(pid_, SIGTERM);
    }
    return wait(grace);
}
