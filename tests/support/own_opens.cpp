// SPDX-License-Identifier: MIT
// Preloaded into a run (LD_PRELOAD), says which files the program's own
// code opens: each call of open made from the executable itself, not from
// a library it loads, appends the path and a newline to the file that
// OWN_OPENS names, in every process of the run that did not exec another
// program. The file is opened, as the path is, by the system call itself.

#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <link.h>
#include <sys/syscall.h>
#include <unistd.h>

#define PRELOADED extern "C" __attribute__((visibility("default")))

namespace {

// Whether `address` lies in one of the executable's loaded segments: the
// first object that the loader lists is the executable.
bool inExecutable(const void *address)
{
    struct Search {
        std::uintptr_t address;
        bool found;
    } search{reinterpret_cast<std::uintptr_t>(address), false};
    dl_iterate_phdr(
        [](dl_phdr_info *info, std::size_t, void *data) {
            auto *looked = static_cast<Search *>(data);
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr) &segment = info->dlpi_phdr[i];
                const std::uintptr_t start = info->dlpi_addr + segment.p_vaddr;
                if (segment.p_type == PT_LOAD && looked->address >= start && looked->address < start + segment.p_memsz)
                    looked->found = true;
            }
            return 1;
        },
        &search);
    return search.found;
}

} // namespace

PRELOADED int open(const char *path, int flags, ...)
{
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list more;
        va_start(more, flags);
        mode = va_arg(more, mode_t);
        va_end(more);
    }
    const char *log = std::getenv("OWN_OPENS");
    if (log && *log && inExecutable(__builtin_return_address(0))) {
        const int noted =
            static_cast<int>(syscall(SYS_openat, AT_FDCWD, log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
        if (noted >= 0) {
            const std::size_t length = std::strlen(path);
            char line[4096];
            if (length < sizeof line) {
                std::memcpy(line, path, length);
                line[length] = '\n';
                (void)!write(noted, line, length + 1);
            }
            close(noted);
        }
    }
    return static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}
