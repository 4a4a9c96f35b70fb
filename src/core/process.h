// Process-wide protections set once at start-up.
#pragma once

namespace lark::core {

// Keeps secrets out of core dumps, as password managers on Linux do: marks the
// process not dumpable (no core file, and other processes of the same user
// cannot attach to it or read its memory through /proc) and sets the core-file
// size limit to 0. Returns false if either could not be set (the program goes
// on; there is nothing better to do).
bool disable_core_dumps();

}  // namespace lark::core
