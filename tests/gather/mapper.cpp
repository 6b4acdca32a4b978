// SPDX-License-Identifier: MIT
// A program that maps the file its first argument names, as a game maps its
// OpenAL library, says "mapped", and waits until it is ended. It needs no
// library at all, not even the C library: built freestanding for 32-bit or
// 64-bit x86, it is a real process of that class on a machine that has no
// 32-bit library installed, and runs in any root.

namespace {

#if defined(__i386__)
long call(long number, long a, long b, long c, long d, long e, long f)
{
    long result = 0;
    // ebp is the frame pointer, which the compiler may not give as an
    // operand: the sixth argument goes through it by hand.
    asm volatile("push %%ebp\n\tmov %7, %%ebp\n\tint $0x80\n\tpop %%ebp"
                 : "=a"(result)
                 : "a"(number), "b"(a), "c"(b), "d"(c), "S"(d), "D"(e), "m"(f)
                 : "memory");
    return result;
}
enum : long { openCall = 5, mapCall = 192, writeCall = 4, pauseCall = 29, exitCall = 1 };
#else
long call(long number, long a, long b, long c, long d, long e, long f)
{
    long result = 0;
    register long r10 asm("r10") = d;
    register long r8 asm("r8") = e;
    register long r9 asm("r9") = f;
    asm volatile("syscall"
                 : "=a"(result)
                 : "a"(number), "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8), "r"(r9)
                 : "rcx", "r11", "memory");
    return result;
}
enum : long { openCall = 2, mapCall = 9, writeCall = 1, pauseCall = 34, exitCall = 60 };
#endif

constexpr long readOnly = 1, privateMap = 2;
constexpr char mapped[] = "mapped\n";

} // namespace

extern "C" [[noreturn]] void startMapper(long *stack)
{
    char **argv = reinterpret_cast<char **>(stack + 1);
    const long fd = call(openCall, reinterpret_cast<long>(argv[1]), 0, 0, 0, 0, 0);
    // A failed call returns -errno, which no address is.
    const unsigned long address =
        fd < 0 ? ~0ul : static_cast<unsigned long>(call(mapCall, 0, 4096, readOnly, privateMap, fd, 0));
    if (address > ~4096ul)
        call(exitCall, 1, 0, 0, 0, 0, 0);
    call(writeCall, 1, reinterpret_cast<long>(mapped), sizeof mapped - 1, 0, 0, 0);
    for (;;)
        call(pauseCall, 0, 0, 0, 0, 0, 0);
}

// The kernel starts the program with the argument count at the stack
// pointer, the arguments after it.
#if defined(__i386__)
asm(".globl _start\n_start:\n\tmov %esp, %eax\n\tand $-16, %esp\n\tsub $12, %esp\n\tpush %eax\n\tcall startMapper\n");
#else
asm(".globl _start\n_start:\n\tmov %rsp, %rdi\n\tand $-16, %rsp\n\tcall startMapper\n");
#endif
