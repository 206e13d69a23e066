// Field tables of the publishing records and their small helpers.
#include "publishing_store/publishing_records.h"

#include <cmath>
#include <utility>

namespace qv::app::publishing_store {
namespace {

using json::field;
using json::FieldSpec;
using json::RecordSpec;
// Each row below ties a member to its JSON key. A wrong member name fails to compile, but a wrong
// key text does not, and renaming a member leaves its key as it was.
constexpr auto R = json::Presence::required;
// Absent key or null: none; the array form still needs the element.
constexpr auto O = json::Presence::optional;
constexpr auto L = json::Presence::optional_may_be_left_out;
constexpr auto D = json::Presence::defaulted;

using PM = PublishingMetrics;
// With each row optional, an object holding none of these keys still reads as metrics, all of them
// none. That differs from a task whose `metrics` is none.
constexpr FieldSpec kMetrics[] = {
    field<&PM::viewCount>("viewCount", O),
    field<&PM::likeCount>("likeCount", O),
    field<&PM::commentCount>("commentCount", O),
    field<&PM::fetchedAt>("fetchedAt", O),
};

using PT = PublishingTask;
// The array form has no keys and goes by position, so a row inserted in the middle would shift the
// meaning of the elements after it. A new required row would also make tasks saved without that
// key unreadable.
constexpr FieldSpec kTask[] = {
    field<&PT::localPublishId>("localPublishId", R),
    field<&PT::platform>("platform", R),
    field<&PT::sourceVideoPath>("sourceVideoPath", R),
    field<&PT::sourceProjectId>("sourceProjectId", L),
    field<&PT::sourceClipId>("sourceClipId", L),
    field<&PT::thumbnailPath>("thumbnailPath", O),
    field<&PT::title>("title", R),
    field<&PT::description>("description", R),
    field<&PT::categoryId>("categoryId", R),
    field<&PT::privacyStatus>("privacyStatus", R),
    field<&PT::scheduledAt>("scheduledAt", O),
    field<&PT::selectedChannelId>("selectedChannelId", O),
    field<&PT::youtubeVideoId>("youtubeVideoId", O),
    field<&PT::youtubeUrl>("youtubeUrl", O),
    field<&PT::status>("status", R),
    field<&PT::uploadProgress>("uploadProgress", R),
    field<&PT::currentErrorCode>("currentErrorCode", O),
    field<&PT::currentErrorMessage>("currentErrorMessage", O),
    field<&PT::createdAt>("createdAt", R),
    field<&PT::updatedAt>("updatedAt", R),
    field<&PT::publishedAt>("publishedAt", O),
    field<&PT::lastMetricSyncedAt>("lastMetricSyncedAt", O),
    field<&PT::metrics>("metrics", O),
};

using SP = PublishingSchedulePreset;
// All rows are required, so a preset cannot be read half filled.
constexpr FieldSpec kPreset[] = {
    field<&SP::id>("id", R),
    field<&SP::intervalDays>("intervalDays", R),
    field<&SP::time>("time", R),
};

using PO = YoutubePendingOAuth;
// In OAuth with PKCE the token exchange must repeat the redirect URI and prove the verifier of the
// authorization request, so these values are of use only together and none is optional.
constexpr FieldSpec kPendingOAuth[] = {
    field<&PO::state>("state", R),
    field<&PO::codeVerifier>("codeVerifier", R),
    field<&PO::redirectUri>("redirectUri", R),
    field<&PO::createdAt>("createdAt", R),
};

using PS = PublishingSettings;
// This is the stored form, with the client secret and the pending authorization. A new member the
// page should see also needs a row in kSettingsView and a copy in settings_view_of; one the page
// should not see must be carried over in save_publishing_settings, or each save there replaces it
// with what the caller sent.
constexpr FieldSpec kSettings[] = {
    field<&PS::lastPlatform>("lastPlatform", O),
    field<&PS::youtubeDefaultChannelId>("youtubeDefaultChannelId", O),
    field<&PS::youtubeMetricLastRequestedAt>("youtubeMetricLastRequestedAt", O),
    field<&PS::youtubeClientId>("youtubeClientId", O),
    field<&PS::youtubeClientSecret>("youtubeClientSecret", O),
    field<&PS::youtubePendingOauth>("youtubePendingOauth", O),
    // The one element an array form may leave out.
    field<&PS::schedulePresets>("schedulePresets", D),
};

using YT = YoutubeToken;
// An OAuth token answer may come without a refresh token, so that row alone is optional.
constexpr FieldSpec kToken[] = {
    field<&YT::accessToken>("accessToken", R),
    field<&YT::refreshToken>("refreshToken", O),
    field<&YT::expiresAt>("expiresAt", R),
    field<&YT::scopes>("scopes", R),
};

using YC = YoutubeAuthorizedChannel;
// The token is required, so a stored channel without one does not read. This table serves the
// store; the forms for the page are kChannelView and kChannelSummary.
constexpr FieldSpec kChannel[] = {
    field<&YC::channelId>("channelId", R),
    field<&YC::title>("title", R),
    field<&YC::thumbnailUrl>("thumbnailUrl", O),
    field<&YC::scopes>("scopes", R),
    field<&YC::connectedAt>("connectedAt", R),
    field<&YC::token>("token", R),
};

using YA = YoutubeAccount;
// Id and name are optional here but required in kChannel; channel_from_account fills the gap when
// an account becomes a channel.
constexpr FieldSpec kAccount[] = {
    field<&YA::accountId>("accountId", O),
    field<&YA::displayName>("displayName", O),
    field<&YA::avatarUrl>("avatarUrl", O),
    field<&YA::scopes>("scopes", R),
    field<&YA::connectedAt>("connectedAt", R),
};

using SD = StoreData;
// The channel list is defaulted, so a saved state that has only the single account and token can
// still be read.
constexpr FieldSpec kStoreData[] = {
    field<&SD::settings>("settings", R),
    field<&SD::tasks>("tasks", R),
    field<&SD::youtubeAccounts>("youtubeAccounts", D),
    field<&SD::youtubeAccount>("youtubeAccount", L),
    field<&SD::youtubeToken>("youtubeToken", L),
};

using CV = YoutubeChannelView;
// Has the rows of kChannel except the token; keep it that way when kChannel grows, as this form
// goes into the snapshot.
constexpr FieldSpec kChannelView[] = {
    field<&CV::channelId>("channelId", R),
    field<&CV::title>("title", R),
    field<&CV::thumbnailUrl>("thumbnailUrl", O),
    field<&CV::scopes>("scopes", R),
    field<&CV::connectedAt>("connectedAt", R),
};

using CS = YoutubeChannelSummary;
constexpr FieldSpec kChannelSummary[] = {
    field<&CS::channelId>("channelId", R),
    field<&CS::title>("title", R),
    field<&CS::thumbnailUrl>("thumbnailUrl", O),
};

using SV = PublishingSettingsView;
// Presets are required here though defaulted in kSettings, which fits because settings_view_of
// fills them each time, if only with an empty list.
constexpr FieldSpec kSettingsView[] = {
    field<&SV::lastPlatform>("lastPlatform", O),
    field<&SV::youtubeDefaultChannelId>("youtubeDefaultChannelId", O),
    field<&SV::youtubeMetricLastRequestedAt>("youtubeMetricLastRequestedAt", O),
    field<&SV::youtubeClientId>("youtubeClientId", O),
    field<&SV::hasClientSecret>("hasClientSecret", R),
    field<&SV::schedulePresets>("schedulePresets", R),
};

using ST = PublishingState;
// The key "youtubeAccounts" also appears in kStoreData, but there it holds channels with tokens
// and here the views made by view_of.
constexpr FieldSpec kState[] = {
    field<&ST::settings>("settings", R),
    field<&ST::tasks>("tasks", R),
    field<&ST::youtubeAccounts>("youtubeAccounts", R),
    field<&ST::youtubeAccount>("youtubeAccount", O),
};

using PP = PublishingProgressPayload;
// Id and title are optional because progress_payload leaves them none when it is given no task.
constexpr FieldSpec kProgress[] = {
    field<&PP::localPublishId>("localPublishId", O),
    field<&PP::currentTitle>("currentTitle", O),
    field<&PP::currentProgress>("currentProgress", O),
    field<&PP::totalProgress>("totalProgress", R),
    field<&PP::message>("message", R),
};

}  // namespace

// The type_identity argument picks the overload by type without needing a value of that type. The
// spec is static, so the returned reference stays valid for the whole run, and constexpr, so the
// table must be a constant too.
#define QV_PUBLISHING_SPEC(Type, name, table)                 \
  const RecordSpec& record_spec(std::type_identity<Type>) {  \
    static constexpr RecordSpec spec{name, table};            \
    return spec;                                              \
  }
// Records held by other records have their own line as well: StoreData holds PublishingTask, which
// holds PublishingMetrics. The name is separate text that the compiler does not compare with the
// type.
QV_PUBLISHING_SPEC(PublishingMetrics, "PublishingMetrics", kMetrics)
QV_PUBLISHING_SPEC(PublishingTask, "PublishingTask", kTask)
QV_PUBLISHING_SPEC(PublishingSchedulePreset, "PublishingSchedulePreset", kPreset)
QV_PUBLISHING_SPEC(YoutubePendingOAuth, "YoutubePendingOAuth", kPendingOAuth)
QV_PUBLISHING_SPEC(PublishingSettings, "PublishingSettings", kSettings)
QV_PUBLISHING_SPEC(YoutubeToken, "YoutubeToken", kToken)
QV_PUBLISHING_SPEC(YoutubeAuthorizedChannel, "YoutubeAuthorizedChannel", kChannel)
QV_PUBLISHING_SPEC(YoutubeAccount, "YoutubeAccount", kAccount)
QV_PUBLISHING_SPEC(StoreData, "StoreData", kStoreData)
QV_PUBLISHING_SPEC(YoutubeChannelView, "YoutubeChannelView", kChannelView)
QV_PUBLISHING_SPEC(YoutubeChannelSummary, "YoutubeChannelSummary", kChannelSummary)
QV_PUBLISHING_SPEC(PublishingSettingsView, "PublishingSettingsView", kSettingsView)
QV_PUBLISHING_SPEC(PublishingState, "PublishingState", kState)
QV_PUBLISHING_SPEC(PublishingProgressPayload, "PublishingProgressPayload", kProgress)
#undef QV_PUBLISHING_SPEC

Result<PublishingTask> read_publishing_task(std::string_view text) { return json::from_text<PublishingTask>(text); }

// `depth` matters only for the pretty form; the compact one ignores it.
void write_publishing_task(std::string& out, const PublishingTask& task, bool pretty, int depth) {
  if (pretty) {
    json::write_pretty(out, task, depth);
  } else {
    json::write_compact(out, task);
  }
}

// fmax returns the other operand when one is NaN, so NaN becomes 0, which std::clamp would not
// ensure. Otherwise -0.2 gives 0, 1.7 gives 1 and 0.4 stays.
double clamp_progress(double value) { return std::fmin(std::fmax(value, 0.0), 1.0); }

// Joins an account with its separately held token. The scopes are the account's, not the token's,
// and a missing id becomes an empty channelId, so a caller that looks channels up by id has to
// allow for that.
YoutubeAuthorizedChannel channel_from_account(const YoutubeAccount& account, YoutubeToken token) {
  return YoutubeAuthorizedChannel{
      .channelId = account.accountId.value_or(std::string()),
      .title = account.displayName.value_or(std::string(kDefaultChannelTitle)),
      .thumbnailUrl = account.avatarUrl,
      .scopes = account.scopes,
      .connectedAt = account.connectedAt,
      .token = std::move(token),
  };
}

// The way back from channel_from_account, without the token. It is not an exact inverse: id and
// name are always set here, so an account that had no name returns with kDefaultChannelTitle.
YoutubeAccount account_of(const YoutubeAuthorizedChannel& channel) {
  return YoutubeAccount{.accountId = channel.channelId,
                        .displayName = channel.title,
                        .avatarUrl = channel.thumbnailUrl,
                        .scopes = channel.scopes,
                        .connectedAt = channel.connectedAt};
}

// Copies member by member, so something added to the channel stays out of the page's data until it
// is named here.
YoutubeChannelView view_of(const YoutubeAuthorizedChannel& channel) {
  return YoutubeChannelView{.channelId = channel.channelId,
                            .title = channel.title,
                            .thumbnailUrl = channel.thumbnailUrl,
                            .scopes = channel.scopes,
                            .connectedAt = channel.connectedAt};
}

// Leaves out scopes and connection time as well as the token; list_youtube_channels answers with
// this form.
YoutubeChannelSummary summary_of(const YoutubeAuthorizedChannel& channel) {
  return YoutubeChannelSummary{
      .channelId = channel.channelId, .title = channel.title, .thumbnailUrl = channel.thumbnailUrl};
}

// The secret is reduced to whether one is stored, and the pending authorization is not mentioned
// at all, so neither value can reach the snapshot through this type.
PublishingSettingsView settings_view_of(const PublishingSettings& settings) {
  return PublishingSettingsView{.lastPlatform = settings.lastPlatform,
                                .youtubeDefaultChannelId = settings.youtubeDefaultChannelId,
                                .youtubeMetricLastRequestedAt = settings.youtubeMetricLastRequestedAt,
                                .youtubeClientId = settings.youtubeClientId,
                                .hasClientSecret = settings.youtubeClientSecret.has_value(),
                                .schedulePresets = settings.schedulePresets};
}

// Copies id and title out of the task, so the payload does not depend on the task living on. A
// null `task` is allowed and leaves both none.
PublishingProgressPayload progress_payload(const PublishingTask* task, double current_progress,
                                           double total_progress, std::string message) {
  PublishingProgressPayload payload;
  if (task != nullptr) {
    payload.localPublishId = task->localPublishId;
    payload.currentTitle = task->title;
  }
  // Set even without a task. Both values are clamped separately: 0.5 and 1.2 are reported as 0.5
  // and 1.
  payload.currentProgress = clamp_progress(current_progress);
  payload.totalProgress = clamp_progress(total_progress);
  payload.message = std::move(message);
  return payload;
}

}  // namespace qv::app::publishing_store
