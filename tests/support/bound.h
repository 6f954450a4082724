// SPDX-License-Identifier: MIT
#pragma once

namespace lecport::support {

// How long one test may run, a child it starts included, before it is
// ended as hung. Far beyond what any test takes: no test is about time.
inline constexpr unsigned kTestBoundSeconds = 60;

} // namespace lecport::support
