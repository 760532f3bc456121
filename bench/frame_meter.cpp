// Preloaded into vexlo or the floor by bench/run.py: measures start-up, frames,
// CPU time, memory and heap allocations; the shared loop driver resizes the window
// and ends the run through the program's own loop.
//
//   BENCH_T0      CLOCK_MONOTONIC nanoseconds when the runner started the process
//   BENCH_WARMUP  frames before measuring (default 60)
//   BENCH_FRAMES  frames measured (default 600)
//   BENCH_SIZE    "W,H": resize the window first and measure at that size
//   BENCH_OUT     file for the results, one "key value" a line
#include "loop_driver.h"
#include "program_heap.h"

#define GL_GLEXT_PROTOTYPES
#include <GL/glcorearb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <sys/resource.h>

namespace {

// Seconds as a double on the clock asked for. The meter uses three: monotonic for wall time,
// process CPU and thread CPU. Only differences between readings of the same clock mean anything.
double now(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The fallback stands in only for an unset variable: a set one goes through atol, so text that is
// not a number counts as 0.
long envLong(const char* name, long fallback) {
    const char* v = std::getenv(name);
    return v ? std::atol(v) : fallback;
}

// The state all the intercepted calls below share. Start-up steps are written out as they are
// reached; the start readings are taken when the warm-up ends, and report() subtracts them from
// its own.
struct Meter {
    double t0 = 0; // process start, monotonic seconds
    long warmup = envLong("BENCH_WARMUP", 60);
    long frames = envLong("BENCH_FRAMES", 600);
    LoopDriver driver;
    double wallStart = 0;
    double cpuStart = 0;
    double threadStart = 0;
    long allocationsStart = 0;
    long ownAllocationsStart = 0;
    std::map<std::string, double> marks; // first time each step was reached
    FILE* out = nullptr;

    Meter() {
        const char* t = std::getenv("BENCH_T0");
        // Nanoseconds to seconds: "5000000000" gives 5.0. Without the variable, time runs from the
        // first intercepted call, which builds the meter.
        t0 = t ? std::atof(t) * 1e-9 : now(CLOCK_MONOTONIC);
        int width = 0;
        int height = 0;
        // Both numbers must parse: "900,500" resizes, "900" alone leaves the window as it is.
        if (const char* s = std::getenv("BENCH_SIZE");
            s != nullptr && std::sscanf(s, "%d,%d", &width, &height) == 2) {
            driver.resizeTo(width, height);
        }
        // With the defaults, 60 + 600 = 660 counted frames.
        driver.stopAfter(warmup + frames);
        if (const char* o = std::getenv("BENCH_OUT")) {
            out = std::fopen(o, "w");
        }
    }

    // Averages over the measured frames: 600 frames in 10 s give fps 60 and frame_ms 16.66667.
    // Without an output file nothing is written.
    void report(GLFWwindow* window) {
        const auto n = static_cast<double>(frames);
        const double wall = now(CLOCK_MONOTONIC) - wallStart;
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        int w = 0;
        int h = 0;
        glfwGetFramebufferSize(window, &w, &h);
        if (out == nullptr) {
            return;
        }
        std::fprintf(out, "width %d\nheight %d\nframes %ld\n", w, h, frames);
        std::fprintf(out, "fps %.3f\n", n / wall);
        std::fprintf(out, "frame_ms %.5f\n", wall / n * 1e3);
        std::fprintf(out, "cpu_ms %.5f\n", (now(CLOCK_PROCESS_CPUTIME_ID) - cpuStart) / n * 1e3);
        std::fprintf(out, "main_cpu_ms %.5f\n",
                     (now(CLOCK_THREAD_CPUTIME_ID) - threadStart) / n * 1e3);
        // The peak since the process started, so start-up and warm-up are in it too, unlike the
        // per-frame figures.
        std::fprintf(out, "peak_rss_kib %ld\n", usage.ru_maxrss);
        std::fprintf(out, "allocs_per_frame %.4f\n",
                     static_cast<double>(programHeap::allocations() - allocationsStart) / n);
        std::fprintf(out, "our_allocs_per_frame %.4f\n",
                     static_cast<double>(programHeap::ownAllocations() - ownAllocationsStart) / n);
        std::fflush(out);
    }

    void mark(const char* step) {
        // emplace inserts only a step not seen before, so a repeated call neither moves the first
        // time nor writes a second line.
        if (marks.emplace(step, now(CLOCK_MONOTONIC) - t0).second && out) {
            std::fprintf(out, "mark.%s %.3f\n", step, marks[step] * 1e3);
        }
    }
};

Meter& meter() {
    static Meter m;
    return m;
}

} // namespace

extern "C" {

// startWindowLibrary may start the library twice; the marks keep the first start, and a second one
// falls between "glfwInit.done" and "window".
int glfwInit() {
    meter().mark("glfwInit");
    const int ok = real<int (*)()>("glfwInit")();
    meter().mark("glfwInit.done");
    return ok;
}

GLFWwindow* glfwCreateWindow(int w, int h, const char* title, GLFWmonitor* m, GLFWwindow* s) {
    meter().mark("window");
    GLFWwindow* window = real<GLFWwindow* (*)(int, int, const char*, GLFWmonitor*, GLFWwindow*)>(
        "glfwCreateWindow")(w, h, title, m, s);
    meter().mark("window.done");
    return window;
}

void glGenVertexArrays(GLsizei n, GLuint* names) {
    meter().mark("mesh");
    real<PFNGLGENVERTEXARRAYSPROC>("glGenVertexArrays")(n, names);
}

// The program makes its texture right after the mesh and then decodes the image, so this one call
// ends the first step and begins the second.
void glGenTextures(GLsizei n, GLuint* names) {
    meter().mark("mesh.done");
    meter().mark("decode");
    real<PFNGLGENTEXTURESPROC>("glGenTextures")(n, names);
}

void glTexImage2D(GLenum target, GLint level, GLint internalFormat, GLsizei width, GLsizei height,
                  GLint border, GLenum format, GLenum type, const void* pixels) {
    meter().mark("decode.done");
    meter().mark("upload");
    real<PFNGLTEXIMAGE2DPROC>("glTexImage2D")(target, level, internalFormat, width, height, border,
                                              format, type, pixels);
}

void glGenerateMipmap(GLenum target) {
    meter().mark("mipmaps");
    real<PFNGLGENERATEMIPMAPPROC>("glGenerateMipmap")(target);
}

GLuint glCreateShader(GLenum type) {
    meter().mark("decode.done"); // when no image was decoded, the step ends here
    // The shader files are read before the first stage is created, so that reading counts towards
    // the step ending here. The second stage's call changes no mark.
    meter().mark("upload.done");
    meter().mark("program");
    return real<PFNGLCREATESHADERPROC>("glCreateShader")(type);
}

void glLinkProgram(GLuint program) {
    real<PFNGLLINKPROGRAMPROC>("glLinkProgram")(program);
    meter().mark("program.done");
}

void glfwSwapBuffers(GLFWwindow* window) {
    Meter& m = meter();
    const bool counts = m.driver.beforeSwap(window);
    const bool last = m.driver.lastFrame();
    real<void (*)(GLFWwindow*)>("glfwSwapBuffers")(window);
    if (m.driver.swaps() == 0) {
        m.mark("firstSwap");
    }
    // The warm-up starts once the window has its size.
    if (counts && m.driver.counted() + 1 == m.warmup) {
        m.wallStart = now(CLOCK_MONOTONIC);
        m.cpuStart = now(CLOCK_PROCESS_CPUTIME_ID);
        m.threadStart = now(CLOCK_THREAD_CPUTIME_ID);
        m.allocationsStart = programHeap::allocations();
        m.ownAllocationsStart = programHeap::ownAllocations();
    }
    // After the real swap, so that presenting the last frame is part of the measured time.
    if (last) {
        m.report(window);
    }
    m.driver.afterSwap(window);
}

} // extern "C"
