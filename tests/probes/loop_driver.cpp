// The loop driver shared by the frame probe and the frame meter.
#include "loop_driver.h"

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// The size of the EGL surface the frame is being drawn into, when the context is
// EGL's (GLFW on Wayland). GLFW loads the EGL library privately, so it is looked up
// by name, never loaded here; under GLX there is none, or no current EGL surface.
bool eglSurfaceSize(int& width, int& height) {
    using Query = unsigned (*)(void*, void*, std::int32_t, std::int32_t*);
    static void* library = nullptr;
    if (library == nullptr) {
        library = dlopen("libEGL.so.1", RTLD_LAZY | RTLD_NOLOAD);
        if (library == nullptr) {
            return false;
        }
    }
    const auto display = reinterpret_cast<void* (*)()>(dlsym(library, "eglGetCurrentDisplay"));
    const auto surface =
        reinterpret_cast<void* (*)(std::int32_t)>(dlsym(library, "eglGetCurrentSurface"));
    const auto query = reinterpret_cast<Query>(dlsym(library, "eglQuerySurface"));
    const std::int32_t draw = 0x3059;      // EGL_DRAW
    const std::int32_t eglWidth = 0x3057;  // EGL_WIDTH
    const std::int32_t eglHeight = 0x3056; // EGL_HEIGHT
    if (display == nullptr || surface == nullptr || query == nullptr || surface(draw) == nullptr) {
        return false;
    }
    std::int32_t w = 0;
    std::int32_t h = 0;
    if (query(display(), surface(draw), eglWidth, &w) == 0 ||
        query(display(), surface(draw), eglHeight, &h) == 0) {
        return false;
    }
    width = w;
    height = h;
    return true;
}

// Whether the frame is drawn into a surface of the framebuffer's size. GLFW 3.5 on
// Wayland skips a swap when the compositor's frame callback is more than 20 ms late,
// and Mesa's surface takes a new size only at a swap: until one happens, a frame is
// drawn at the old size while the framebuffer already has the new one.
bool surfaceHasFramebufferSize(GLFWwindow* window) {
    int surfaceWidth = 0;
    int surfaceHeight = 0;
    if (!eglSurfaceSize(surfaceWidth, surfaceHeight)) {
        return true;
    }
    int width = 0;
    int height = 0;
    real<void (*)(GLFWwindow*, int*, int*)>("glfwGetFramebufferSize")(window, &width, &height);
    return surfaceWidth == width && surfaceHeight == height;
}

} // namespace

void* nextDefinition(const char* name) {
    void* symbol = dlsym(RTLD_NEXT, name);
    if (symbol == nullptr) {
        std::fprintf(stderr, "preload: no %s\n", name);
        std::abort();
    }
    return symbol;
}

void LoopDriver::resizeTo(int width, int height) {
    resize_ = true;
    width_ = width;
    height_ = height;
}

bool LoopDriver::beforeSwap(GLFWwindow* window) {
    counting_ = true;
    if (resize_) {
        if (!asked_) {
            real<void (*)(GLFWwindow*, int, int)>("glfwSetWindowSize")(window, width_, height_);
            asked_ = true;
        }
        int width = 0;
        int height = 0;
        real<void (*)(GLFWwindow*, int*, int*)>("glfwGetFramebufferSize")(window, &width, &height);
        // Once reached, the size is kept: frames count from then on.
        resize_ = width != width_ || height != height_;
        counting_ = !resize_;
    }
    counting_ = counting_ && surfaceHasFramebufferSize(window);
    return counting_;
}

void LoopDriver::afterSwap(GLFWwindow* window) {
    const bool last = lastFrame();
    ++swaps_;
    if (counting_) {
        ++counted_;
    }
    if (last) {
        real<void (*)(GLFWwindow*, int)>("glfwSetWindowShouldClose")(window, GLFW_TRUE);
    }
}
