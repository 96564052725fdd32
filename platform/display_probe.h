#pragma once
// Whether an X display is there to show windows on: the one question every window layer asks
// before it opens anything.

namespace plat {

// True when an X display can be opened (DISPLAY set and reachable).
bool DisplayAvailable();

}  // namespace plat
