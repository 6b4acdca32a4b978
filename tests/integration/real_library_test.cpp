// SPDX-License-Identifier: MIT
// The report against the installed OpenAL library on its null output, which
// works on any machine, sound card or not. Only the file written here
// (ALSOFT_CONF) configures the library. These tests hold for any release of
// the library: they check the report's shape and what each configuration
// key changes, with names taken from the library's own answers or from data
// made here, never from one release's spelling.

#include "support/report_shape.h"
#include "support/runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace {

class RealLibrary : public ::testing::Test {
  protected:
    void TearDown() override
    {
        const std::error_code error = folder.remove();
        EXPECT_FALSE(error) << error.message();
    }

    RunResult report(const std::string &config, const std::vector<std::string> &args = {})
    {
        std::vector<std::string> env = isolatedLibraryEnv(root);
        writeFile(root + "/alsoft.conf", "[general]\ndrivers = null\n" + config);
        env.push_back("ALSOFT_DRIVERS=null");
        return runProgram(ALREPORT_BINARY, args, env);
    }

    const TempDir folder;
    const std::string root = folder.path;
};

TEST_F(RealLibrary, NullOutputGivesACompleteReport)
{
    const RunResult run = report("");
    expectCompleteReport(run);
    EXPECT_EQ(run.err, "");
}

struct Resamplers {
    std::vector<std::string> names;
    std::vector<std::size_t> marked; // positions of the entries marked default
};

Resamplers resamplersOf(const std::string &out)
{
    Resamplers r;
    for (std::string item : listUnder(out, "Available resamplers:")) {
        if (item.ends_with(" *")) {
            r.marked.push_back(r.names.size());
            item.resize(item.size() - 2);
        }
        r.names.push_back(item);
    }
    return r;
}

// The marked resampler follows the `resampler` key. The names the library
// gives its resamplers differ between releases, so the test asks only that
// the list stays the same, one entry is marked, and each key marks another.
TEST_F(RealLibrary, ResamplerKeyMovesTheMark)
{
    const Resamplers plain = resamplersOf(report("").out);
    ASSERT_GE(plain.names.size(), 3u) << "the library offers too few resamplers to tell them apart";
    std::set<std::size_t> marked;
    for (const char *key : {"point", "linear", "cubic"}) {
        SCOPED_TRACE(key);
        const RunResult run = report(std::string("resampler = ") + key + "\n");
        ASSERT_EQ(run.status, 0);
        const Resamplers configured = resamplersOf(run.out);
        EXPECT_EQ(configured.names, plain.names) << run.out;
        ASSERT_EQ(configured.marked.size(), 1u) << run.out;
        marked.insert(configured.marked[0]);
    }
    EXPECT_EQ(marked.size(), 3u) << "the three keys did not mark three resamplers";
}

// A data set found in the configured folder is listed by its file's name.
// The set is the one the distribution ships (libopenal-data on Debian).
TEST_F(RealLibrary, HrtfFolderListsItsDataSetByName)
{
    std::string dataSet;
    for (const char *dir : {"/usr/share/openal/hrtf", "/usr/local/share/openal/hrtf"}) {
        std::error_code error;
        for (const auto &entry : std::filesystem::directory_iterator(dir, error))
            if (entry.path().extension() == ".mhr" && dataSet.empty())
                dataSet = entry.path();
    }
    if (dataSet.empty())
        GTEST_SKIP() << "no HRTF data set (*.mhr) in /usr/share/openal/hrtf: install libopenal-data";

    mkdir((root + "/hrtf").c_str(), 0755);
    writeFile(root + "/hrtf/Test Set.mhr", readFile(dataSet));
    const std::vector<std::string> withSet =
        listUnder(report("hrtf-paths = " + root + "/hrtf\n").out, "Available HRTFs:");
    EXPECT_NE(std::find(withSet.begin(), withSet.end(), "Test Set"), withSet.end());

    // An empty folder lists none of the sets: the section says there are
    // none, or lists only what the library has built in.
    const RunResult run = report("hrtf-paths = " + root + "/empty\n");
    ASSERT_EQ(run.status, 0);
    const std::vector<std::string> withoutSet = listUnder(run.out, "Available HRTFs:");
    EXPECT_TRUE(run.out.find("\nNo HRTFs found\n") != std::string::npos || !withoutSet.empty()) << run.out;
    EXPECT_EQ(std::find(withoutSet.begin(), withoutSet.end(), "Test Set"), withoutSet.end()) << run.out;
    for (const std::string &name : withoutSet)
        EXPECT_NE(std::find(withSet.begin(), withSet.end(), name), withSet.end()) << name << " came from nowhere";
}

