// Preloaded into vexlo by the tests: pins GLFW's clock, records
// every GL and GLFW call the program makes, saves chosen frames as pictures and
// ends the run after a number of frames through the program's own loop.
//
// Driven by environment variables, which only this library reads:
//   PROBE_CLOCK   seconds for each frame, comma-separated; the last one repeats
//   PROBE_FRAMES  frames to draw before the close flag is set
//   PROBE_SHOT    where the last frame goes (read back before its swap): a binary
//                 PPM, or a PNG when the name ends in ".png"; with a "%d" in the
//                 name, every counted frame is saved under its number
//   PROBE_TRACE   path of a text trace, one call a line
//   PROBE_RESIZE  "W,H": resize the window before the frames are counted; with a
//                 zero side, the program's callback is called directly, as a
//                 minimised window reports itself on some platforms
//   PROBE_HOLD    "N,PATH": in the program's Nth glfwInit, once GLFW has started, the
//                 probe writes PATH and waits (a minute at most) until it is removed:
//                 the test acts at that moment, before the program goes on
//
// The trace holds the program's own calls only: calls that GLFW makes
// of its own functions, and the probe's own, are not recorded; calls made from the
// program's callbacks are the program's again. Besides the calls it gets "glError
// CODE" for each GL error pending at a swap, "stdout unflushed BYTES" before a call
// when a message sits unwritten in the output buffer, the program's resize callback
// as "framebuffer_size_callback W H", "probe glError CODE" when reading a frame back
// failed (no picture is saved then).
#include "loop_driver.h"

#include <GL/glcorearb.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <stdio_ext.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

struct Settings {
    std::vector<double> clock;
    std::string shot;
    FILE* trace = nullptr;
    bool resize = false;
    int resizeWidth = 0;
    int resizeHeight = 0;
    long holdInit = 0; // the glfwInit held in, counted from 1; 0: none
    std::string holdPath;
    LoopDriver driver;

    Settings() {
        if (const char* c = std::getenv("PROBE_CLOCK")) {
            for (char* end = nullptr;; c = end + 1) {
                clock.push_back(std::strtod(c, &end));
                if (*end != ',') {
                    break;
                }
            }
        }
        if (const char* f = std::getenv("PROBE_FRAMES")) {
            driver.stopAfter(std::atol(f));
        }
        if (const char* s = std::getenv("PROBE_SHOT")) {
            shot = s;
        }
        if (const char* t = std::getenv("PROBE_TRACE")) {
            trace = std::fopen(t, "w");
        }
        if (const char* r = std::getenv("PROBE_RESIZE")) {
            resize = std::sscanf(r, "%d,%d", &resizeWidth, &resizeHeight) == 2;
        }
        if (const char* h = std::getenv("PROBE_HOLD")) {
            char* path = nullptr;
            holdInit = std::strtol(h, &path, 10);
            if (*path == ',' && holdInit > 0) {
                holdPath = path + 1;
            }
        }
        // X has no zero-sized windows: those go to the program's callback directly.
        if (resize && resizeWidth > 0 && resizeHeight > 0) {
            driver.resizeTo(resizeWidth, resizeHeight);
        }
    }
};

Settings& settings() {
    static Settings s;
    return s;
}

// How deep the thread is in wrapped calls: only the outermost one is the program's.
thread_local int depth = 0;

// Marks one wrapped call for as long as it runs.
class Call {
  public:
    Call() { ++depth; }
    ~Call() { --depth; }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    static bool outermost() { return depth == 1; }
};

// The program's own code running inside a wrapped call (a callback it registered):
// what it calls is the program's again.
class ProgramCode {
  public:
    ProgramCode() : saved_(depth) { depth = 0; }
    ~ProgramCode() { depth = saved_; }
    ProgramCode(const ProgramCode&) = delete;
    ProgramCode& operator=(const ProgramCode&) = delete;

  private:
    int saved_;
};

