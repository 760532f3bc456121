// Vexlo: a textured cube spinning over a yellow background in an OpenGL 3.3 core window.
#include "shader.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#ifdef VEXLO_WAYLAND
#define GLFW_EXPOSE_NATIVE_WAYLAND
#include <GLFW/glfw3native.h>
#endif

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

// The face image is a PNG, so only the PNG decoder is compiled in: the others
// would parse whatever bytes sit under that name. The size cap keeps the
// decoder's size arithmetic far from overflow.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_MAX_DIMENSIONS 8192
// GCC 14 sees a maybe-uninitialised read inside the decoder's 16-bit PNG path that
// cannot happen; the warning is silenced for the decoder's code alone.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <stb/stb_image.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include <cmath>
#include <cstdio>
#include <iostream>

// Xlib last: its macros (None, Bool, Status...) would reach into the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

// The window library's own X connection. Declared here rather than through
// glfw3native.h, whose X11 part also needs the XRandR headers; weak, so that a build of
// the library without X11 still links.
extern "C" Display* glfwGetX11Display() __attribute__((weak));

const int SCR_WIDTH = 800;
const int SCR_HEIGHT = 600;

// 36 vertices, two triangles per face: position x, y, z then texture u, v.
const float vertices[] = {
    -0.5f, -0.5f, -0.5f, 0.0f, 0.0f, // z = -0.5
    0.5f,  -0.5f, -0.5f, 1.0f, 0.0f, //
    0.5f,  0.5f,  -0.5f, 1.0f, 1.0f, //
    0.5f,  0.5f,  -0.5f, 1.0f, 1.0f, //
    -0.5f, 0.5f,  -0.5f, 0.0f, 1.0f, //
    -0.5f, -0.5f, -0.5f, 0.0f, 0.0f, //
    -0.5f, -0.5f, 0.5f,  0.0f, 0.0f, // z = 0.5
    0.5f,  -0.5f, 0.5f,  1.0f, 0.0f, //
    0.5f,  0.5f,  0.5f,  1.0f, 1.0f, //
    0.5f,  0.5f,  0.5f,  1.0f, 1.0f, //
    -0.5f, 0.5f,  0.5f,  0.0f, 1.0f, //
    -0.5f, -0.5f, 0.5f,  0.0f, 0.0f, //
    -0.5f, 0.5f,  0.5f,  1.0f, 0.0f, // x = -0.5
    -0.5f, 0.5f,  -0.5f, 1.0f, 1.0f, //
    -0.5f, -0.5f, -0.5f, 0.0f, 1.0f, //
    -0.5f, -0.5f, -0.5f, 0.0f, 1.0f, //
    -0.5f, -0.5f, 0.5f,  0.0f, 0.0f, //
    -0.5f, 0.5f,  0.5f,  1.0f, 0.0f, //
    0.5f,  0.5f,  0.5f,  1.0f, 0.0f, // x = 0.5
    0.5f,  0.5f,  -0.5f, 1.0f, 1.0f, //
    0.5f,  -0.5f, -0.5f, 0.0f, 1.0f, //
    0.5f,  -0.5f, -0.5f, 0.0f, 1.0f, //
    0.5f,  -0.5f, 0.5f,  0.0f, 0.0f, //
    0.5f,  0.5f,  0.5f,  1.0f, 0.0f, //
    -0.5f, -0.5f, -0.5f, 0.0f, 1.0f, // y = -0.5
    0.5f,  -0.5f, -0.5f, 1.0f, 1.0f, //
    0.5f,  -0.5f, 0.5f,  1.0f, 0.0f, //
    0.5f,  -0.5f, 0.5f,  1.0f, 0.0f, //
    -0.5f, -0.5f, 0.5f,  0.0f, 0.0f, //
    -0.5f, -0.5f, -0.5f, 0.0f, 1.0f, //
    -0.5f, 0.5f,  -0.5f, 0.0f, 1.0f, // y = 0.5
    0.5f,  0.5f,  -0.5f, 1.0f, 1.0f, //
    0.5f,  0.5f,  0.5f,  1.0f, 0.0f, //
    0.5f,  0.5f,  0.5f,  1.0f, 0.0f, //
    -0.5f, 0.5f,  0.5f,  0.0f, 0.0f, //
    -0.5f, 0.5f,  -0.5f, 0.0f, 1.0f, //
};

void processInput(GLFWwindow* window) {
    if (glfwGetKey(window, GLFW_KEY_ESCAPE) == GLFW_PRESS) {
        glfwSetWindowShouldClose(window, GLFW_TRUE);
    }
}

void framebuffer_size_callback(GLFWwindow* /*window*/, int width, int height) {
    glViewport(0, 0, width, height);
}

// Uploads the cube into a new vertex array and buffer, both left bound.
void createCubeMesh(GLuint& vao, GLuint& vbo) {
    glGenVertexArrays(1, &vao);
    glGenBuffers(1, &vbo);
    glBindVertexArray(vao);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, sizeof vertices, vertices, GL_STATIC_DRAW);
    const GLsizei stride = 5 * sizeof(float);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(0));
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<void*>(3 * sizeof(float)));
    glEnableVertexAttribArray(1);
}

