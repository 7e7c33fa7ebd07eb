// libsodium must be started once before use: sodium_init() picks the
// implementations for this processor and opens the random source. A
// function-local static makes that happen exactly once, thread-safely, on the
// first call from any skill operation.
#pragma once

#include <sodium.h>

namespace vyr_skill::detail {

// False only if libsodium could not start (its random source is unusable).
inline bool sodium_ready() {
  static const bool ok = sodium_init() >= 0;
  return ok;
}

}  // namespace vyr_skill::detail
