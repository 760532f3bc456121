// Preloaded into vexlo by the tests: pins the window library's clock, records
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
//
// The trace holds the program's own calls only: calls that the window library makes
// of its own functions, and the probe's own, are not recorded. Besides the calls it
// gets "glError CODE" for each GL error pending at a swap, "stdout unflushed BYTES"
// before a call when a message sits unwritten in the output buffer, the
// program's resize callback as "framebuffer_size_callback W H", and every 1000th
// frame "rss FRAME TOTAL ANONYMOUS", the resident memory in KiB.
#include "loop_driver.h"

#include <GL/glcorearb.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <stdio_ext.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Settings {
    std::vector<double> clock;
    std::string shot;
    FILE* trace = nullptr;
    bool resize = false;
    int resizeWidth = 0;
    int resizeHeight = 0;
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

void record(const char* format, ...) {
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

// Records a call by its name and its arguments in the format given, then makes it.
template <typename F, typename... A> auto pass(const char* name, const char* format, A... args) {
    const Call call;
    const std::string line = std::string(name) + format;
    record(line.c_str(), args...);
    return real<F>(name)(args...);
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

void saveFrame(GLFWwindow* window, const std::string& pattern, long number) {
    char path[4096];
    std::snprintf(path, sizeof path, pattern.c_str(), number);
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
    const size_t length = std::strlen(path);
    if (length > 4 && std::strcmp(path + length - 4, ".png") == 0) {
        // GL rows run bottom up: start at the last row and step backwards.
        stbi_write_png(path, width, height, 3, &rgb[static_cast<size_t>(height - 1) * width * 3],
                       -width * 3);
        return;
    }
    FILE* out = std::fopen(path, "wb");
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

// The program's callback is the program's code again: what it calls is traced.
void resizeSpy(GLFWwindow* window, int width, int height) {
    const int saved = depth;
    depth = 0;
    {
        const Call call;
        record("framebuffer_size_callback %d %d", width, height);
    }
    programResize(window, width, height);
    depth = saved;
}

// Resident memory in all, and the anonymous part of it: the heap and the stacks,
// where anything the program kept would grow, without library pages read in late.
void recordResidentMemory(long frame) {
    long total = -1;
    long anonymous = -1;
    if (FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status) != nullptr) {
            std::sscanf(line, "VmRSS: %ld", &total);
            std::sscanf(line, "RssAnon: %ld", &anonymous);
        }
        std::fclose(status);
    }
    record("rss %ld %ld %ld", frame, total, anonymous);
}

void sendZeroSize(GLFWwindow* window) {
    const Settings& s = settings();
    if (s.resize && !zeroSizeSent && programResize != nullptr &&
        (s.resizeWidth == 0 || s.resizeHeight == 0)) {
        zeroSizeSent = true;
        resizeSpy(window, s.resizeWidth, s.resizeHeight);
    }
}

} // namespace

