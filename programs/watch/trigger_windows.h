// SPDX-License-Identifier: MIT
//
// Only what comes around triggers: what came --pre before each, kept in a
// ring of bounded size, the trigger, and --post after. Each window is a
// file of its own, named as rotation names them, after its trigger's
// time, and whole by itself: its header, the value held at its start, its
// final time, its times counted from its start. A trigger within a
// window, or one whose --pre reaches back into it, makes them one window.
#pragma once

#include "file_output.h"
#include "record/formats.h"
#include "rotation.h"
#include "watch_options.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>

namespace lecport::watch {

class TriggerWindows final : public record::Writer {
public:
    TriggerWindows(const WatchOptions& options, FileOutput& output);
    ~TriggerWindows() override;

    // Nothing before the first trigger, which begins the first file.
    void begin() override {}
    // Throws OutputError where a window's file cannot be made, the files
    // before whole.
    void change(const record::Change& change) override;
    void end(std::chrono::nanoseconds sinceStart) override;

    std::optional<std::chrono::nanoseconds> heldUntil() const override;
    void timePassed(std::chrono::nanoseconds sinceStart) override;
    unsigned long long merged() const override;
    // --triggers' windows are all written.
    bool complete() const override;

    unsigned long long windows() const { return windows_; }
    // Windows that begin later than their --pre: the ring's bound let go
    // of what came before.
    unsigned long long shortened() const { return shortened_; }

private:
    void open(const record::Change& trigger);
    // Into the open window, its time counted from the window's start.
    void write(record::Change change);
    // What the ring holds past what the window has, up to before.
    void writeKept(std::chrono::nanoseconds before);
    void close(std::chrono::nanoseconds at);
    bool lastWindow() const { return options_.triggers && windows_ >= *options_.triggers; }
    // When the open window's file is ended: past its end by --pre, once no
    // trigger can join it any more; at its end, where it is the last.
    std::chrono::nanoseconds closing() const { return lastWindow() ? end_ : end_ + pre_; }

    const WatchOptions& options_;
    std::chrono::nanoseconds pre_;
    std::chrono::nanoseconds post_;
    std::size_t bound_;
    FileOutput& output_;
    record::Readers readers_;
    FileNames names_;
    std::deque<record::Change> ring_;
    std::unique_ptr<RecordingFile> file_;
    std::unique_ptr<record::Writer> writer_;
    bool open_ = false;
    // The open window's, on the reading's time.
    std::chrono::nanoseconds start_{0};
    std::chrono::nanoseconds end_{0};
    std::chrono::nanoseconds written_{0}; // its last change's
    unsigned long long windows_ = 0;
    unsigned long long closed_ = 0;
    unsigned long long shortened_ = 0;
    unsigned long long merged_ = 0; // by the windows closed
};

} // namespace lecport::watch
