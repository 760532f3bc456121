// A fresh working directory for one run of the program, with the data files a test chooses.
#pragma once

#include <filesystem>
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

// Where the project's sources and run-time data are.
std::filesystem::path sourceDir();
std::string readFile(const std::filesystem::path& path);
