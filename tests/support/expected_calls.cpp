// Read from the library the tests run with, which is the one the program runs with.
#include "expected_calls.h"

#include "window_library.h"

std::vector<std::string> libraryStartCalls(bool started) {
    const LibraryVersion v = windowLibrary();
    std::vector<std::string> calls{"glfwInit"};
    if (!v.atLeast(3, 5)) {
        calls.emplace_back("glfwGetVersion -> " + std::to_string(v.major) + " " +
                           std::to_string(v.minor) + " " + std::to_string(v.revision));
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
    if (librarySpeaksWayland()) {
        return {"glfwGetPlatform -> 0x60004"};
    }
    return {};
}

std::vector<std::string> endCalls(bool started) {
    if (librarySpeaksWayland()) {
        return {started ? "glfwGetPlatform -> 0x60004" : "glfwGetPlatform -> 0x0", "glfwTerminate"};
    }
    return {"glfwTerminate"};
}
