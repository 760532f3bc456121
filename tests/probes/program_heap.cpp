// Every allocator entry point comes through here, from every thread, before the
// preloaded library's own start-up has run: nothing here allocates, the table of the
// program's live blocks is a fixed array behind a spin lock, and the walk up the stack
// runs only for allocations the C or C++ runtime makes, never inside itself.
#include "program_heap.h"

#include <execinfo.h>
#include <link.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <new>

// glibc's allocator by the second names glibc exports it under. posix_memalign has
// none: it is memalign behind a check of the alignment. aligned_alloc is memalign in
// glibc 2.36 (2.38 and later refuse an alignment that is no power of two, which the
// program never asks for).
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void* __libc_memalign(size_t, size_t);
extern "C" void* __libc_valloc(size_t);
extern "C" void* __libc_pvalloc(size_t);
extern "C" void __libc_free(void*);

namespace {

// Address ranges of code, found once at start-up; all libraries a program needs are
// mapped by then, the runtime among them. Libraries opened later (the GL driver) are
// in none, as they should be.
struct Range {
    uintptr_t start;
    uintptr_t end;
};
constexpr int MOST_RANGES = 16;
// No initialiser of its own: zero before any code runs, so that no dynamic
// initialisation can come after the start-up below and clear what it found.
struct Ranges {
    Range ranges[MOST_RANGES];
    int count;

    void add(uintptr_t start, uintptr_t end) {
        if (count < MOST_RANGES) {
            ranges[count++] = {start, end};
        }
    }
    bool contain(uintptr_t at) const {
        for (int i = 0; i < count; ++i) {
            if (at >= ranges[i].start && at < ranges[i].end) {
                return true;
            }
        }
        return false;
    }
};
Ranges program; // the executable: the program's own code and the window system
Ranges runtime; // libc, libm, libstdc++, libgcc_s
Ranges probe;   // the preloaded library this is linked into: where every walk starts

void anchor() {}

bool isRuntime(const char* path) {
    const char* slash = std::strrchr(path, '/');
    const char* name = slash != nullptr ? slash + 1 : path;
    const std::initializer_list<const char*> runtimeNames{"libc.so.", "libm.so.", "libstdc++.so.",
                                                          "libgcc_s.so."};
    return std::any_of(runtimeNames.begin(), runtimeNames.end(), [name](const char* runtimeName) {
        return std::strncmp(name, runtimeName, std::strlen(runtimeName)) == 0;
    });
}

int findCode(dl_phdr_info* info, size_t /*size*/, void* /*data*/) {
    const bool executable = info->dlpi_name == nullptr || info->dlpi_name[0] == '\0';
    Ranges* ranges = nullptr;
    if (executable) {
        ranges = &program;
    } else if (isRuntime(info->dlpi_name)) {
        ranges = &runtime;
    }
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& p = info->dlpi_phdr[i];
        if (p.p_type != PT_LOAD || (p.p_flags & PF_X) == 0) {
            continue;
        }
        const uintptr_t start = info->dlpi_addr + p.p_vaddr;
        const uintptr_t end = start + p.p_memsz;
        const auto here = reinterpret_cast<uintptr_t>(&anchor);
        if (ranges != nullptr) {
            ranges->add(start, end);
        } else if (here >= start && here < end) {
            probe.add(start, end);
        }
    }
    return 0;
}

// Set while this thread walks its stack: an allocation the unwinder makes for itself
// is not walked again.
__thread bool walking __attribute__((tls_model("initial-exec"))) = false;

constexpr int DEEPEST = 24; // frames read: this library's own, then the callers
constexpr int FEW = 10;     // callers looked at past the allocator

// Whether the program's code is the allocation's first caller outside the runtime,
// within the first few. The immediate caller decides at once but for the runtime's
// allocations, the only ones walked.
bool fromProgram(void* caller) {
    const auto at = reinterpret_cast<uintptr_t>(caller);
    if (program.contain(at)) {
        return true;
    }
    if (!runtime.contain(at) || walking) {
        return false;
    }
    walking = true;
    void* frames[DEEPEST];
    const int depth = backtrace(frames, DEEPEST);
    walking = false;
    // This library's own frames first: the allocator's entry point and what it calls.
    int i = 0;
    while (i < depth && probe.contain(reinterpret_cast<uintptr_t>(frames[i]))) {
        ++i;
    }
    for (const int last = std::min(depth, i + FEW); i < last; ++i) {
        const auto frame = reinterpret_cast<uintptr_t>(frames[i]);
        if (program.contain(frame)) {
            return true;
        }
        if (!runtime.contain(frame)) {
            return false; // another library's, the probe's own among them
        }
    }
    return false;
}

