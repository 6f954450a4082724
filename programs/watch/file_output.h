// SPDX-License-Identifier: MIT
#pragma once

#include "record/writers.h"

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace lecport::watch {

// The output could not be written: why, naming it, in French.
class OutputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Whoever read the output went away (a closed pipe): the watch just ends.
class ReaderGone : public std::runtime_error {
public:
    ReaderGone();
};

// A stop came while the output took nothing more (a stalled pipe or
// terminal): the watch ends without waiting on its reader.
class StoppedWhileWriting : public std::runtime_error {
public:
    StoppedWhileWriting();
};

using record::Readers;

// Where a recording goes: a descriptor, and for a file the watch opens
// itself, the name it takes once something is recorded in it. A reading
// refused before its first value leaves the place as it found it.
class RecordingFile {
public:
    // A descriptor the watch is given, written as it is; name is how
    // messages call it, its path.
    RecordingFile(int descriptor, std::string name);
    static RecordingFile standardOutput(int descriptor);

    // The file at path, for writing: never a regular file that exists
    // unless told to replace it; a device or a pipe, as it is. A new one
    // is made at once, and removed again if nothing was recorded. One
    // that is replaced stays as it is until then, when a new file, made
    // beside it, takes its place: whoever had the old one open never
    // reads the new recording. For keystrokes, the new file is its
    // owner's only from its making, and an old one that cannot be made
    // so is refused untouched. Throws OutputError.
    static RecordingFile open(const std::string& path, bool replace, Readers readers);

    RecordingFile(RecordingFile&& other) noexcept;
    RecordingFile& operator=(RecordingFile&&) = delete;
    ~RecordingFile();

    int descriptor() const { return descriptor_; }
    const std::string& name() const { return name_; }
    // "… ne peut plus être écrit", as its name agrees.
    std::string noLongerWritable() const;

    // Something is recorded in it: it takes its place. Throws OutputError.
    void keep();
    // Its writing failed: a file made here that holds nothing yet goes
    // again, as if nothing had been recorded (a full disk keeps no empty
    // file of a watch that starts again and again).
    void forgetIfEmpty();

private:
    int descriptor_;
    std::string name_;
    bool feminine_ = false;
    bool owned_ = false; // opened here, so closed here
    bool made_ = false; // made here, where nothing was before
    std::string replacement_; // the new file beside the one it replaces
    std::string replaced_; // that one, its symbolic links followed
    bool kept_ = false;
};

// A recording's output. A terminal or a pipe gets each record as soon as
// it is whole, so that whoever reads sees it live; a regular file gets
// them in batches, at most kMostDelay after they came, so that a
// recording killed loses no more than that. Only whole records reach a
// regular file: where a write fails, it is cut back to its last whole
// record, never below the size it had when the watch began.
class FileOutput final : public record::Output {
public:
    static constexpr std::chrono::milliseconds kMostDelay{100};

    // stopAsked: set once a stop is asked; a write it interrupts ends the
    // watch.
    FileOutput(RecordingFile& file, const volatile std::sig_atomic_t& stopAsked);

    void write(std::string_view text) override;
    void recordComplete() override;

    // Called often, with the time: writes what has waited kMostDelay or
    // more since the first call that found it waiting.
    void flushIfDue(std::chrono::steady_clock::time_point now)
    {
        if (!waiting_)
            return;
        if (!waitingSeen_) {
            waitingSeen_ = true;
            waitingSince_ = now;
        } else if (now - waitingSince_ >= kMostDelay) {
            flush();
        }
    }

    // When flushIfDue() next has something to write: never, where nothing
    // waits.
    std::chrono::steady_clock::time_point flushDueAt() const
    {
        if (!waiting_)
            return std::chrono::steady_clock::time_point::max();
        return waitingSeen_ ? waitingSince_ + kMostDelay : std::chrono::steady_clock::time_point::min();
    }

    // Writes every whole record. Throws OutputError, ReaderGone or
    // StoppedWhileWriting.
    void flush();

    // Writes what waits for the file written so far, then goes on in that
    // one, which must outlive this output or the next switch. Throws as
    // flush() does.
    void switchTo(RecordingFile& file);
    // The bytes written to this output, from its making: the part of a
    // file a switch began is the difference.
    std::uint64_t taken() const { return taken_; }

private:
    void takeFile();

    // Of the records whose first done bytes got in, only the whole ones
    // stay in a regular file.
    void keepWholeRecords(std::size_t done);

    RecordingFile* file_;
    std::uint64_t taken_ = 0;
    const volatile std::sig_atomic_t& stopAsked_;
    bool regular_ = false;
    off_t startSize_ = 0;
    std::string buffer_;
    std::size_t whole_ = 0; // of the buffer, the part that is whole records
    std::vector<std::size_t> ends_; // where in it each of those ends
    bool waiting_ = false;
    bool waitingSeen_ = false;
    std::chrono::steady_clock::time_point waitingSince_;
};

} // namespace lecport::watch
