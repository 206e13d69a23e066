// Archives and a content host for the game-config sync tests.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "game_config_sync/remote_version.h"
#include "quorvane/platform/process.h"
#include "quorvane_test/stub_server.h"
#include "quorvane_test/temp_env.h"

namespace qv::game_config::testing {
namespace fs = std::filesystem;

// Makes `out` with tests/stubs/make_zip.py (entries "name=text", "dir/",
// "link:name=target", "big:name=N", "--lie", "name=SIZE").
inline void make_zip(const fs::path& out, const std::vector<std::string>& entries) {
  // The script takes the output path first and the entries after it, in the order given.
  std::vector<std::string> argv{"python3", (test::stubs_dir() / "make_zip.py").string(), out.string()};
  argv.insert(argv.end(), entries.begin(), entries.end());
  auto run = platform::run_process({.argv = argv});
  // ASSERT_TRUE returns from this function only: the test is marked as failed, but the caller
  // carries on.
  ASSERT_TRUE(run && run->status.success()) << (run ? run->stderr_text : run.error());
}

inline std::string sha256_of(const fs::path& file) {
  auto run = platform::run_process({.argv = {"sha256sum", file.string()}});
  // sha256sum prints the 64 hexadecimal digits first and the file name after them. If the program
  // cannot be run the digest is empty.
  return run ? run->stdout_text.substr(0, 64) : std::string();
}

inline const std::vector<std::string>& complete_tree() {
  static const std::vector<std::string> entries{"genre-map.json={\"games\": {}}", "games/", "genres/", "tags/",
                                                "games/fortnite/highlight-prompt.md=Go"};
  return entries;
}

// The content host's folder: an archive and its version.json.
struct PublishedTree {
  fs::path folder;
  RemoteVersion record;

  // The archive has to be written first, because the digest and size are taken from the finished
  // file. The record is kept so that tests can compare it with what was installed or alter a copy
  // of it for a faulty version.json.
  void publish(const std::string& version, const std::vector<std::string>& entries,
               const std::string& archive = "tree.zip") {
    make_zip(folder / archive, entries);
    record = {version, archive, sha256_of(folder / archive), fs::file_size(folder / archive)};
    std::ofstream(folder / "version.json", std::ios::binary | std::ios::trunc) << write_remote_version(record);
  }
};

}  // namespace qv::game_config::testing
