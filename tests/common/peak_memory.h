#pragma once
// The most memory this process has held since ResetPeakMemory, as the kernel counts it.
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

inline void ResetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Peak resident set in bytes (0 when the kernel does not say).
inline uint64_t PeakMemoryBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (!line.starts_with("VmHWM:")) continue;
    std::istringstream fields(line.substr(6));
    uint64_t kb = 0;
    fields >> kb;
    return kb * 1024;
  }
  return 0;
}
