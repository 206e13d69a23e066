/*
 * Keeps one StoreData in memory behind a data lock and mirrors it to a JSON file in which the
 * secret texts are sealed. Loading parses the file, migrates the legacy account, opens the secrets
 * in place and writes back at once if one was found in clear. Changes edit the memory first and,
 * apart from the two memory-only task updates, then go through persist_publishing_store, which
 * copies the data, seals the copy and replaces the file. The save lock covers that whole write and
 * the data lock just the copy, taken in that order, so readers and editors do not wait for the
 * disk or the key service.
 */
#include "publishing_store/publishing_store.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <utility>

#include "quorvane/platform/files.h"
#include "task_store/document_files.h"

namespace fs = std::filesystem;

namespace qv::app::publishing_store {
namespace {

constexpr unsigned kStateFileMode = 0600;
constexpr unsigned kStateFolderMode = 0700;

// Every secret text of the document, in one order for reading and writing.
template <typename Data, typename F>
void for_each_secret(Data& data, F&& visit) {
  // Data deduces to const or mutable StoreData, so the same walk serves the checks and the
  // in-place edits. A new secret field must be visited here, otherwise it is neither sealed on
  // writing nor opened on loading.
  if (data.settings.youtubeClientSecret) visit(*data.settings.youtubeClientSecret);
  const auto token_secrets = [&](auto& token) {
    visit(token.accessToken);
    if (token.refreshToken) visit(*token.refreshToken);
  };
  for (auto& channel : data.youtubeAccounts) token_secrets(channel.token);
  if (data.youtubeToken) token_secrets(*data.youtubeToken);
}

bool holds_secret(const StoreData& data) {
  bool any = false;
  // Presence counts, not content: an empty or still sealed text is a secret here too.
  for_each_secret(data, [&](const std::string&) { any = true; });
  return any;
}

bool holds_protected_value(const StoreData& data) {
  bool any = false;
  for_each_secret(data, [&](const std::string& s) { any = any || platform::Protector::is_protected(s); });
  return any;
}

struct Loaded {
  StoreData data;
  bool rewrite = false;  // a secret was found in clear
};

// Opens every protected secret in place. A value that cannot be opened
// stays sealed; the writer passes sealed values through unchanged.
void open_secrets(const fs::path& path, StoreData& data, std::optional<platform::Protector>& protector,
                  const platform::ProtectOptions& protection, bool& found_clear) {
  std::optional<std::string> failure;
  // The protector is opened only when there is something to unseal, so a file without sealed
  // values loads without touching the key.
  if (holds_protected_value(data) && !protector) {
    auto opened = platform::Protector::open(protection);
    if (opened) {
      // Kept in the caller's slot, the save state, so later persists reuse it.
      protector = std::move(*opened);
    } else {
      failure = opened.error();
    }
  }
  // The walk runs even when the protector failed to open, because values in clear must still be
  // noticed and reported through found_clear.
  for_each_secret(data, [&](std::string& value) {
    if (!platform::Protector::is_protected(value)) {
      found_clear = true;
      return;
    }
    if (!protector) return;
    auto clear = protector->unprotect(value);
    if (clear) {
      value = std::move(clear->text);
    } else if (!failure) {
      // Only the first failure is kept: one lost key would otherwise repeat the same message for
      // each token.
      failure = clear.error();
    }
  });
  if (failure) {
    std::cerr << "failed to read a protected YouTube secret of " << path.string() << ": " << *failure
              << "; it is kept sealed, and the channel must be connected again\n";
  }
}

Loaded read_state(const fs::path& path) {
  auto bytes = platform::read_file(path, kMaxDocumentBytes);
  if (!bytes) return {};  // missing or unreadable: the default state, silently
  // The reader checks the UTF-8 of every string itself.
  auto data = json::from_text<StoreData>(*bytes);
  if (!data) {
    std::cerr << "failed to parse Quorvane publishing state file " << path.string() << ": " << data.error() << '\n';
    (void)copy_aside_as_corrupt(path, *bytes);  // a failed copy is not fatal
    return {};
  }
  // Runs while the tokens are still as the file holds them; the channel it adds is then opened by
  // open_secrets like the others.
  migrate_legacy_account(*data);
  return {std::move(*data), false};
}

// Seals every clear secret of the copy about to be written; values kept
// sealed since loading are already in that form.
Result<void> seal_secrets(StoreData& copy, const platform::Protector& protector) {
  Result<void> outcome;
  for_each_secret(copy, [&](std::string& value) {
    // After the first failure the remaining values are skipped. The copy may then be partly
    // sealed, so the caller must drop it and not write it.
    if (!outcome || platform::Protector::is_protected(value)) return;
    auto sealed = protector.protect(value);
    if (!sealed) {
      outcome = fail(sealed.error());
      return;
    }
    value = std::move(*sealed);
  });
  return outcome;
}

// A progress that is not a finite number would be written as null, which no
// reader accepts.
void make_progress_finite(StoreData& copy) {
  for (PublishingTask& task : copy.tasks) {
    // NaN becomes 0 and positive infinity 1, while a finite 1.7 is written as it is. Memory keeps
    // its own value, as only the copy changes.
    if (!std::isfinite(task.uploadProgress)) task.uploadProgress = clamp_progress(task.uploadProgress);
  }
}

// `key` is a pointer to the id member. The first exact match wins and end() means none; the
// iterator must not outlive the lock callback that obtained it.
template <typename List, typename Key>
auto find_by(List& list, Key key, std::string_view id) {
  return std::find_if(list.begin(), list.end(), [&](const auto& item) { return item.*key == id; });
}

}  // namespace

// Guarded as a whole by the save lock.
struct PublishingStore::SaveState {
  platform::ProtectOptions protection;
  std::optional<platform::Protector> protector;  // opened on first need
  std::string text;  // the last file text; its capacity is reused
  std::uint64_t last_written_copy = 0;  // number of the newest copy on disk
};

PublishingStore::PublishingStore(fs::path path, StoreData data, std::unique_ptr<SaveState> save)
    : path_(std::move(path)), data_(std::move(data)), save_(std::move(save)) {}

// Defined here because destroying the unique_ptr needs the complete SaveState, which the header
// only declares.
PublishingStore::~PublishingStore() = default;

fs::path PublishingStore::thumbnail_dir() const {
  const fs::path folder = path_.parent_path();
  return folder.empty() ? fs::path(kThumbnailFolderName) : folder / kThumbnailFolderName;
}

// ---- loading and saving ------------------------------------------------------------

std::shared_ptr<PublishingStore> load_publishing_store(fs::path path) {
  platform::ProtectOptions protection;
  // Taken before the path is moved into the next call.
  protection.key_folder = path.parent_path();
  return load_publishing_store(std::move(path), protection);
}

std::shared_ptr<PublishingStore> load_publishing_store(fs::path path, const platform::ProtectOptions& protection) {
  platform::remove_stale_temporaries(path, std::chrono::seconds(0));
  Loaded loaded = read_state(path);
  auto save = std::make_unique<PublishingStore::SaveState>();
  save->protection = protection;
  // Must come before the path and the data are moved into the store; it also sets loaded.rewrite.
  open_secrets(path, loaded.data, save->protector, protection, loaded.rewrite);
  std::shared_ptr<PublishingStore> store(new PublishingStore(std::move(path), std::move(loaded.data), std::move(save)));
  if (loaded.rewrite) (void)persist_publishing_store(*store);  // a failure is left to the next persist
  return store;
}

Result<void> persist_publishing_store(PublishingStore& store) {
  // Writers that call at the same time share one write: a copy that began
  // after this call did holds this caller's change too.
  const std::uint64_t copies_before_entry = store.copies_begun_.load(std::memory_order_acquire);
  QV_TRY_ASSIGN(auto save, store.save_.lock(kPoisonedLock));
  // With a count of 4 on entry, a finished copy 5 began later and holds this caller's change, so
  // nothing is left to do. Had copy 5 begun before entry, the count would read 5, the test 5 > 5
  // fails and this caller writes copy 6.
  if ((*save)->last_written_copy > copies_before_entry) return {};
  const fs::path folder = store.path_.parent_path();
  // A bare file name has no parent folder to create or restrict.
  if (!folder.empty()) {
    QV_TRY(platform::create_dirs(folder, kStateFolderMode));
    QV_TRY(platform::make_folder_private(folder));
  }
  // Counted before the copy is taken: a caller that still reads the old
  // count changed the data before this copy saw it.
  const std::uint64_t copy_number = store.copies_begun_.fetch_add(1, std::memory_order_acq_rel) + 1;
  // Copies through update, not read, so that a poisoned lock comes back as an error instead of an
  // exception.
  QV_TRY_ASSIGN(StoreData copy, store.data_.update(kPoisonedLock, [](const StoreData& d) { return d; }));
  // Opening may reach the Secret Service, so it happens here, never under
  // the data lock.
  if (holds_secret(copy)) {
    if (!(*save)->protector) {
      QV_TRY_ASSIGN(platform::Protector opened, platform::Protector::open((*save)->protection));
      (*save)->protector = std::move(opened);
    }
    // Seals the copy alone; the store keeps its clear texts for use.
    QV_TRY(seal_secrets(copy, *(*save)->protector));
  }
  make_progress_finite(copy);
  std::string& text = (*save)->text;
  text.clear();
  json::write_pretty(text, copy);
  // A failed write returns before last_written_copy moves. If copy 6 fails after copy 5 was
  // written, a waiting caller that entered at 5 still finds 5 > 5 false and writes copy 7 itself.
  QV_TRY(write_file_atomically(store.path_, text, {.file_mode = kStateFileMode, .dir_mode = kStateFolderMode}));
  (*save)->last_written_copy = copy_number;
  return {};
}

// ---- reads ---------------------------------------------------------------------------

std::optional<PublishingTask> get_publishing_task(const PublishingStore& store, std::string_view local_publish_id) {
  return store.read_data([&](const StoreData& d) -> std::optional<PublishingTask> {
    auto it = std::find_if(d.tasks.begin(), d.tasks.end(),
                           [&](const PublishingTask& t) { return t.localPublishId == local_publish_id; });
    if (it == d.tasks.end()) return std::nullopt;
    return *it;
  });
}

PublishingSettings publishing_settings_snapshot(const PublishingStore& store) {
  return store.read_data([](const StoreData& d) { return d.settings; });
}

StoreData read_publishing_data(const PublishingStore& store) {
  return store.read_data([](const StoreData& d) { return d; });
}

// ---- changes that persist ---------------------------------------------------------------

Result<PublishingTask> upsert_publishing_task(PublishingStore& store, PublishingTask task) {
  QV_TRY(store.update_data([&](StoreData& d) {
    // A match is overwritten in every field, so a task built from an older copy undoes changes
    // made since. Use update_stored_task to change single fields.
    auto it = find_by(d.tasks, &PublishingTask::localPublishId, task.localPublishId);
    if (it != d.tasks.end()) {
      *it = task;
    } else {
      d.tasks.push_back(task);
    }
  }));
  QV_TRY(persist_publishing_store(store));
  return task;
}

Result<YoutubeAccount> upsert_youtube_channel(PublishingStore& store, YoutubeAccount account, YoutubeToken token) {
  QV_TRY(store.update_data([&](StoreData& d) -> Result<void> {
    // Checked before anything is touched, so a refusal leaves the data unchanged and skips the
    // persist.
    if (!account.accountId) return fail(std::string(kAccountWithoutId));
    YoutubeAuthorizedChannel channel = channel_from_account(account, std::move(token));
    auto it = find_by(d.youtubeAccounts, &YoutubeAuthorizedChannel::channelId, channel.channelId);
    // Must read the id before the channel is moved into the list below.
    d.settings.youtubeDefaultChannelId = channel.channelId;
    if (it != d.youtubeAccounts.end()) {
      *it = std::move(channel);
    } else {
      d.youtubeAccounts.push_back(std::move(channel));
    }
    d.settings.youtubePendingOauth.reset();
    // Left in place, the legacy pair would be migrated again on a load that finds the channel list
    // empty, bringing the old account back.
    d.youtubeAccount.reset();
    d.youtubeToken.reset();
    return {};
  }));
  QV_TRY(persist_publishing_store(store));
  return account;
}

Result<void> set_channel_token(PublishingStore& store, std::string_view channel_id, YoutubeToken token) {
  QV_TRY(store.update_data([&](StoreData& d) -> Result<void> {
    auto it = find_by(d.youtubeAccounts, &YoutubeAuthorizedChannel::channelId, channel_id);
    if (it == d.youtubeAccounts.end()) return fail(std::string(kChannelNotFound));
    // Nothing of the old token survives: if the new one has no refreshToken, the stored one is
    // lost, so the caller must carry it over to keep it.
    it->token = std::move(token);
    return {};
  }));
  return persist_publishing_store(store);
}

Result<void> clear_pending_youtube_oauth(PublishingStore& store) {
  QV_TRY(store.update_data([](StoreData& d) { d.settings.youtubePendingOauth.reset(); }));
  return persist_publishing_store(store);
}

// ---- memory-only changes ------------------------------------------------------------------

Result<std::optional<PublishingTask>> update_stored_task(PublishingStore& store, std::string_view local_publish_id,
                                                         const std::function<void(PublishingTask&)>& change) {
  // The outer Result reports a poisoned lock and the inner optional an unknown id, so callers
  // check both.
  return store.update_data([&](StoreData& d) -> std::optional<PublishingTask> {
    auto it = find_by(d.tasks, &PublishingTask::localPublishId, local_publish_id);
    if (it == d.tasks.end()) return std::nullopt;
    // `change` must leave localPublishId alone, since every lookup of the task goes by it.
    change(*it);
    return *it;
  });
}

Result<std::optional<PublishingTask>> record_task_upload_progress(PublishingStore& store,
                                                                  std::string_view local_publish_id, double fraction,
                                                                  std::string updated_at) {
  return update_stored_task(store, local_publish_id, [&](PublishingTask& t) {
    // A fraction of 1.2 is stored as 1 and NaN as 0.
    t.uploadProgress = clamp_progress(fraction);
    t.updatedAt = updated_at;
  });
}

// ---- the pending authorization ----------------------------------------------------------

bool constant_time_equal(std::string_view a, std::string_view b) {
  // Every byte of the longer text is visited whatever the content.
  const std::size_t n = std::max(a.size(), b.size());
  // The length difference is recorded up front because short texts are padded with zeros below:
  // "ab" and "ab" plus a zero byte would otherwise compare equal. volatile keeps the compiler from
  // turning the loop into an early exit.
  volatile unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(i < a.size() ? a[i] : 0);
    const auto y = static_cast<unsigned char>(i < b.size() ? b[i] : 0);
    // Differences accumulate and are never cleared: 0x61 against 0x63 leaves 0x02 set whatever
    // follows.
    diff = static_cast<unsigned char>(diff | (x ^ y));
  }
  return diff == 0;
}

