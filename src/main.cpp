// Vexlo: a textured cube spinning over a yellow background in an OpenGL 3.3 core window.
#include "shader.h"

#include "window_system.h"
#include "x11_dead_manager.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

// The decoder is compiled into the program here, configured as face_image.h says.
#define STB_IMAGE_IMPLEMENTATION
#include "face_image.h"

#include <cmath>
#include <iostream>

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

// The window system's mends (window_system.h) stand around GLFW's calls, each a named
// line; where a mend is not built its call is empty.
int main() {
    // Window and OpenGL 3.3 core context.
    ignoreBrokenPipeSignal();
    askForX11WithoutASeat();
    glfwInit();
    startAgainPastDeadWindowManager();
    nameTheWindowForItsDesktopEntry();
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    GLFWwindow* window = glfwCreateWindow(SCR_WIDTH, SCR_HEIGHT, "Vexlo", nullptr, nullptr);
    if (window == nullptr) {
        std::cout << "error window" << std::endl;
        if (!waylandConnectionLost()) {
            glfwTerminate();
        }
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

    // Frame loop: input, clear, draw, swap, events.
    glm::mat4 model;
    glm::mat4 view;
    glm::mat4 projection;
    WaylandFrames frames(window);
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

    // Terminating the library destroys the context and every GL object with it.
    forgetTheAwaitedFrame(frames);
    if (!waylandConnectionLost()) {
        glfwTerminate();
    }
    return 0;
}
