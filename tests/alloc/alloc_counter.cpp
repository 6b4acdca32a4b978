// Preloaded into a run to count the heap allocations made directly by the
// main executable's own functions; allocations made inside the C library,
// the C++ runtime or OpenAL do not count. At exit the count goes to the
// file named by ALLOC_COUNT_FILE.
//
// The caller is told apart by return address: the allocation functions
// below take the place of the C library's and of the C++ runtime's
// operator new, so a call from the executable returns into its code.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <new>
#include <unistd.h>

namespace {

using MallocFn = void *(*)(std::size_t);
using CallocFn = void *(*)(std::size_t, std::size_t);
using ReallocFn = void *(*)(void *, std::size_t);
using FreeFn = void (*)(void *);
using MemalignFn = int (*)(void **, std::size_t, std::size_t);
using AlignedAllocFn = void *(*)(std::size_t, std::size_t);

// Null until resolve() fills it; counted() and resolve() both take a null here to mean that the
// lookup has not happened yet.
MallocFn realMalloc;
CallocFn realCalloc;
ReallocFn realRealloc;
FreeFn realFree;
MemalignFn realPosixMemalign;
AlignedAllocFn realAlignedAlloc;

// dlsym may allocate before the real functions are known.
alignas(16) char bootstrap[8192];
// Only ever grows: a freed bootstrap block is not handed out again.
std::size_t bootstrapUsed;

// Half-open: `end` is the first address past the segment.
struct Range {
    std::uintptr_t start;
    std::uintptr_t end;
};
Range executable[8];
int ranges;
// True only between start() and finish(), so the counter's own setup and its final report are left
// out of the count.
bool ready;
long count;

bool inBootstrap(const void *p)
{
    return p >= bootstrap && p < bootstrap + sizeof bootstrap;
}

// Sizes are rounded up to a multiple of 16 to keep each block aligned like the buffer: 20 becomes
// 35 & ~15 = 32. Returns null once the buffer is full.
void *bootstrapAlloc(std::size_t size)
{
    const std::size_t rounded = (size + 15) & ~std::size_t{15};
    if (bootstrapUsed + rounded > sizeof bootstrap)
        return nullptr;
    void *p = bootstrap + bootstrapUsed;
    bootstrapUsed += rounded;
    return p;
}

int findExecutable(dl_phdr_info *info, std::size_t, void *)
{
    // The first object reported is the main program.
    for (int i = 0; i < info->dlpi_phnum && ranges < 8; ++i) {
        const ElfW(Phdr) &segment = info->dlpi_phdr[i];
        if (segment.p_type == PT_LOAD && (segment.p_flags & PF_X)) {
            // Segment addresses in the header are relative to the load address, which differs from
            // run to run for a position-independent executable.
            const std::uintptr_t start = info->dlpi_addr + segment.p_vaddr;
            executable[ranges++] = {start, start + segment.p_memsz};
        }
    }
    // A nonzero result stops dl_iterate_phdr, so no shared library's code gets into the ranges.
    return 1;
}

void resolve()
{
    static bool resolving;
    // An allocation made by dlsym comes back into this function; the flag turns it away, and the
    // caller falls back to the bootstrap buffer instead of recursing.
    if (realMalloc || resolving)
        return;
    resolving = true;
    // RTLD_NEXT searches the objects after this one; a default lookup could find the malloc
    // defined below, which would then call itself.
    realMalloc = reinterpret_cast<MallocFn>(dlsym(RTLD_NEXT, "malloc"));
    realCalloc = reinterpret_cast<CallocFn>(dlsym(RTLD_NEXT, "calloc"));
    realRealloc = reinterpret_cast<ReallocFn>(dlsym(RTLD_NEXT, "realloc"));
    realFree = reinterpret_cast<FreeFn>(dlsym(RTLD_NEXT, "free"));
    realPosixMemalign = reinterpret_cast<MemalignFn>(dlsym(RTLD_NEXT, "posix_memalign"));
    realAlignedAlloc = reinterpret_cast<AlignedAllocFn>(dlsym(RTLD_NEXT, "aligned_alloc"));
    resolving = false;
}

// Adds one if the return address lies in the main program's executable segments. It counts
// requests, whatever their size and whether or not they succeed.
void note(const void *caller)
{
    if (!ready)
        return;
    const auto address = reinterpret_cast<std::uintptr_t>(caller);
    for (int i = 0; i < ranges; ++i)
        if (address >= executable[i].start && address < executable[i].end)
            ++count;
}

__attribute__((constructor)) void start()
{
    resolve();
    dl_iterate_phdr(findExecutable, nullptr);
    // Set last, when the ranges are complete.
    ready = true;
}

__attribute__((destructor)) void finish()
{
    ready = false;
    const char *path = std::getenv("ALLOC_COUNT_FILE");
    if (!path)
        return;
    char text[32];
    const int length = std::snprintf(text, sizeof text, "%ld\n", count);
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
        if (write(fd, text, static_cast<std::size_t>(length)) < 0)
            errno = 0;
        close(fd);
    }
}

