// Small file probes shared by the export tests.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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

// The types of an MP4's top-level boxes in file order ("ftyp", "moov", ...).
inline std::vector<std::string> top_level_boxes(const std::filesystem::path& path) {
  const std::string bytes = read(path);
  std::vector<std::string> types;
  for (std::size_t at = 0; at + 8 <= bytes.size();) {
    std::uint64_t size = 0;
    for (int i = 0; i < 4; ++i) size = (size << 8) | static_cast<unsigned char>(bytes[at + i]);
    if (size == 1 && at + 16 <= bytes.size()) {
      size = 0;
      for (int i = 8; i < 16; ++i) size = (size << 8) | static_cast<unsigned char>(bytes[at + i]);
    } else if (size == 0) {
      size = bytes.size() - at;
    }
    types.push_back(bytes.substr(at + 4, 4));
    if (size < 8) break;
    at += size;
  }
  return types;
}

// The container duration by ffprobe, -1 when it can't be read.
inline double duration_of(const std::filesystem::path& path) {
  auto probe = platform::run_process({.argv = {"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                                               "csv=p=0", path.string()}});
  return probe && !probe->stdout_text.empty() ? std::stod(probe->stdout_text) : -1;
}

}  // namespace qv::clip_export::testing
