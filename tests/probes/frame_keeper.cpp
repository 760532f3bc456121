// Preloaded into vexlo by the desktop tests, ahead of the frame probe: keeps every
// frame that differs from the one before it, in its size or in any pixel, read back
// right before its swap. With the probe's clock pinned, every frame of one size is the
// same picture, so the frames kept stand for every frame of a run of any length, which
// can then be checked frame by frame without saving thousands of identical pictures.
//
// FRAME_KEEPER names the folder; frame N (counted from 0) goes to "N.ppm" (frame 1
// always, as the first after the first), and a line
// "N WIDTH HEIGHT" for it to "kept.txt". Past 400 kept frames it keeps no more and
// writes "too many" there: a pinned clock cannot make that many different frames.
//
// Its own GL and window-library calls go to the libraries directly, so the frame probe
// neither records them as the program's nor sees their errors.
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <GL/gl.h>
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

template <typename F> F from(const char* library, const char* name) {
    void* handle = dlopen(library, RTLD_LAZY | RTLD_NOLOAD);
    void* symbol = handle != nullptr ? dlsym(handle, name) : nullptr;
    if (symbol == nullptr) {
        std::fprintf(stderr, "frame keeper: no %s in %s\n", name, library);
        std::abort();
    }
    return reinterpret_cast<F>(symbol);
}

struct Keeper {
    std::string folder;
    long frame = 0;
    long kept = 0;
    int width = -1;
    int height = -1;
    std::uint64_t hash = 0;
    std::vector<unsigned char> rgb;

    Keeper() {
        if (const char* f = std::getenv("FRAME_KEEPER")) {
            folder = f;
        }
    }

    void note(const std::string& line) const {
        if (FILE* list = std::fopen((folder + "/kept.txt").c_str(), "a")) {
            std::fprintf(list, "%s\n", line.c_str());
            std::fclose(list);
        }
    }

    void look(GLFWwindow* window) {
        const long number = frame++;
        if (folder.empty() || kept > 400) {
            return;
        }
        using Size = void (*)(GLFWwindow*, int*, int*);
        using Integer = void (*)(GLenum, GLint*);
        using Store = void (*)(GLenum, GLint);
        using Read = void (*)(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void*);
        using Error = GLenum (*)();
        static const auto framebufferSize = from<Size>("libglfw.so.3", "glfwGetFramebufferSize");
        static const auto getInteger = from<Integer>("libGL.so.1", "glGetIntegerv");
        static const auto store = from<Store>("libGL.so.1", "glPixelStorei");
        static const auto readPixels = from<Read>("libGL.so.1", "glReadPixels");
        static const auto getError = from<Error>("libGL.so.1", "glGetError");
        int w = 0;
        int h = 0;
        framebufferSize(window, &w, &h);
        if (w <= 0 || h <= 0) {
            return;
        }
        rgb.resize(static_cast<size_t>(w) * h * 3);
        GLint alignment = 4;
        getInteger(GL_PACK_ALIGNMENT, &alignment);
        store(GL_PACK_ALIGNMENT, 1);
        readPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
        store(GL_PACK_ALIGNMENT, alignment);
        bool failed = false;
        while (getError() != GL_NO_ERROR) {
            failed = true;
        }
        if (failed) {
            note(std::to_string(number) + " unreadable");
            return;
        }
        std::uint64_t h64 = 14695981039346656037ULL; // FNV-1a
        for (unsigned char byte : rgb) {
            h64 = (h64 ^ byte) * 1099511628211ULL;
        }
        // The second frame is the first one checked: it is kept even when it repeats the
        // first, which GLFW draws before it has handled any event.
        if (w == width && h == height && h64 == hash && number != 1) {
            return;
        }
        width = w;
        height = h;
        hash = h64;
        if (++kept > 400) {
            note("too many");
            return;
        }
        save(number, w, h);
        note(std::to_string(number) + " " + std::to_string(w) + " " + std::to_string(h));
    }

    void save(long number, int w, int h) const {
        FILE* out = std::fopen((folder + "/" + std::to_string(number) + ".ppm").c_str(), "wb");
        if (out == nullptr) {
            return;
        }
        std::fprintf(out, "P6\n%d %d\n255\n", w, h);
        // GL rows run bottom up; the picture's run top down.
        for (int row = h - 1; row >= 0; --row) {
            std::fwrite(&rgb[static_cast<size_t>(row) * w * 3], 1, static_cast<size_t>(w) * 3, out);
        }
        std::fclose(out);
    }
};

Keeper& keeper() {
    static Keeper k;
    return k;
}

} // namespace

extern "C" void glfwSwapBuffers(GLFWwindow* window) {
    keeper().look(window);
    static const auto next =
        reinterpret_cast<void (*)(GLFWwindow*)>(dlsym(RTLD_NEXT, "glfwSwapBuffers"));
    next(window);
}