// Creates the face texture on unit 0 and fills it from "awesomeface.png".
// It stays bound for the whole run; without a usable file it keeps no image.
void createFaceTexture(GLuint& texture) {
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    int width = 0;
    int height = 0;
    int channels = 0;
    // Four channels asked for, whatever the file holds: the upload reads four bytes a pixel.
    unsigned char* pixels = stbi_load("awesomeface.png", &width, &height, &channels, 4);
    if (pixels) {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
        glGenerateMipmap(GL_TEXTURE_2D);
    } else {
        std::cout << "error picture load" << std::endl;
    }
    stbi_image_free(pixels);
}

// Angle of the cube at a clock reading, in radians: 50 degrees per second.
// The turn repeats every 7.2 s; reducing in double keeps float precision on long runs.
float cubeAngle(double seconds) {
    const auto t = static_cast<float>(std::fmod(seconds, 7.2));
    return t * glm::radians(50.0f);
}

// The window that a window's _NET_SUPPORTING_WM_CHECK names; 0 without one, or when
// the window is gone.
Window checkWindowNamedBy(Display* display, Window window, Atom check) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    Window named = 0;
    if (XGetWindowProperty(display, window, check, 0, 1, False, XA_WINDOW, &type, &format, &count,
                           &after, &data) == Success &&
        data != nullptr && count == 1) {
        named = *reinterpret_cast<Window*>(data);
    }
    if (data != nullptr) {
        XFree(data);
    }
    return named;
}

// The window library before 3.5, on X11, leaves its X error trap set when the root
// window still names the check window of a window manager that has died, and then
// aborts when it creates the window. In that state the stale name is deleted, so the
// display says what is true (no manager), and the library is started again.
void startAgainPastDeadWindowManager() {
    int major = 0;
    int minor = 0;
    int revision = 0;
    glfwGetVersion(&major, &minor, &revision);
    if (major > 3 || (major == 3 && minor >= 5)) {
        return;
    }
#if GLFW_VERSION_MINOR >= 4
    if (glfwGetPlatform() != GLFW_PLATFORM_X11) {
        return;
    }
#endif
    Display* display = glfwGetX11Display != nullptr ? glfwGetX11Display() : nullptr;
    if (display == nullptr) {
        return;
    }
    // Setting no handler sets Xlib's own; the pair shows whether another is left set.
    const XErrorHandler current = XSetErrorHandler(nullptr);
    if (XSetErrorHandler(current) == current) {
        return;
    }
    // The library's trap, still set, takes the error of reading a window that is gone.
    const Window root = DefaultRootWindow(display);
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    char selection[32];
    std::snprintf(selection, sizeof selection, "WM_S%d", DefaultScreen(display));
    const Atom screenManager = XInternAtom(display, selection, False);
    // With the server held, no manager can name its window between the test and the
    // delete. A manager that is starting may have named its window on the root and not
    // yet marked it (openbox does, with the window that already holds the screen's
    // selection): that name is left alone. Any other name without its window's own mark
    // is stale, even when such a window exists: the server hands a dead client's window
    // numbers to the next client.
    XGrabServer(display);
    const Window named = checkWindowNamedBy(display, root, check);
    if (named != 0 && checkWindowNamedBy(display, named, check) != named &&
        XGetSelectionOwner(display, screenManager) != named) {
        XDeleteProperty(display, root, check);
    }
    XUngrabServer(display);
    XSync(display, False);
    // The trap goes with the library; Xlib's own handler comes back for the new start.
    XSetErrorHandler(nullptr);
    glfwTerminate();
    glfwInit();
}

// On Wayland the loop waits until the compositor has shown each frame before it draws
// the next: a hidden window is shown nothing, and the buffer swap would otherwise wait
// for that without handing on a close request meant for the window (or draw frames no
// one sees). A lost connection ends the run as a close does, where the library would
// retry a read that can never succeed.
#ifdef VEXLO_WAYLAND
struct WaylandFrames {
    wl_display* display = nullptr; // null off Wayland, where nothing here acts
    wl_surface* surface = nullptr;
    wl_callback* pending = nullptr; // the last frame swapped, until it is shown
};

void frameShown(void* data, wl_callback* callback, uint32_t /*time*/) {
    wl_callback_destroy(callback);
    static_cast<WaylandFrames*>(data)->pending = nullptr;
}
const wl_callback_listener frameShownListener{frameShown};

WaylandFrames waylandFrames(GLFWwindow* window) {
    WaylandFrames frames;
    if (glfwGetPlatform() == GLFW_PLATFORM_WAYLAND) {
        frames.display = glfwGetWaylandDisplay();
        frames.surface = glfwGetWaylandWindow(window);
    }
    return frames;
}

// Asks to hear when the frame about to be swapped is shown: the swap commits the
// request with the frame.
void askWhenShown(WaylandFrames& frames) {
    if (frames.surface != nullptr && frames.pending == nullptr) {
        frames.pending = wl_surface_frame(frames.surface);
        wl_callback_add_listener(frames.pending, &frameShownListener, &frames);
    }
}

