// Connecting YouTube channels and keeping their tokens usable: the OAuth 2.0
// authorization-code flow with PKCE (S256) and a loopback redirect, the code
// exchange, the channel lookup, the refresh of a token due within a minute,
// and disconnection with the repair of the default channel.
//
// Not here: the wait for the browser (youtube_callback.h), the store and its
// file (publishing_store.h).
//
// Thread rules: start_youtube_oauth runs on the event-loop thread and returns
// at once; the others block for at most one or two requests and run on the
// blocking pool or the listener thread. No store lock is held across a request.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "publishing_store/publishing_store.h"
#include "quorvane/result.h"

namespace qv::app::youtube_publish {

inline constexpr std::string_view kAuthorizationInProgress = "YouTube authorization is already in progress.";
inline constexpr std::string_view kNotConfigured = "YouTube publishing is not configured for this build.";
inline constexpr std::string_view kMissingCode = "YouTube OAuth callback is missing code.";
inline constexpr std::string_view kMissingState = "YouTube OAuth callback is missing state.";
inline constexpr std::string_view kConnectFirst = "Connect YouTube before publishing.";
inline constexpr std::string_view kAuthorizationExpired = "YouTube authorization expired. Reconnect this channel.";
inline constexpr std::string_view kScopeRequest =
    "https://www.googleapis.com/auth/youtube.upload https://www.googleapis.com/auth/youtube.readonly "
    "https://www.googleapis.com/auth/youtube.force-ssl";
// A token with this many seconds or fewer left is refreshed before use.
inline constexpr std::uint64_t kRefreshMarginSeconds = 60;
inline constexpr std::uint64_t kAssumedLifetimeSeconds = 3600;

// How the consent page reaches the browser (xdg-open in the product).
using UrlOpener = std::function<Result<void>(std::string_view url)>;

// The PKCE challenge of a verifier: base64url of its SHA-256, no padding.
[[nodiscard]] std::string pkce_challenge(std::string_view verifier);

// Claims the one authorization slot, binds the loopback listener, saves the
// pending authorization with the trimmed client id and secret, opens the
// consent page and starts the listener thread; answers the consent URL.
[[nodiscard]] Result<std::string> start_youtube_oauth(std::shared_ptr<publishing_store::PublishingStore> store,
                                                      std::string_view client_id, std::string_view client_secret,
                                                      const UrlOpener& open);

// Checks the callback against the pending authorization (constant-time state
// comparison), exchanges the code, looks the channel up and stores it as the
// default channel.
[[nodiscard]] Result<publishing_store::YoutubeAccount> complete_youtube_oauth(publishing_store::PublishingStore& store,
                                                                            std::string_view callback_url);

struct YoutubeChannelItem {
  std::string id;
  std::string title;
  std::optional<std::string> thumbnailUrl;
};
[[nodiscard]] Result<std::vector<YoutubeChannelItem>> fetch_youtube_channels(std::string_view access_token);

// The channel a call acts on: the given id when not blank, else the default
// channel, else the first connected one.
[[nodiscard]] std::optional<std::string> choose_channel_id(const publishing_store::StoreData& data,
                                                           const std::optional<std::string>& given);

// A YouTube access token of the chosen channel, refreshed and stored first
// when it has 60 s or less left.
[[nodiscard]] Result<std::string> fresh_youtube_access_token(publishing_store::PublishingStore& store,
                                                             const std::optional<std::string>& channel_id);

void remove_youtube_channel(std::vector<publishing_store::YoutubeAuthorizedChannel>& channels,
                            std::string_view channel_id);

// Forgets the chosen channel and its token, repairs the default channel,
// clears the pending authorization and the legacy account; answers the state.
[[nodiscard]] Result<publishing_store::PublishingState> disconnect_youtube(
    publishing_store::PublishingStore& store, const std::optional<std::string>& channel_id);

}  // namespace qv::app::youtube_publish
