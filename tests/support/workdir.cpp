// Temporary working directories under the system's temp folder.
#include "workdir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

// The folder is fixed at compile time by a macro; withProjectShaders and withProjectImage copy
// from it.
fs::path sourceDir() {
    return VEXLO_SOURCE_DIR;
}

// A file that cannot be opened gives an empty string, not an exception, so Weston::log can be
// called before there is a log to read.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::map<std::string, std::string> privateHomeIn(const fs::path& folder) {
    // create_directories accepts folders that are already there, so a second call with the same
    // folder changes nothing on disk.
    for (const char* sub : {"home", "config", "data", "cache", "state"}) {
        fs::create_directories(folder / sub);
    }
    return {{"HOME", (folder / "home").string()},
            {"XDG_CONFIG_HOME", (folder / "config").string()},
            {"XDG_DATA_HOME", (folder / "data").string()},
            {"XDG_CACHE_HOME", (folder / "cache").string()},
            {"XDG_STATE_HOME", (folder / "state").string()},
            // The base directory rules' own defaults: openbox, GLib and Qt read the
            // caller's settings from any folder named here.
            {"XDG_CONFIG_DIRS", "/etc/xdg"},
            {"XDG_DATA_DIRS", "/usr/local/share:/usr/share"},
            // Unset, each cache follows XDG_CACHE_HOME.
            {"MESA_SHADER_CACHE_DIR", ""},
            {"MESA_GLSL_CACHE_DIR", ""},
            {"GST_REGISTRY", ""},
            {"GST_REGISTRY_1_0", ""},
            {"DBUS_SESSION_BUS_ADDRESS", ""},
            {"SESSION_MANAGER", ""},
            {"ICEAUTHORITY", ""}};
}

void privateCacheForThisProcess() {
    // Made on the first call and kept until the process exits normally, when its destructor
    // removes the folder; later calls reuse the same one.
    static const WorkDir cache;
    setenv("XDG_CACHE_HOME", cache.path().c_str(), 1);
    unsetenv("MESA_SHADER_CACHE_DIR");
    unsetenv("MESA_GLSL_CACHE_DIR");
}

WorkDir::WorkDir() {
    // mkdtemp writes the name it chose over the six X's, so it needs a writable string:
    // /tmp/vexlo-run-XXXXXX may become /tmp/vexlo-run-a1B2c3.
    std::string pattern = (fs::temp_directory_path() / "vexlo-run-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

WorkDir::~WorkDir() {
    // The overload with an error code does not throw on a failed removal; an exception leaving a
    // destructor would end the test process.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

WorkDir& WorkDir::withProjectData() {
    return withProjectShaders().withProjectImage();
}

WorkDir& WorkDir::withProjectShaders() {
    // copy_file does not make the target's folder. Overwriting lets this follow an earlier write()
    // of the same file, where a plain copy would throw.
    fs::create_directories(path_ / "shaders");
    fs::copy_file(sourceDir() / "shaders/shader.vs", path_ / "shaders/shader.vs",
                  fs::copy_options::overwrite_existing);
    fs::copy_file(sourceDir() / "shaders/shader.fs", path_ / "shaders/shader.fs",
                  fs::copy_options::overwrite_existing);
    return *this;
}

WorkDir& WorkDir::withProjectImage() {
    fs::copy_file(sourceDir() / "awesomeface.png", path_ / "awesomeface.png",
                  fs::copy_options::overwrite_existing);
    return *this;
}

WorkDir& WorkDir::write(const std::string& name, const std::string& bytes) {
    // The name must be relative: joining an absolute one would drop path_ and land outside this
    // directory.
    const fs::path file = path_ / name;
    // For "shaders/shader.fs" this makes "shaders"; for a plain name the parent is path_ itself.
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<long>(bytes.size()));
    return *this;
}

WorkDir& WorkDir::remove(const std::string& name) {
    // Takes a single file or a whole folder; a name that does not exist is no error.
    fs::remove_all(path_ / name);
    return *this;
}
