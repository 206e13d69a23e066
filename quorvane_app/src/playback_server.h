// The loopback playback server: the web view cannot play a local file by its
// path, so registered video files are served over HTTP/1.1 on 127.0.0.1 by an
// opaque token, with byte ranges for seeking. Only files registered in this
// process are reachable, and only while the path still leads to the file that
// was registered (same device and inode; another file there answers 404); one
// request per connection, its head within 5 s of the accept; nothing is
// logged (a playback URL is as good as the file). Bodies go from the page cache to the
// socket without a copy through the process, so long recordings stream at
// the speed of the loopback.
//
// Owns: the listener, its accept thread, one thread per connection (at most
// kMaxConnections at once; further clients wait in the listen backlog), and
// the token registry. Does not own: which files get registered (the commands).
//
// Thread rules: register_playback_file from any thread; the server and its
// threads share the registry, which lives as long as the longest of them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "project_files/services.h"
#include "quorvane/result.h"

namespace qv::app {

inline constexpr std::size_t kMaxPlaybackConnections = 64;

// (first, last) byte, both included, or none (answered 416).
[[nodiscard]] std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_byte_range(std::string_view value,
                                                                                      std::uint64_t length);
[[nodiscard]] std::string_view video_content_type(const std::filesystem::path& path);

class PlaybackServer final : public project_files::PlaybackRegistry {
 public:
  // "Cannot start local video playback server: <os text>" or
  // "Cannot start local video playback worker: <text>".
  [[nodiscard]] static Result<std::shared_ptr<PlaybackServer>> start();

  // "http://127.0.0.1:<port>/media/<token>"; the same path always gets the
  // same token, which from then on serves the file found there now. "Cannot
  // access video for playback: <os text>", "Video file not found", "Local
  // video playback registry is unavailable".
  [[nodiscard]] Result<std::string> register_playback_file(const std::filesystem::path& path) override;

  [[nodiscard]] std::uint16_t port() const { return port_; }
  // Connection threads alive now (for tests).
  [[nodiscard]] std::size_t active_connections() const;

  struct Shared;

 private:
  PlaybackServer(std::shared_ptr<Shared> shared, std::uint16_t port) : shared_(std::move(shared)), port_(port) {}
  std::shared_ptr<Shared> shared_;
  std::uint16_t port_ = 0;
};

}  // namespace qv::app