__attribute__((constructor)) void findTheCode() {
    dl_iterate_phdr(findCode, nullptr);
    // The first walk may load the unwinder and allocate: done here, outside any walk.
    walking = true;
    void* frames[2];
    backtrace(frames, 2);
    walking = false;
}

std::atomic<long> all{0};
std::atomic<long> own{0};

// The program's live blocks: open addressing, removed entries marked as such. The
// program keeps next to nothing on the heap, so the table is nearly always empty and
// a free() from the libraries costs one atomic read.
struct Block {
    void* address;
    size_t size;
};
// The mark is an address no allocation can have: that of an object of this library.
char removedMark;
void* const REMOVED = &removedMark;
constexpr size_t SLOTS = size_t{1} << 17;
Block table[SLOTS];
std::atomic<long> live{0};
std::atomic<long> liveBytes{0};
long peakBytes = 0; // changed under the lock
std::atomic<bool> overflowed{false};
std::atomic_flag busy = ATOMIC_FLAG_INIT;

class Locked {
  public:
    Locked() {
        while (busy.test_and_set(std::memory_order_acquire)) {
        }
    }
    ~Locked() { busy.clear(std::memory_order_release); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
};

size_t slotOf(void* address) {
    return (reinterpret_cast<uintptr_t>(address) >> 4) * 0x9e3779b97f4a7c15ULL % SLOTS;
}

void keep(void* address, size_t size) {
    if (address == nullptr) {
        return;
    }
    const Locked locked;
    for (size_t i = slotOf(address), n = 0; n < SLOTS; i = (i + 1) % SLOTS, ++n) {
        if (table[i].address == nullptr || table[i].address == REMOVED) {
            table[i] = {address, size};
            live.fetch_add(1, std::memory_order_relaxed);
            const long bytes =
                liveBytes.fetch_add(static_cast<long>(size), std::memory_order_relaxed) +
                static_cast<long>(size);
            peakBytes = std::max(peakBytes, bytes);
            return;
        }
    }
    overflowed = true;
}

// Forgets the block if it is the program's; answers its size, or 0.
size_t forget(void* address) {
    if (address == nullptr || live.load(std::memory_order_relaxed) == 0) {
        return 0;
    }
    const Locked locked;
    for (size_t i = slotOf(address), n = 0; n < SLOTS && table[i].address != nullptr;
         i = (i + 1) % SLOTS, ++n) {
        if (table[i].address == address) {
            const size_t size = table[i].size;
            table[i].address = REMOVED;
            live.fetch_sub(1, std::memory_order_relaxed);
            liveBytes.fetch_sub(static_cast<long>(size), std::memory_order_relaxed);
            return size;
        }
    }
    return 0;
}

void* allocated(void* address, size_t size, void* caller) {
    all.fetch_add(1, std::memory_order_relaxed);
    if (address != nullptr && fromProgram(caller)) {
        own.fetch_add(1, std::memory_order_relaxed);
        keep(address, size);
    }
    return address;
}

// A block of the program's stays the program's, wherever it is resized.
void* resized(void* p, size_t size, void* caller) {
    const bool programs = forget(p) > 0 || fromProgram(caller);
    void* moved = __libc_realloc(p, size);
    all.fetch_add(1, std::memory_order_relaxed);
    if (programs && moved != nullptr) {
        own.fetch_add(1, std::memory_order_relaxed);
        keep(moved, size);
    }
    return moved;
}

// operator new's block, aligned beyond the allocator's own alignment when asked: the
// new handler is called until there is memory or there is none to call.
void* newed(size_t size, size_t alignment, void* caller) {
    const size_t asked = size != 0 ? size : 1;
    for (;;) {
        void* address = alignment != 0 ? __libc_memalign(alignment, asked) : __libc_malloc(asked);
        if (address != nullptr) {
            return allocated(address, size, caller);
        }
        const std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) {
            throw std::bad_alloc();
        }
        handler();
    }
}

void* newedOrNull(size_t size, size_t alignment, void* caller) noexcept {
    try {
        return newed(size, alignment, caller);
    } catch (...) {
        return nullptr;
    }
}

size_t alignmentOf(std::align_val_t alignment) {
    return static_cast<size_t>(alignment);
}

} // namespace

namespace programHeap {

long allocations() {
    return all.load();
}
long ownAllocations() {
    return own.load();
}
long ownBytesInUse() {
    return overflowed ? -1 : liveBytes.load();
}
long ownBlocksInUse() {
    return overflowed ? -1 : live.load();
}
long takeOwnPeakBytes() {
    const Locked locked;
    const long peak = peakBytes;
    peakBytes = liveBytes.load();
    return overflowed ? -1 : peak;
}

} // namespace programHeap

