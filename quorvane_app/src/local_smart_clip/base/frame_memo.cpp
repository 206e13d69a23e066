#include "local_smart_clip/base/frame_memo.h"

#include <atomic>
#include <list>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace qv::smart_clip {
namespace {

namespace fs = std::filesystem;

// What tells a rewritten frame file from the one an entry was made of.
struct FileStamp {
  std::uintmax_t size = 0;
  fs::file_time_type written{};
  bool operator==(const FileStamp&) const = default;
};

std::optional<FileStamp> stamp_of(const fs::path& path) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  const fs::file_time_type written = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  return FileStamp{size, written};
}

std::atomic<int> open_scopes{0};

// Least-recently-used entries by path, bounded by an estimate of their bytes.
template <typename Value>
class Memo {
 public:
  using SizeOf = std::size_t (*)(const Value&);
  Memo(std::size_t max_bytes, SizeOf size_of) : max_bytes_(max_bytes), size_of_(size_of) {}

  std::optional<Value> find(const std::string& key, const FileStamp& stamp) {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(key);
    if (it == entries_.end() || !(it->second.stamp == stamp)) return std::nullopt;
    ages_.splice(ages_.begin(), ages_, it->second.age);
    return it->second.value;
  }

  void keep(const std::string& key, const FileStamp& stamp, const Value& value) {
    // Per-entry overhead of the map node, the age list node and the key.
    const std::size_t bytes = size_of_(value) + 2 * key.size() + 128;
    std::lock_guard lock(mutex_);
    // Checked under the lock, so a scope that closed (and cleared) first
    // leaves nothing behind.
    if (open_scopes.load() == 0 || bytes > max_bytes_) return;
    drop(key);
    while (bytes_ + bytes > max_bytes_ && !ages_.empty()) drop(ages_.back());
    ages_.push_front(key);
    entries_.emplace(key, Entry{stamp, value, bytes, ages_.begin()});
    bytes_ += bytes;
  }

  void clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
    ages_.clear();
    bytes_ = 0;
  }

 private:
  struct Entry {
    FileStamp stamp;
    Value value;
    std::size_t bytes = 0;
    std::list<std::string>::iterator age;
  };

  void drop(const std::string& key) {
    const auto it = entries_.find(key);
    if (it == entries_.end()) return;
    bytes_ -= it->second.bytes;
    ages_.erase(it->second.age);
    entries_.erase(it);
  }

  const std::size_t max_bytes_;
  const SizeOf size_of_;
  std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
  std::list<std::string> ages_;  // most recently used first
  std::size_t bytes_ = 0;
};

Memo<GreyThumbnail>& thumbnails() {
  static Memo<GreyThumbnail> memo(kThumbnailMemoBytes, [](const GreyThumbnail& t) { return t.size(); });
  return memo;
}

Memo<std::string>& data_urls() {
  static Memo<std::string> memo(kDataUrlMemoBytes, [](const std::string& s) { return s.size(); });
  return memo;
}

// `Made` is an optional or a Result of `Value`: what make() answers.
template <typename Value, typename Made>
Made remembered(Memo<Value>& memo, const fs::path& path, const std::function<Made()>& make) {
  if (open_scopes.load() == 0) return make();
  // Stamped before making: a file rewritten meanwhile does not match later.
  const auto stamp = stamp_of(path);
  if (stamp) {
    if (auto kept = memo.find(path.native(), *stamp)) return Made(std::move(*kept));
  }
  Made made = make();
  if (made && stamp) memo.keep(path.native(), *stamp, *made);
  return made;
}

template <typename Value>
std::optional<Value> kept(Memo<Value>& memo, const fs::path& path) {
  if (open_scopes.load() == 0) return std::nullopt;
  const auto stamp = stamp_of(path);
  if (!stamp) return std::nullopt;
  return memo.find(path.native(), *stamp);
}

}  // namespace

std::optional<GreyThumbnail> kept_thumbnail(const fs::path& path) { return kept(thumbnails(), path); }

std::optional<std::string> kept_data_url(const fs::path& path) { return kept(data_urls(), path); }

FrameMemoScope::FrameMemoScope() { ++open_scopes; }

FrameMemoScope::~FrameMemoScope() {
  if (--open_scopes == 0) {
    thumbnails().clear();
    data_urls().clear();
  }
}

std::optional<GreyThumbnail> memo_thumbnail(const fs::path& path,
                                            const std::function<std::optional<GreyThumbnail>()>& make) {
  return remembered(thumbnails(), path, make);
}

Result<std::string> memo_data_url(const fs::path& path, const std::function<Result<std::string>()>& make) {
  return remembered(data_urls(), path, make);
}

}  // namespace qv::smart_clip
