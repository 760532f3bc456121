// The floor for the benchmark and the memory test: vexlo's window, context and loop
// with no scene, only the yellow clear, the frame presented and the events. It starts,
// presents and ends as the program does, with the window system's mends
// (src/window_system.h) around the same calls, so that it loops as the program does; a test holds
// its calls to the program's, and the memory test holds its own code's heap (this file's and the
// window system's) as flat as the program's, since a leak in what both share would grow both alike.
#include "window_system.h"
#include "x11_dead_manager.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <GL/gl.h>

#include <iostream>

namespace {

const int width = 800;
const int height = 600;

// The program's Escape check and viewport, written here again: the floor shares none
// of the program's own code, so that a fault there cannot hide by growing both.
void endOnEscape(GLFWwindow* window) {
    if (glfwGetKey(window, GLFW_KEY_ESCAPE) == GLFW_PRESS) {
        glfwSetWindowShouldClose(window, GLFW_TRUE);
    }
}

void followFramebuffer(GLFWwindow* /*window*/, int framebufferWidth, int framebufferHeight) {
    glViewport(0, 0, framebufferWidth, framebufferHeight);
}

} // namespace

int main() {
    ignoreBrokenPipeSignal();
    askForX11WithoutASeat();
    glfwInit();
    startAgainPastDeadWindowManager();
    nameTheWindowForItsDesktopEntry();
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    GLFWwindow* window = glfwCreateWindow(width, height, "Vexlo floor", nullptr, nullptr);
    if (window == nullptr) {
        std::cout << "error window" << std::endl;
        if (!waylandConnectionLost()) {
            glfwTerminate();
        }
        return -1;
    }
    glfwMakeContextCurrent(window);
    glfwSetFramebufferSizeCallback(window, followFramebuffer);
    int framebufferWidth = 0;
    int framebufferHeight = 0;
    glfwGetFramebufferSize(window, &framebufferWidth, &framebufferHeight);
    glViewport(0, 0, framebufferWidth, framebufferHeight);
    glfwSetInputMode(window, GLFW_STICKY_KEYS, GLFW_TRUE);
    glEnable(GL_DEPTH_TEST);

    WaylandFrames frames(window);
    while (!glfwWindowShouldClose(window)) {
        endOnEscape(window);
        glClearColor(1.0f, 1.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        if (closedForALostConnection(frames)) {
            continue;
        }
        askToHearWhenShown(frames);
        glfwSwapBuffers(window);
        if (closedForALostConnection(frames)) {
            continue;
        }
        glfwPollEvents();
        waitUntilShownOrClosed(frames);
    }
    forgetTheAwaitedFrame(frames);
    if (!waylandConnectionLost()) {
        glfwTerminate();
    }
    return 0;
}
