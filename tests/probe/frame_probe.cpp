// Preloaded into vexlo by the tests: pins the window library's clock, records
// the GL and GLFW calls the program makes, saves chosen frames as pictures and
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
// Every 1000th frame the trace also gets "rss FRAME TOTAL ANONYMOUS", the resident
// memory in KiB.
#include <GL/glcorearb.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Looks up the definition that comes after this library in the search order. A plain call to a
// name wrapped below would land in the wrapper again and recurse. F must match the function's true
// signature, since the cast checks nothing. A missing symbol ends the run with its name instead of
// a jump through null.
template <typename F> F real(const char* name) {
    void* symbol = dlsym(RTLD_NEXT, name);
    if (symbol == nullptr) {
        std::fprintf(stderr, "frame_probe: no %s\n", name);
        std::abort();
    }
    return reinterpret_cast<F>(symbol);
}

// The environment, read once. A variable that is not set leaves its feature off: no pinned clock,
// no frame limit, no pictures, no trace, no resize.
struct Settings {
    std::vector<double> clock;
    // Negative means no limit: the probe then never sets the close flag.
    long frames = -1;
    std::string shot;
    FILE* trace = nullptr;
    bool resize = false;
    int resizeWidth = 0;
    int resizeHeight = 0;

    Settings() {
        if (const char* c = std::getenv("PROBE_CLOCK")) {
            // Each turn parses one number and leaves end on the character after it; a comma moves
            // c past it, anything else ends the list. "0,0.5" gives 0, then 0.5.
            for (char* end = nullptr;; c = end + 1) {
                clock.push_back(std::strtod(c, &end));
                if (*end != ',') {
                    break;
                }
            }
        }
        if (const char* f = std::getenv("PROBE_FRAMES")) {
            frames = std::atol(f);
        }
        if (const char* s = std::getenv("PROBE_SHOT")) {
            shot = s;
        }
        if (const char* t = std::getenv("PROBE_TRACE")) {
            // Truncates a trace left by an earlier run. If the file can't be opened, trace stays
            // null and the recording functions do nothing.
            trace = std::fopen(t, "w");
        }
        if (const char* r = std::getenv("PROBE_RESIZE")) {
            // Both sides must parse, or no resize is asked for.
            resize = std::sscanf(r, "%d,%d", &resizeWidth, &resizeHeight) == 2;
        }
    }
};

// Built at the first call, whichever wrapper makes it, so the wrappers depend on no start-up order
// between libraries and the trace is opened once.
Settings& settings() {
    static Settings s;
    return s;
}

// Writes one trace line, printf style, and adds the newline itself. The flush after each line lets
// a test count swaps while the program still runs, and keeps what was written if the program dies.
void record(const char* format, ...) {
    FILE* trace = settings().trace;
    if (trace == nullptr) {
        return;
    }
    va_list args;
    va_start(args, format);
    std::vfprintf(trace, format, args); // NOLINT(clang-analyzer-valist.Uninitialized)
    va_end(args);
    std::fputc('\n', trace);
    std::fflush(trace);
}

// The same for a run of floats, all on the head's line. Nine significant digits are enough to get
// each float back exactly.
void recordFloats(const char* head, const float* values, int count) {
    FILE* trace = settings().trace;
    if (trace == nullptr) {
        return;
    }
    std::fputs(head, trace);
    for (int i = 0; i < count; ++i) {
        std::fprintf(trace, " %.9g", static_cast<double>(values[i]));
    }
    std::fputc('\n', trace);
    std::fflush(trace);
}

long frameIndex = 0;    // frames swapped so far
long countedFrames = 0; // frames swapped since the resize (if any) took effect
// Set at the first swap that acts on the resize, so the window is resized, or the callback called,
// only once.
bool resizeAsked = false;
// The program's own callback, kept here because GLFW is given resizeSpy in its place.
GLFWframebuffersizefun programResize = nullptr;

