// SPDX-License-Identifier: MIT
#include "fake_comedi.h"

#include <cerrno>
#include <cstring>

namespace lecport::support {

namespace {

class FakeDevice final : public comedi::Device {
public:
    explicit FakeDevice(FakeComedi& library)
        : library_(library)
    {
    }
    ~FakeDevice() override { library_.log.push_back("close"); }

    std::vector<comedi::Subdevice> subdevices() override
    {
        library_.log.push_back("subdevices");
        return library_.subdevices;
    }

    std::uint32_t readBits(unsigned subdevice, std::optional<unsigned> inputChannel) override
    {
        library_.log.push_back("bits " + std::to_string(subdevice)
                               + (inputChannel ? " input " + std::to_string(*inputChannel) : ""));
        if (library_.failingRead != 0 && --library_.failingRead == 0)
            throw comedi::LibraryFailure{EIO, "Input/output error"};
        return library_.bits;
    }

private:
    FakeComedi& library_;
};

} // namespace

FakeComedi::FakeComedi(std::vector<std::string>& log)
    : log(log)
{
}

std::unique_ptr<comedi::Device> FakeComedi::open(const std::string& path)
{
    log.push_back("open " + path);
    if (openError)
        throw comedi::LibraryFailure{*openError, std::strerror(*openError)};
    return std::make_unique<FakeDevice>(*this);
}

std::string FakeComedi::groupOwning(const std::string&)
{
    return group;
}

} // namespace lecport::support
