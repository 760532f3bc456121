// Preloaded into vexlo by the display-server tests: asks for a new window size at
// one chosen frame, the same way on every window system (a compositor may refuse
// it). RESIZE_PROBE is "FRAME,WIDTH,HEIGHT", in screen coordinates; the
// request is made right before that frame's swap.
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

extern "C" void glfwSwapBuffers(GLFWwindow* window) {
    static long frame = 0;
    static long at = -1;
    static int width = 0;
    static int height = 0;
    if (frame == 0) {
        const char* request = std::getenv("RESIZE_PROBE");
        if (request == nullptr || std::sscanf(request, "%ld,%d,%d", &at, &width, &height) != 3) {
            at = -1;
        }
    }
    if (frame++ == at) {
        glfwSetWindowSize(window, width, height);
    }
    using Swap = void (*)(GLFWwindow*);
    reinterpret_cast<Swap>(dlsym(RTLD_NEXT, "glfwSwapBuffers"))(window);
}
