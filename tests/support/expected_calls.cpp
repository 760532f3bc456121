// Read from the library the tests run with, which is the one the program runs with.
#include "expected_calls.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

namespace {

struct Version {
    int major = 0;
    int minor = 0;
    int revision = 0;
    bool atLeast(int wantedMajor, int wantedMinor) const {
        return major > wantedMajor || (major == wantedMajor && minor >= wantedMinor);
    }
};

Version library() {
    Version v;
    glfwGetVersion(&v.major, &v.minor, &v.revision);
    return v;
}

} // namespace

std::vector<std::string> libraryStartCalls(bool started) {
    const Version v = library();
    std::vector<std::string> calls{"glfwInit", "glfwGetVersion -> " + std::to_string(v.major) +
                                                   " " + std::to_string(v.minor) + " " +
                                                   std::to_string(v.revision)};
    if (!v.atLeast(3, 5)) {
        if (v.atLeast(3, 4)) {
            calls.emplace_back(started ? "glfwGetPlatform -> 0x60004" : "glfwGetPlatform -> 0x0");
        }
        if (started || !v.atLeast(3, 4)) {
            calls.emplace_back(started ? "glfwGetX11Display -> 1" : "glfwGetX11Display -> 0");
        }
    }
    if (v.atLeast(3, 4)) {
        calls.emplace_back("glfwWindowHintString 0x26001 invalid.vexlo.Vexlo");
    }
    return calls;
}

std::vector<std::string> beforeTheFirstFrameCalls() {
    if (library().atLeast(3, 4)) {
        return {"glfwGetPlatform -> 0x60004"};
    }
    return {};
}

std::vector<std::string> endCalls(bool started) {
    if (library().atLeast(3, 4)) {
        return {started ? "glfwGetPlatform -> 0x60004" : "glfwGetPlatform -> 0x0", "glfwTerminate"};
    }
    return {"glfwTerminate"};
}
