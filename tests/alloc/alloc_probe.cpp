// SPDX-License-Identifier: MIT
// Allocates from its own code, once with malloc and once with new, so the
// import check can be shown to catch what it is meant to catch.
#include <cstdio>
#include <cstdlib>

int main()
{
    void *block = std::malloc(64);
    int *value = new int(7);
    std::printf("%p %d\n", block, *value);
    delete value;
    std::free(block);
    return 0;
}
