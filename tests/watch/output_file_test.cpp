// SPDX-License-Identifier: MIT
//
// The file a watch writes to: an earlier one is kept unless --force says
// otherwise, and a recording of the keyboard is readable by its owner
// only, whatever the umask or the mode of the file it replaces.
#include "support/program_run.h"
#include "support/unprivileged.h"
#include "watch/file_output.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace lecport {
namespace {

namespace fs = std::filesystem;
using watch::Readers;

std::string contents(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

unsigned modeOf(const fs::path& path)
{
    struct stat status{};
    return stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// A file that was there before the watch: what it held, and its mode.
struct Earlier {
    std::string text;
    unsigned mode;
};

struct OutputFileCase {
    const char* name;
    std::optional<Earlier> earlier;
    bool force;
    Readers readers;
    // What the file holds and its mode once opened; or, where it is
    // refused, what the refusal names, and the file is left as it was.
    std::vector<std::string> refusalNames;
    std::string textAfter;
    unsigned modeAfter;

    friend void PrintTo(const OutputFileCase& row, std::ostream* out) { *out << row.name; }
};

class OutputFile : public ::testing::TestWithParam<OutputFileCase> {
protected:
    void SetUp() override { umask_ = umask(022); }
    void TearDown() override { umask(umask_); }

    support::ScratchFolder scratch;
    mode_t umask_ = 0;
};

TEST_P(OutputFile, keepsWhatWasThereAndTheKeysPrivate)
{
    const auto& row = GetParam();
    const fs::path path = scratch.path() / "recording";
    if (row.earlier) {
        std::ofstream(path) << row.earlier->text;
        fs::permissions(path, static_cast<fs::perms>(row.earlier->mode));
    }

    std::string refusal;
    try {
        close(watch::openOutputFile(path.string(), row.force, row.readers));
    } catch (const watch::OutputError& error) {
        refusal = error.what();
    }

    if (row.refusalNames.empty()) {
        EXPECT_EQ(refusal, "");
    } else {
        for (const std::string& name : row.refusalNames)
            EXPECT_NE(refusal.find(name), std::string::npos) << "no \"" << name << "\" in: " << refusal;
    }
    EXPECT_EQ(contents(path), row.textAfter);
    EXPECT_EQ(modeOf(path), row.modeAfter) << std::oct << modeOf(path);
}

INSTANTIATE_TEST_SUITE_P(
    Files, OutputFile,
    ::testing::Values(
        OutputFileCase{"newPortRecordingAsTheUmaskLets", std::nullopt, false, Readers::AsTheUmaskLets, {}, "", 0644},
        OutputFileCase{"newKeyboardRecordingForItsOwnerOnly", std::nullopt, false, Readers::OwnerOnly, {}, "",
                       0600},
        OutputFileCase{"earlierRecordingKeptWithoutForce", Earlier{"earlier\n", 0644}, false,
                       Readers::AsTheUmaskLets, {"recording existe déjà", "--force"}, "earlier\n", 0644},
        OutputFileCase{"earlierRecordingReplacedWithForce", Earlier{"earlier\n", 0664}, true,
                       Readers::AsTheUmaskLets, {}, "", 0664},
        OutputFileCase{"earlierFileMadeTheOwnersForTheKeyboard", Earlier{"earlier\n", 0644}, true, Readers::OwnerOnly,
                       {}, "", 0600},
        OutputFileCase{"earlierKeyboardRecordingKeptWithoutForce", Earlier{"keys\n", 0600}, false, Readers::OwnerOnly,
                       {"existe déjà"}, "keys\n", 0600}),
    [](const auto& info) { return std::string(info.param.name); });

// A file of someone else's that the user may write but not chmod: the
// keys are not written there, and nothing of it is lost.
TEST(OutputFileOfSomeoneElse, isRefusedForTheKeyboardAndKeptWhole)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to give the file to someone else";
    support::ScratchFolder scratch;
    const fs::path path = scratch.path() / "shared.csv";
    std::ofstream(path) << "earlier\n";
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read
                              | fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);

    const auto outcome = support::runUnprivileged([&path] {
        try {
            close(watch::openOutputFile(path.string(), true, Readers::OwnerOnly));
            return std::string("the keys would be written to a file that others may read");
        } catch (const watch::OutputError& error) {
            const std::string said = error.what();
            return said.find("réservé à son propriétaire") != std::string::npos ? std::string() : said;
        }
    });

    ASSERT_TRUE(outcome.endedNormally);
    EXPECT_EQ(outcome.report, "");
    EXPECT_EQ(contents(path), "earlier\n");
    EXPECT_EQ(modeOf(path), 0666u);
}

} // namespace
} // namespace lecport
