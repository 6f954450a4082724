// SPDX-License-Identifier: MIT
#include "comedilib.h"

#include <comedilib.h>

#include <algorithm>
#include <vector>

namespace lecport::comedi {

// Carries out the program's Comedi requests with the real library, and turns the library's error
// returns into LibraryFailure exceptions. Opening a path yields a device object that owns the
// handle, and listing and reading then go through that handle until the object is destroyed. The
// assertion ties the program's own constant to the library's, so a mismatch stops the build.
static_assert(kDigitalInputOutput == COMEDI_SUBD_DIO);

namespace {

// Must be called right after the failed call, before another library call can replace the stored
// error.
LibraryFailure lastFailure()
{
    const int error = comedi_errno();
    return {error, comedi_strerror(error)};
}

class ComedilibDevice final : public Device {
public:
    explicit ComedilibDevice(comedi_t* handle)
        : handle_(handle)
    {}
    // The sole owner closes the handle; copying is deleted because a copy would close it a second
    // time.
    ~ComedilibDevice() override { comedi_close(handle_); }
    ComedilibDevice(const ComedilibDevice&) = delete;
    ComedilibDevice& operator=(const ComedilibDevice&) = delete;

    std::vector<Subdevice> subdevices() override
    {
        const int count = comedi_get_n_subdevices(handle_);
        if (count < 0)
            throw lastFailure();
        std::vector<Subdevice> found;
        for (unsigned subdevice = 0; subdevice < static_cast<unsigned>(count); ++subdevice) {
            const int type = comedi_get_subdevice_type(handle_, subdevice);
            const int channels = comedi_get_n_channels(handle_, subdevice);
            // One failed query abandons the whole listing, so an entry's position in the result is
            // always its subdevice number.
            if (type < 0 || channels < 0)
                throw lastFailure();
            found.push_back({type, channels});
        }
        return found;
    }

    std::uint32_t readBits(unsigned subdevice, std::span<const unsigned> inputChannels) override
    {
        // The instructions hold pointers into these arrays, which must therefore outlive the call
        // that runs the list.
        lsampl_t directions[kMostInputChannels];
        lsampl_t bits[2] = {0, 0}; // no bit written; then every channel's bit
        comedi_insn instructions[kMostInputChannels + 1]{};
        unsigned count = 0;
        // The bound keeps count within the arrays, leaving one slot for the final read; channels
        // past the fourth are not configured.
        for (const unsigned channel : inputChannels.first(std::min(inputChannels.size(), kMostInputChannels))) {
            directions[count] = INSN_CONFIG_DIO_INPUT;
            instructions[count].insn = INSN_CONFIG;
            instructions[count].n = 1;
            instructions[count].data = &directions[count];
            instructions[count].subdev = subdevice;
            instructions[count].chanspec = CR_PACK(channel, 0, 0);
            ++count;
        }
        // Comes last so that the channels are already inputs when their bits are sampled. The zero
        // in bits[0] is the write mask, and the driver puts the state in bits[1].
        instructions[count].insn = INSN_BITS;
        instructions[count].n = 2;
        instructions[count].data = bits;
        instructions[count].subdev = subdevice;
        instructions[count].chanspec = CR_PACK(0, 0, 0);
        ++count;
        comedi_insnlist list{count, instructions};
        // The library returns how many instructions completed. With two channels count is 3, so a
        // result of 2 means the read did not happen and bits[1] holds nothing usable.
        if (comedi_do_insnlist(handle_, &list) != static_cast<int>(count))
            throw lastFailure();
        return bits[1];
    }

private:
    comedi_t* handle_;
};

} // namespace

std::unique_ptr<Device> Comedilib::open(const std::string& path)
{
    comedi_t* handle = comedi_open(path.c_str());
    if (!handle)
        throw lastFailure();
    return std::make_unique<ComedilibDevice>(handle);
}

std::optional<devices::DeviceAccess> Comedilib::access(const std::string& path)
{
    return devices::deviceAccess(path);
}

} // namespace lecport::comedi
