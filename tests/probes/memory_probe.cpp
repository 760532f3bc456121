// Preloaded into vexlo or the floor program by the memory test: every MEMORY_PROBE_EVERY
// frames (default 100), right after the buffer swap, one line of figures goes to the
// file MEMORY_PROBE_OUT:
//   FRAME ANONYMOUS_KIB HEAP_BYTES OWN_BYTES OWN_BLOCKS OWN_PEAK_BYTES
// the anonymous resident memory (heap and stacks, without library pages read in late),
// the bytes the allocator has handed out and not got back (its arenas and its mapped
// blocks), and of those the ones the program's own code holds, in how many blocks, and
// the most it has held at once since the line before (program_heap.h). With
// MEMORY_PROBE_RESIZE=1 the window is made smaller and given its size back between two
// lines, so that the resize callback runs all along while every line is taken at the
// same size.
#include "program_heap.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <dlfcn.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

long anonymousKiB() {
    long anonymous = -1;
    if (FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status) != nullptr) {
            std::sscanf(line, "RssAnon: %ld", &anonymous);
        }
        std::fclose(status);
    }
    return anonymous;
}

struct Figures {
    FILE* out = nullptr;
    long every = 100;
    long frames = 0;

    Figures() {
        if (const char* path = std::getenv("MEMORY_PROBE_OUT")) {
            out = std::fopen(path, "w");
        }
        if (const char* e = std::getenv("MEMORY_PROBE_EVERY")) {
            every = std::max(1L, std::atol(e));
        }
        const char* resize = std::getenv("MEMORY_PROBE_RESIZE");
        resizes = resize != nullptr && std::string_view(resize) == "1" && every >= 4;
    }

    bool resizes = false;
    int width = 0; // the window's own size, read at the first resize
    int height = 0;

    void afterSwap(GLFWwindow* window) {
        if (out == nullptr) {
            return;
        }
        ++frames;
        if (!resizes) {
            // the window keeps its size
        } else if (frames % every == every / 4) {
            glfwGetWindowSize(window, &width, &height);
            glfwSetWindowSize(window, std::max(1, width * 3 / 4), std::max(1, height * 3 / 4));
        } else if (frames % every == every * 3 / 4 && width > 0) {
            glfwSetWindowSize(window, width, height);
        }
        if (frames % every != 0) {
            return;
        }
        const struct mallinfo2 heap = mallinfo2();
        std::fprintf(out, "%ld %ld %zu %ld %ld %ld\n", frames, anonymousKiB(),
                     heap.uordblks + heap.hblkhd, programHeap::ownBytesInUse(),
                     programHeap::ownBlocksInUse(), programHeap::takeOwnPeakBytes());
        std::fflush(out);
    }
};

} // namespace

extern "C" void glfwSwapBuffers(GLFWwindow* window) {
    static Figures figures;
    using Swap = void (*)(GLFWwindow*);
    reinterpret_cast<Swap>(dlsym(RTLD_NEXT, "glfwSwapBuffers"))(window);
    figures.afterSwap(window);
}
