// The loopback playback server: the web view cannot play a local file by its
// path, so registered video files are served over HTTP/1.1 on 127.0.0.1 by an
// opaque token, with byte ranges for seeking. Only files registered in this
// process are reachable, and only while the path still leads to the file that
// was registered (same device and inode; another file there answers 404); one
// request per connection, its head within 5 s of the accept; nothing is
// logged (a playback URL is as good as the file). Bodies go from the page
// cache to the socket without a copy through the process, so long recordings
// stream at the speed of the loopback.
//
// Owns: the listener, a pool of threads started with the server, and the
// token registry. Each pool thread watches the listener they share and the
// connections it accepted itself (heads coming in, full sockets draining),
// and answers a complete head at once. At most max_connections are open at
// once, over all threads; when all are taken, a new client takes the slot of
// the oldest one still sending its head, else of the reader that has taken
// nothing for longest, whichever thread holds it, else it waits in the
// listen backlog. A reader that takes less than progress_bytes in
// progress_window is dropped.
// Does not own: which files get registered (the commands).
//
// Thread rules: register_playback_file from any thread; the server and its
// threads share the registry, which lives as long as the longest of them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "project_files/services.h"
#include "quorvane/result.h"

namespace qv::app {

struct PlaybackLimits {
  std::size_t max_connections = 64;
  std::size_t pool_threads = 4;
  // From the accept to the empty line that ends the request head.
  std::chrono::milliseconds head_deadline{5'000};
  // The slowest reader kept: progress_bytes (or the rest of the reply) taken
  // within every progress_window; a paused player is let go after it too.
  std::uint64_t progress_bytes = 64 * 1024;
  std::chrono::milliseconds progress_window{30'000};
  // When every slot is taken, a head unfinished this long, or a reader that
  // has taken nothing this long, gives its slot to a new client.
  std::chrono::milliseconds give_way_after{10};
};

// What a Range header value asks of a file of `length` bytes: the whole file
// (a unit other than bytes, or several ranges, which are not split into
// parts), one part (first and last byte, both included), or nothing it has
// (answered 416; also a value that is not a range).
struct ByteRangeAnswer {
  enum class Kind { kWholeFile, kPart, kUnsatisfiable };
  Kind kind = Kind::kUnsatisfiable;
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};
[[nodiscard]] ByteRangeAnswer parse_byte_range(std::string_view value, std::uint64_t length);
[[nodiscard]] std::string_view video_content_type(const std::filesystem::path& path);

class PlaybackServer final : public project_files::PlaybackRegistry {
 public:
  // "Cannot start local video playback server: <os text>" or
  // "Cannot start local video playback worker: <text>".
  [[nodiscard]] static Result<std::shared_ptr<PlaybackServer>> start(const PlaybackLimits& limits = {});

  // "http://127.0.0.1:<port>/media/<token>"; the same path always gets the
  // same token, which from then on serves the file found there now. "Cannot
  // access video for playback: <os text>", "Video file not found", "Local
  // video playback registry is unavailable".
  [[nodiscard]] Result<std::string> register_playback_file(const std::filesystem::path& path) override;

  [[nodiscard]] std::uint16_t port() const { return port_; }
  // Connections open now (for tests).
  [[nodiscard]] std::size_t active_connections() const;

  struct Shared;

 private:
  PlaybackServer(std::shared_ptr<Shared> shared, std::uint16_t port) : shared_(std::move(shared)), port_(port) {}
  std::shared_ptr<Shared> shared_;
  std::uint16_t port_ = 0;
};

}  // namespace qv::app
