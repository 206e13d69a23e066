// Small file probes shared by the export tests.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "quorvane/platform/process.h"

namespace qv::clip_export::testing {

inline std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline std::uintmax_t inode_of(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// The container duration by ffprobe, -1 when it can't be read.
inline double duration_of(const std::filesystem::path& path) {
  auto probe = platform::run_process({.argv = {"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                                               "csv=p=0", path.string()}});
  return probe && !probe->stdout_text.empty() ? std::stod(probe->stdout_text) : -1;
}

}  // namespace qv::clip_export::testing
