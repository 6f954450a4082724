// SPDX-License-Identifier: MIT
#include "evdev.h"

#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

namespace lecport::input {

// Puts Linux behind the input layer's interfaces: event devices are found through sysfs, opened as
// non-blocking descriptors and wrapped in an object that owns and closes the descriptor. A caller
// drains events with take, which returns at once, and sleeps in waitForEvents between takes.
// Failed system calls come up as SystemFailure with their errno. These assertions tie the header's
// own constants to the kernel's, so that a mismatch stops the build.
static_assert(kSynchronization == EV_SYN && kKeyEvent == EV_KEY && kMiscellaneous == EV_MSC);
static_assert(kReport == SYN_REPORT && kDropped == SYN_DROPPED && kScanCode == MSC_SCAN);

namespace {

namespace fs = std::filesystem;

constexpr const char* kClasses = "/sys/class/input";

// A file that is missing or unreadable gives an empty string, so a device lacking one of these
// attributes is still listed.
std::string firstLine(const fs::path& path)
{
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

class EvdevDevice final : public EventDevice {
public:
    explicit EvdevDevice(int descriptor)
        : descriptor_(descriptor)
    {}
    ~EvdevDevice() override { close(descriptor_); }
    EvdevDevice(const EvdevDevice&) = delete;
    EvdevDevice& operator=(const EvdevDevice&) = delete;

    std::size_t take(std::span<InputEvent> events) override
    {
        input_event read[64];
        // One call takes at most 64 events, however large the span; the rest stay in the kernel
        // for the next call.
        const std::size_t wanted = std::min(events.size(), std::size(read));
        const ssize_t length = ::read(descriptor_, read, wanted * sizeof read[0]);
        if (length < 0) {
            // With O_NONBLOCK, this means that nothing is waiting, which is no failure.
            if (errno == EAGAIN)
                return 0;
            throw SystemFailure{errno};
        }
        const auto count = static_cast<std::size_t>(length) / sizeof read[0];
        for (std::size_t i = 0; i < count; ++i)
            events[i] = {read[i].type, read[i].code, read[i].value};
        return count;
    }

    void waitForEvents(std::chrono::nanoseconds within) override
    {
        // ppoll refuses a negative time, hence the floor at zero. The wait is then split in two:
        // 1.5 s becomes 1 s and 500000000 ns.
        const auto wait = std::max(within, std::chrono::nanoseconds(0));
        const auto whole = std::chrono::duration_cast<std::chrono::seconds>(wait);
        const timespec timeout{static_cast<time_t>(whole.count()), static_cast<long>((wait - whole).count())};
        pollfd device{descriptor_, POLLIN, 0};
        // Readable, failed or hung up: the next take tells which.
        if (ppoll(&device, 1, &timeout, nullptr) < 0 && errno != EINTR)
            throw SystemFailure{errno};
    }

private:
    int descriptor_;
};

} // namespace

std::vector<EventDeviceInfo> Evdev::list()
{
    std::vector<EventDeviceInfo> found;
    std::error_code error;
    // With the error code passed, a directory that cannot be opened gives an empty list instead of
    // an exception.
    for (const auto& entry : fs::directory_iterator(kClasses, error)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with("event"))
            continue;
        found.push_back(
            {"/dev/input/" + name, firstLine(entry.path() / "device/name"), firstLine(entry.path() / "device/phys")});
    }
    return found;
}

// Read-only and without waiting; never EVIOCGRAB, which would take the keys
// from the kernel's other readers, the desktop among them.
std::unique_ptr<EventDevice> Evdev::open(const std::string& path)
{
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        throw SystemFailure{errno};
    return std::make_unique<EvdevDevice>(descriptor);
}

std::optional<devices::DeviceAccess> Evdev::access(const std::string& path)
{
    return devices::deviceAccess(path);
}

} // namespace lecport::input
