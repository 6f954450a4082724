// SPDX-License-Identifier: MIT
#pragma once

#include "comedi_library.h"

namespace lecport::comedi {

// The real library: Debian's libcomedi.
class Comedilib final : public Library {
public:
    std::unique_ptr<Device> open(const std::string& path) override;
    std::optional<devices::DeviceAccess> access(const std::string& path) override;
};

} // namespace lecport::comedi
