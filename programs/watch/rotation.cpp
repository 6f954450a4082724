// SPDX-License-Identifier: MIT
#include "rotation.h"

#include "port/error_texts.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <ctime>

namespace lecport::watch {

// Splits one stream of changes over successive files, each with its own writer on one shared
// output. A change reaches change(), which asks due() whether the current file has reached its
// size or age, lets beginFile() end that file and open the next if so, then passes the change on
// and remembers it. The remembered change gives the next file's writer the port values that came
// before. The files made are queued oldest first, and the queue is cut to the number to keep each
// time one is begun.
RotatingRecording::RotatingRecording(const WatchOptions& options, FileOutput& output, std::FILE* messages)
    : options_(options)
    , rotation_(*options.rotation)
    , output_(output)
    , messages_(messages)
    , readers_(record::readersOf(options.ports()))
    , names_(*options.output)
{}

RotatingRecording::~RotatingRecording() = default;

std::string RotatingRecording::fileName(const std::string& output, record::WallTime time, unsigned nth)
{
    const auto slash = output.rfind('/');
    const auto dot = output.rfind('.');
    // A suffix is the name's, past its first character: not a folder's,
    // nor a hidden file's leading dot.
    const bool suffixed = dot != std::string::npos && dot > (slash == std::string::npos ? 0 : slash + 1);
    // For "a.b/run" the dot at 1 is not past 4, so the whole is stem; "a/run.vcd" splits into
    // "a/run" and ".vcd".
    const std::string stem = suffixed ? output.substr(0, dot) : output;
    const std::string suffix = suffixed ? output.substr(dot) : "";
    const std::time_t seconds = record::WallTime::clock::to_time_t(time);
    std::tm local{};
    localtime_r(&seconds, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "-%Y%m%d-%H%M%S", &local);
    return stem + stamp + (nth > 1 ? "-" + std::to_string(nth) : "") + suffix;
}

std::string FileNames::next(record::WallTime time)
{
    // Within the second of the last file, on from its number: a name that
    // --keep freed is never taken again, so the names keep their order.
    const std::time_t second = record::WallTime::clock::to_time_t(time);
    // After a file numbered 2, another in the same second starts its search at 3; in a new second
    // it starts at 1.
    unsigned nth = second == lastSecond_ ? lastNth_ + 1 : 1;
    std::string name;
    for (;; ++nth) {
        name = RotatingRecording::fileName(output_, time, nth);
        // Taken, or not to be looked at: open() then says why.
        struct stat there {};
        // lstat() rather than stat(): a link whose target is gone still takes its name.
        if (lstat(name.c_str(), &there) != 0)
            break;
    }
    lastSecond_ = second;
    lastNth_ = nth;
    return name;
}

bool RotatingRecording::due(const record::Change& change) const
{
    // Measured before the change is written, so a file may pass the limit by its last change: with
    // 1000 bytes, a change that finds 990 stays, and one that finds 1010 begins a file.
    if (rotation_.bytes && output_.taken() - fileStart_ >= *rotation_.bytes)
        return true;
    // Age counts from the change that began the file, and only a change tests it: a quiet port
    // leaves the file open past its time.
    return rotation_.every && change.sinceStart - fileSince_ >= *rotation_.every;
}

void RotatingRecording::change(const record::Change& change)
{
    if (!writer_ || due(change))
        beginFile(change);
    writer_->change(change);
    last_ = change;
}

void RotatingRecording::beginFile(const record::Change& change)
{
    // The file that ends is written whole before the next is made: where
    // that cannot be, the watch ends with every file before it whole.
    if (writer_) {
        // The count is taken before the reset, so merged() has this writer's share once, from
        // merged_ and no longer from writer_.
        writer_->end(change.sinceStart);
        merged_ += writer_->merged();
        writer_.reset();
        output_.flush();
    }
    const std::string name = names_.next(change.wallTime);
    auto next = std::make_unique<RecordingFile>(RecordingFile::open(name, false, readers_));
    output_.switchTo(*next);
    // Only after switchTo(), as this assignment destroys the previous file.
    file_ = std::move(next);
    fileStart_ = output_.taken();
    fileSince_ = change.sinceStart;
    // last_ is still the change before this one, since change() stores the new one after this
    // returns.
    record::WriterSetup setup = options_.writerSetup(change.wallTime);
    if (last_)
        for (const record::PortByte& byte : record::PortBytes(*last_))
            setup.valuesBefore[byte.port] = byte.value;
    writer_ = record::formatRow(options_.format).makeWriter(output_, setup);
    writer_->begin();
    struct stat made {};
    fstat(file_->descriptor(), &made);
    made_.push_back({name, made.st_dev, made.st_ino});
    keepTheNewest();
}

void RotatingRecording::keepTheNewest()
{
    // The file just begun counts too: keeping 3, the fourth pushes out the first. Each entry is
    // popped whether or not its file went, so a failure is told once and the loop ends.
    while (rotation_.keep && made_.size() > *rotation_.keep) {
        const Made& oldest = made_.front();
        struct stat there {};
        if (lstat(oldest.name.c_str(), &there) != 0) {
            if (errno != ENOENT)
                std::fprintf(messages_, "lecport : %s, le plus ancien des fichiers, ne peut pas être supprimé : %s.\n",
                             oldest.name.c_str(), errorCause(errno).c_str());
        } else if (there.st_dev != oldest.device || there.st_ino != oldest.inode) {
            std::fprintf(messages_,
                         "lecport : %s, le plus ancien des fichiers, n'est plus celui que cette lecture a écrit :"
                         " il n'est pas supprimé.\n",
                         oldest.name.c_str());
        } else if (unlink(oldest.name.c_str()) != 0 && errno != ENOENT) {
            const int error = errno;
            std::fprintf(messages_, "lecport : %s, le plus ancien des fichiers, ne peut pas être supprimé : %s.\n",
                         oldest.name.c_str(), errorCause(error).c_str());
        }
        made_.pop_front();
    }
}

void RotatingRecording::end(std::chrono::nanoseconds sinceStart)
{
    // The writer stays after its end, so merged() still counts it; flushing is left to the caller.
    if (writer_)
        writer_->end(sinceStart);
}

std::optional<std::chrono::nanoseconds> RotatingRecording::heldUntil() const
{
    return writer_ ? writer_->heldUntil() : std::nullopt;
}

void RotatingRecording::timePassed(std::chrono::nanoseconds sinceStart)
{
    if (writer_)
        writer_->timePassed(sinceStart);
}

unsigned long long RotatingRecording::merged() const
{
    return merged_ + (writer_ ? writer_->merged() : 0);
}

} // namespace lecport::watch
