// The publishing records: tasks with their metrics, the publishing settings
// with their schedule presets and the pending authorization, the YouTube
// token, channel and account records, the content of publishing-state.json
// and the result forms answered to the web UI, with their field tables.
//
// Owns: member order (the key order of every written form and the element
// order of the array form), presence on reading, and the small pure helpers
// over these records (a channel from an account, the token-free views).
// Does not belong here: protection of secrets at rest (the store protects the
// token texts and the client secret while it writes the file), file I/O, locks.
//
// Member names are the JSON keys. Records are plain values; every function is
// safe to call from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "quorvane/record_json.h"
#include "quorvane/result.h"

namespace qv::app::publishing_store {

// The channel title used when YouTube reports none.
inline constexpr std::string_view kDefaultChannelTitle = "YouTube channel";

// ---- tasks ---------------------------------------------------------------------

struct PublishingMetrics {
  std::optional<std::uint64_t> viewCount;
  std::optional<std::uint64_t> likeCount;
  std::optional<std::uint64_t> commentCount;
  std::optional<std::string> fetchedAt;

  bool operator==(const PublishingMetrics&) const = default;
};

// One video to publish. Status words the application writes: "draft",
// "uploading", "scheduled", "published", "failed", "interrupted",
// "cancelled"; the reader takes any text.
struct PublishingTask {
  std::string localPublishId;  // UUID v4, unique in the store, never changed
  std::string platform;
  std::string sourceVideoPath;
  std::optional<std::string> sourceProjectId;
  std::optional<std::string> sourceClipId;
  std::optional<std::string> thumbnailPath;
  std::string title;
  std::string description;
  std::string categoryId;
  std::string privacyStatus;
  std::optional<std::string> scheduledAt;  // RFC 3339, never parsed here
  std::optional<std::string> selectedChannelId;
  std::optional<std::string> youtubeVideoId;
  std::optional<std::string> youtubeUrl;
  std::string status;
  double uploadProgress = 0.0;  // fraction 0..1 as the application sets it
  std::optional<std::string> currentErrorCode;
  std::optional<std::string> currentErrorMessage;
  std::string createdAt;  // Unix seconds, decimal text
  std::string updatedAt;
  std::optional<std::string> publishedAt;
  std::optional<std::string> lastMetricSyncedAt;
  std::optional<PublishingMetrics> metrics;

  bool operator==(const PublishingTask&) const = default;
};

// ---- settings ------------------------------------------------------------------

struct PublishingSchedulePreset {
  std::string id;
  std::uint32_t intervalDays = 0;
  std::string time;

  bool operator==(const PublishingSchedulePreset&) const = default;
};

// The authorization in progress, as start_youtube_oauth makes it.
struct YoutubePendingOAuth {
  std::string state;         // UUID v4 text
  std::string codeVerifier;  // 64 lower-case hexadecimal digits
  std::string redirectUri;   // http://127.0.0.1:<port>/youtube/callback
  std::string createdAt;     // Unix seconds, decimal text

  bool operator==(const YoutubePendingOAuth&) const = default;
};

struct PublishingSettings {
  std::optional<std::string> lastPlatform;
  std::optional<std::string> youtubeDefaultChannelId;
  std::optional<std::string> youtubeMetricLastRequestedAt;
  std::optional<std::string> youtubeClientId;
  std::optional<std::string> youtubeClientSecret;  // clear in memory, protected in the file
  std::optional<YoutubePendingOAuth> youtubePendingOauth;
  std::vector<PublishingSchedulePreset> schedulePresets;

  bool operator==(const PublishingSettings&) const = default;
};

// ---- YouTube -------------------------------------------------------------------

// Both token texts are clear in memory and protected in the file.
struct YoutubeToken {
  std::string accessToken;
  std::optional<std::string> refreshToken;
  std::uint64_t expiresAt = 0;  // Unix seconds
  std::vector<std::string> scopes;

  bool operator==(const YoutubeToken&) const = default;
};

struct YoutubeAuthorizedChannel {
  std::string channelId;  // unique in the store
  std::string title;
  std::optional<std::string> thumbnailUrl;
  std::vector<std::string> scopes;
  std::string connectedAt;  // Unix seconds, decimal text
  YoutubeToken token;

  bool operator==(const YoutubeAuthorizedChannel&) const = default;
};

// The single account of older files, and the token-free view of one channel.
struct YoutubeAccount {
  std::optional<std::string> accountId;
  std::optional<std::string> displayName;
  std::optional<std::string> avatarUrl;
  std::vector<std::string> scopes;
  std::string connectedAt;

  bool operator==(const YoutubeAccount&) const = default;
};

// ---- publishing-state.json -----------------------------------------------------

// Declaration order is the key order of the file.
struct StoreData {
  PublishingSettings settings;
  std::vector<PublishingTask> tasks;
  std::vector<YoutubeAuthorizedChannel> youtubeAccounts;
  std::optional<YoutubeAccount> youtubeAccount;  // legacy, never set by this program
  std::optional<YoutubeToken> youtubeToken;      // legacy

