#include "playback_server.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "quorvane/os_error.h"
#include "quorvane/platform/crash.h"
#include "quorvane/platform/random.h"
#include "quorvane/platform/tcp_socket.h"
#include "quorvane/poison_lock.h"
#include "quorvane/text.h"

namespace qv::app {
namespace fs = std::filesystem;
using platform::TcpConnection;
using platform::TcpListener;

namespace {

constexpr std::string_view kRegistryUnavailable = "Local video playback registry is unavailable";
constexpr std::size_t kMaxHeadBytes = 32'768;
// The whole request head must arrive this soon after the accept, so clients
// that trickle bytes cannot keep every connection slot.
constexpr std::chrono::milliseconds kHeadDeadline{5'000};

using Clock = std::chrono::steady_clock;

// The file a token was given for: a different file put at the same path
// later is not served under it.
struct RegisteredFile {
  fs::path path;
  platform::FileIdentity identity;
};

struct Registry {
  std::map<std::string, RegisteredFile> files_by_token;
  std::map<fs::path, std::string> tokens_by_path;
};

// Digits with one optional leading "+", no overflow.
std::optional<std::uint64_t> parse_u64(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string response_head(int status, std::string_view reason,
                          const std::vector<std::pair<std::string_view, std::string>>& extra,
                          std::uint64_t content_length) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
  head += "Content-Length: " + std::to_string(content_length) + "\r\n";
  head +=
      "Accept-Ranges: bytes\r\n"
      "Access-Control-Allow-Origin: *\r\n"
      "Access-Control-Allow-Methods: GET, HEAD, OPTIONS\r\n"
      "Access-Control-Allow-Headers: Range\r\n"
      "Access-Control-Expose-Headers: Accept-Ranges, Content-Length, Content-Range\r\n"
      "Cache-Control: no-store\r\n"
      "Connection: close\r\n";
  for (const auto& [name, value] : extra) head.append(name).append(": ").append(value).append("\r\n");
  return head + "\r\n";
}

Result<void> empty_reply(TcpConnection& connection, int status, std::string_view reason) {
  return connection.write_all(response_head(status, reason, {{"Content-Type", "text/plain; charset=utf-8"}}, 0));
}

// The head up to its empty line (or what came before the client closed),
// never more than kMaxHeadBytes, and only until `deadline`.
Result<std::string> read_head(TcpConnection& connection, Clock::time_point deadline) {
  std::string buffer;
  std::array<char, 2048> chunk{};
  for (;;) {
    if (buffer.size() > kMaxHeadBytes - 1) return std::unexpected(std::string("Playback request headers are too large"));
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::unexpected(std::string("Playback request head took too long"));
    connection.set_timeouts_ms(static_cast<int>(left), 30'000);
    QV_TRY_ASSIGN(const std::size_t got, connection.read_some(chunk));
    if (got == 0) return buffer;
    buffer.append(chunk.data(), got);
    if (buffer.size() >= 4 && buffer.find("\r\n\r\n") != std::string::npos) {
      if (buffer.size() >= kMaxHeadBytes) return std::unexpected(std::string("Playback request headers are too large"));
      return buffer;
    }
  }
}

std::optional<std::string> range_header(std::string_view head) {
  std::size_t line_start = head.find('\n');
  while (line_start != std::string_view::npos) {
    ++line_start;
    const std::size_t line_end = head.find('\n', line_start);
    std::string_view line = head.substr(line_start, line_end == std::string_view::npos ? head.npos : line_end - line_start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::size_t colon = line.find(':');
    if (colon == 5 && ascii_lower(line.substr(0, 5)) == "range") {
      return std::string(trim_unicode_white_space(line.substr(colon + 1)));
    }
    line_start = line_end;
  }
  return std::nullopt;
}

}  // namespace

struct PlaybackServer::Shared {
  PoisonLock<Registry> registry;
  std::mutex slots_mutex;
  std::condition_variable slot_free;
  std::size_t active = 0;
};

namespace {

Result<void> serve(TcpConnection& connection, PlaybackServer::Shared& shared, Clock::time_point accepted) {
  QV_TRY_ASSIGN(const std::string head, read_head(connection, accepted + kHeadDeadline));
  if (!is_valid_utf8(head)) return std::unexpected(std::string("invalid utf-8 sequence"));
  const std::size_t line_end = head.find("\r\n");
  if (line_end == std::string::npos) return empty_reply(connection, 400, "Bad Request");
  const auto pieces = split_unicode_white_space(std::string_view(head).substr(0, line_end));
  const std::string_view method = pieces.size() > 0 ? pieces[0] : std::string_view();
  const std::string_view target = pieces.size() > 1 ? pieces[1] : std::string_view();
  if (method == "OPTIONS") return connection.write_all(response_head(204, "No Content", {}, 0));
  if (method != "GET" && method != "HEAD") return empty_reply(connection, 405, "Method Not Allowed");
  const std::string_view path = target.substr(0, target.find('?'));
  constexpr std::string_view kPrefix = "/media/";
  if (!path.starts_with(kPrefix) || path.size() == kPrefix.size()) return empty_reply(connection, 404, "Not Found");
  const std::string token(path.substr(kPrefix.size()));
  RegisteredFile registered;
  {
    auto registry = shared.registry.lock(kRegistryUnavailable);
    if (!registry) return std::unexpected(registry.error());
    const auto it = (*registry)->files_by_token.find(token);
    if (it == (*registry)->files_by_token.end()) return empty_reply(connection, 404, "Not Found");
    registered = it->second;
  }
  const fs::path& file_path = registered.path;
  auto opened = platform::ReadOnlyFile::open(file_path);
  if (!opened || opened->identity() != registered.identity) return empty_reply(connection, 404, "Not Found");
  const platform::ReadOnlyFile& file = *opened;
  const std::uint64_t length = file.size();
  const std::string content_type(video_content_type(file_path));
  const bool body = method == "GET";
  const auto range_value = range_header(head);
  if (!range_value) {
    QV_TRY(connection.write_all(response_head(200, "OK", {{"Content-Type", content_type}}, length)));
    return body ? connection.send_file(file, 0, length) : Result<void>{};
  }
  const auto range = parse_byte_range(*range_value, length);
  if (!range) {
    return connection.write_all(
        response_head(416, "Range Not Satisfiable", {{"Content-Range", "bytes */" + std::to_string(length)}}, 0));
  }
  const auto [first, last] = *range;
  QV_TRY(connection.write_all(response_head(
      206, "Partial Content",
      {{"Content-Type", content_type},
       {"Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(length)}},
      last - first + 1)));
  if (!body) return {};
  return connection.send_file(file, first, last - first + 1);
}

void accept_loop(TcpListener listener, std::shared_ptr<PlaybackServer::Shared> shared) {
  platform::install_thread_signal_stack();
  for (;;) {
    {
      std::unique_lock lock(shared->slots_mutex);
      shared->slot_free.wait(lock, [&] { return shared->active < kMaxPlaybackConnections; });
    }
    auto connection = listener.accept();
    if (!connection) continue;
    const Clock::time_point accepted = Clock::now();
    {
      std::lock_guard lock(shared->slots_mutex);
      ++shared->active;
    }
    try {
      std::thread([connection = std::move(*connection), shared, accepted]() mutable {
        platform::install_thread_signal_stack();
        (void)serve(connection, *shared, accepted);
        TcpConnection closed = std::move(connection);  // closes before the slot is given back
        (void)closed;
        std::lock_guard lock(shared->slots_mutex);
        --shared->active;
        shared->slot_free.notify_one();
      }).detach();
    } catch (const std::system_error&) {
      std::lock_guard lock(shared->slots_mutex);
      --shared->active;
    }
  }
}

}  // namespace

std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_byte_range(std::string_view value, std::uint64_t length) {
  if (length == 0 || value.find(',') != std::string_view::npos || !value.starts_with("bytes=")) return std::nullopt;
  const std::string_view spec = value.substr(6);
  const std::size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view first = spec.substr(0, dash);
  const std::string_view last = spec.substr(dash + 1);
  if (!first.empty()) {
    const auto start = parse_u64(first);
    if (!start || *start >= length) return std::nullopt;
    std::uint64_t end = length - 1;
    if (!last.empty()) {
      const auto parsed = parse_u64(last);
      if (!parsed) return std::nullopt;
      end = std::min(*parsed, length - 1);
    }
    if (end < *start) return std::nullopt;
    return std::make_pair(*start, end);
  }
  if (last.empty()) return std::nullopt;
  const auto count = parse_u64(last);
  if (!count || *count == 0) return std::nullopt;
  return std::make_pair(*count > length ? 0 : length - *count, length - 1);
}

std::string_view video_content_type(const fs::path& path) {
  const std::string extension = ascii_lower(path.extension().string());
  if (extension == ".webm") return "video/webm";
  if (extension == ".mov") return "video/quicktime";
  if (extension == ".mkv") return "video/x-matroska";
  if (extension == ".avi") return "video/x-msvideo";
  return "video/mp4";
}

Result<std::shared_ptr<PlaybackServer>> PlaybackServer::start() {
  auto listener = TcpListener::bind_loopback();
  if (!listener) return std::unexpected("Cannot start local video playback server: " + listener.error());
  const std::uint16_t port = listener->port();
  auto shared = std::make_shared<Shared>();
  try {
    std::thread(accept_loop, std::move(*listener), shared).detach();
  } catch (const std::system_error& e) {
    return std::unexpected("Cannot start local video playback worker: " + std::string(e.what()));
  }
  return std::shared_ptr<PlaybackServer>(new PlaybackServer(std::move(shared), port));
}

Result<std::string> PlaybackServer::register_playback_file(const fs::path& path) {
  std::error_code ec;
  const fs::path canonical = fs::canonical(path, ec);
  if (ec) return std::unexpected("Cannot access video for playback: " + os_error_text(ec.value()));
  if (!fs::exists(canonical, ec) || fs::is_directory(canonical, ec)) return std::unexpected(std::string("Video file not found"));
  auto opened = platform::ReadOnlyFile::open(canonical);
  if (!opened) return std::unexpected("Cannot access video for playback: " + opened.error());
  auto registry = shared_->registry.lock(kRegistryUnavailable);
  if (!registry) return std::unexpected(registry.error());
  auto& maps = **registry;
  std::string token;
  if (const auto it = maps.tokens_by_path.find(canonical); it != maps.tokens_by_path.end()) {
    // Registering again vouches for the file now at the path (a clip
    // rendered anew is a new file under the same name).
    token = it->second;
    maps.files_by_token[token].identity = opened->identity();
  } else {
    token = platform::uuid_v4();
    token.erase(std::remove(token.begin(), token.end(), '-'), token.end());
    maps.files_by_token.emplace(token, RegisteredFile{canonical, opened->identity()});
    maps.tokens_by_path.emplace(canonical, token);
  }
  return "http://127.0.0.1:" + std::to_string(port_) + "/media/" + token;
}

std::size_t PlaybackServer::active_connections() const {
  std::lock_guard lock(shared_->slots_mutex);
  return shared_->active;
}

}  // namespace qv::app