extern "C" {

// The window library.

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

void glfwSetTime(double t) {
    pass<void (*)(double)>("glfwSetTime", " %.17g", t);
}

int glfwInit() {
    return pass<int (*)()>("glfwInit", "");
}

void glfwWindowHint(int hint, int value) {
    pass<void (*)(int, int)>("glfwWindowHint", " 0x%x 0x%x", hint, value);
}

void glfwWindowHintString(int hint, const char* value) {
    pass<void (*)(int, const char*)>("glfwWindowHintString", " 0x%x %s", hint, value);
}

void glfwDefaultWindowHints() {
    pass<void (*)()>("glfwDefaultWindowHints", "");
}

GLFWwindow* glfwCreateWindow(int width, int height, const char* title, GLFWmonitor* monitor,
                             GLFWwindow* share) {
    const Call call;
    GLFWwindow* window = real<GLFWwindow* (*)(int, int, const char*, GLFWmonitor*, GLFWwindow*)>(
        "glfwCreateWindow")(width, height, title, monitor, share);
    record("glfwCreateWindow %d %d %s %d %d -> %d", width, height, title, monitor != nullptr,
           share != nullptr, window != nullptr);
    return window;
}

void glfwDestroyWindow(GLFWwindow* window) {
    const Call call;
    record("glfwDestroyWindow");
    real<void (*)(GLFWwindow*)>("glfwDestroyWindow")(window);
}

void glfwMakeContextCurrent(GLFWwindow* window) {
    const Call call;
    record("glfwMakeContextCurrent %d", window != nullptr);
    real<void (*)(GLFWwindow*)>("glfwMakeContextCurrent")(window);
}

GLFWframebuffersizefun glfwSetFramebufferSizeCallback(GLFWwindow* window,
                                                      GLFWframebuffersizefun callback) {
    const Call call;
    record("glfwSetFramebufferSizeCallback %d", callback != nullptr);
    programResize = callback;
    return real<GLFWframebuffersizefun (*)(GLFWwindow*, GLFWframebuffersizefun)>(
        "glfwSetFramebufferSizeCallback")(window, callback ? resizeSpy : nullptr);
}

GLFWwindowsizefun glfwSetWindowSizeCallback(GLFWwindow* window, GLFWwindowsizefun callback) {
    const Call call;
    record("glfwSetWindowSizeCallback %d", callback != nullptr);
    return real<GLFWwindowsizefun (*)(GLFWwindow*, GLFWwindowsizefun)>("glfwSetWindowSizeCallback")(
        window, callback);
}

GLFWkeyfun glfwSetKeyCallback(GLFWwindow* window, GLFWkeyfun callback) {
    const Call call;
    record("glfwSetKeyCallback %d", callback != nullptr);
    return real<GLFWkeyfun (*)(GLFWwindow*, GLFWkeyfun)>("glfwSetKeyCallback")(window, callback);
}

GLFWerrorfun glfwSetErrorCallback(GLFWerrorfun callback) {
    const Call call;
    record("glfwSetErrorCallback %d", callback != nullptr);
    return real<GLFWerrorfun (*)(GLFWerrorfun)>("glfwSetErrorCallback")(callback);
}

void glfwSetInputMode(GLFWwindow* window, int mode, int value) {
    const Call call;
    record("glfwSetInputMode 0x%x 0x%x", mode, value);
    real<void (*)(GLFWwindow*, int, int)>("glfwSetInputMode")(window, mode, value);
}

void glfwSwapInterval(int interval) {
    pass<void (*)(int)>("glfwSwapInterval", " %d", interval);
}

void glfwGetFramebufferSize(GLFWwindow* window, int* width, int* height) {
    const Call call;
    real<void (*)(GLFWwindow*, int*, int*)>("glfwGetFramebufferSize")(window, width, height);
    record("glfwGetFramebufferSize");
}

void glfwGetWindowSize(GLFWwindow* window, int* width, int* height) {
    const Call call;
    real<void (*)(GLFWwindow*, int*, int*)>("glfwGetWindowSize")(window, width, height);
    record("glfwGetWindowSize");
}

void glfwSetWindowSize(GLFWwindow* window, int width, int height) {
    const Call call;
    record("glfwSetWindowSize %d %d", width, height);
    real<void (*)(GLFWwindow*, int, int)>("glfwSetWindowSize")(window, width, height);
}

void glfwSetWindowTitle(GLFWwindow* window, const char* title) {
    const Call call;
    record("glfwSetWindowTitle %s", title);
    real<void (*)(GLFWwindow*, const char*)>("glfwSetWindowTitle")(window, title);
}

int glfwWindowShouldClose(GLFWwindow* window) {
    const Call call;
    const int close = real<int (*)(GLFWwindow*)>("glfwWindowShouldClose")(window);
    record("glfwWindowShouldClose -> %d", close);
    return close;
}

void glfwSetWindowShouldClose(GLFWwindow* window, int value) {
    const Call call;
    record("glfwSetWindowShouldClose %d", value);
    real<void (*)(GLFWwindow*, int)>("glfwSetWindowShouldClose")(window, value);
}

int glfwGetKey(GLFWwindow* window, int key) {
    const Call call;
    const int state = real<int (*)(GLFWwindow*, int)>("glfwGetKey")(window, key);
    record("glfwGetKey %d -> %d", key, state);
    return state;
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
    const bool everyFrame = s.shot.find('%') != std::string::npos;
    if (!s.shot.empty() && counting && (s.driver.lastFrame() || everyFrame)) {
        saveFrame(window, s.shot, s.driver.counted());
    }
    real<void (*)(GLFWwindow*)>("glfwSwapBuffers")(window);
    s.driver.afterSwap(window);
    if (s.driver.swaps() % 1000 == 0) {
        recordResidentMemory(s.driver.swaps());
    }
}

void glfwPollEvents() {
    pass<void (*)()>("glfwPollEvents", "");
}

void glfwWaitEvents() {
    pass<void (*)()>("glfwWaitEvents", "");
}

void glfwTerminate() {
    pass<void (*)()>("glfwTerminate", "");
}

GLFWglproc glfwGetProcAddress(const char* name) {
    const Call call;
    record("glfwGetProcAddress %s", name);
    return real<GLFWglproc (*)(const char*)>("glfwGetProcAddress")(name);
}

// GL state.

void glEnable(GLenum cap) {
    pass<PFNGLENABLEPROC>("glEnable", " 0x%x", cap);
}

void glDisable(GLenum cap) {
    pass<PFNGLDISABLEPROC>("glDisable", " 0x%x", cap);
}

void glDepthFunc(GLenum func) {
    pass<PFNGLDEPTHFUNCPROC>("glDepthFunc", " 0x%x", func);
}

void glDepthMask(GLboolean flag) {
    pass<PFNGLDEPTHMASKPROC>("glDepthMask", " %d", flag);
}

void glDepthRange(GLdouble nearValue, GLdouble farValue) {
    pass<PFNGLDEPTHRANGEPROC>("glDepthRange", " %g %g", nearValue, farValue);
}

void glCullFace(GLenum mode) {
    pass<PFNGLCULLFACEPROC>("glCullFace", " 0x%x", mode);
}

void glFrontFace(GLenum mode) {
    pass<PFNGLFRONTFACEPROC>("glFrontFace", " 0x%x", mode);
}

void glPolygonMode(GLenum face, GLenum mode) {
    pass<PFNGLPOLYGONMODEPROC>("glPolygonMode", " 0x%x 0x%x", face, mode);
}

void glBlendFunc(GLenum source, GLenum destination) {
    pass<PFNGLBLENDFUNCPROC>("glBlendFunc", " 0x%x 0x%x", source, destination);
}

void glColorMask(GLboolean r, GLboolean g, GLboolean b, GLboolean a) {
    pass<PFNGLCOLORMASKPROC>("glColorMask", " %d %d %d %d", r, g, b, a);
}

void glViewport(GLint x, GLint y, GLsizei width, GLsizei height) {
    pass<PFNGLVIEWPORTPROC>("glViewport", " %d %d %d %d", x, y, width, height);
}

void glScissor(GLint x, GLint y, GLsizei width, GLsizei height) {
    pass<PFNGLSCISSORPROC>("glScissor", " %d %d %d %d", x, y, width, height);
}

void glPixelStorei(GLenum name, GLint value) {
    pass<PFNGLPIXELSTOREIPROC>("glPixelStorei", " 0x%x %d", name, value);
}

void glGetIntegerv(GLenum name, GLint* values) {
    const Call call;
    real<PFNGLGETINTEGERVPROC>("glGetIntegerv")(name, values);
    record("glGetIntegerv 0x%x -> %d", name, values[0]);
}

GLenum glGetError() {
    const Call call;
    const GLenum error = real<PFNGLGETERRORPROC>("glGetError")();
    record("glGetError -> 0x%x", error);
    return error;
}

void glFlush() {
    pass<PFNGLFLUSHPROC>("glFlush", "");
}

void glFinish() {
    pass<PFNGLFINISHPROC>("glFinish", "");
}

// Clearing and drawing.

void glClearColor(GLfloat r, GLfloat g, GLfloat b, GLfloat a) {
    pass<PFNGLCLEARCOLORPROC>("glClearColor", " %g %g %g %g", r, g, b, a);
}

void glClearDepth(GLdouble depthValue) {
    pass<PFNGLCLEARDEPTHPROC>("glClearDepth", " %g", depthValue);
}

void glClear(GLbitfield mask) {
    pass<PFNGLCLEARPROC>("glClear", " 0x%x", mask);
}

void glDrawArrays(GLenum mode, GLint first, GLsizei count) {
    pass<PFNGLDRAWARRAYSPROC>("glDrawArrays", " 0x%x %d %d", mode, first, count);
}

void glDrawElements(GLenum mode, GLsizei count, GLenum type, const void* indices) {
    const Call call;
    record("glDrawElements 0x%x %d 0x%x", mode, count, type);
    real<PFNGLDRAWELEMENTSPROC>("glDrawElements")(mode, count, type, indices);
}

// Vertex arrays and buffers.

void glGenVertexArrays(GLsizei n, GLuint* names) {
    const Call call;
    real<PFNGLGENVERTEXARRAYSPROC>("glGenVertexArrays")(n, names);
    record("glGenVertexArrays %d -> %u", n, names[0]);
}

void glGenBuffers(GLsizei n, GLuint* names) {
    const Call call;
    real<PFNGLGENBUFFERSPROC>("glGenBuffers")(n, names);
    record("glGenBuffers %d -> %u", n, names[0]);
}

void glBindVertexArray(GLuint name) {
    pass<PFNGLBINDVERTEXARRAYPROC>("glBindVertexArray", " %u", name);
}

void glBindBuffer(GLenum target, GLuint name) {
    pass<PFNGLBINDBUFFERPROC>("glBindBuffer", " 0x%x %u", target, name);
}

void glBufferData(GLenum target, GLsizeiptr size, const void* data, GLenum usage) {
    const Call call;
    record("glBufferData 0x%x %ld 0x%x", target, static_cast<long>(size), usage);
    recordFloats("glBufferData.floats", static_cast<const float*>(data),
                 static_cast<long>(size / static_cast<GLsizeiptr>(sizeof(float))));
    real<PFNGLBUFFERDATAPROC>("glBufferData")(target, size, data, usage);
}

void glBufferSubData(GLenum target, GLintptr offset, GLsizeiptr size, const void* data) {
    const Call call;
    record("glBufferSubData 0x%x %ld %ld", target, static_cast<long>(offset),
           static_cast<long>(size));
    real<PFNGLBUFFERSUBDATAPROC>("glBufferSubData")(target, offset, size, data);
}

void glVertexAttribPointer(GLuint index, GLint size, GLenum type, GLboolean normalized,
                           GLsizei stride, const void* offset) {
    const Call call;
    record("glVertexAttribPointer %u %d 0x%x %d %d %ld", index, size, type, normalized, stride,
           reinterpret_cast<long>(offset));
    real<PFNGLVERTEXATTRIBPOINTERPROC>("glVertexAttribPointer")(index, size, type, normalized,
                                                                stride, offset);
}

void glEnableVertexAttribArray(GLuint index) {
    pass<PFNGLENABLEVERTEXATTRIBARRAYPROC>("glEnableVertexAttribArray", " %u", index);
}

void glDisableVertexAttribArray(GLuint index) {
    pass<PFNGLDISABLEVERTEXATTRIBARRAYPROC>("glDisableVertexAttribArray", " %u", index);
}

// Textures.

void glGenTextures(GLsizei n, GLuint* names) {
    const Call call;
    real<PFNGLGENTEXTURESPROC>("glGenTextures")(n, names);
    record("glGenTextures %d -> %u", n, names[0]);
}

void glActiveTexture(GLenum unit) {
    pass<PFNGLACTIVETEXTUREPROC>("glActiveTexture", " 0x%x", unit);
}

void glBindTexture(GLenum target, GLuint name) {
    pass<PFNGLBINDTEXTUREPROC>("glBindTexture", " 0x%x %u", target, name);
}

void glTexParameteri(GLenum target, GLenum name, GLint value) {
    pass<PFNGLTEXPARAMETERIPROC>("glTexParameteri", " 0x%x 0x%x 0x%x", target, name, value);
}

void glTexParameterf(GLenum target, GLenum name, GLfloat value) {
    pass<PFNGLTEXPARAMETERFPROC>("glTexParameterf", " 0x%x 0x%x %g", target, name, value);
}

void glTexImage2D(GLenum target, GLint level, GLint internalFormat, GLsizei width, GLsizei height,
                  GLint border, GLenum format, GLenum type, const void* pixels) {
    const Call call;
    record("glTexImage2D 0x%x %d 0x%x %d %d %d 0x%x 0x%x %d", target, level, internalFormat, width,
           height, border, format, type, pixels != nullptr);
    real<PFNGLTEXIMAGE2DPROC>("glTexImage2D")(target, level, internalFormat, width, height, border,
                                              format, type, pixels);
}

void glGenerateMipmap(GLenum target) {
    pass<PFNGLGENERATEMIPMAPPROC>("glGenerateMipmap", " 0x%x", target);
}

// Shaders and programs.

GLuint glCreateShader(GLenum type) {
    const Call call;
    const GLuint name = real<PFNGLCREATESHADERPROC>("glCreateShader")(type);
    record("glCreateShader 0x%x -> %u", type, name);
    return name;
}

void glShaderSource(GLuint name, GLsizei count, const GLchar* const* texts, const GLint* lengths) {
    const Call call;
    // The first string's own length, to the first NUL: what GL reads without a length array.
    record("glShaderSource %u %d %d %zu", name, count, lengths != nullptr,
           count > 0 && texts[0] != nullptr ? std::strlen(texts[0]) : 0);
    real<PFNGLSHADERSOURCEPROC>("glShaderSource")(name, count, texts, lengths);
}

void glCompileShader(GLuint name) {
    pass<PFNGLCOMPILESHADERPROC>("glCompileShader", " %u", name);
}

void glGetShaderiv(GLuint name, GLenum parameter, GLint* value) {
    const Call call;
    real<PFNGLGETSHADERIVPROC>("glGetShaderiv")(name, parameter, value);
    record("glGetShaderiv %u 0x%x -> %d", name, parameter, *value);
}

void glGetShaderInfoLog(GLuint name, GLsizei size, GLsizei* length, GLchar* log) {
    const Call call;
    record("glGetShaderInfoLog %u %d %d", name, size, length != nullptr);
    real<PFNGLGETSHADERINFOLOGPROC>("glGetShaderInfoLog")(name, size, length, log);
}

GLuint glCreateProgram() {
    const Call call;
    const GLuint name = real<PFNGLCREATEPROGRAMPROC>("glCreateProgram")();
    record("glCreateProgram -> %u", name);
    return name;
}

void glAttachShader(GLuint program, GLuint shader) {
    pass<PFNGLATTACHSHADERPROC>("glAttachShader", " %u %u", program, shader);
}

void glDetachShader(GLuint program, GLuint shader) {
    pass<PFNGLDETACHSHADERPROC>("glDetachShader", " %u %u", program, shader);
}

void glBindAttribLocation(GLuint program, GLuint index, const GLchar* name) {
    pass<PFNGLBINDATTRIBLOCATIONPROC>("glBindAttribLocation", " %u %u %s", program, index, name);
}

void glBindFragDataLocation(GLuint program, GLuint colour, const GLchar* name) {
    pass<PFNGLBINDFRAGDATALOCATIONPROC>("glBindFragDataLocation", " %u %u %s", program, colour,
                                        name);
}

void glLinkProgram(GLuint program) {
    pass<PFNGLLINKPROGRAMPROC>("glLinkProgram", " %u", program);
}

void glGetProgramiv(GLuint program, GLenum parameter, GLint* value) {
    const Call call;
    real<PFNGLGETPROGRAMIVPROC>("glGetProgramiv")(program, parameter, value);
    record("glGetProgramiv %u 0x%x -> %d", program, parameter, *value);
}

void glGetProgramInfoLog(GLuint program, GLsizei size, GLsizei* length, GLchar* log) {
    const Call call;
    record("glGetProgramInfoLog %u %d %d", program, size, length != nullptr);
    real<PFNGLGETPROGRAMINFOLOGPROC>("glGetProgramInfoLog")(program, size, length, log);
}

void glDeleteShader(GLuint name) {
    pass<PFNGLDELETESHADERPROC>("glDeleteShader", " %u", name);
}

void glUseProgram(GLuint program) {
    pass<PFNGLUSEPROGRAMPROC>("glUseProgram", " %u", program);
}

// Uniforms.

GLint glGetUniformLocation(GLuint program, const GLchar* name) {
    const Call call;
    const GLint location = real<PFNGLGETUNIFORMLOCATIONPROC>("glGetUniformLocation")(program, name);
    record("glGetUniformLocation %u %s -> %d", program, name, location);
    return location;
}

void glUniform1i(GLint location, GLint value) {
    pass<PFNGLUNIFORM1IPROC>("glUniform1i", " %d %d", location, value);
}

void glUniform1f(GLint location, GLfloat value) {
    const Call call;
    record("glUniform1f %d %.9g", location, static_cast<double>(value));
    real<PFNGLUNIFORM1FPROC>("glUniform1f")(location, value);
}

void glUniformMatrix4fv(GLint location, GLsizei count, GLboolean transpose, const GLfloat* value) {
    const Call call;
    char head[64];
    std::snprintf(head, sizeof head, "glUniformMatrix4fv %d %d %d", location, count, transpose);
    recordFloats(head, value, 16L * count);
    real<PFNGLUNIFORMMATRIX4FVPROC>("glUniformMatrix4fv")(location, count, transpose, value);
}

// Deletions, which the program never makes before the context goes.

void glDeleteProgram(GLuint name) {
    pass<PFNGLDELETEPROGRAMPROC>("glDeleteProgram", " %u", name);
}

void glDeleteTextures(GLsizei n, const GLuint* names) {
    const Call call;
    record("glDeleteTextures %d", n);
    real<PFNGLDELETETEXTURESPROC>("glDeleteTextures")(n, names);
}

void glDeleteBuffers(GLsizei n, const GLuint* names) {
    const Call call;
    record("glDeleteBuffers %d", n);
    real<PFNGLDELETEBUFFERSPROC>("glDeleteBuffers")(n, names);
}

void glDeleteVertexArrays(GLsizei n, const GLuint* names) {
    const Call call;
    record("glDeleteVertexArrays %d", n);
    real<PFNGLDELETEVERTEXARRAYSPROC>("glDeleteVertexArrays")(n, names);
}

} // extern "C"
