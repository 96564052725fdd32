/*
 * Holds one reader function in an atomic and passes each switch query to it, caching no answers.
 */
#include "platform/stand_in_switches.h"

#include <atomic>

namespace plat {

namespace {
std::atomic<StandInReader> reader{nullptr};
}  // namespace

void SetStandInReader(StandInReader r) { reader.store(r); }

std::string StandInSwitch(StandIn which) {
  // Loaded once, so the null check and the call use the same pointer.
  const StandInReader r = reader.load();
  return r ? r(which) : std::string();
}

}  // namespace plat
