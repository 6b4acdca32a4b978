// Allocates exactly twice from its own code, once with malloc and once with
// new, so the counter can be shown to see what it is meant to see.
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
