// Which GL driver a test run really gets. tools/drivers runs the suite under each
// driver and names the one it asked for in VEXLO_TEST_DRIVER; these cases fail when
// the renderer is another, so a matrix cannot quietly run one driver three times.
#include "probe_run.h"
#include "workdir.h"
#include "xvfb.h"

#include <gtest/gtest.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <GL/gl.h>

#include <cstdlib>
#include <cstring>

namespace {

// The stable parts of each driver's renderer string: its start, and the device
// under zink, which must be lavapipe (it reports itself as llvmpipe). Mesa 22 says
// "zink (llvmpipe ...)", Mesa 25 "zink Vulkan 1.4(llvmpipe ...)". virgl puts the
// vtest server's renderer after its own name, in capitals (Mesa 22 to 26):
// "virgl (LLVMPIPE (LLVM 19.1.7, 256 bits))".
struct DriverCase {
    const char* name;
    const char* rendererStart;
    const char* device; // also in the string
};
const DriverCase DRIVERS[] = {
    {"llvmpipe", "llvmpipe", "llvmpipe"},
    {"softpipe", "softpipe", "softpipe"},
    {"zink", "zink", "(llvmpipe"},
    {"virgl", "virgl", "(LLVMPIPE"},
};

// The driver asked for; nullptr when none is named (a run by hand), with the reason to
// skip. A name this test does not know is a failure: the matrix would check nothing.
const DriverCase* askedFor(std::string& why) {
    const char* name = std::getenv("VEXLO_TEST_DRIVER");
    if (name == nullptr || *name == '\0') {
        why = "no driver named in VEXLO_TEST_DRIVER: tools/drivers names one";
        return nullptr;
    }
    for (const DriverCase& c : DRIVERS) {
        if (std::strcmp(c.name, name) == 0) {
            return &c;
        }
    }
    ADD_FAILURE() << "unknown driver in VEXLO_TEST_DRIVER: " << name;
    why = std::string("unknown driver ") + name;
    return nullptr;
}

bool isFrom(const std::string& renderer, const DriverCase& driver) {
    return renderer.rfind(driver.rendererStart, 0) == 0 &&
           renderer.find(driver.device) != std::string::npos;
}

// A hidden 3.3 core window in this process, as vexlo asks for it.
TEST(Driver, TestProcessGetsTheDriverAskedFor) {
    std::string why;
    const DriverCase* driver = askedFor(why);
    Xvfb server;
    setenv("DISPLAY", server.display().c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    privateCacheForThisProcess();
    ASSERT_EQ(glfwInit(), GLFW_TRUE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    GLFWwindow* window = glfwCreateWindow(64, 64, "driver", nullptr, nullptr);
    ASSERT_NE(window, nullptr) << "no 3.3 core context";
    glfwMakeContextCurrent(window);
    const std::string renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    glfwTerminate();
    std::cout << "renderer: " << renderer << std::endl;
    if (driver == nullptr) {
        GTEST_SKIP() << why << " (renderer here: " << renderer << ")";
    }
    EXPECT_TRUE(isFrom(renderer, *driver)) << "asked for " << driver->name << ", got " << renderer;
}

// The real binary, started as the other tests start it.
TEST(Driver, ProgramGetsTheDriverAskedFor) {
    std::string why;
    const DriverCase* driver = askedFor(why);
    if (driver == nullptr) {
        GTEST_SKIP() << why;
    }
    Xvfb server;
    WorkDir dir;
    dir.withProjectData();
    ProbeOptions options = pinnedAt("0", 2);
    options.env["RENDERER_PROBE_OUT"] = (dir / ".renderer").string();
    std::map<std::string, std::string> env = probeEnvironment(server.display(), dir, options);
    env["LD_PRELOAD"] = std::string(VEXLO_RENDERER_PROBE) + ":" + env["LD_PRELOAD"];
    Process vexlo(vexloBinary(), dir.path(), env);
    const Exit exit = vexlo.wait();
    EXPECT_EQ(exit.status, 0);
    std::string renderer = readFile(dir / ".renderer");
    if (!renderer.empty() && renderer.back() == '\n') {
        renderer.pop_back();
    }
    EXPECT_TRUE(isFrom(renderer, *driver))
        << "asked for " << driver->name << ", vexlo got '" << renderer << "'";
}

} // namespace
