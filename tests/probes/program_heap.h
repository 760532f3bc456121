// The heap as the program's own code uses it, told from the libraries' by the address
// a call came from: linked into a preloaded library, it takes over the allocator's
// entry points (malloc, calloc, realloc, free, operator new and delete) and passes
// them on to glibc's allocator. Not for sanitizer builds, whose runtime owns them.
#pragma once

#include <cstddef>

namespace programHeap {

// Allocations made so far: by anyone, and by the program's own code (directly, or
// through operator new called from it).
long allocations();
long ownAllocations();
// Bytes the program's own code was handed and has not given back; -1 once more of
// them are live than can be told apart.
long ownBytesInUse();

} // namespace programHeap
