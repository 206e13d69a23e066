/*
 * Checks a published version record against the installed tree and, if they differ, builds the new
 * tree beside the old one before renaming it in. sync_game_config takes the lock and hands over to
 * sync_locked, which settles the base address, reads the record and decides whether to go on.
 * install_game_config_update then downloads, verifies, unpacks and stamps the tree in a scratch
 * folder, so the installed tree stays untouched until swap_into_place. Failures travel back as
 * error texts, and the startup entry point turns them into log lines.
 */
#include "game_config_sync/game_config_sync.h"

#include <array>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <vector>

#include "game_config_sync/remote_version.h"
#include "logger.h"
#include "quorvane/http_client.h"
#include "quorvane/os_error.h"
#include "quorvane/platform/files.h"
#include "quorvane/platform/random.h"
#include "quorvane/poison_lock.h"
#include "quorvane/text.h"

namespace qv::game_config {
namespace fs = std::filesystem;
namespace {

constexpr std::uint64_t kMaxVersionBytes = 65'536;
constexpr std::string_view kPoisoned = "poisoned lock: another task failed inside";

PoisonLock<int>& sync_lock() {
  static PoisonLock<int> lock;
  return lock;
}

// The address as error texts and logs show it: without a query.
std::string shown(std::string_view url) { return std::string(url.substr(0, url.find('?'))); }

// The size limit is applied twice: to the announced Content-Length, which may be absent, and to
// the bytes received. A body of 65,536 bytes passes; the chunk that brings it to 65,537 ends the
// transfer.
Result<std::string> fetch_version_json(const http::Client& client, const std::string& url) {
  std::string body;
  bool too_large = false;
  http::Request request{.url = url};
  request.stall_time = std::chrono::seconds(30);
  request.on_head = [&](const http::Response& head) {
    if (!head.ok()) return false;
    if (const auto length = head.header("Content-Length")) {
      if (std::strtoull(length->c_str(), nullptr, 10) > kMaxVersionBytes) {
        too_large = true;
        return false;
      }
    }
    return true;
  };
  request.on_body = [&](std::string_view chunk) {
    body.append(chunk);
    too_large = body.size() > kMaxVersionBytes;
    return !too_large;
  };
  auto response = client.send(request);
  // Tested before the send result, because stopping from a callback is this function's own doing
  // and the size text names the actual cause.
  if (too_large) return std::unexpected("HTTP response exceeds " + std::to_string(kMaxVersionBytes) + " bytes");
  if (!response) return std::unexpected("download " + shown(url) + ": " + response.error().text);
  if (!response->ok()) return std::unexpected("HTTP request failed status=" + std::to_string(response->status));
  return body;
}

// Streams the archive to disk and succeeds only if the byte count equals the record's size. The
// callbacks can only return false, so they leave their reason in the captured variables for the
// code after send.
Result<void> download_archive(const http::Client& client, const std::string& url, const RemoteVersion& record,
                              const fs::path& archive_file) {
  std::ofstream out;
  std::uint64_t copied = 0;
  bool length_mismatch = false;
  bool limit_reached = false;
  std::optional<std::string> file_error;
  http::Request request{.url = url};
  request.stall_time = std::chrono::seconds(30);
  request.on_head = [&](const http::Response& head) {
    if (!head.ok()) return false;
    if (const auto length = head.header("Content-Length")) {
      if (std::strtoull(length->c_str(), nullptr, 10) != record.size) {
        length_mismatch = true;
        return false;
      }
    }
    // Opened only once the status and any announced length are accepted, so a refused response
    // creates no file.
    out.open(archive_file, std::ios::binary | std::ios::trunc);
    if (!out) {
      file_error = last_os_error_text();
      return false;
    }
    return true;
  };
  request.on_body = [&](std::string_view chunk) {
    // One byte beyond the limit is let through so that going over it can be seen. With 10 bytes
    // left and a chunk of 100, room is 11, 11 bytes are written and the transfer stops. As nothing
    // is taken after that, the subtraction cannot wrap below zero.
    const std::uint64_t room = kMaxArchiveBytes + 1 - copied;
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(room, chunk.size()));
    out.write(chunk.data(), static_cast<std::streamsize>(take));
    if (!out) {
      file_error = last_os_error_text();
      return false;
    }
    copied += take;
    limit_reached = copied > kMaxArchiveBytes;
    return !limit_reached;
  };
  auto response = client.send(request);
  if (file_error) return std::unexpected(*file_error);
  if (length_mismatch) return std::unexpected(std::string("game config archive Content-Length does not match version.json"));
  // A send error that follows from reaching the limit is passed over here; the size comparison
  // below then judges the count.
  if (!response && !limit_reached) return std::unexpected("download " + shown(url) + ": " + response.error().text);
  if (response && !response->ok()) {
    return std::unexpected("download " + shown(url) + " failed status=" + std::to_string(response->status));
  }
  // Closing flushes buffered bytes, so a late write error shows up here and the digest is later
  // computed over the complete file.
  out.close();
  if (!out) return std::unexpected(last_os_error_text());
  if (copied != record.size) {
    return std::unexpected("game config archive size mismatch expected=" + std::to_string(record.size) +
                           " actual=" + std::to_string(copied));
  }
  return {};
}

// Replaces the tree by renames within root, so no files are copied while it changes. Between the
// two renames there is no tree at its usual path.
Result<std::string> swap_into_place(const fs::path& root, const fs::path& content, const fs::path& tree) {
  const fs::path backup = root / ("game-config-backup-" + platform::uuid_v4());
  std::error_code ec;
  // symlink_status looks at the entry itself, so a link whose target is gone still counts as
  // present and is moved aside.
  const bool had_tree = fs::exists(fs::symlink_status(tree, ec));
  if (had_tree) {
    fs::rename(tree, backup, ec);
    if (ec) return std::unexpected("move existing game config to backup: " + os_error_text(ec.value()));
  }
  fs::rename(content, tree, ec);
  if (ec) {
    // The text is taken first and the move back uses its own error code, so the caller learns why
    // activation failed and not how the restore went.
    const std::string failure = os_error_text(ec.value());
    std::error_code ignored;
    if (had_tree) fs::rename(backup, tree, ignored);
    return std::unexpected("activate downloaded game config: " + failure);
  }
  if (had_tree) {
    fs::remove_all(backup, ec);
    if (ec) return std::unexpected("remove old game config backup: " + os_error_text(ec.value()));
  }
  return std::string();
}

Result<std::string> install_game_config_update(const RemoteVersion& record, const std::string& base_url,
                                               const http::Client& client, const fs::path& archive_file,
                                               const fs::path& content, const fs::path& root, const fs::path& tree) {
  QV_TRY(download_archive(client, base_url + "/" + percent_encode(record.archive), record, archive_file));
  QV_TRY_ASSIGN(const std::string digest, file_sha256_hex(archive_file));
  // Hex digits in the record may be upper case, so they are lowered before the comparison.
  if (record.sha256.size() != digest.size() || ascii_lower(record.sha256) != digest) {
    return std::unexpected("game config archive SHA-256 mismatch expected=" + ascii_lower(record.sha256) +
                           " actual=" + digest);
  }
  QV_TRY(extract_game_config_archive(archive_file, content));
  if (!has_required_game_config_entries(content)) {
    return std::unexpected(std::string("downloaded game config is missing required entries"));
  }
  // Written before the swap so that the tree and its version appear together; the next sync reads
  // this file to decide whether the tree is current.
  QV_TRY(platform::write_file_atomically(content / "version.json", write_remote_version(record)));
  QV_TRY(swap_into_place(root, content, tree));
  return record.version;
}

Result<std::optional<std::string>> sync_locked(const fs::path& root, const SyncOptions& options) {
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return std::unexpected(os_error_text(ec.value()));
  QV_TRY_ASSIGN(const std::string base_url, game_config_base_url());
  auto client = http::Client::create({.proxy = http::ProxyMode::system,
                                      .connect_timeout = std::chrono::seconds(10),
                                      .user_agent = "Quorvane/" + options.app_version});
  if (!client) return std::unexpected("build game config HTTP client: " + client.error().text);
  QV_TRY_ASSIGN(const std::string body, fetch_version_json(**client, base_url + "/version.json"));
  auto record = read_remote_version(body);
  if (!record) return std::unexpected("invalid remote version.json: " + record.error());
  QV_TRY(validate_remote_version(*record));
  const fs::path tree = root / kTreeFolderName;
  // A missing entry or an unreadable version leads to a fresh install, even if the published
  // version has not changed.
  if (has_required_game_config_entries(tree)) {
    const auto installed = read_installed_game_config_version(tree / "version.json");
    if (installed && same_game_config_version(*record, *installed)) return std::optional<std::string>();
  }
  // Runs with the sync lock held and before any scratch folder exists.
  if (options.before_update) options.before_update();
  // The random name keeps this run apart from folders left by earlier ones, and lying under root
  // lets the content be renamed into place.
  const fs::path update = root / ("game-config-update-" + platform::uuid_v4());
  const fs::path content = update / "content";
  fs::create_directories(content, ec);
  if (ec) return std::unexpected(os_error_text(ec.value()));
  auto installed = install_game_config_update(*record, base_url, **client, update / record->archive, content, root, tree);
  // Cleanup comes before the result is examined, so it covers success and failure alike; its own
  // error does not alter the outcome.
  fs::remove_all(update, ec);
  if (!installed) return std::unexpected(installed.error());
  return std::optional<std::string>(*installed);
}

}  // namespace