// The window's events; then, on Wayland, sleep until the frame is shown, a close is
// asked for or the compositor is gone.
void handleEvents(GLFWwindow* window, WaylandFrames& frames) {
    const auto lost = [&] {
        if (frames.display != nullptr && wl_display_get_error(frames.display) != 0) {
            glfwSetWindowShouldClose(window, GLFW_TRUE);
            return true;
        }
        return false;
    };
    if (lost()) {
        return;
    }
    glfwPollEvents();
    while (frames.pending != nullptr && !glfwWindowShouldClose(window) && !lost()) {
        glfwWaitEvents();
    }
}

// A request still waiting goes before the library closes the connection.
void forgetFrames(WaylandFrames& frames) {
    if (frames.pending != nullptr) {
        wl_callback_destroy(frames.pending);
        frames.pending = nullptr;
    }
}

// The library's end, unless its Wayland connection is lost: its terminate would then
// wait for ever for a compositor that is gone (it does when one goes during start-up).
void terminateLibrary() {
    wl_display* display =
        glfwGetPlatform() == GLFW_PLATFORM_WAYLAND ? glfwGetWaylandDisplay() : nullptr;
    if (display == nullptr || wl_display_get_error(display) == 0) {
        glfwTerminate();
    }
}
#else
// The window library before 3.4 speaks X11 only: nothing to wait for.
// cppcheck-suppress ctuOneDefinitionRuleViolation ; the other one is built with GLFW 3.4
struct WaylandFrames {};
WaylandFrames waylandFrames(GLFWwindow* /*window*/) {
    return {};
}
void askWhenShown(WaylandFrames& /*frames*/) {}
void handleEvents(GLFWwindow* /*window*/, WaylandFrames& /*frames*/) {
    glfwPollEvents();
}
void forgetFrames(WaylandFrames& /*frames*/) {}
void terminateLibrary() {
    glfwTerminate();
}
#endif

int main() {
    // Window and OpenGL 3.3 core context.
    glfwInit();
    startAgainPastDeadWindowManager();
#if GLFW_VERSION_MINOR >= 4
    // The desktop entry's name, so that a Wayland desktop shows the window as the entry's.
    glfwWindowHintString(GLFW_WAYLAND_APP_ID, VEXLO_APP_ID);
#endif
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    GLFWwindow* window = glfwCreateWindow(SCR_WIDTH, SCR_HEIGHT, "Vexlo", nullptr, nullptr);
    if (window == nullptr) {
        std::cout << "error window" << std::endl;
        terminateLibrary();
        return -1;
    }
    glfwMakeContextCurrent(window);
    glfwSetFramebufferSizeCallback(window, framebuffer_size_callback);
    // A compositor may size the window while it is being created, before the
    // callback is there to hear it; the viewport starts from the real size.
    int framebufferWidth = 0;
    int framebufferHeight = 0;
    glfwGetFramebufferSize(window, &framebufferWidth, &framebufferHeight);
    glViewport(0, 0, framebufferWidth, framebufferHeight);
    // Keeps an Escape press until processInput reads it, so a tap shorter than
    // a frame still ends the run.
    glfwSetInputMode(window, GLFW_STICKY_KEYS, GLFW_TRUE);
    glEnable(GL_DEPTH_TEST);

    // Scene: mesh, then texture, then the GPU program.
    GLuint vao = 0;
    GLuint vbo = 0;
    createCubeMesh(vao, vbo);
    GLuint texture = 0;
    createFaceTexture(texture);
    Shader shader("shaders/shader.vs", "shaders/shader.fs");

    // Frame loop: input, clear, draw, present, events.
    glm::mat4 model;
    glm::mat4 view;
    glm::mat4 projection;
    WaylandFrames frames = waylandFrames(window);
    while (!glfwWindowShouldClose(window)) {
        processInput(window);

        glClearColor(1.0f, 1.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

        model = glm::rotate(glm::mat4(1.0f), cubeAngle(glfwGetTime()), glm::vec3(0.5f, 1.0f, 0.0f));
        view = glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 0.0f, -3.0f));
        projection = glm::perspective(
            glm::radians(45.0f), static_cast<float>(SCR_WIDTH) / static_cast<float>(SCR_HEIGHT),
            0.1f, 100.0f);
        shader.use();
        glBindVertexArray(vao);
        glUniformMatrix4fv(glGetUniformLocation(shader.programId, "model"), 1, GL_FALSE,
                           glm::value_ptr(model));
        glUniformMatrix4fv(glGetUniformLocation(shader.programId, "view"), 1, GL_FALSE,
                           glm::value_ptr(view));
        glUniformMatrix4fv(glGetUniformLocation(shader.programId, "projection"), 1, GL_FALSE,
                           glm::value_ptr(projection));
        glDrawArrays(GL_TRIANGLES, 0, 36);

        askWhenShown(frames);
        glfwSwapBuffers(window);
        handleEvents(window, frames);
    }

    // Terminating the library destroys the context and every GL object with it.
    forgetFrames(frames);
    terminateLibrary();
    return 0;
}