  bool operator==(const StoreData&) const = default;
};

// ---- results (compact JSON) ------------------------------------------------------

struct YoutubeChannelView {
  std::string channelId;
  std::string title;
  std::optional<std::string> thumbnailUrl;
  std::vector<std::string> scopes;
  std::string connectedAt;

  bool operator==(const YoutubeChannelView&) const = default;
};

struct YoutubeChannelSummary {
  std::string channelId;
  std::string title;
  std::optional<std::string> thumbnailUrl;

  bool operator==(const YoutubeChannelSummary&) const = default;
};

// The settings as the page sees them: never the client secret or the
// pending authorization, only whether a secret is stored.
struct PublishingSettingsView {
  std::optional<std::string> lastPlatform;
  std::optional<std::string> youtubeDefaultChannelId;
  std::optional<std::string> youtubeMetricLastRequestedAt;
  std::optional<std::string> youtubeClientId;
  bool hasClientSecret = false;
  std::vector<PublishingSchedulePreset> schedulePresets;

  bool operator==(const PublishingSettingsView&) const = default;
};

struct PublishingState {
  PublishingSettingsView settings;
  std::vector<PublishingTask> tasks;  // newest createdAt first
  std::vector<YoutubeChannelView> youtubeAccounts;
  std::optional<YoutubeAccount> youtubeAccount;

  bool operator==(const PublishingState&) const = default;
};

// Payload of the "publishing-progress" event.
struct PublishingProgressPayload {
  std::optional<std::string> localPublishId;
  std::optional<std::string> currentTitle;
  std::optional<double> currentProgress;
  double totalProgress = 0.0;
  std::string message;

  bool operator==(const PublishingProgressPayload&) const = default;
};

// ---- field tables ------------------------------------------------------------------

const json::RecordSpec& record_spec(std::type_identity<PublishingMetrics>);
const json::RecordSpec& record_spec(std::type_identity<PublishingTask>);
const json::RecordSpec& record_spec(std::type_identity<PublishingSchedulePreset>);
const json::RecordSpec& record_spec(std::type_identity<YoutubePendingOAuth>);
const json::RecordSpec& record_spec(std::type_identity<PublishingSettings>);
const json::RecordSpec& record_spec(std::type_identity<YoutubeToken>);
const json::RecordSpec& record_spec(std::type_identity<YoutubeAuthorizedChannel>);
const json::RecordSpec& record_spec(std::type_identity<YoutubeAccount>);
const json::RecordSpec& record_spec(std::type_identity<StoreData>);
const json::RecordSpec& record_spec(std::type_identity<YoutubeChannelView>);
const json::RecordSpec& record_spec(std::type_identity<YoutubeChannelSummary>);
const json::RecordSpec& record_spec(std::type_identity<PublishingSettingsView>);
const json::RecordSpec& record_spec(std::type_identity<PublishingState>);
const json::RecordSpec& record_spec(std::type_identity<PublishingProgressPayload>);

// ---- readers and writers -------------------------------------------------------------

// From one JSON document (object or array form); errors carry " at line L
// column C". A parsed command argument reads with json::from_value<T>.
[[nodiscard]] Result<PublishingTask> read_publishing_task(std::string_view text);
// Appends the task's JSON object: compact (command results) or pretty at
// `depth` (the file).
void write_publishing_task(std::string& out, const PublishingTask& task, bool pretty = false, int depth = 0);

// ---- helpers ---------------------------------------------------------------------------

// `value` brought into 0..1 with fmin/fmax: NaN gives 0, infinities their bound.
[[nodiscard]] double clamp_progress(double value);

// The channel that connecting `account` with `token` makes: channelId the
// accountId (which the caller has checked), title the displayName or
// kDefaultChannelTitle, thumbnailUrl the avatarUrl, scopes and connectedAt copied.
[[nodiscard]] YoutubeAuthorizedChannel channel_from_account(const YoutubeAccount& account, YoutubeToken token);
// The token-free forms of a channel.
[[nodiscard]] YoutubeAccount account_of(const YoutubeAuthorizedChannel& channel);
[[nodiscard]] YoutubeChannelView view_of(const YoutubeAuthorizedChannel& channel);
[[nodiscard]] YoutubeChannelSummary summary_of(const YoutubeAuthorizedChannel& channel);
[[nodiscard]] PublishingSettingsView settings_view_of(const PublishingSettings& settings);

// The payload for one task (none: no task in hand) with both fractions clamped.
[[nodiscard]] PublishingProgressPayload progress_payload(const PublishingTask* task, double current_progress,
                                                         double total_progress, std::string message);

}  // namespace qv::app::publishing_store
