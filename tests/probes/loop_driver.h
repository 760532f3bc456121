// What every library preloaded into the program to drive its loop needs: the real
// definitions of the calls it wraps, a resize that waits for the framebuffer, and
// a frame count after which the run ends through the program's own loop.
#pragma once

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

// The definition that the preloaded library's own one hides; aborts when there is none,
// since a wrapper without its real call would change what the program does.
void* nextDefinition(const char* name);
template <typename F> F real(const char* name) {
    return reinterpret_cast<F>(nextDefinition(name));
}

class LoopDriver {
  public:
    // Before the first frame: the framebuffer size to reach before frames count, and how
    // many counted frames to draw before the close flag is set (negative: never).
    void resizeTo(int width, int height);
    void stopAfter(long frames) { frames_ = frames; }

    // Around the real swap. beforeSwap tells whether the frame being swapped counts:
    // the window has the size asked for, and the frame was drawn at the framebuffer's
    // size. afterSwap sets the close flag after the last.
    bool beforeSwap(GLFWwindow* window);
    void afterSwap(GLFWwindow* window);

    bool lastFrame() const { return counting_ && frames_ >= 0 && counted_ + 1 >= frames_; }
    long swaps() const { return swaps_; }     // frames swapped so far
    long counted() const { return counted_; } // frames swapped with the size reached

  private:
    bool resize_ = false;
    bool asked_ = false;
    int width_ = 0;
    int height_ = 0;
    long frames_ = -1;
    long swaps_ = 0;
    long counted_ = 0;
    bool counting_ = true; // whether the frame being swapped counts
};