Result<std::string> game_config_base_url() {
  std::string base;
  // A value that is not valid UTF-8 counts as unset, and one that is only white space or slashes
  // ends up empty; both give the default.
  if (const char* value = std::getenv(kBaseUrlVariable); value != nullptr && is_valid_utf8(value)) {
    base = std::string(trim_unicode_white_space(value));
    while (!base.empty() && base.back() == '/') base.pop_back();
  }
  if (base.empty()) base = kDefaultBaseUrl;
  const std::string lowered = ascii_lower(base);
  const bool https = lowered.starts_with("https://");
  const bool http = lowered.starts_with("http://");
  const std::string_view rest = std::string_view(base).substr(https ? 8 : http ? 7 : 0);
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // Cuts the port at the last colon unless the authority ends in a bracket. "localhost:8080" gives
  // "localhost", "[::1]:8080" gives "[::1]", and a bare "[::1]" stays whole, though it contains
  // colons.
  const std::string host = ascii_lower(authority.substr(0, authority.rfind(':') == std::string_view::npos ||
                                                                   authority.back() == ']'
                                                               ? authority.size()
                                                               : authority.rfind(':')));
  const bool allowed = (https || (http && http::is_loopback_host(host))) && !host.empty() &&
                       authority.find('@') == std::string_view::npos;
  if (!allowed) {
    return std::unexpected(std::string(
        "game config base URL must be an https address (or http to this machine) without user information"));
  }
  return base;
}

// The try block encloses the guard, so an exception unwinds through the lock before it becomes an
// error text. Ordinary error results leave the lock usable for the next sync.
Result<std::optional<std::string>> sync_game_config(const fs::path& root, const SyncOptions& options) {
  try {
    auto guard = sync_lock().lock(kPoisoned);
    if (!guard) return std::unexpected("game config sync lock failed: " + guard.error());
    // An exception escaping while the lock is held marks it failed for good.
    return sync_locked(root, options);
  } catch (const std::exception& e) {
    return std::unexpected("game config sync failed: " + std::string(e.what()));
  }
}

void run_startup_game_config_sync(const fs::path& root, const SyncOptions& options) {
  const auto result = sync_game_config(root, options);
  if (!result) {
    // A failed sync is only logged, so the caller carries on without learning of it.
    write_log(log_level::warn, log_target::game_config, "game config update skipped error=" + result.error());
  } else if (!*result) {
    write_log(log_level::info, log_target::game_config, "game config is current");
  } else {
    write_log(log_level::info, log_target::game_config, "game config updated version=" + **result);
  }
}

}  // namespace qv::game_config