Result<YoutubePendingOAuth> matching_pending_oauth(const PublishingStore& store, std::string_view state) {
  // Works on a copy and does not consume the request: a match or a mismatch leaves it stored until
  // upsert_youtube_channel or clear_pending_youtube_oauth removes it.
  auto pending = store.read_data([](const StoreData& d) { return d.settings.youtubePendingOauth; });
  if (!pending) return fail(std::string(kNoPendingOAuth));
  if (!constant_time_equal(pending->state, state)) return fail(std::string(kOAuthStateMismatch));
  return std::move(*pending);
}

// ---- pure steps --------------------------------------------------------------------------

void migrate_legacy_account(StoreData& data) {
  // Any existing channel stops the migration, so running it again adds no duplicate. An account
  // without an id is skipped because the id becomes the channelId.
  if (!data.youtubeAccounts.empty() || !data.youtubeAccount || !data.youtubeToken || !data.youtubeAccount->accountId) {
    return;
  }
  // The legacy fields are copied, not cleared; they stay in the document until
  // upsert_youtube_channel resets them.
  data.youtubeAccounts.push_back(channel_from_account(*data.youtubeAccount, *data.youtubeToken));
  // A default the user already has is kept, even if it names another channel.
  if (!data.settings.youtubeDefaultChannelId) data.settings.youtubeDefaultChannelId = *data.youtubeAccount->accountId;
}

}  // namespace qv::app::publishing_store