// Every way into the allocator that glibc and libstdc++ export, so that what the
// program asks for by any of them is seen with the program as its caller. glibc's own
// functions that allocate for their caller (strdup, strndup, wcsdup, asprintf, getline,
// open_memstream and the like) call malloc and realloc through its PLT, which leads
// here; the walk up the stack then finds the program behind them.
extern "C" {

void* malloc(size_t size) {
    return allocated(__libc_malloc(size), size, __builtin_return_address(0));
}

void* calloc(size_t n, size_t size) { // NOLINT(readability-inconsistent-declaration-parameter-name)
    return allocated(__libc_calloc(n, size), n * size, __builtin_return_address(0));
}

void* realloc(void* p, size_t size) { // NOLINT(readability-inconsistent-declaration-parameter-name)
    return resized(p, size, __builtin_return_address(0));
}

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
void* reallocarray(void* p, size_t n, size_t size) {
    size_t bytes = 0;
    if (__builtin_mul_overflow(n, size, &bytes)) {
        errno = ENOMEM;
        return nullptr;
    }
    return resized(p, bytes, __builtin_return_address(0));
}

void* aligned_alloc(size_t alignment, size_t size) {
    return allocated(__libc_memalign(alignment, size), size, __builtin_return_address(0));
}

void* memalign(size_t alignment, size_t size) {
    return allocated(__libc_memalign(alignment, size), size, __builtin_return_address(0));
}

// glibc's checks: a power of two times the size of a pointer, and errors as results.
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
int posix_memalign(void** result, size_t alignment, size_t size) {
    if (alignment == 0 || alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) {
        return EINVAL;
    }
    void* address = __libc_memalign(alignment, size);
    if (address == nullptr) {
        return ENOMEM;
    }
    *result = allocated(address, size, __builtin_return_address(0));
    return 0;
}

void* valloc(size_t size) {
    return allocated(__libc_valloc(size), size, __builtin_return_address(0));
}

void* pvalloc(size_t size) {
    return allocated(__libc_pvalloc(size), size, __builtin_return_address(0));
}

void free(void* p) { // NOLINT(readability-inconsistent-declaration-parameter-name)
    forget(p);
    __libc_free(p);
}

} // extern "C"

// operator new and delete in all their forms (plain, nothrow, aligned, sized), all on
// the allocator above, as libstdc++'s own are.
void* operator new(size_t size) {
    return newed(size, 0, __builtin_return_address(0));
}

void* operator new[](size_t size) {
    return newed(size, 0, __builtin_return_address(0));
}

void* operator new(size_t size, const std::nothrow_t& /*nothrow*/) noexcept {
    return newedOrNull(size, 0, __builtin_return_address(0));
}

void* operator new[](size_t size, const std::nothrow_t& /*nothrow*/) noexcept {
    return newedOrNull(size, 0, __builtin_return_address(0));
}

void* operator new(size_t size, std::align_val_t alignment) {
    return newed(size, alignmentOf(alignment), __builtin_return_address(0));
}

void* operator new[](size_t size, std::align_val_t alignment) {
    return newed(size, alignmentOf(alignment), __builtin_return_address(0));
}

void* operator new(size_t size, std::align_val_t alignment,
                   const std::nothrow_t& /*nothrow*/) noexcept {
    return newedOrNull(size, alignmentOf(alignment), __builtin_return_address(0));
}

void* operator new[](size_t size, std::align_val_t alignment,
                     const std::nothrow_t& /*nothrow*/) noexcept {
    return newedOrNull(size, alignmentOf(alignment), __builtin_return_address(0));
}

void operator delete(void* p) noexcept {
    free(p);
}

void operator delete[](void* p) noexcept {
    free(p);
}

void operator delete(void* p, size_t /*size*/) noexcept {
    free(p);
}

void operator delete[](void* p, size_t /*size*/) noexcept {
    free(p);
}

void operator delete(void* p, const std::nothrow_t& /*nothrow*/) noexcept {
    free(p);
}

void operator delete[](void* p, const std::nothrow_t& /*nothrow*/) noexcept {
    free(p);
}

void operator delete(void* p, std::align_val_t /*alignment*/) noexcept {
    free(p);
}

void operator delete[](void* p, std::align_val_t /*alignment*/) noexcept {
    free(p);
}

void operator delete(void* p, size_t /*size*/, std::align_val_t /*alignment*/) noexcept {
    free(p);
}

void operator delete[](void* p, size_t /*size*/, std::align_val_t /*alignment*/) noexcept {
    free(p);
}

void operator delete(void* p, std::align_val_t /*alignment*/,
                     const std::nothrow_t& /*nothrow*/) noexcept {
    free(p);
}

void operator delete[](void* p, std::align_val_t /*alignment*/,
                       const std::nothrow_t& /*nothrow*/) noexcept {
    free(p);
}
