// SPDX-License-Identifier: MIT
// The report's own work beside the cheapest way to write the same bytes:
// each printer runs over inputs from 1 KiB to 16 MiB and writes to
// /dev/null through the report's writer, next to the same bytes copied
// through a buffer of the writer's size and written a buffer at a time.
// Results go to standard error, since standard output is under test.
//
// pruneUnsupported runs over the real tables with the library's lookups
// answered by the stubs below, which take the place of the library's.

#include "output/output.h"
#include "sections/sections.h"
#include "sections/tables.h"
#include "tests/support/capture_stdout.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <string>
#include <unistd.h>

namespace {

enum class Lookup { AllKnown, NoneKnown, HalfKnown };
Lookup lookupMode;
unsigned lookupCount;

} // namespace

extern "C" ALenum alGetEnumValue(const ALchar *name)
{
    benchmark::DoNotOptimize(name);
    switch (lookupMode) {
    case Lookup::AllKnown: return 1;
    case Lookup::NoneKnown: return 0;
    case Lookup::HalfKnown: return static_cast<ALenum>(++lookupCount % 2);
    }
    return 0;
}

extern "C" ALenum alGetError()
{
    return AL_NO_ERROR;
}

namespace {

// Items of `itemLength` bytes divided by one separator, `bytes` in all.
std::string separatedText(std::size_t bytes, std::size_t itemLength, char separator)
{
    std::string text;
    text.reserve(bytes + itemLength);
    for (std::size_t n = 0; text.size() < bytes; ++n) {
        // Vary the length a little, as extension names do.
        const std::size_t length = itemLength > 4 ? itemLength - 2 + n % 5 : itemLength;
        text.append(length, static_cast<char>('A' + n % 26));
        text += separator;
    }
    text.resize(bytes);
    return text;
}

// Names of `itemLength` bytes, each NUL-terminated, closed by an empty name.
std::string nameList(std::size_t bytes, std::size_t itemLength)
{
    std::string list;
    while (list.size() < bytes) {
        list.append(itemLength, 'N');
        list += '\0';
    }
    list += '\0';
    return list;
}

void setCounters(benchmark::State &state, std::size_t bytes, std::size_t items)
{
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(items));
}

void wrappedList(benchmark::State &state)
{
    const auto bytes = static_cast<std::size_t>(state.range(0));
    const auto itemLength = static_cast<std::size_t>(state.range(1));
    const std::string text = separatedText(bytes, itemLength, ' ');
    for (auto _ : state)
        showWrappedList(text.c_str(), ' ');
    flushReport();
    setCounters(state, bytes, (bytes + itemLength) / (itemLength + 1));
}

void nameListPrinter(benchmark::State &state)
{
    const auto bytes = static_cast<std::size_t>(state.range(0));
    const auto itemLength = static_cast<std::size_t>(state.range(1));
    const std::string list = nameList(bytes, itemLength);
    for (auto _ : state)
        showNameList(list.c_str());
    flushReport();
    setCounters(state, bytes, (bytes + itemLength) / (itemLength + 1));
}

// The floor: what the wrapped-list printer prints, copied into a buffer as
// large as the writer's and written out each time it is full. Writes to
// /dev/null cost a system call and no copy, so the copy is what any printer
// must pay for, and the difference is the printers' own work.
void copyBaseline(benchmark::State &state)
{
    const auto bytes = static_cast<std::size_t>(state.range(0));
    const auto itemLength = static_cast<std::size_t>(state.range(1));
    const std::string text = separatedText(bytes, itemLength, ' ');
    const std::string out = captureStdout([&] { showWrappedList(text.c_str(), ' '); });
    static char buffer[16384];
    for (auto _ : state) {
        for (std::size_t at = 0; at < out.size(); at += sizeof buffer) {
            const std::size_t count = std::min(sizeof buffer, out.size() - at);
            std::memcpy(buffer, out.data() + at, count);
            benchmark::DoNotOptimize(write(STDOUT_FILENO, buffer, count));
        }
    }
    setCounters(state, bytes, (bytes + itemLength) / (itemLength + 1));
}

// One putBytes call of an extension-sized item: the cost per call to set a
// list item's cost against.
void putBytesCall(benchmark::State &state)
{
    const std::string item(20, 'E');
    for (auto _ : state)
        putBytes(item.data(), item.size());
    flushReport();
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void prune(benchmark::State &state)
{
    lookupMode = static_cast<Lookup>(state.range(0));
    for (auto _ : state) {
        char filters[sizeof filterLabels];
        char effects[sizeof effectLabels];
        std::memcpy(filters, filterLabels, sizeof filters);
        std::memcpy(effects, effectLabels, sizeof effects);
        lookupCount = 0;
        pruneUnsupported(filterEnumTable[0], sizeof filterEnumTable[0], filters, 0);
        const std::size_t at = pruneUnsupported(effectEnumTable[0], sizeof effectEnumTable[0], effects, 0);
        pruneUnsupported(dedicatedEnumTable[0], sizeof dedicatedEnumTable[0], effects, at);
        benchmark::DoNotOptimize(filters);
        benchmark::DoNotOptimize(effects);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 18));
}

// Sizes from 1 KiB to 16 MiB; item lengths: extension-like (20 bytes),
// long (1 KiB), and a single item as long as the input.
void sizes(benchmark::internal::Benchmark *b)
{
    for (std::int64_t item : {20, 1024})
        for (std::int64_t bytes = 1 << 10; bytes <= 16 << 20; bytes *= 4)
            b->Args({bytes, item});
    b->Args({64 << 10, 64 << 10});
    b->Args({16 << 20, 16 << 20});
}

BENCHMARK(wrappedList)->Apply(sizes);
BENCHMARK(copyBaseline)->Apply(sizes);
BENCHMARK(nameListPrinter)->Apply(sizes);
BENCHMARK(putBytesCall);
BENCHMARK(prune)->Arg(0)->ArgName("allKnown");
BENCHMARK(prune)->Arg(1)->ArgName("noneKnown");
BENCHMARK(prune)->Arg(2)->ArgName("halfKnown");

} // namespace

int main(int argc, char **argv)
{
    const int null = open("/dev/null", O_WRONLY);
    if (null < 0 || dup2(null, STDOUT_FILENO) != STDOUT_FILENO)
        return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::ConsoleReporter display(benchmark::ConsoleReporter::OO_None);
    display.SetOutputStream(&std::cerr);
    display.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&display);
    benchmark::Shutdown();
    return 0;
}
