// A fresh working directory for one run of the program, with the data files a test chooses.
#pragma once

#include <filesystem>
#include <map>
#include <string>

class WorkDir {
  public:
    WorkDir();  // empty
    ~WorkDir(); // removed with everything in it
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

    // Copies the project's own "shaders/" and "awesomeface.png".
    WorkDir& withProjectData();
    WorkDir& withProjectShaders();
    WorkDir& withProjectImage();
    // Writes a file, making its directory.
    WorkDir& write(const std::string& name, const std::string& bytes);
    WorkDir& remove(const std::string& name);

  private:
    std::filesystem::path path_;
};

// A home of the test's own for a program it starts, as a login gives a user one: HOME
// and the XDG base folders (config, data, cache, state), made inside `folder`; the
// system's own search folders instead of any the caller names; the caches a caller can
// send elsewhere (Mesa's shaders, GStreamer's registry) in that cache; and none of the
// caller's session (its bus, its session manager). The changes for Launch::env, so that
// nothing of the caller's is read or written, and runs never meet.
std::map<std::string, std::string> privateHomeIn(const std::filesystem::path& folder);
// For a test that draws in its own process: the GL driver's cache (Mesa's compiled
// shaders) goes to a folder of the process's own, removed when it ends. Before the
// first GL context.
void privateCacheForThisProcess();

// Where the project's sources and run-time data are.
std::filesystem::path sourceDir();
std::string readFile(const std::filesystem::path& path);
