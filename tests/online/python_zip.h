#pragma once
// ZIP archives as common tools write them, made with Python's zipfile: for the base package,
// which is unpacked by the system's tools and may hold what a song package cannot (links).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.h"

// Writes `zip` with the entries name -> content; a content starting with "->" makes a symbolic
// link to the rest.
inline void WritePythonZip(const std::filesystem::path& zip,
                           const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string script =
      "import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
      "args = sys.argv[2:]\n"
      "for name, data in zip(args[0::2], args[1::2]):\n"
      "    if data.startswith('->'):\n"
      "        i = zipfile.ZipInfo(name); i.create_system = 3; i.external_attr = 0o120777 << 16\n"
      "        z.writestr(i, data[2:])\n"
      "    else:\n"
      "        z.writestr(name, data)\n"
      "z.close()\n";
  std::vector<std::string> argv = {"python3", "-c", script, zip.string()};
  for (auto& [n, d] : entries) argv.insert(argv.end(), {n, d});
  ASSERT_EQ(plat::RunHiddenAndWait(argv, 240000), 0);  // Python starts slowly on a busy machine
}
