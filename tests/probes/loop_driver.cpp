// The loop driver shared by the frame probe and the frame meter.
#include "loop_driver.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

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
