// SPDX-License-Identifier: MIT
// Runs the real alreport binary against the stand-in library, one case per
// <case>.scenario in the golden folder: standard output must equal
// <case>.txt byte for byte, the exit status must match the scenario's
// `status` line (0 when absent), standard error must stay empty, and where
// <case>.calls exists the library calls must equal it line for line. Every
// run's calls are also held to the release rules (see fake_run.h). Where
// <case>.terminal exists, the case runs once more with a terminal as its
// standard output in a UTF-8 locale: what the terminal receives must equal
// that file, and hold nothing a terminal could take as a command; and once
// in the C locale, where the terminal must receive no byte from 0x80 up.
//
// The cases are read when the tests run, not when this program is built:
// `golden_tests CASE...` runs the named cases, and with no name every case
// in the folder. The folder is GOLDEN_DIR, or ALREPORT_GOLDEN_DIR if set.
// ALREPORT_UPDATE_GOLDEN=1 rewrites the golden files from the current
// output; review the diff before committing it.

#include "e2e/fake_run.h"
#include "fake/scenario.h"
#include "support/terminal_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

std::string goldenDir()
{
    const char *dir = std::getenv("ALREPORT_GOLDEN_DIR");
    return dir && *dir ? dir : GOLDEN_DIR;
}

std::vector<std::string> scenarioNames()
{
    std::vector<std::string> names;
    if (DIR *dir = opendir(goldenDir().c_str())) {
        while (dirent *entry = readdir(dir)) {
            const std::string file = entry->d_name;
            const std::string suffix = ".scenario";
            if (file.size() > suffix.size() && file.compare(file.size() - suffix.size(), suffix.size(), suffix) == 0)
                names.push_back(file.substr(0, file.size() - suffix.size()));
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string goldenPath(const std::string &name, const char *suffix)
{
    return goldenDir() + "/" + name + suffix;
}

bool fileExists(const std::string &path)
{
    return access(path.c_str(), F_OK) == 0;
}

void expectNoCommandByte(const std::string &out, bool utf8)
{
    const std::size_t at = firstCommandByte(out, utf8);
    EXPECT_EQ(at, std::string::npos) << (utf8 ? "a UTF-8" : "an ASCII") << " terminal received a command byte: "
                                     << out.substr(at == std::string::npos ? 0 : at, 16);
}

void checkGolden(const std::string &name)
{
    ASSERT_TRUE(fileExists(goldenPath(name, ".scenario"))) << "no such case: " << goldenPath(name, ".scenario");
    const fake::Scenario c = fake::loadScenario(goldenPath(name, ".scenario").c_str());
    std::string log;
    const RunResult run = runWithScenario(goldenPath(name, ".scenario"), c.args, log);

    const char *update = std::getenv("ALREPORT_UPDATE_GOLDEN");
    if (update && *update == '1') {
        writeFile(goldenPath(name, ".txt"), run.out);
        if (fileExists(goldenPath(name, ".calls")))
            writeFile(goldenPath(name, ".calls"), log);
    }

    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, "");
    ASSERT_TRUE(fileExists(goldenPath(name, ".txt"))) << "no golden output for " << name;
    const std::string expected = readFile(goldenPath(name, ".txt"));
    EXPECT_EQ(run.out, expected);
    if (fileExists(goldenPath(name, ".calls"))) {
        EXPECT_EQ(log, readFile(goldenPath(name, ".calls")));
    }
    checkReleaseRules(log);

    if (!fileExists(goldenPath(name, ".terminal")))
        return;
    const RunResult shown = runWithScenario(goldenPath(name, ".scenario"), c.args, log,
                                            {.env = {"LC_ALL=C.UTF-8"}, .out = StdoutTo::terminal});
    if (update && *update == '1')
        writeFile(goldenPath(name, ".terminal"), shown.out);
    EXPECT_EQ(shown.status, c.status);
    EXPECT_EQ(shown.err, "");
    EXPECT_EQ(shown.out, readFile(goldenPath(name, ".terminal")));
    expectNoCommandByte(shown.out, true);

    // A terminal whose character set is not UTF-8 may obey any byte from
    // 0x80 up: none reaches it.
    const RunResult ascii =
        runWithScenario(goldenPath(name, ".scenario"), c.args, log, {.env = {"LC_ALL=C"}, .out = StdoutTo::terminal});
    EXPECT_EQ(ascii.status, c.status);
    expectNoCommandByte(ascii.out, false);
}

class Golden : public ::testing::Test {
  public:
    explicit Golden(std::string name) : name_(std::move(name)) {}
    void TestBody() override
    {
        checkGolden(name_);
    }

  private:
    std::string name_;
};

} // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    std::vector<std::string> names(argv + 1, argv + argc);
    if (names.empty())
        names = scenarioNames();
    if (names.empty()) {
        std::fprintf(stderr, "no golden cases in %s\n", goldenDir().c_str());
        return 1;
    }
    for (const std::string &name : names)
        ::testing::RegisterTest("Golden", name.c_str(), nullptr, nullptr, __FILE__, __LINE__,
                                [name]() -> ::testing::Test * { return new Golden(name); });
    return RUN_ALL_TESTS();
}