// Reads the back buffer of the current context, so it must run before the swap, after which that
// buffer's content is undefined. A file that can't be opened for the PPM is skipped silently.
void saveFrame(GLFWwindow* window, const std::string& pattern, long number) {
    char path[4096];
    // A pattern without a conversion ignores the number, so a plain path serves for the last frame
    // alone.
    std::snprintf(path, sizeof path, pattern.c_str(), number);
    int width = 0;
    int height = 0;
    glfwGetFramebufferSize(window, &width, &height);
    std::vector<unsigned char> rgb(static_cast<size_t>(width) * height * 3);
    GLint alignment = 4;
    glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
    // Rows must come without padding to fit the buffer. With the default alignment of 4, a row 801
    // pixels wide takes 2,404 bytes instead of 2,403, and the read would run past the end.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    real<PFNGLREADPIXELSPROC>("glReadPixels")(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE,
                                              rgb.data());
    // Puts back what the program had set, so its own pixel transfers are unaffected by the
    // picture.
    glPixelStorei(GL_PACK_ALIGNMENT, alignment);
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

// Called by GLFW, or by resizeDone for a zero side. Both happen only while programResize is set,
// so it is not checked here.
void resizeSpy(GLFWwindow* window, int width, int height) {
    record("framebuffer_size_callback %d %d", width, height);
    programResize(window, width, height);
}

// Resident memory in all, and the anonymous part of it: the heap and the stacks,
// where anything the program kept would grow, without library pages read in late.
void recordResidentMemory() {
    long total = -1;
    long anonymous = -1;
    if (FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status) != nullptr) {
            // A line that doesn't match its pattern leaves the variable alone, so every line can
            // be tried against both, and a figure that is not found stays -1.
            std::sscanf(line, "VmRSS: %ld", &total);
            std::sscanf(line, "RssAnon: %ld", &anonymous);
        }
        std::fclose(status);
    }
    record("rss %ld %ld %ld", frameIndex, total, anonymous);
}

// Tells whether the frame about to be swapped counts towards PROBE_FRAMES and may be saved. Asked
// at every swap; the first call also sets the resize going.
bool resizeDone(GLFWwindow* window) {
    const Settings& s = settings();
    if (!s.resize) {
        return true;
    }
    if (s.resizeWidth == 0 || s.resizeHeight == 0) { // X has no zero-sized windows
        // The window itself keeps its size, so there is nothing to wait for: "0,600" calls the
        // callback with 0 and 600 at the first swap, and that frame already counts.
        if (!resizeAsked && programResize != nullptr) {
            resizeSpy(window, s.resizeWidth, s.resizeHeight);
        }
        resizeAsked = true;
        return true;
    }
    if (!resizeAsked) {
        // The frame in hand was drawn at the old size and the window system may answer later, so
        // this one doesn't count; later swaps compare the framebuffer's size.
        glfwSetWindowSize(window, s.resizeWidth, s.resizeHeight);
        resizeAsked = true;
        return false;
    }
    int width = 0;
    int height = 0;
    glfwGetFramebufferSize(window, &width, &height);
    return width == s.resizeWidth && height == s.resizeHeight;
}

} // namespace

