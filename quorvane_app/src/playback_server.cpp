#include "playback_server.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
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
constexpr std::size_t kHeadReadBytes = 2'048;
// Connections taken from the backlog before the ones already open are
// looked at again, so a flood of new clients cannot push a finished head
// out before it is read.
constexpr int kAcceptsPerTurn = 8;
// After the process ran out of descriptors, the listener rests this long.
constexpr std::chrono::milliseconds kAcceptRetry{100};
constexpr std::uint64_t kListenerTag = 0;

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

// One client from its accept to its close, always with the pool thread that
// accepted it.
struct Connection {
  std::uint64_t tag = 0;
  TcpConnection socket{-1};
  Clock::time_point accepted;
  bool armed = false;
  bool answering = false;  // the head is complete; what is left is the reply
  std::string head;
  std::string reply_head;
  std::size_t reply_head_sent = 0;
  std::optional<platform::ReadOnlyFile> file;
  std::uint64_t offset = 0;
  std::uint64_t remaining = 0;
  Clock::time_point progress_at;
  std::uint64_t since_progress = 0;
};
using ConnectionPtr = std::unique_ptr<Connection>;
using HeldConnections = std::unordered_map<std::uint64_t, ConnectionPtr>;

class Watcher;

// Digits with one optional leading "+", no overflow.
std::optional<std::uint64_t> parse_u64(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Whether a reply lets another origin's page read it. Only the answers for a
// registered token do (the window's media elements load with crossOrigin from
// the application's own scheme): a page elsewhere that guesses at ports and
// tokens learns nothing from a readable refusal.
enum class Cors { allowed, refused };

std::string response_head(int status, std::string_view reason,
                          const std::vector<std::pair<std::string_view, std::string>>& extra,
                          std::uint64_t content_length, Cors cors = Cors::allowed) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
  head += "Content-Length: " + std::to_string(content_length) + "\r\n";
  head += "Accept-Ranges: bytes\r\n";
  if (cors == Cors::allowed) {
    head +=
        "Access-Control-Allow-Origin: *\r\n"
        "Access-Control-Allow-Methods: GET, HEAD, OPTIONS\r\n"
        "Access-Control-Allow-Headers: Range\r\n"
        "Access-Control-Expose-Headers: Accept-Ranges, Content-Length, Content-Range\r\n";
  }
  head +=
      "Cache-Control: no-store\r\n"
      "Connection: close\r\n";
  for (const auto& [name, value] : extra) head.append(name).append(": ").append(value).append("\r\n");
  return head + "\r\n";
}

std::string empty_reply(int status, std::string_view reason) {
  return response_head(status, reason, {{"Content-Type", "text/plain; charset=utf-8"}}, 0, Cors::refused);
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
  Shared(const PlaybackLimits& limits, TcpListener listener) : limits(limits), listener(std::move(listener)) {}

  const PlaybackLimits limits;
  PoisonLock<Registry> registry;
  // Every pool thread accepts from it.
  TcpListener listener;
  // Slots taken: every connection from its accept to its close.
  std::atomic<std::size_t> open{0};
  // One per pool thread, all made before the threads start.
  std::vector<std::unique_ptr<Watcher>> watchers;

  // Takes a free slot, if there is one.
  bool reserve_slot() {
    std::size_t taken = open.load();
    while (taken < limits.max_connections) {
      if (open.compare_exchange_weak(taken, taken + 1)) return true;
    }
    return false;
  }
  void release_slot();
  // The connection, held by any pool thread, that gives its slot to a new
  // client when all are taken (see PlaybackLimits::give_way_after), taken
  // from its thread.
  ConnectionPtr take_slot_to_give(Clock::time_point now) {
    ConnectionPtr taken;
    (void)find_slot_to_give(now, &taken);
    return taken;
  }
  bool has_slot_to_give(Clock::time_point now) { return find_slot_to_give(now, nullptr); }

 private:
  bool find_slot_to_give(Clock::time_point now, ConnectionPtr* take);
};

