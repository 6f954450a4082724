// SPDX-License-Identifier: MIT
#include "fake_comedi.h"

#include <cerrno>
#include <cstring>

namespace lecport::support {

namespace {

// As the kernel's comedi_8255 groups its channels for a configuration.
std::uint32_t configurationGroup(unsigned channel)
{
    if (channel < 8)
        return 0x0000ff;
    if (channel < 16)
        return 0x00ff00;
    if (channel < 20)
        return 0x0f0000;
    return 0xf00000;
}

// The mode word the driver writes for these directions: mode 0, each
// group an input unless one of its lines is an output.
std::uint8_t driverModeWord(std::uint32_t outputs)
{
    // Starts from mode 0 with each group an output, then sets the input bit of each group that has
    // no output line. With outputs 0x00ff00 the word is 0x80 | 0x10 | 0x01 | 0x08 = 0x99.
    std::uint8_t word = 0x80;
    if (!(outputs & 0x0000ff))
        word |= 0x10;
    if (!(outputs & 0x00ff00))
        word |= 0x02;
    if (!(outputs & 0x0f0000))
        word |= 0x01;
    if (!(outputs & 0xf00000))
        word |= 0x08;
    return word;
}

// Keeps nothing but a reference to the FakeComedi that opened it, so a test can change the script
// between two calls. That object must outlive the device, whose destructor still logs into it.
class FakeDevice final : public comedi::Device {
public:
    explicit FakeDevice(FakeComedi& library)
        : library_(library)
    {}
    ~FakeDevice() override { library_.log.push_back("close"); }

    std::vector<comedi::Subdevice> subdevices() override
    {
        library_.log.push_back("subdevices");
        return library_.subdevices;
    }

    std::uint32_t readBits(unsigned subdevice, std::span<const unsigned> inputChannels) override
    {
        std::string call = "bits " + std::to_string(subdevice);
        if (!inputChannels.empty())
            call += " input";
        for (const unsigned channel : inputChannels)
            call += " " + std::to_string(channel);
        library_.log.push_back(call);
        // Zero is tested first, so it means no failure and the unsigned count cannot wrap. With 2,
        // the next read succeeds and the one after throws, already logged but with directions and
        // mode words untouched.
        if (library_.failingRead != 0 && --library_.failingRead == 0)
            throw comedi::LibraryFailure{library_.failingReadError, std::strerror(library_.failingReadError)};
        for (const unsigned channel : inputChannels) {
            // One mode word is kept per channel, even if its group is already an input. From
            // outputs 0xffffff, channels 0 8 16 20 give 0x90, 0x92, 0x93, 0x9b.
            library_.outputs &= ~configurationGroup(channel);
            library_.modeWords.push_back(driverModeWord(library_.outputs));
        }
        return library_.bits;
    }

private:
    FakeComedi& library_;
};

} // namespace

FakeComedi::FakeComedi(std::vector<std::string>& log)
    : log(log)
{}

std::unique_ptr<comedi::Device> FakeComedi::open(const std::string& path)
{
    log.push_back("open " + path);
    if (openError)
        throw comedi::LibraryFailure{*openError, std::strerror(*openError)};
    return std::make_unique<FakeDevice>(*this);
}

std::optional<devices::DeviceAccess> FakeComedi::access(const std::string&)
{
    return deviceAccess;
}

} // namespace lecport::support