TEST_F(RealLibrary, UnknownDeviceNameFailsToOpen)
{
    const RunResult run = report("", {"no such device"});
    EXPECT_EQ(run.status, 1);
    const std::string tail = "\n!!! Failed to open no such device !!!\n\n";
    ASSERT_GE(run.out.size(), tail.size());
    EXPECT_EQ(run.out.substr(run.out.size() - tail.size()), tail);
}

// Which of `names` the program imports from a shared library.
std::vector<std::string> importsAmong(const std::string &program, const std::vector<std::string> &names)
{
    const RunResult run = runProgram("/usr/bin/nm", {"-D", "--undefined-only", program}, {});
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<std::string> found;
    for (const std::string &name : names)
        if (run.out.find(" " + name + "@") != std::string::npos || run.out.find(" " + name + "\n") != std::string::npos)
            found.push_back(name);
    return found;
}

// alreport's own code allocates nothing but the user's locale, read for a
// terminal only (newlocale): the executable imports no other function that
// allocates, neither the allocator itself nor a C library function that
// allocates for its caller. The probe, which allocates, shows the check can
// fail.
TEST(OwnCode, ImportsNoAllocatingFunction)
{
    if (access("/usr/bin/nm", X_OK) != 0)
        GTEST_SKIP() << "nm not found: install binutils";
    const std::vector<std::string> allocating = {"malloc",
                                                 "calloc",
                                                 "realloc",
                                                 "free",
                                                 "strdup",
                                                 "strndup",
                                                 "asprintf",
                                                 "vasprintf",
                                                 "getline",
                                                 "getdelim",
                                                 "open_memstream",
                                                 "posix_memalign",
                                                 "aligned_alloc",
                                                 "newlocale",
                                                 "fopen",
                                                 "fdopen",
                                                 "popen",
                                                 "setlocale",
                                                 "_Znwm",
                                                 "_Znam",
                                                 "_ZnwmRKSt9nothrow_t",
                                                 "_ZnamRKSt9nothrow_t"};
    EXPECT_EQ(importsAmong(ALREPORT_BINARY, allocating), std::vector<std::string>{"newlocale"});
    const std::vector<std::string> probe = importsAmong(ALLOC_PROBE, allocating);
    EXPECT_NE(std::find(probe.begin(), probe.end(), "malloc"), probe.end());
    EXPECT_NE(std::find(probe.begin(), probe.end(), "_Znwm"), probe.end());
}

// Every byte of the report goes through alreport's one writer: the
// executable uses no stream of the C library, whose buffer would write on
// its own, out of the writer's sight. The probe, which prints with printf,
// shows the check can fail.
TEST(OwnCode, WritesThroughNoStreamOfTheCLibrary)
{
    if (access("/usr/bin/nm", X_OK) != 0)
        GTEST_SKIP() << "nm not found: install binutils";
    const std::vector<std::string> streams = {
        "stdout",        "stderr",         "printf",           "__printf_chk",  "vprintf",
        "__vprintf_chk", "fprintf",        "__fprintf_chk",    "vfprintf",      "puts",
        "fputs",         "fputs_unlocked", "putchar",          "putc",          "_IO_putc",
        "fputc",         "fputc_unlocked", "putchar_unlocked", "fwrite",        "fwrite_unlocked",
        "fflush",        "setvbuf",        "dprintf",          "__dprintf_chk", "__overflow",
        "perror"};
    EXPECT_EQ(importsAmong(ALREPORT_BINARY, streams), std::vector<std::string>{});
    EXPECT_NE(importsAmong(ALLOC_PROBE, streams), std::vector<std::string>{});
}

} // namespace
