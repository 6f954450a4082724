// SPDX-License-Identifier: MIT
#include "fake_input.h"

#include <algorithm>

namespace lecport::support {

namespace {

// Hands out the batches scripted in the FakeInput that opened it, and logs each take, each wait
// and its own end there. The queue, the failure count and the log all live in that FakeInput,
// which must therefore outlive the device; a device opened later carries on with whatever batches
// are left.
class FakeEventDevice final : public input::EventDevice {
public:
    explicit FakeEventDevice(FakeInput& input)
        : input_(input)
    {}
    ~FakeEventDevice() override { input_.log.push_back("close"); }

    std::size_t take(std::span<input::InputEvent> events) override
    {
        // Counts down only while nonzero: with 1 the next take throws, and later ones work again.
        // The throw comes before the queue is touched, so no event is lost.
        if (input_.failingTake != 0 && --input_.failingTake == 0) {
            input_.log.push_back("take failed");
            throw input::SystemFailure{input_.failingTakeError};
        }
        std::size_t taken = 0;
        if (!input_.batches.empty()) {
            auto& batch = input_.batches.front();
            // A batch larger than the caller's room is split: 6 events into room for 4 gives 4,
            // and the next take gives the other 2. Two batches are never merged into one take.
            taken = std::min(batch.size(), events.size());
            std::copy_n(batch.begin(), taken, events.begin());
            batch.erase(batch.begin(), batch.begin() + static_cast<std::ptrdiff_t>(taken));
            // An empty scripted batch is dropped here too, after one take that answers 0.
            if (batch.empty())
                input_.batches.pop_front();
        }
        input_.log.push_back("take " + std::to_string(taken));
        return taken;
    }

    void waitForEvents(std::chrono::nanoseconds within) override
    {
        // Logged before the callback runs, so whatever that callback logs comes after it.
        input_.log.push_back("wait");
        if (input_.onWait)
            input_.onWait(within);
    }

private:
    FakeInput& input_;
};

} // namespace

FakeInput::FakeInput(std::vector<std::string>& log)
    : log(log)
{}

std::vector<input::EventDeviceInfo> FakeInput::list()
{
    log.push_back("list");
    return devices;
}

std::unique_ptr<input::EventDevice> FakeInput::open(const std::string& path)
{
    log.push_back("open " + path);
    if (openError)
        throw input::SystemFailure{*openError};
    return std::make_unique<FakeEventDevice>(*this);
}

std::optional<devices::DeviceAccess> FakeInput::access(const std::string&)
{
    return deviceAccess;
}

std::vector<input::InputEvent> keyReport(std::int32_t scanCode, std::uint16_t key, std::int32_t value)
{
    return {{input::kMiscellaneous, input::kScanCode, scanCode},
            {input::kKeyEvent, key, value},
            {input::kSynchronization, input::kReport, 0}};
}

std::vector<input::InputEvent> joined(const std::vector<std::vector<input::InputEvent>>& reports)
{
    std::vector<input::InputEvent> events;
    for (const auto& report : reports)
        events.insert(events.end(), report.begin(), report.end());
    return events;
}

} // namespace lecport::support