namespace {

// The reply with `file`'s bytes, as much of them as the head's Range asks
// for; a HEAD request gets the same head without them.
void set_file_reply(Connection& c, platform::ReadOnlyFile file, std::string_view content_type, bool body) {
  const std::uint64_t length = file.size();
  const auto range_value = range_header(c.head);
  const ByteRangeAnswer range =
      range_value ? parse_byte_range(*range_value, length) : ByteRangeAnswer{ByteRangeAnswer::Kind::kWholeFile};
  const std::string type(content_type);
  switch (range.kind) {
    case ByteRangeAnswer::Kind::kWholeFile:
      c.reply_head = response_head(200, "OK", {{"Content-Type", type}}, length);
      c.offset = 0;
      c.remaining = length;
      break;
    case ByteRangeAnswer::Kind::kPart:
      c.reply_head = response_head(206, "Partial Content",
                                   {{"Content-Type", type},
                                    {"Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                                          std::to_string(range.last) + "/" + std::to_string(length)}},
                                   range.last - range.first + 1);
      c.offset = range.first;
      c.remaining = range.last - range.first + 1;
      break;
    case ByteRangeAnswer::Kind::kUnsatisfiable:
      c.reply_head = response_head(416, "Range Not Satisfiable",
                                   {{"Content-Range", "bytes */" + std::to_string(length)}}, 0);
      c.remaining = 0;
      break;
  }
  if (!body) c.remaining = 0;
  if (c.remaining > 0) c.file = std::move(file);
}

// The reply to a complete head, set up on `c`; an error closes without one.
Result<void> prepare_reply(Connection& c, PlaybackServer::Shared& shared) {
  const std::string& head = c.head;
  if (!is_valid_utf8(head)) return std::unexpected(std::string("invalid utf-8 sequence"));
  const std::size_t line_end = head.find("\r\n");
  if (line_end == std::string::npos) {
    c.reply_head = empty_reply(400, "Bad Request");
    return {};
  }
  const auto pieces = split_unicode_white_space(std::string_view(head).substr(0, line_end));
  const std::string_view method = pieces.size() > 0 ? pieces[0] : std::string_view();
  const std::string_view target = pieces.size() > 1 ? pieces[1] : std::string_view();
  const bool preflight = method == "OPTIONS";
  if (!preflight && method != "GET" && method != "HEAD") {
    c.reply_head = empty_reply(405, "Method Not Allowed");
    return {};
  }
  c.reply_head = empty_reply(404, "Not Found");
  const std::string_view path = target.substr(0, target.find('?'));
  constexpr std::string_view kPrefix = "/media/";
  if (!path.starts_with(kPrefix) || path.size() == kPrefix.size()) return {};
  const std::string token(path.substr(kPrefix.size()));
  RegisteredFile registered;
  {
    auto registry = shared.registry.lock(kRegistryUnavailable);
    if (!registry) return std::unexpected(registry.error());
    const auto it = (*registry)->files_by_token.find(token);
    if (it == (*registry)->files_by_token.end()) return {};
    registered = it->second;
  }
  auto opened = platform::ReadOnlyFile::open(registered.path);
  if (!opened || opened->identity() != registered.identity) return {};
  if (preflight) {
    c.reply_head = response_head(204, "No Content", {}, 0);
    return {};
  }
  set_file_reply(c, std::move(*opened), video_content_type(registered.path), method == "GET");
  return {};
}

// Sends what the socket takes now: true when the reply is complete, false
// when the socket is full.
Result<bool> send_some(Connection& c, const PlaybackLimits& limits) {
  while (c.reply_head_sent < c.reply_head.size()) {
    QV_TRY_ASSIGN(const std::size_t sent,
                  c.socket.write_now(std::string_view(c.reply_head).substr(c.reply_head_sent), c.remaining > 0));
    if (sent == 0) return false;
    c.reply_head_sent += sent;
  }
  while (c.remaining > 0) {
    QV_TRY_ASSIGN(const std::uint64_t sent, c.socket.send_file_now(*c.file, c.offset, c.remaining));
    c.offset += sent;
    c.remaining -= sent;
    c.since_progress += sent;
    if (c.since_progress >= limits.progress_bytes) {
      c.progress_at = Clock::now();
      c.since_progress = 0;
    }
    if (sent == 0) return false;
  }
  return true;
}

// A pool thread's turn on `c`: true when it is done with (answered, or failed
// without a reply), false when the socket is full and more is to be sent.
bool serve_turn(Connection& c, PlaybackServer::Shared& shared) {
  if (!c.answering) {
    c.answering = true;
    c.progress_at = Clock::now();
    const auto prepared = prepare_reply(c, shared);
    std::string().swap(c.head);
    if (!prepared) return true;
  }
  const auto sent = send_some(c, shared.limits);
  return !sent || *sent;
}


// How long a held connection has shown no sign of life: a head since its
// accept, a reply since it last moved.
Clock::duration idle(const Connection& c, Clock::time_point now) {
  return now - (c.answering ? c.progress_at : c.accepted);
}

// One pool thread with its own poller and its own connections: it watches
// the listener that all threads share (a new client wakes one of them) and
// the connections it accepted, reads their heads and answers each complete
// one at once. Held are those waiting in its poller: heads coming in and
// replies waiting for room in their socket; other threads look at them only
// to find a slot to give away.
class Watcher {
 public:
  Watcher(PlaybackServer::Shared& shared, platform::SocketPoller poller)
      : shared_(shared), limits_(shared.limits), poller_(std::move(poller)) {}
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  [[noreturn]] void run() {
    platform::install_thread_signal_stack();
    set_listening(true);
    for (;;) {
      const auto ready = poller_.wait(wait_ms(Clock::now()));
      if (ready) {
        for (const std::uint64_t tag : *ready) {
          if (tag == kListenerTag) {
            accept_some();
          } else if (ConnectionPtr c = unhold(tag)) {
            if (c->answering) {
              answer(std::move(c));
            } else {
              read_head(std::move(c));
            }
          }
        }
      }
      const Clock::time_point now = Clock::now();
      drop_overdue(now);
      update_listening(now);
    }
  }

  // A slot was freed: a thread that stopped accepting for want of one looks again.
  void slot_freed() {
    if (waiting_for_slot_.load()) poller_.wake();
  }

 private:
  friend struct PlaybackServer::Shared;

  // Until the nearest head deadline or stall limit, or, while the listener
  // rests, its retry or the moment a slot could be given away.
  int wait_ms(Clock::time_point now) {
    std::optional<Clock::time_point> next;
    const auto consider = [&](Clock::time_point at) {
      if (!next || at < *next) next = at;
    };
    {
      std::lock_guard lock(held_mutex_);
      for (const auto& [tag, c] : held_) {
        const Clock::time_point since = c->answering ? c->progress_at : c->accepted;
        consider(since + (c->answering ? limits_.progress_window : limits_.head_deadline));
        if (!listening_ && !retry_at_) consider(since + limits_.give_way_after);
      }
    }
    if (!listening_ && retry_at_) consider(*retry_at_);
    if (!next) return -1;
    if (*next <= now) return 0;
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(*next - now).count());
  }

  // Waits for the socket to be readable (a head) or writable (a reply).
  void hold(ConnectionPtr c, bool writable) {
    if (!poller_.arm(c->socket, c->tag, writable, !c->armed)) return drop(std::move(c));
    c->armed = true;
    const std::uint64_t tag = c->tag;
    std::lock_guard lock(held_mutex_);
    held_.emplace(tag, std::move(c));
  }

  // None when another thread has given its slot away meanwhile.
  ConnectionPtr unhold(std::uint64_t tag) {
    std::lock_guard lock(held_mutex_);
    const auto it = held_.find(tag);
    if (it == held_.end()) return nullptr;
    ConnectionPtr c = std::move(it->second);
    held_.erase(it);
    return c;
  }

  void drop(ConnectionPtr c) {
    c->socket.abort();
    c.reset();
    shared_.release_slot();
  }

  void accept_some() {
    for (int i = 0; i < kAcceptsPerTurn; ++i) {
      const Clock::time_point now = Clock::now();
      if (!shared_.reserve_slot()) {
        // Nobody's slot is given away for a client that is not there.
        if (!shared_.listener.connection_waiting()) return;
        ConnectionPtr gives_way = shared_.take_slot_to_give(now);
        if (!gives_way) return;
        gives_way->socket.abort();  // its slot is the new client's
      }
      auto accepted = shared_.listener.accept_now();
      if (!accepted || !*accepted) {
        shared_.release_slot();
        if (!accepted) retry_at_ = now + kAcceptRetry;
        return;
      }
      auto c = std::make_unique<Connection>();
      c->tag = next_tag_++;
      c->socket = std::move(**accepted);
      c->accepted = now;
      read_head(std::move(c));
    }
  }

  // The head up to its empty line (or what came before the client closed),
  // never more than kMaxHeadBytes; a complete one is answered.
  void read_head(ConnectionPtr c) {
    std::array<char, kHeadReadBytes> chunk{};
    for (;;) {
      if (c->head.size() > kMaxHeadBytes - 1) return drop(std::move(c));
      const auto got = c->socket.read_available(chunk);
      if (!got) return drop(std::move(c));
      if (!*got) return hold(std::move(c), false);
      if (**got == 0) break;
      c->head.append(chunk.data(), **got);
      if (c->head.size() >= 4 && c->head.find("\r\n\r\n") != std::string::npos) {
        if (c->head.size() >= kMaxHeadBytes) return drop(std::move(c));
        break;
      }
    }
    answer(std::move(c));
  }

  void answer(ConnectionPtr c) {
    if (!serve_turn(*c, shared_)) return hold(std::move(c), true);
    c.reset();  // closes before the slot is given back
    shared_.release_slot();
  }

  void drop_overdue(Clock::time_point now) {
    std::vector<ConnectionPtr> overdue;
    {
      std::lock_guard lock(held_mutex_);
      for (auto it = held_.begin(); it != held_.end();) {
        const Connection& c = *it->second;
        if (idle(c, now) < (c.answering ? limits_.progress_window : limits_.head_deadline)) {
          ++it;
          continue;
        }
        overdue.push_back(std::move(it->second));
        it = held_.erase(it);
      }
    }
    for (auto& c : overdue) drop(std::move(c));
  }

  // The listener is watched while a new client can have a slot; otherwise it
  // rests, and a thread that frees a slot wakes this one.
  void update_listening(Clock::time_point now) {
    if (retry_at_ && now < *retry_at_) return set_listening(false);
    retry_at_.reset();
    if (shared_.open.load() < limits_.max_connections || shared_.has_slot_to_give(now)) return set_listening(true);
    waiting_for_slot_.store(true);
    // A slot freed between the check and the flag is seen here.
    if (shared_.open.load() < limits_.max_connections) return set_listening(true);
    set_listening(false);
  }

  void set_listening(bool on) {
    if (on) waiting_for_slot_.store(false);
    if (on == listening_) return;
    if (on) {
      listening_ = static_cast<bool>(poller_.watch(shared_.listener, kListenerTag, true));
    } else {
      poller_.unwatch(shared_.listener);
      listening_ = false;
    }
  }

  PlaybackServer::Shared& shared_;
  const PlaybackLimits& limits_;
  platform::SocketPoller poller_;
  std::mutex held_mutex_;
  HeldConnections held_;
  std::uint64_t next_tag_ = kListenerTag + 1;
  bool listening_ = false;
  std::atomic<bool> waiting_for_slot_{false};
  std::optional<Clock::time_point> retry_at_;
};

}  // namespace

void PlaybackServer::Shared::release_slot() {
  open.fetch_sub(1);
  for (const auto& watcher : watchers) watcher->slot_freed();
}

// The oldest head still coming in, else the reader that has taken nothing
// for longest, across all threads; either only after give_way_after. The
// threads' connections are locked in one order, by one searcher at a time
// holding none of its own.
bool PlaybackServer::Shared::find_slot_to_give(Clock::time_point now, ConnectionPtr* take) {
  std::vector<std::unique_lock<std::mutex>> locks;
  locks.reserve(watchers.size());
  for (const auto& watcher : watchers) locks.emplace_back(watcher->held_mutex_);
  struct Oldest {
    HeldConnections* owner = nullptr;
    HeldConnections::iterator at;
    Clock::duration idle{};
  };
  Oldest head;
  Oldest reader;
  for (const auto& watcher : watchers) {
    for (auto it = watcher->held_.begin(); it != watcher->held_.end(); ++it) {
      Oldest& oldest = it->second->answering ? reader : head;
      const Clock::duration for_how_long = idle(*it->second, now);
      if (oldest.owner == nullptr || for_how_long > oldest.idle) oldest = {&watcher->held_, it, for_how_long};
    }
  }
  for (Oldest* candidate : {&head, &reader}) {
    if (candidate->owner == nullptr || candidate->idle < limits.give_way_after) continue;
    if (take != nullptr) {
      *take = std::move(candidate->at->second);
      candidate->owner->erase(candidate->at);
    }
    return true;
  }
  return false;
}


ByteRangeAnswer parse_byte_range(std::string_view value, std::uint64_t length) {
  using Kind = ByteRangeAnswer::Kind;
  constexpr ByteRangeAnswer kNone{Kind::kUnsatisfiable};
  const std::size_t equals = value.find('=');
  if (equals == std::string_view::npos) return kNone;
  if (ascii_lower(value.substr(0, equals)) != "bytes") return {Kind::kWholeFile};
  std::string_view spec;
  std::size_t specs = 0;
  for (std::string_view rest = value.substr(equals + 1);;) {
    const std::size_t comma = rest.find(',');
    const std::string_view element = trim_unicode_white_space(rest.substr(0, comma));
    if (!element.empty()) {
      spec = element;
      ++specs;
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (specs > 1) return {Kind::kWholeFile};
  if (specs == 0 || length == 0) return kNone;
  const std::size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return kNone;
  const std::string_view first = spec.substr(0, dash);
  const std::string_view last = spec.substr(dash + 1);
  if (!first.empty()) {
    const auto start = parse_u64(first);
    if (!start || *start >= length) return kNone;
    std::uint64_t end = length - 1;
    if (!last.empty()) {
      const auto parsed = parse_u64(last);
      if (!parsed) return kNone;
      end = std::min(*parsed, length - 1);
    }
    if (end < *start) return kNone;
    return {Kind::kPart, *start, end};
  }
  if (last.empty()) return kNone;
  const auto count = parse_u64(last);
  if (!count || *count == 0) return kNone;
  return {Kind::kPart, *count > length ? 0 : length - *count, length - 1};
}

std::string_view video_content_type(const fs::path& path) {
  const std::string extension = ascii_lower(path.extension().string());
  if (extension == ".webm") return "video/webm";
  if (extension == ".mov") return "video/quicktime";
  if (extension == ".mkv") return "video/x-matroska";
  if (extension == ".avi") return "video/x-msvideo";
  return "video/mp4";
}

Result<std::shared_ptr<PlaybackServer>> PlaybackServer::start(const PlaybackLimits& limits) {
  auto listener = TcpListener::bind_loopback();
  if (!listener) return std::unexpected("Cannot start local video playback server: " + listener.error());
  const std::uint16_t port = listener->port();
  // Players send their request at once; a connection without one waits in
  // the kernel instead of in a slot, and a new one is read at its accept.
  listener->defer_accept_until_data(1);
  if (auto shared_accept = listener->never_wait(); !shared_accept) {
    return std::unexpected("Cannot start local video playback server: " + shared_accept.error());
  }
  auto shared = std::make_shared<Shared>(limits, std::move(*listener));
  for (std::size_t i = 0; i < std::max<std::size_t>(limits.pool_threads, 1); ++i) {
    auto poller = platform::SocketPoller::create();
    if (!poller) return std::unexpected("Cannot start local video playback worker: " + poller.error());
    shared->watchers.push_back(std::make_unique<Watcher>(*shared, std::move(*poller)));
  }
  try {
    for (const auto& watcher : shared->watchers) {
      std::thread([shared, w = watcher.get()] { w->run(); }).detach();
    }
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

std::size_t PlaybackServer::active_connections() const { return shared_->open.load(); }

}  // namespace qv::app
