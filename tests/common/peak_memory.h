#pragma once
// This process's memory as the system counts it, for tests and benchmarks that bound what a large
// job may take: the resident size now and its peak, and a fresh start of the peak.
#include <cstdint>
#include <fstream>
#include <string>

// A figure from /proc/self/status ("VmRSS:" now, "VmHWM:" the peak), in bytes; 0 when not found.
inline uint64_t MemoryFigure(const std::string& key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0) return std::stoull(line.substr(key.size())) * 1024;
  return 0;
}

// Starts the peak (VmHWM) again from the present use; false where the system does not allow it.
inline bool ResetPeakMemory() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.flush();
  return out.good();
}

// The peak resident size (VmHWM) since the start or the last ResetPeakMemory, in bytes.
inline uint64_t PeakMemoryBytes() { return MemoryFigure("VmHWM:"); }
