// The heap as the program's own code uses it, told from the libraries' by where a call
// came from: linked into a preloaded library, it takes over every entry point of glibc's
// and libstdc++'s allocators (malloc, calloc, realloc, reallocarray, the aligned ones
// from aligned_alloc to pvalloc, free, and operator new and delete in all their forms)
// and passes them on to glibc's allocator. Not for sanitizer builds, whose runtime owns
// them.
//
// An allocation is the program's own when the executable's code (the program's, and
// the window system linked into it) is its caller, or is the first caller outside the
// C and C++ runtime (libc, libm, libstdc++, libgcc_s) within a few frames: a string
// that grows, a stream's buffer or strdup's copy are made for the program inside
// those libraries. What the other libraries (GLFW, the GL driver,
// Xlib, Wayland's) allocate for themselves is theirs, even when the program called
// them.
#pragma once

#include <cstddef>

namespace programHeap {

// Allocations made so far: by anyone, and by the program's own code.
long allocations();
long ownAllocations();
// The program's own code's blocks handed out and not given back: their bytes and their
// number; -1 once more of them are live than can be told apart.
long ownBytesInUse();
long ownBlocksInUse();
// The most bytes its own code has held at any one time since the last call (since the
// start, at the first), counting from then on again; -1 as above.
long takeOwnPeakBytes();

} // namespace programHeap