// `caller` is taken in each exported function and passed down, because a return address read here
// would point into this library and match no range.
void *counted(std::size_t size, const void *caller)
{
    note(caller);
    resolve();
    return realMalloc ? realMalloc(size) : bootstrapAlloc(size);
}

} // namespace

extern "C" {

void *malloc(std::size_t size)
{
    return counted(size, __builtin_return_address(0));
}

void *calloc(std::size_t n, std::size_t size)
{
    note(__builtin_return_address(0));
    resolve();
    if (!realCalloc) {
        void *p = bootstrapAlloc(n * size);
        if (p)
            std::memset(p, 0, n * size);
        return p;
    }
    return realCalloc(n, size);
}

void *realloc(void *p, std::size_t size)
{
    note(__builtin_return_address(0));
    resolve();
    // The C library never handed out a bootstrap block, so its realloc must not see one.
    if (inBootstrap(p)) {
        void *moved = realMalloc(size);
        if (moved)
            std::memcpy(moved, p, size);
        return moved;
    }
    return realRealloc(p, size);
}

void free(void *p)
{
    // Bootstrap blocks are simply dropped, as the real free would reject a pointer it does not
    // own.
    if (!p || inBootstrap(p))
        return;
    resolve();
    realFree(p);
}

int posix_memalign(void **out, std::size_t alignment, std::size_t size)
{
    note(__builtin_return_address(0));
    resolve();
    return realPosixMemalign(out, alignment, size);
}

void *aligned_alloc(std::size_t alignment, std::size_t size)
{
    note(__builtin_return_address(0));
    resolve();
    return realAlignedAlloc(alignment, size);
}

} // extern "C"

void *operator new(std::size_t size)
{
    // Calls counted() rather than malloc: through malloc the return address would be in this
    // function, and the executable's `new` would go uncounted.
    void *p = counted(size, __builtin_return_address(0));
    if (!p)
        throw std::bad_alloc();
    return p;
}

void *operator new[](std::size_t size)
{
    void *p = counted(size, __builtin_return_address(0));
    if (!p)
        throw std::bad_alloc();
    return p;
}

void *operator new(std::size_t size, const std::nothrow_t &) noexcept
{
    // This form reports failure as null instead of throwing.
    return counted(size, __builtin_return_address(0));
}

void *operator new[](std::size_t size, const std::nothrow_t &) noexcept
{
    return counted(size, __builtin_return_address(0));
}

void operator delete(void *p) noexcept
{
    // Goes through the free above, which recognises bootstrap blocks that operator new may have
    // returned.
    free(p);
}

void operator delete[](void *p) noexcept
{
    free(p);
}

void operator delete(void *p, std::size_t) noexcept
{
    // The size is not needed, since free works from the pointer alone.
    free(p);
}

void operator delete[](void *p, std::size_t) noexcept
{
    free(p);
}
