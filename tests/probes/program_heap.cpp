// Every allocator entry point comes through here, from every thread, before the
// preloaded library's own start-up has run: nothing here allocates, and the table of
// the program's live blocks is a fixed array behind a spin lock.
#include "program_heap.h"

#include <link.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>

extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void __libc_free(void*);

namespace {

// Where the executable's code lies; zero until the library's start-up finds it.
uintptr_t programStart = 0;
uintptr_t programEnd = 0;

int findProgram(dl_phdr_info* info, size_t /*size*/, void* /*data*/) {
    if (info->dlpi_name == nullptr || info->dlpi_name[0] == '\0') { // the executable
        for (int i = 0; i < info->dlpi_phnum; ++i) {
            const ElfW(Phdr)& p = info->dlpi_phdr[i];
            if (p.p_type == PT_LOAD && (p.p_flags & PF_X)) {
                programStart = info->dlpi_addr + p.p_vaddr;
                programEnd = programStart + p.p_memsz;
            }
        }
        return 1;
    }
    return 0;
}

__attribute__((constructor)) void findTheProgram() {
    dl_iterate_phdr(findProgram, nullptr);
}

bool fromProgram(void* caller) {
    const auto at = reinterpret_cast<uintptr_t>(caller);
    return at >= programStart && at < programEnd;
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
            liveBytes.fetch_add(static_cast<long>(size), std::memory_order_relaxed);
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
    if (fromProgram(caller)) {
        own.fetch_add(1, std::memory_order_relaxed);
        keep(address, size);
    }
    return address;
}

void* newed(size_t size, void* caller) {
    void* address = __libc_malloc(size ? size : 1);
    if (address == nullptr) {
        throw std::bad_alloc();
    }
    return allocated(address, size, caller);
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

} // namespace programHeap

extern "C" {

void* malloc(size_t size) {
    return allocated(__libc_malloc(size), size, __builtin_return_address(0));
}

void* calloc(size_t n, size_t size) { // NOLINT(readability-inconsistent-declaration-parameter-name)
    return allocated(__libc_calloc(n, size), n * size, __builtin_return_address(0));
}

void* realloc(void* p, size_t size) { // NOLINT(readability-inconsistent-declaration-parameter-name)
    // A block of the program's stays the program's, wherever it is resized.
    const bool programs = forget(p) > 0 || fromProgram(__builtin_return_address(0));
    void* moved = __libc_realloc(p, size);
    all.fetch_add(1, std::memory_order_relaxed);
    if (programs && moved != nullptr) {
        own.fetch_add(1, std::memory_order_relaxed);
        keep(moved, size);
    }
    return moved;
}

void free(void* p) {
    forget(p);
    __libc_free(p);
}

} // extern "C"

void* operator new(size_t size) {
    return newed(size, __builtin_return_address(0));
}

void* operator new[](size_t size) {
    return newed(size, __builtin_return_address(0));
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