// A line written with "\n" instead of an end-of-line that flushes stays in the output
// buffer, unseen through a pipe or in a file until exit: noted before the next call.
void noteUnflushedOutput(FILE* trace) {
    static size_t noted = 0;
    const size_t pending = __fpending(stdout);
    if (pending > 0 && pending != noted) {
        std::fprintf(trace, "stdout unflushed %zu\n", pending);
    }
    noted = pending;
}

__attribute__((format(printf, 1, 2))) void record(const char* format, ...) {
    FILE* trace = settings().trace;
    if (trace == nullptr || !Call::outermost()) {
        return;
    }
    noteUnflushedOutput(trace);
    va_list args;
    va_start(args, format);
    std::vfprintf(trace, format, args); // NOLINT(clang-analyzer-valist.Uninitialized)
    va_end(args);
    std::fputc('\n', trace);
    std::fflush(trace);
}

void recordFloats(const char* head, const float* values, long count) {
    FILE* trace = settings().trace;
    if (trace == nullptr || !Call::outermost()) {
        return;
    }
    std::fputs(head, trace);
    for (long i = 0; i < count; ++i) {
        std::fprintf(trace, " %.9g", static_cast<double>(values[i]));
    }
    std::fputc('\n', trace);
    std::fflush(trace);
}

GLFWframebuffersizefun programResize = nullptr;
bool zeroSizeSent = false;

// The pattern with its "%d" (if any) replaced by the number; the rest is taken as it is.
std::string framePath(const std::string& pattern, long number) {
    std::string path = pattern;
    const size_t at = path.find("%d");
    if (at != std::string::npos) {
        path.replace(at, 2, std::to_string(number));
    }
    return path;
}

// Reads the frame back and saves it. Errors the read-back itself raises are the
// probe's: they are taken here, noted, and no picture is saved.
void saveFrame(GLFWwindow* window, const std::string& pattern, long number) {
    const std::string path = framePath(pattern, number);
    int width = 0;
    int height = 0;
    real<void (*)(GLFWwindow*, int*, int*)>("glfwGetFramebufferSize")(window, &width, &height);
    std::vector<unsigned char> rgb(static_cast<size_t>(width) * height * 3);
    GLint alignment = 4;
    real<PFNGLGETINTEGERVPROC>("glGetIntegerv")(GL_PACK_ALIGNMENT, &alignment);
    real<PFNGLPIXELSTOREIPROC>("glPixelStorei")(GL_PACK_ALIGNMENT, 1);
    real<PFNGLREADPIXELSPROC>("glReadPixels")(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE,
                                              rgb.data());
    real<PFNGLPIXELSTOREIPROC>("glPixelStorei")(GL_PACK_ALIGNMENT, alignment);
    bool failed = false;
    for (GLenum error = real<PFNGLGETERRORPROC>("glGetError")(); error != GL_NO_ERROR;
         error = real<PFNGLGETERRORPROC>("glGetError")()) {
        record("probe glError 0x%x", error);
        failed = true;
    }
    if (failed || width <= 0 || height <= 0) {
        return;
    }
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".png") == 0) {
        // GL rows run bottom up: start at the last row and step backwards.
        stbi_write_png(path.c_str(), width, height, 3,
                       &rgb[static_cast<size_t>(height - 1) * width * 3], -width * 3);
        return;
    }
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) {
        return;
    }
    std::fprintf(out, "P6\n%d %d\n255\n", width, height);
    // GL rows run bottom up; the picture's run top down.
    for (int row = height - 1; row >= 0; --row) {
        std::fwrite(&rgb[static_cast<size_t>(row) * width * 3], 1, static_cast<size_t>(width) * 3,
                    out);
    }
    std::fclose(out);
}

// The program's resize callback, recorded, then called as the program's own code.
void resizeSpy(GLFWwindow* window, int width, int height) {
    const ProgramCode code;
    {
        const Call call;
        record("framebuffer_size_callback %d %d", width, height);
    }
    programResize(window, width, height);
}

