#pragma once

namespace zarvel {

// A measured write time in seconds: the difference of two clock readings.
using Sample = float;

}  // namespace zarvel
