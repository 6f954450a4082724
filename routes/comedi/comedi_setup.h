// SPDX-License-Identifier: MIT
//
// How an ISA 8255 is set up for Comedi, for whatever advice names it: the
// Comedi route's own texts, and the direct route's under a locked-down
// kernel. Standard library only.
#pragma once

#include <string>
#include <string_view>

namespace lecport::comedi {

// The device an ISA card is first attached to.
inline constexpr std::string_view kFirstDevice = "/dev/comedi0";

// What an administrator does to have the 8255 read through the kernel's
// Comedi driver: load it, attach the card to that device, set the route,
// let the users in.
std::string attachAdvice(std::string_view device);

} // namespace lecport::comedi