// Any other callback the program registers: called as the program's own code.
template <typename Function, int Tag> struct CallbackSpy;
template <typename... A, int Tag> struct CallbackSpy<void (*)(A...), Tag> {
    static inline void (*program)(A...) = nullptr;
    static void call(A... args) {
        const ProgramCode code;
        program(args...);
    }
    // Registers the spy in the program's callback's place; the library's answer, the
    // callback replaced, is the program's own one (or none).
    template <typename Setter, typename... Before>
    static void (*install(const char* name, void (*callback)(A...), Before... before))(A...) {
        const Call wrapped;
        record("%s %d", name, callback != nullptr);
        void (*const previous)(A...) = program;
        program = callback;
        real<Setter>(name)(before..., callback ? call : nullptr);
        return previous;
    }
};

void sendZeroSize(GLFWwindow* window) {
    const Settings& s = settings();
    if (s.resize && !zeroSizeSent && programResize != nullptr &&
        (s.resizeWidth == 0 || s.resizeHeight == 0)) {
        zeroSizeSent = true;
        resizeSpy(window, s.resizeWidth, s.resizeHeight);
    }
}

} // namespace

// NOLINTBEGIN(bugprone-macro-parentheses): the parameter and argument lists are
// spliced in as they are, parentheses and all.
// The plain wrappers, one line each: the call recorded with the values it shows,
// then made. NAME, RESULT and (PARAMETERS) are the function's; (ARGUMENTS) pass the
// parameters on; FORMAT and (SHOWN) are what the trace line holds after the name.
#define TRACED(name, Result, parameters, arguments, format, shown)                                 \
    Result name parameters {                                                                       \
        const Call call;                                                                           \
        std::apply([](auto... v) { record(#name format, v...); }, std::make_tuple shown);          \
        return real<Result(*) parameters>(#name) arguments;                                        \
    }
// The same, recorded after the call returned, with what it gave: RESULT_FORMAT and the
// RESULT_SHOWN expression (of `result`) follow the shown values.
#define TRACED_RESULT(name, Result, parameters, arguments, format, shown, resultFormat,            \
                      resultShown)                                                                 \
    Result name parameters {                                                                       \
        const Call call;                                                                           \
        const auto result = real<Result(*) parameters>(#name) arguments;                           \
        std::apply([&](auto... v) { record(#name format resultFormat, v..., resultShown); },       \
                   std::make_tuple shown);                                                         \
        return result;                                                                             \
    }
// Calls that answer through their pointer parameters: recorded after the call, so
// that the shown values may read what it wrote.
#define TRACED_AFTER(name, parameters, arguments, format, shown)                                   \
    void name parameters {                                                                         \
        const Call call;                                                                           \
        real<void(*) parameters>(#name) arguments;                                                 \
        std::apply([&](auto... v) { record(#name format, v...); }, std::make_tuple shown);         \
    }
// NOLINTEND(bugprone-macro-parentheses)

extern "C" {

// GLFW.

int glfwInit() {
    const Call call;
    record("glfwInit");
    const int started = real<int (*)()>("glfwInit")();
    static long inits = 0;
    const Settings& s = settings();
    if (Call::outermost() && ++inits == s.holdInit && !s.holdPath.empty()) {
        if (FILE* held = std::fopen(s.holdPath.c_str(), "w")) {
            std::fclose(held);
            const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
            while (access(s.holdPath.c_str(), F_OK) == 0 &&
                   std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    }
    return started;
}
TRACED(glfwTerminate, void, (), (), "", ())
TRACED(glfwSetTime, void, (double t), (t), " %.17g", (t))
TRACED(glfwInitHint, void, (int hint, int value), (hint, value), " 0x%x 0x%x", (hint, value))
TRACED(glfwWindowHint, void, (int hint, int value), (hint, value), " 0x%x 0x%x", (hint, value))
TRACED(glfwWindowHintString, void, (int hint, const char* value), (hint, value), " 0x%x %s",
       (hint, value))
TRACED(glfwDefaultWindowHints, void, (), (), "", ())
TRACED(glfwDestroyWindow, void, (GLFWwindow * window), (window), "", ())
TRACED(glfwMakeContextCurrent, void, (GLFWwindow * window), (window), " %d", (window != nullptr))
TRACED(glfwSetInputMode, void, (GLFWwindow * window, int mode, int value), (window, mode, value),
       " 0x%x 0x%x", (mode, value))
TRACED(glfwSwapInterval, void, (int interval), (interval), " %d", (interval))
TRACED(glfwSetWindowSize, void, (GLFWwindow * window, int width, int height),
       (window, width, height), " %d %d", (width, height))
TRACED(glfwSetWindowTitle, void, (GLFWwindow * window, const char* title), (window, title), " %s",
       (title))
TRACED(glfwSetWindowShouldClose, void, (GLFWwindow * window, int value), (window, value), " %d",
       (value))
TRACED(glfwPollEvents, void, (), (), "", ())
TRACED(glfwWaitEvents, void, (), (), "", ())
TRACED(glfwWaitEventsTimeout, void, (double timeout), (timeout), " %g", (timeout))
TRACED(glfwPostEmptyEvent, void, (), (), "", ())
TRACED_RESULT(glfwGetPlatform, int, (), (), "", (), " -> 0x%x", result)
// The native handles, without the platforms' types here.
TRACED_RESULT(glfwGetX11Display, void*, (), (), "", (), " -> %d", result != nullptr)
TRACED_RESULT(glfwGetWaylandDisplay, void*, (), (), "", (), " -> %d", result != nullptr)
TRACED_RESULT(glfwGetWaylandWindow, void*, (GLFWwindow * window), (window), "", (), " -> %d",
              result != nullptr)
TRACED_AFTER(glfwGetVersion, (int* major, int* minor, int* revision), (major, minor, revision),
             " -> %d %d %d", (major ? *major : -1, minor ? *minor : -1, revision ? *revision : -1))
TRACED_RESULT(glfwCreateWindow, GLFWwindow*,
              (int width, int height, const char* title, GLFWmonitor* monitor, GLFWwindow* share),
              (width, height, title, monitor, share), " %d %d %s %d %d",
              (width, height, title, monitor != nullptr, share != nullptr), " -> %d",
              result != nullptr)
TRACED_RESULT(glfwWindowShouldClose, int, (GLFWwindow * window), (window), "", (), " -> %d", result)
TRACED_RESULT(glfwGetKey, int, (GLFWwindow * window, int key), (window, key), " %d", (key),
              " -> %d", result)
TRACED_RESULT(glfwGetWindowAttrib, int, (GLFWwindow * window, int attribute), (window, attribute),
              " 0x%x", (attribute), " -> %d", result)
TRACED(glfwGetProcAddress, GLFWglproc, (const char* name), (name), " %s", (name))
TRACED_AFTER(glfwGetFramebufferSize, (GLFWwindow * window, int* width, int* height),
             (window, width, height), "", ())
TRACED_AFTER(glfwGetWindowSize, (GLFWwindow * window, int* width, int* height),
             (window, width, height), "", ())

double glfwGetTime() {
    const Call call;
    const Settings& s = settings();
    double t = 0;
    if (s.clock.empty()) {
        t = real<double (*)()>("glfwGetTime")();
    } else {
        t = s.clock[std::min(static_cast<size_t>(s.driver.swaps()), s.clock.size() - 1)];
    }
    record("glfwGetTime %.17g", t);
    return t;
}

GLFWframebuffersizefun glfwSetFramebufferSizeCallback(GLFWwindow* window,
                                                      GLFWframebuffersizefun callback) {
    const Call call;
    record("glfwSetFramebufferSizeCallback %d", callback != nullptr);
    const GLFWframebuffersizefun previous = programResize;
    programResize = callback;
    real<GLFWframebuffersizefun (*)(GLFWwindow*, GLFWframebuffersizefun)>(
        "glfwSetFramebufferSizeCallback")(window, callback ? resizeSpy : nullptr);
    return previous;
}

GLFWwindowsizefun glfwSetWindowSizeCallback(GLFWwindow* window, GLFWwindowsizefun callback) {
    return CallbackSpy<GLFWwindowsizefun, 0>::install<GLFWwindowsizefun (*)(
        GLFWwindow*, GLFWwindowsizefun)>("glfwSetWindowSizeCallback", callback, window);
}

GLFWkeyfun glfwSetKeyCallback(GLFWwindow* window, GLFWkeyfun callback) {
    return CallbackSpy<GLFWkeyfun, 0>::install<GLFWkeyfun (*)(GLFWwindow*, GLFWkeyfun)>(
        "glfwSetKeyCallback", callback, window);
}

GLFWwindowclosefun glfwSetWindowCloseCallback(GLFWwindow* window, GLFWwindowclosefun callback) {
    return CallbackSpy<GLFWwindowclosefun, 0>::install<GLFWwindowclosefun (*)(
        GLFWwindow*, GLFWwindowclosefun)>("glfwSetWindowCloseCallback", callback, window);
}

GLFWwindowiconifyfun glfwSetWindowIconifyCallback(GLFWwindow* window,
                                                  GLFWwindowiconifyfun callback) {
    return CallbackSpy<GLFWwindowiconifyfun, 0>::install<GLFWwindowiconifyfun (*)(
        GLFWwindow*, GLFWwindowiconifyfun)>("glfwSetWindowIconifyCallback", callback, window);
}

GLFWerrorfun glfwSetErrorCallback(GLFWerrorfun callback) {
    return CallbackSpy<GLFWerrorfun, 0>::install<GLFWerrorfun (*)(GLFWerrorfun)>(
        "glfwSetErrorCallback", callback);
}

void glfwSwapBuffers(GLFWwindow* window) {
    const Call call;
    record("glfwSwapBuffers");
    for (GLenum error = real<PFNGLGETERRORPROC>("glGetError")(); error != GL_NO_ERROR;
         error = real<PFNGLGETERRORPROC>("glGetError")()) {
        record("glError 0x%x", error);
    }
    Settings& s = settings();
    sendZeroSize(window);
    const bool counting = s.driver.beforeSwap(window);
    const bool everyFrame = s.shot.find("%d") != std::string::npos;
    if (!s.shot.empty() && counting && (s.driver.lastFrame() || everyFrame)) {
        saveFrame(window, s.shot, s.driver.counted());
    }
    real<void (*)(GLFWwindow*)>("glfwSwapBuffers")(window);
    s.driver.afterSwap(window);
}

// GL state.

TRACED(glEnable, void, (GLenum cap), (cap), " 0x%x", (cap))
TRACED(glDisable, void, (GLenum cap), (cap), " 0x%x", (cap))
TRACED(glDepthFunc, void, (GLenum func), (func), " 0x%x", (func))
TRACED(glDepthMask, void, (GLboolean flag), (flag), " %d", (flag))
TRACED(glDepthRange, void, (GLdouble nearValue, GLdouble farValue), (nearValue, farValue), " %g %g",
       (nearValue, farValue))
TRACED(glCullFace, void, (GLenum mode), (mode), " 0x%x", (mode))
TRACED(glFrontFace, void, (GLenum mode), (mode), " 0x%x", (mode))
TRACED(glPolygonMode, void, (GLenum face, GLenum mode), (face, mode), " 0x%x 0x%x", (face, mode))
TRACED(glBlendFunc, void, (GLenum source, GLenum destination), (source, destination), " 0x%x 0x%x",
       (source, destination))
TRACED(glColorMask, void, (GLboolean r, GLboolean g, GLboolean b, GLboolean a), (r, g, b, a),
       " %d %d %d %d", (r, g, b, a))
TRACED(glViewport, void, (GLint x, GLint y, GLsizei width, GLsizei height), (x, y, width, height),
       " %d %d %d %d", (x, y, width, height))
TRACED(glScissor, void, (GLint x, GLint y, GLsizei width, GLsizei height), (x, y, width, height),
       " %d %d %d %d", (x, y, width, height))
TRACED(glPixelStorei, void, (GLenum name, GLint value), (name, value), " 0x%x %d", (name, value))
TRACED_AFTER(glGetIntegerv, (GLenum name, GLint* values), (name, values), " 0x%x -> %d",
             (name, values[0]))
TRACED_RESULT(glGetError, GLenum, (), (), "", (), " -> 0x%x", result)
TRACED(glFlush, void, (), (), "", ())
TRACED(glFinish, void, (), (), "", ())

// Clearing and drawing.

TRACED(glClearColor, void, (GLfloat r, GLfloat g, GLfloat b, GLfloat a), (r, g, b, a),
       " %g %g %g %g", (r, g, b, a))
TRACED(glClearDepth, void, (GLdouble depthValue), (depthValue), " %g", (depthValue))
TRACED(glClear, void, (GLbitfield mask), (mask), " 0x%x", (mask))
TRACED(glDrawArrays, void, (GLenum mode, GLint first, GLsizei count), (mode, first, count),
       " 0x%x %d %d", (mode, first, count))
TRACED(glDrawElements, void, (GLenum mode, GLsizei count, GLenum type, const void* indices),
       (mode, count, type, indices), " 0x%x %d 0x%x", (mode, count, type))

// Vertex arrays and buffers.

TRACED_AFTER(glGenVertexArrays, (GLsizei n, GLuint* names), (n, names), " %d -> %u", (n, names[0]))
TRACED_AFTER(glGenBuffers, (GLsizei n, GLuint* names), (n, names), " %d -> %u", (n, names[0]))
TRACED(glBindVertexArray, void, (GLuint name), (name), " %u", (name))
TRACED(glBindBuffer, void, (GLenum target, GLuint name), (target, name), " 0x%x %u", (target, name))
TRACED(glBufferSubData, void, (GLenum target, GLintptr offset, GLsizeiptr size, const void* data),
       (target, offset, size, data), " 0x%x %ld %ld",
       (target, static_cast<long>(offset), static_cast<long>(size)))
TRACED(glVertexAttribPointer, void,
       (GLuint index, GLint size, GLenum type, GLboolean normalized, GLsizei stride,
        const void* offset),
       (index, size, type, normalized, stride, offset), " %u %d 0x%x %d %d %ld",
       (index, size, type, normalized, stride, reinterpret_cast<long>(offset)))
TRACED(glEnableVertexAttribArray, void, (GLuint index), (index), " %u", (index))
TRACED(glDisableVertexAttribArray, void, (GLuint index), (index), " %u", (index))

void glBufferData(GLenum target, GLsizeiptr size, const void* data, GLenum usage) {
    const Call call;
    record("glBufferData 0x%x %ld 0x%x", target, static_cast<long>(size), usage);
    recordFloats("glBufferData.floats", static_cast<const float*>(data),
                 static_cast<long>(size / static_cast<GLsizeiptr>(sizeof(float))));
    real<PFNGLBUFFERDATAPROC>("glBufferData")(target, size, data, usage);
}

// Textures.

TRACED_AFTER(glGenTextures, (GLsizei n, GLuint* names), (n, names), " %d -> %u", (n, names[0]))
TRACED(glActiveTexture, void, (GLenum unit), (unit), " 0x%x", (unit))
TRACED(glBindTexture, void, (GLenum target, GLuint name), (target, name), " 0x%x %u",
       (target, name))
TRACED(glTexParameteri, void, (GLenum target, GLenum name, GLint value), (target, name, value),
       " 0x%x 0x%x 0x%x", (target, name, value))
TRACED(glTexParameterf, void, (GLenum target, GLenum name, GLfloat value), (target, name, value),
       " 0x%x 0x%x %g", (target, name, value))
TRACED(glTexImage2D, void,
       (GLenum target, GLint level, GLint internalFormat, GLsizei width, GLsizei height,
        GLint border, GLenum format, GLenum type, const void* pixels),
       (target, level, internalFormat, width, height, border, format, type, pixels),
       " 0x%x %d 0x%x %d %d %d 0x%x 0x%x %d",
       (target, level, internalFormat, width, height, border, format, type, pixels != nullptr))
TRACED(glGenerateMipmap, void, (GLenum target), (target), " 0x%x", (target))

// Shaders and programs.

TRACED_RESULT(glCreateShader, GLuint, (GLenum type), (type), " 0x%x", (type), " -> %u", result)
// The first string's own length, to the first NUL: what GL reads without a length array.
TRACED(glShaderSource, void,
       (GLuint name, GLsizei count, const GLchar* const* texts, const GLint* lengths),
       (name, count, texts, lengths), " %u %d %d %zu",
       (name, count, lengths != nullptr,
        count > 0 && texts[0] != nullptr ? std::strlen(texts[0]) : 0))
TRACED(glCompileShader, void, (GLuint name), (name), " %u", (name))
TRACED_AFTER(glGetShaderiv, (GLuint name, GLenum parameter, GLint* value), (name, parameter, value),
             " %u 0x%x -> %d", (name, parameter, *value))
TRACED(glGetShaderInfoLog, void, (GLuint name, GLsizei size, GLsizei* length, GLchar* log),
       (name, size, length, log), " %u %d %d", (name, size, length != nullptr))
TRACED_RESULT(glCreateProgram, GLuint, (), (), "", (), " -> %u", result)
TRACED(glAttachShader, void, (GLuint program, GLuint shader), (program, shader), " %u %u",
       (program, shader))
TRACED(glDetachShader, void, (GLuint program, GLuint shader), (program, shader), " %u %u",
       (program, shader))
TRACED(glBindAttribLocation, void, (GLuint program, GLuint index, const GLchar* name),
       (program, index, name), " %u %u %s", (program, index, name))
TRACED(glBindFragDataLocation, void, (GLuint program, GLuint colour, const GLchar* name),
       (program, colour, name), " %u %u %s", (program, colour, name))
TRACED(glLinkProgram, void, (GLuint program), (program), " %u", (program))
TRACED_AFTER(glGetProgramiv, (GLuint program, GLenum parameter, GLint* value),
             (program, parameter, value), " %u 0x%x -> %d", (program, parameter, *value))
TRACED(glGetProgramInfoLog, void, (GLuint program, GLsizei size, GLsizei* length, GLchar* log),
       (program, size, length, log), " %u %d %d", (program, size, length != nullptr))
TRACED(glDeleteShader, void, (GLuint name), (name), " %u", (name))
TRACED(glUseProgram, void, (GLuint program), (program), " %u", (program))

// Uniforms.

TRACED_RESULT(glGetUniformLocation, GLint, (GLuint program, const GLchar* name), (program, name),
              " %u %s", (program, name), " -> %d", result)
TRACED(glUniform1i, void, (GLint location, GLint value), (location, value), " %d %d",
       (location, value))
TRACED(glUniform1f, void, (GLint location, GLfloat value), (location, value), " %d %.9g",
       (location, static_cast<double>(value)))

void glUniformMatrix4fv(GLint location, GLsizei count, GLboolean transpose, const GLfloat* value) {
    const Call call;
    char head[64];
    std::snprintf(head, sizeof head, "glUniformMatrix4fv %d %d %d", location, count, transpose);
    recordFloats(head, value, 16L * count);
    real<PFNGLUNIFORMMATRIX4FVPROC>("glUniformMatrix4fv")(location, count, transpose, value);
}

// Deletions, which the program never makes before the context goes.

TRACED(glDeleteProgram, void, (GLuint name), (name), " %u", (name))
TRACED(glDeleteTextures, void, (GLsizei n, const GLuint* names), (n, names), " %d", (n))
TRACED(glDeleteBuffers, void, (GLsizei n, const GLuint* names), (n, names), " %d", (n))
TRACED(glDeleteVertexArrays, void, (GLsizei n, const GLuint* names), (n, names), " %d", (n))

} // extern "C"
