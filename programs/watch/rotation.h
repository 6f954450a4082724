// SPDX-License-Identifier: MIT
//
// A recording in a run of files, each whole by itself: its header, its
// first change (the VCD's $dumpvars of every wire), its end. A file is
// begun at a change, and named after the time that change came:
// bancb.vcd gives bancb-20261217-083000.vcd, then -2, -3… for more begun
// within the same second. Every change is in exactly one file.
#pragma once

#include "file_output.h"
#include "record/formats.h"
#include "watch_options.h"

#include <sys/types.h>

#include <cstdio>
#include <ctime>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace lecport::watch {

// The names of a run of files after output: a file begun at a time is
// named after it, on from the last name's number within its second, and
// never one taken.
class FileNames {
public:
    explicit FileNames(std::string output)
        : output_(std::move(output))
    {}

    std::string next(record::WallTime time);

private:
    std::string output_;
    std::time_t lastSecond_ = -1;
    unsigned lastNth_ = 0;
};

class RotatingRecording final : public record::Writer {
public:
    // Each file through output, which goes on from one to the next; what
    // this cannot do (a pruning that fails) is said to messages.
    RotatingRecording(const WatchOptions& options, FileOutput& output, std::FILE* messages);
    ~RotatingRecording() override;

    // Nothing before the first change, which begins the first file.
    void begin() override {}
    // Begins the next file first where the current one is due to end.
    // Throws OutputError where it cannot be made, the files before whole.
    void change(const record::Change& change) override;
    void end(std::chrono::nanoseconds sinceStart) override;

    std::optional<std::chrono::nanoseconds> heldUntil() const override;
    void timePassed(std::chrono::nanoseconds sinceStart) override;
    unsigned long long merged() const override;

    // The name of the file that would begin at that time, the n-th of its
    // second (from 1).
    static std::string fileName(const std::string& output, record::WallTime time, unsigned nth);

private:
    bool due(const record::Change& change) const;
    void beginFile(const record::Change& change);
    void keepTheNewest();

    const WatchOptions& options_;
    Rotation rotation_;
    FileOutput& output_;
    std::FILE* messages_;
    record::Readers readers_;
    std::unique_ptr<RecordingFile> file_;
    std::unique_ptr<record::Writer> writer_;
    std::uint64_t fileStart_ = 0; // of the output's bytes
    std::chrono::nanoseconds fileSince_{0};
    std::optional<record::Change> last_;
    // Each file this watch made, by name and by what it is: another put in
    // its place since is someone else's.
    struct Made {
        std::string name;
        dev_t device;
        ino_t inode;
    };
    std::deque<Made> made_;
    FileNames names_;
    unsigned long long merged_ = 0; // by the files ended
};

} // namespace lecport::watch
