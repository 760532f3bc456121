// The floor for the benchmark and the memory test: vexlo's window, context and loop
// with no scene, only the yellow clear, the swap and the event poll. It is built from
// the program's own source (src/main.cpp, its main renamed), so that it starts and
// loops with the program's own helpers; a test holds its calls to the program's.
#define main vexlo_main
#include "../src/main.cpp" // NOLINT(bugprone-suspicious-include): the program's helpers
#undef main

int main() {
    glfwInit();
    startAgainPastDeadWindowManager();
#if GLFW_VERSION_MINOR >= 4
    glfwWindowHintString(GLFW_WAYLAND_APP_ID, VEXLO_APP_ID);
#endif
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    GLFWwindow* window = glfwCreateWindow(SCR_WIDTH, SCR_HEIGHT, "Vexlo floor", nullptr, nullptr);
    if (window == nullptr) {
        std::cout << "error window" << std::endl;
        terminateLibrary();
        return -1;
    }
    glfwMakeContextCurrent(window);
    glfwSetFramebufferSizeCallback(window, framebuffer_size_callback);
    int framebufferWidth = 0;
    int framebufferHeight = 0;
    glfwGetFramebufferSize(window, &framebufferWidth, &framebufferHeight);
    glViewport(0, 0, framebufferWidth, framebufferHeight);
    glfwSetInputMode(window, GLFW_STICKY_KEYS, GLFW_TRUE);
    glEnable(GL_DEPTH_TEST);

    WaylandFrames frames = waylandFrames(window);
    while (!glfwWindowShouldClose(window)) {
        processInput(window);
        glClearColor(1.0f, 1.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        askWhenShown(frames);
        glfwSwapBuffers(window);
        handleEvents(window, frames);
    }
    forgetFrames(frames);
    terminateLibrary();
    return 0;
}
