// Preloaded into vexlo by the driver test: writes the GL renderer string of the
// program's own context, at its first buffer swap, to the file RENDERER_PROBE_OUT.
#include <GL/gl.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

extern "C" void glfwSwapBuffers(GLFWwindow* window) {
    static bool written = false;
    const char* path = std::getenv("RENDERER_PROBE_OUT");
    if (!written && path != nullptr) {
        written = true;
        if (FILE* out = std::fopen(path, "w")) {
            const GLubyte* renderer = glGetString(GL_RENDERER);
            std::fprintf(out, "%s\n", renderer ? reinterpret_cast<const char*>(renderer) : "");
            std::fclose(out);
        }
    }
    using Swap = void (*)(GLFWwindow*);
    reinterpret_cast<Swap>(dlsym(RTLD_NEXT, "glfwSwapBuffers"))(window);
}