extern "C" {

// The wrappers have C linkage so that their names equal the libraries' own, which is what lets the
// preloaded definitions be found first.
double glfwGetTime() {
    const std::vector<double>& clock = settings().clock;
    double t = 0;
    if (clock.empty()) {
        t = real<double (*)()>("glfwGetTime")();
    } else {
        // Every call within one frame gets the same time. With "0,0.5", frame 0 reads 0 and all
        // later frames 0.5. The index is frameIndex, so frames swapped while a resize is pending
        // use up entries too.
        t = clock[std::min(static_cast<size_t>(frameIndex), clock.size() - 1)];
    }
    // Seventeen significant digits give the double back exactly.
    record("glfwGetTime %.17g", t);
    return t;
}

// Calls are recorded before they are passed on, so a crash inside one leaves its name as the
// trace's last line; those whose result is traced are recorded afterwards.
int glfwInit() {
    record("glfwInit");
    return real<int (*)()>("glfwInit")();
}

void glfwWindowHint(int hint, int value) {
    record("glfwWindowHint 0x%x 0x%x", hint, value);
    real<void (*)(int, int)>("glfwWindowHint")(hint, value);
}

GLFWwindow* glfwCreateWindow(int width, int height, const char* title, GLFWmonitor* monitor,
                             GLFWwindow* share) {
    GLFWwindow* window = real<GLFWwindow* (*)(int, int, const char*, GLFWmonitor*, GLFWwindow*)>(
        "glfwCreateWindow")(width, height, title, monitor, share);
    // Pointers are written as 0 or 1, since addresses would differ from run to run and traces are
    // compared as text.
    record("glfwCreateWindow %d %d %s %d %d -> %d", width, height, title, monitor != nullptr,
           share != nullptr, window != nullptr);
    return window;
}

void glfwMakeContextCurrent(GLFWwindow* window) {
    record("glfwMakeContextCurrent");
    real<void (*)(GLFWwindow*)>("glfwMakeContextCurrent")(window);
}

GLFWframebuffersizefun glfwSetFramebufferSizeCallback(GLFWwindow* window,
                                                      GLFWframebuffersizefun callback) {
    record("glfwSetFramebufferSizeCallback");
    // Stored before GLFW learns of the spy, so the spy always has a function to forward to. A null
    // callback is passed on as null and removes the spy as well.
    programResize = callback;
    return real<GLFWframebuffersizefun (*)(GLFWwindow*, GLFWframebuffersizefun)>(
        "glfwSetFramebufferSizeCallback")(window, callback ? resizeSpy : nullptr);
}

int glfwWindowShouldClose(GLFWwindow* window) {
    const int close = real<int (*)(GLFWwindow*)>("glfwWindowShouldClose")(window);
    record("glfwWindowShouldClose -> %d", close);
    return close;
}

int glfwGetKey(GLFWwindow* window, int key) {
    const int state = real<int (*)(GLFWwindow*, int)>("glfwGetKey")(window, key);
    record("glfwGetKey %d -> %d", key, state);
    return state;
}

void glfwSetWindowShouldClose(GLFWwindow* window, int value) {
    record("glfwSetWindowShouldClose %d", value);
    real<void (*)(GLFWwindow*, int)>("glfwSetWindowShouldClose")(window, value);
}

// The end of a frame, where the probe does its own work: errors, resize, picture, the real swap,
// the counters, then the close flag. The order matters, as the steps before the swap need the
// finished back buffer and the old counts.
void glfwSwapBuffers(GLFWwindow* window) {
    record("glfwSwapBuffers");
    // GL may hold several error flags and returns one a call, so they are read until none is left.
    // Their lines follow the swap's line of the frame that caused them.
    for (GLenum error = glGetError(); error != GL_NO_ERROR; error = glGetError()) {
        record("glError 0x%x", error);
    }
    const Settings& s = settings();
    // Asked once and kept, so that saving, counting and closing agree about this frame.
    const bool counting = resizeDone(window);
    // countedFrames doesn't include this frame yet, hence the 1: with PROBE_FRAMES=3 the swap that
    // finds it at 2 is the last. A limit of 0 still lets one frame through.
    const bool last = counting && s.frames >= 0 && countedFrames + 1 >= s.frames;
    const bool everyFrame = s.shot.find('%') != std::string::npos;
    if (!s.shot.empty() && counting && (last || everyFrame)) {
        // Numbers start at 0, so three counted frames are saved as 0, 1 and 2.
        saveFrame(window, s.shot, countedFrames);
    }
    real<void (*)(GLFWwindow*)>("glfwSwapBuffers")(window);
    ++frameIndex;
    if (frameIndex % 1000 == 0) {
        recordResidentMemory();
    }
    if (counting) {
        ++countedFrames;
    }
    if (last) {
        // Goes past the wrapper so that the trace shows only the program's own requests to close.
        // The program then leaves its loop at its next check, and its clean-up is traced too.
        real<void (*)(GLFWwindow*, int)>("glfwSetWindowShouldClose")(window, GLFW_TRUE);
    }
}

void glfwPollEvents() {
    // Recorded first, so the callbacks that the events set off appear below this line.
    record("glfwPollEvents");
    real<void (*)()>("glfwPollEvents")();
}

void glfwTerminate() {
    record("glfwTerminate");
    real<void (*)()>("glfwTerminate")();
}

void glEnable(GLenum cap) {
    record("glEnable 0x%x", cap);
    real<PFNGLENABLEPROC>("glEnable")(cap);
}

void glViewport(GLint x, GLint y, GLsizei width, GLsizei height) {
    record("glViewport %d %d %d %d", x, y, width, height);
    real<PFNGLVIEWPORTPROC>("glViewport")(x, y, width, height);
}

void glClearColor(GLfloat r, GLfloat g, GLfloat b, GLfloat a) {
    record("glClearColor %g %g %g %g", r, g, b, a);
    real<PFNGLCLEARCOLORPROC>("glClearColor")(r, g, b, a);
}

void glClear(GLbitfield mask) {
    record("glClear 0x%x", mask);
    real<PFNGLCLEARPROC>("glClear")(mask);
}

void glGenVertexArrays(GLsizei n, GLuint* names) {
    real<PFNGLGENVERTEXARRAYSPROC>("glGenVertexArrays")(n, names);
    // Recorded after the call, which fills in the names; only the first is written.
    record("glGenVertexArrays %d -> %u", n, names[0]);
}

void glGenBuffers(GLsizei n, GLuint* names) {
    real<PFNGLGENBUFFERSPROC>("glGenBuffers")(n, names);
    record("glGenBuffers %d -> %u", n, names[0]);
}

void glGenTextures(GLsizei n, GLuint* names) {
    real<PFNGLGENTEXTURESPROC>("glGenTextures")(n, names);
    record("glGenTextures %d -> %u", n, names[0]);
}

void glBindVertexArray(GLuint name) {
    record("glBindVertexArray %u", name);
    real<PFNGLBINDVERTEXARRAYPROC>("glBindVertexArray")(name);
}

void glBindBuffer(GLenum target, GLuint name) {
    record("glBindBuffer 0x%x %u", target, name);
    real<PFNGLBINDBUFFERPROC>("glBindBuffer")(target, name);
}

void glBufferData(GLenum target, GLsizeiptr size, const void* data, GLenum usage) {
    record("glBufferData 0x%x %ld 0x%x", target, static_cast<long>(size), usage);
    // The contents are read as floats whatever the target is: 720 bytes give 180 values on a line
    // of their own.
    recordFloats("glBufferData.floats", static_cast<const float*>(data),
                 static_cast<int>(size / sizeof(float)));
    real<PFNGLBUFFERDATAPROC>("glBufferData")(target, size, data, usage);
}

void glVertexAttribPointer(GLuint index, GLint size, GLenum type, GLboolean normalized,
                           GLsizei stride, const void* offset) {
    // With a buffer bound, the pointer is really a byte offset into it, so it is written as a
    // number.
    record("glVertexAttribPointer %u %d 0x%x %d %d %ld", index, size, type, normalized, stride,
           reinterpret_cast<long>(offset));
    real<PFNGLVERTEXATTRIBPOINTERPROC>("glVertexAttribPointer")(index, size, type, normalized,
                                                                stride, offset);
}

void glEnableVertexAttribArray(GLuint index) {
    record("glEnableVertexAttribArray %u", index);
    real<PFNGLENABLEVERTEXATTRIBARRAYPROC>("glEnableVertexAttribArray")(index);
}

void glActiveTexture(GLenum unit) {
    record("glActiveTexture 0x%x", unit);
    real<PFNGLACTIVETEXTUREPROC>("glActiveTexture")(unit);
}

void glBindTexture(GLenum target, GLuint name) {
    record("glBindTexture 0x%x %u", target, name);
    real<PFNGLBINDTEXTUREPROC>("glBindTexture")(target, name);
}

void glTexParameteri(GLenum target, GLenum name, GLint value) {
    record("glTexParameteri 0x%x 0x%x 0x%x", target, name, value);
    real<PFNGLTEXPARAMETERIPROC>("glTexParameteri")(target, name, value);
}

void glTexImage2D(GLenum target, GLint level, GLint internalFormat, GLsizei width, GLsizei height,
                  GLint border, GLenum format, GLenum type, const void* pixels) {
    // Of the pixels, the trace tells only whether any were given.
    record("glTexImage2D 0x%x %d 0x%x %d %d %d 0x%x 0x%x %d", target, level, internalFormat, width,
           height, border, format, type, pixels != nullptr);
    real<PFNGLTEXIMAGE2DPROC>("glTexImage2D")(target, level, internalFormat, width, height, border,
                                              format, type, pixels);
}

void glGenerateMipmap(GLenum target) {
    record("glGenerateMipmap 0x%x", target);
    real<PFNGLGENERATEMIPMAPPROC>("glGenerateMipmap")(target);
}

GLuint glCreateShader(GLenum type) {
    const GLuint name = real<PFNGLCREATESHADERPROC>("glCreateShader")(type);
    record("glCreateShader 0x%x -> %u", type, name);
    return name;
}

void glCompileShader(GLuint name) {
    record("glCompileShader %u", name);
    real<PFNGLCOMPILESHADERPROC>("glCompileShader")(name);
}

GLuint glCreateProgram() {
    const GLuint name = real<PFNGLCREATEPROGRAMPROC>("glCreateProgram")();
    record("glCreateProgram -> %u", name);
    return name;
}

void glAttachShader(GLuint program, GLuint shader) {
    record("glAttachShader %u %u", program, shader);
    real<PFNGLATTACHSHADERPROC>("glAttachShader")(program, shader);
}

void glLinkProgram(GLuint program) {
    record("glLinkProgram %u", program);
    real<PFNGLLINKPROGRAMPROC>("glLinkProgram")(program);
}

void glDeleteShader(GLuint name) {
    record("glDeleteShader %u", name);
    real<PFNGLDELETESHADERPROC>("glDeleteShader")(name);
}

void glUseProgram(GLuint program) {
    record("glUseProgram %u", program);
    real<PFNGLUSEPROGRAMPROC>("glUseProgram")(program);
}

GLint glGetUniformLocation(GLuint program, const GLchar* name) {
    const GLint location = real<PFNGLGETUNIFORMLOCATIONPROC>("glGetUniformLocation")(program, name);
    record("glGetUniformLocation %u %s -> %d", program, name, location);
    return location;
}

void glUniformMatrix4fv(GLint location, GLsizei count, GLboolean transpose, const GLfloat* value) {
    char head[64];
    std::snprintf(head, sizeof head, "glUniformMatrix4fv %d %d %d", location, count, transpose);
    // A matrix is 16 floats, so a count of 2 writes 32 after the head.
    recordFloats(head, value, 16 * count);
    real<PFNGLUNIFORMMATRIX4FVPROC>("glUniformMatrix4fv")(location, count, transpose, value);
}

void glDrawArrays(GLenum mode, GLint first, GLsizei count) {
    record("glDrawArrays 0x%x %d %d", mode, first, count);
    real<PFNGLDRAWARRAYSPROC>("glDrawArrays")(mode, first, count);
}

void glDeleteProgram(GLuint name) {
    record("glDeleteProgram %u", name);
    real<PFNGLDELETEPROGRAMPROC>("glDeleteProgram")(name);
}

void glDeleteTextures(GLsizei n, const GLuint* names) {
    record("glDeleteTextures %d", n);
    real<PFNGLDELETETEXTURESPROC>("glDeleteTextures")(n, names);
}

void glDeleteBuffers(GLsizei n, const GLuint* names) {
    record("glDeleteBuffers %d", n);
    real<PFNGLDELETEBUFFERSPROC>("glDeleteBuffers")(n, names);
}

void glDeleteVertexArrays(GLsizei n, const GLuint* names) {
    record("glDeleteVertexArrays %d", n);
    real<PFNGLDELETEVERTEXARRAYSPROC>("glDeleteVertexArrays")(n, names);
}

} // extern "C"
