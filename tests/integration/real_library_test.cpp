// The report against the installed OpenAL library on its null output, which
// works on any machine, sound card or not. The library also reads user and
// system configuration; HOME and the XDG folders point at empty folders so
// that only the file written here (ALSOFT_CONF) configures it. These tests
// check the report's shape, not the library's exact answers.

#include "e2e/runner.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

class RealLibrary : public ::testing::Test {
  protected:
    void SetUp() override
    {
        root = makeTempDir();
        mkdir((root + "/home").c_str(), 0755);
        mkdir((root + "/empty").c_str(), 0755);
    }

    void TearDown() override
    {
        // Small and under the system's temporary folder; removed by name.
        const std::string command = "rm -rf '" + root + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }

    RunResult report(const std::string &config, const std::vector<std::string> &args = {},
                     std::vector<std::string> env = {})
    {
        writeFile(root + "/alsoft.conf", "[general]\ndrivers = null\n" + config);
        const std::string home = root + "/home";
        const std::string empty = root + "/empty";
        env.insert(env.end(), {"ALSOFT_DRIVERS=null", "ALSOFT_CONF=" + root + "/alsoft.conf", "HOME=" + home,
                               "XDG_CONFIG_HOME=" + home, "XDG_CONFIG_DIRS=" + empty, "XDG_DATA_HOME=" + home,
                               "XDG_DATA_DIRS=" + empty});
        return runProgram(ALREPORT_BINARY, args, env);
    }

    std::string root;
};

// The headings of a complete report, in report order.
const char *const sectionOrder[] = {
    "Available playback devices:\n    No Output\n",
    "Available capture devices:\n",
    "Default playback device: No Output\n",
    "Default capture device: ",
    "ALC version: ",
    "\n** Info for device \"No Output\" **\n",
    "ALC version: ",
    "ALC extensions:\n    ",
    "HRTF",
    "OpenAL vendor string: ",
    "OpenAL renderer string: ",
    "OpenAL version string: ",
    "OpenAL extensions:\n    ",
    "Available resamplers:\n",
    "EFX version: ",
    "Max auxiliary sends: ",
    "Supported filters:\n    Low-pass",
    "Supported effects:\n    ",
};

TEST_F(RealLibrary, NullOutputGivesACompleteReport)
{
    const RunResult run = report("");
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.err, "");
    std::size_t at = 0;
    for (const char *heading : sectionOrder) {
        const std::size_t found = run.out.find(heading, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << heading << "\n" << run.out;
        at = found + 1;
    }
    EXPECT_EQ(run.out.find("Error"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("(null)"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.back(), '\n');
}

TEST_F(RealLibrary, EmptyHrtfFolderGivesNoHrtfs)
{
    const RunResult run = report("hrtf-paths = " + root + "/empty\n");
    ASSERT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("\nNo HRTFs found\nOpenAL vendor string: "), std::string::npos) << run.out;
}

TEST_F(RealLibrary, HrtfDataSetIsListedByItsName)
{
    mkdir((root + "/hrtf").c_str(), 0755);
    writeFile(root + "/hrtf/Test Set.mhr", readFile(HRTF_DATA_DIR "/default-48000.mhr"));
    const RunResult run = report("hrtf-paths = " + root + "/hrtf\n");
    ASSERT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("\nAvailable HRTFs:\n    Test Set\nOpenAL vendor string: "), std::string::npos) << run.out;
}

TEST_F(RealLibrary, ConfiguredResamplerCarriesTheMark)
{
    for (const char *name : {"cubic", "point"}) {
        SCOPED_TRACE(name);
        const RunResult run = report(std::string("resampler = ") + name + "\n");
        ASSERT_EQ(run.status, 0);
        const std::string marked = std::string(name) == "cubic" ? "\n    Cubic *\n" : "\n    Nearest *\n";
        EXPECT_NE(run.out.find(marked), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find(" *\n"), run.out.rfind(" *\n")) << "more than one default";
    }
}

TEST_F(RealLibrary, UnknownDeviceNameFailsToOpen)
{
    const RunResult run = report("", {"no such device"});
    EXPECT_EQ(run.status, 1);
    const std::string tail = "\n!!! Failed to open no such device !!!\n\n";
    ASSERT_GE(run.out.size(), tail.size());
    EXPECT_EQ(run.out.substr(run.out.size() - tail.size()), tail);
}

// Plain builds only: the sanitizers bring an allocator of their own.
#ifdef ALLOC_COUNTER
// The counter must see allocations from an executable's own code, or its
// zero below would prove nothing.
TEST_F(RealLibrary, AllocationCounterSeesAProgramsOwnAllocations)
{
    const std::string countFile = root + "/count";
    const RunResult run = runProgram(ALLOC_PROBE, {}, {"LD_PRELOAD=" ALLOC_COUNTER, "ALLOC_COUNT_FILE=" + countFile});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readFile(countFile), "2\n");
}

// The whole report, the library's work included, without one allocation
// made by alreport's own code.
TEST_F(RealLibrary, OwnCodeAllocatesNothingOverAWholeRun)
{
    const std::string countFile = root + "/count";
    const RunResult run = report("", {}, {"LD_PRELOAD=" ALLOC_COUNTER, "ALLOC_COUNT_FILE=" + countFile});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Supported effects:"), std::string::npos);
    EXPECT_EQ(readFile(countFile), "0\n");
}

// The counter sees direct calls only; a C library function that allocates
// on the caller's behalf (strdup, asprintf, ...) would hide behind libc's
// own call. The executable imports none of them.
TEST(OwnCode, ImportsNoAllocatingFunction)
{
    const RunResult run = runProgram("/usr/bin/nm", {"-D", "--undefined-only", ALREPORT_BINARY}, {});
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_NE(run.out.find("alcOpenDevice"), std::string::npos) << run.out;
    for (const char *name : {"malloc", "calloc", "realloc", "free", "strdup", "strndup", "asprintf", "vasprintf",
                             "getline", "getdelim", "open_memstream", "posix_memalign", "aligned_alloc", "_Znwm",
                             "_Znam", "_ZnwmRKSt9nothrow_t", "_ZnamRKSt9nothrow_t"}) {
        EXPECT_EQ(run.out.find(std::string(" ") + name + "@"), std::string::npos) << name << "\n" << run.out;
        EXPECT_EQ(run.out.find(std::string(" ") + name + "\n"), std::string::npos) << name << "\n" << run.out;
    }
}
#endif

} // namespace
