// The resident-memory high-water mark of this process, resettable so that each benchmark reports
// its own peak rather than the largest of everything that ran before it.
#pragma once

#include <malloc.h>

#include <fstream>
#include <string>

namespace nimbra::bench {

// Starts a new high-water mark at the current resident size (Linux: clear_refs 5).
// Freed heap is handed back first, so that memory kept by earlier work does not count.
inline void ResetPeakRss() {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
}

// The high-water mark since the last reset, in MiB (VmHWM).
inline double PeakRssMiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

}  // namespace nimbra::bench
