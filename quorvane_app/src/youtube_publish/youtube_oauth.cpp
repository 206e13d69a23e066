/*
 * Connects YouTube channels through Google's OAuth flow and later hands out access tokens with
 * enough time left to use. The start call saves a state and a PKCE verifier as the pending
 * authorization, then leaves a detached thread waiting for the browser's redirect. That thread is
 * given the completing call, which reads the pending record back, trades the code for tokens, asks
 * YouTube whose channel they open and stores both. The record therefore has to be saved before the
 * browser opens. Token requests and disconnection pick their channel by one shared rule, so both
 * act on the same default.
 */
#include "youtube_publish/youtube_oauth.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "publishing_store/publishing_commands.h"
#include "quorvane/platform/file_digest.h"
#include "quorvane/platform/random.h"
#include "quorvane/platform/tcp_socket.h"
#include "quorvane/text.h"
#include "task_store/record_text.h"
#include "youtube_publish/youtube_callback.h"
#include "youtube_publish/youtube_http.h"

namespace qv::app::youtube_publish {
namespace {

using namespace publishing_store;

// Works on its own copy: a 36-character UUID comes back as its 32 hex digits.
std::string unhyphenated(std::string uuid) {
  std::erase(uuid, '-');
  return uuid;
}

// Copies each piece, because the split yields views into the caller's text. A scope list arrives
// as one string with spaces between the names.
std::vector<std::string> split_scopes(std::string_view scope) {
  std::vector<std::string> out;
  for (std::string_view piece : split_unicode_white_space(scope)) out.emplace_back(piece);
  return out;
}

// Turns a relative lifetime into an absolute Unix time, so it has to run soon after the answer
// arrives. Without expires_in an hour is assumed: an answer at 1000 gives 4600, and with the 60 s
// margin the token is refreshed from 4540 on.
std::uint64_t expiry_of(const GoogleTokenResponse& answer) {
  return unix_now_seconds() + answer.expires_in.value_or(kAssumedLifetimeSeconds);
}

// A text member of a JSON object, or none.
const nlohmann::json* text_member(const nlohmann::json& object, const char* key) {
  // Accepting any JSON value lets callers pass array elements unchecked. The returned pointer
  // leads into the object and lasts no longer than it.
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? &*it : nullptr;
}

}  // namespace

std::string pkce_challenge(std::string_view verifier) {
  // The 32 raw digest bytes are encoded, not their hex form, which gives the 43 characters S256
  // expects.
  const auto digest = platform::sha256(verifier);
  return base64url_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

Result<std::string> start_youtube_oauth(std::shared_ptr<PublishingStore> store, std::string_view client_id,
                                        std::string_view client_secret, const UrlOpener& open) {
  // The exchange tests and claims the slot in one step, so two calls at once can't both pass. A
  // losing call returns before the guard below exists and so doesn't free the winner's slot.
  if (youtube_oauth_in_progress().exchange(true)) return fail(std::string(kAuthorizationInProgress));
  // Every failure below gives the slot back; the listener thread owns it once started.
  struct Release {
    bool armed = true;
    ~Release() {
      if (armed) youtube_oauth_in_progress().store(false);
    }
  } release;

  // Pasted credentials often carry spaces or a newline; the trimmed forms are what is stored and
  // sent.
  const std::string id(trim_unicode_white_space(client_id));
  const std::string secret(trim_unicode_white_space(client_secret));
  if (id.empty()) return fail(std::string(kNotConfigured));
  QV_TRY_ASSIGN(const YoutubeEndpoints endpoints, youtube_endpoints());
  // Bound before anything is saved, because the port becomes part of the redirect address.
  auto listener = platform::TcpListener::bind_loopback();
  if (!listener) return fail("Unable to start YouTube callback listener: " + listener.error());
  const std::string redirect_uri =
      "http://127.0.0.1:" + std::to_string(listener->port()) + std::string(kCallbackPath);
  const std::string state = platform::uuid_v4();
  // Two UUIDs without hyphens make 64 characters, within the 43 to 128 that PKCE allows for a
  // verifier.
  const std::string verifier = unhyphenated(platform::uuid_v4()) + unhyphenated(platform::uuid_v4());
  YoutubePendingOAuth pending{.state = state,
                              .codeVerifier = verifier,
                              .redirectUri = redirect_uri,
                              .createdAt = unix_time_seconds_string()};
  // Only the authorization's own settings change, so other settings saved
  // meanwhile are kept.
  QV_TRY(store->update_data([&](StoreData& d) {
    // Moves the pending record away, so this callback is good for a single run.
    d.settings.youtubePendingOauth = std::move(pending);
    d.settings.youtubeClientId = id;
    // A blank secret is stored as none, and the code exchange then leaves client_secret out of its
    // form.
    d.settings.youtubeClientSecret = secret.empty() ? std::nullopt : std::optional(secret);
  }));
  // Saved before the browser opens: the redirect can come back quickly, and completing it needs
  // this state and verifier.
  QV_TRY(persist_publishing_store(*store));

  // Offline access asks Google for a refresh token, and the forced consent makes it issue one
  // again for an account that agreed before. The challenge travels here; the verifier itself is
  // sent only with the code exchange.
  const std::string auth_url = endpoints.auth_url + "?client_id=" + percent_encode(id) +
                               "&redirect_uri=" + percent_encode(redirect_uri) +
                               "&response_type=code&scope=" + percent_encode(kScopeRequest) +
                               "&access_type=offline&prompt=consent&code_challenge=" +
                               percent_encode(pkce_challenge(verifier)) +
                               "&code_challenge_method=S256&state=" + percent_encode(state);
  // If the browser can't be opened, the call ends here with no thread started, and the guard frees
  // the slot.
  QV_TRY(open(auth_url));
  // The thread outlives this call, so it takes the store and listener over and holds its own copy
  // of the address. The lambda is mutable because it moves both on.
  std::thread([store = std::move(store), listener = std::move(*listener), redirect_uri]() mutable {
    run_youtube_callback_listener(std::move(store), std::move(listener), redirect_uri, complete_youtube_oauth);
  }).detach();
  // Disarmed after the thread exists, so a thread that fails to start still gives the slot back.
  release.armed = false;
  return auth_url;
}

Result<YoutubeAccount> complete_youtube_oauth(PublishingStore& store, std::string_view callback_url) {
  const auto code = query_param_value(callback_url, "code");
  // A user who declines consent is sent back without a code and ends up here too.
  if (!code) return fail(std::string(kMissingCode));
  const auto state = query_param_value(callback_url, "state");
  if (!state) return fail(std::string(kMissingState));
  // The state has to match before the code is used; a callback from some other authorization stops
  // here, with no request sent.
  QV_TRY_ASSIGN(const YoutubePendingOAuth pending, matching_pending_oauth(store, *state));
  const PublishingSettings settings = publishing_settings_snapshot(store);

  // Google compares redirect_uri with the one on the consent page, so it comes from the pending
  // record and isn't built anew.
  std::vector<std::pair<std::string, std::string>> form = {
      {"client_id", settings.youtubeClientId.value_or("")},
      {"code", *code},
      {"code_verifier", pending.codeVerifier},
      {"grant_type", "authorization_code"},
      {"redirect_uri", pending.redirectUri}};
  if (settings.youtubeClientSecret && !settings.youtubeClientSecret->empty()) {
    form.emplace_back("client_secret", *settings.youtubeClientSecret);
  }
  QV_TRY_ASSIGN(const GoogleTokenResponse answer, post_token_form(form, "YouTube token exchange failed"));
  YoutubeToken token{.accessToken = answer.access_token,
                     .refreshToken = answer.refresh_token,
                     .expiresAt = expiry_of(answer),
                     .scopes = answer.scope ? split_scopes(*answer.scope) : std::vector<std::string>{}};
  // The channel is looked up before anything is stored, so a failed lookup leaves no token without
  // a channel.
  QV_TRY_ASSIGN(const std::vector<YoutubeChannelItem> items, fetch_youtube_channels(token.accessToken));
  YoutubeAccount account{.scopes = token.scopes, .connectedAt = unix_time_seconds_string()};
  // The first channel listed is taken. With an empty list the id, name and picture stay unset, and
  // the store call receives the account that way.
  if (!items.empty()) {
    account.accountId = items.front().id;
    account.displayName = items.front().title;
    account.avatarUrl = items.front().thumbnailUrl;
  }
  return upsert_youtube_channel(store, std::move(account), std::move(token));
}

Result<std::vector<YoutubeChannelItem>> fetch_youtube_channels(std::string_view access_token) {
  QV_TRY_ASSIGN(const YoutubeEndpoints endpoints, youtube_endpoints());
  const std::string url = endpoints.api_base + "/channels?part=snippet&mine=true";
  // Checked before the token is put into a header for this address.
  QV_TRY(check_bearer_target(url));
  QV_TRY_ASSIGN(auto client, youtube_http_client(YoutubeClientSlot::Api));
  auto answer = client->send({.url = url, .headers = {{"Authorization", "Bearer " + std::string(access_token)}}});
  if (!answer) return fail(youtube_error_text(answer.error()));
  // Error statuses are turned away before parsing, so an error page isn't reported as a decoding
  // failure.
  if (answer->status >= 400 && answer->status <= 599) return fail(http::status_error_text(answer->status, url));
  auto parsed = json::parse_text(answer->body);
  if (!parsed) return fail(std::string(http::kDecodeErrorText) + ": " + parsed.error());
  std::vector<YoutubeChannelItem> out;
  const auto items = parsed->is_object() ? parsed->find("items") : parsed->end();
  // A readable answer without an item list means no channels, not an error. The object test comes
  // first, so the iterator isn't used on another kind of value.
  if (!parsed->is_object() || items == parsed->end() || !items->is_array()) return out;
  for (const nlohmann::json& item : *items) {
    const nlohmann::json* id = text_member(item, "id");
    // Items without a text id are skipped. Having an id also proves the item is an object, which
    // the lookups below rely on.
    if (id == nullptr) continue;
    YoutubeChannelItem channel{.id = id->get<std::string>(), .title = std::string(kDefaultChannelTitle)};
    const auto snippet = item.find("snippet");
    if (snippet != item.end() && snippet->is_object()) {
      if (const nlohmann::json* title = text_member(*snippet, "title")) channel.title = title->get<std::string>();
      const auto thumbnails = snippet->find("thumbnails");
      if (thumbnails != snippet->end() && thumbnails->is_object()) {
        for (const char* size : {"default", "medium", "high"}) {
          const auto chosen = thumbnails->find(size);
          if (chosen == thumbnails->end()) continue;
          if (const nlohmann::json* link = text_member(*chosen, "url")) channel.thumbnailUrl = link->get<std::string>();
          break;  // the first size present decides, with or without a url
        }
      }
    }
    out.push_back(std::move(channel));
  }
  return out;
}

std::optional<std::string> choose_channel_id(const StoreData& data, const std::optional<std::string>& given) {
  // A blank id counts as not given; any other is returned untrimmed and must match a stored id
  // exactly.
  if (given && !trim_unicode_white_space(*given).empty()) return given;
  if (data.settings.youtubeDefaultChannelId) return data.settings.youtubeDefaultChannelId;
  if (!data.youtubeAccounts.empty()) return data.youtubeAccounts.front().channelId;
  return std::nullopt;
}

Result<std::string> fresh_youtube_access_token(PublishingStore& store, const std::optional<std::string>& channel_id) {
  struct Chosen {
    std::string id;
    YoutubeToken token;
  };
  // Copies id and token out of the store, so nothing refers into it during the refresh request. A
  // chosen id that matches no connected channel gives none, even when others are connected.
  const std::optional<Chosen> chosen = store.read_data([&](const StoreData& d) -> std::optional<Chosen> {
    const auto id = choose_channel_id(d, channel_id);
    if (!id) return std::nullopt;
    for (const auto& channel : d.youtubeAccounts) {
      if (channel.channelId == *id) return Chosen{*id, channel.token};
    }
    return std::nullopt;
  });
  if (!chosen) return fail(std::string(kConnectFirst));
  // Strictly less: a token with 61 s left is returned as it is, one with exactly 60 s is
  // refreshed.
  if (unix_now_seconds() + kRefreshMarginSeconds < chosen->token.expiresAt) return chosen->token.accessToken;
  if (!chosen->token.refreshToken) return fail(std::string(kAuthorizationExpired));

  const PublishingSettings settings = publishing_settings_snapshot(store);
  const std::string client_id(trim_unicode_white_space(settings.youtubeClientId.value_or("")));
  const std::string client_secret(trim_unicode_white_space(settings.youtubeClientSecret.value_or("")));
  if (client_id.empty()) return fail(std::string(kNotConfigured));
  std::vector<std::pair<std::string, std::string>> form = {
      {"client_id", client_id}, {"refresh_token", *chosen->token.refreshToken}, {"grant_type", "refresh_token"}};
  if (!client_secret.empty()) form.emplace_back("client_secret", client_secret);
  QV_TRY_ASSIGN(const GoogleTokenResponse answer, post_token_form(form, "YouTube token refresh failed"));
  // The refresh token stays the one just used, and the old scopes stay when the answer names none.
  YoutubeToken renewed{.accessToken = answer.access_token,
                       .refreshToken = chosen->token.refreshToken,
                       .expiresAt = expiry_of(answer),
                       .scopes = answer.scope ? split_scopes(*answer.scope) : chosen->token.scopes};
  // Stored before it is returned; if storing fails, the caller gets the error and not the new
  // token.
  QV_TRY(set_channel_token(store, chosen->id, renewed));
  return renewed.accessToken;
}

void remove_youtube_channel(std::vector<YoutubeAuthorizedChannel>& channels, std::string_view channel_id) {
  std::erase_if(channels, [&](const YoutubeAuthorizedChannel& c) { return c.channelId == channel_id; });
}

Result<PublishingState> disconnect_youtube(PublishingStore& store, const std::optional<std::string>& channel_id) {
  QV_TRY(store.update_data([&](StoreData& d) {
    // Removal comes before the repair below, which looks at the channels that are left. With A and
    // B connected and A the default, disconnecting A makes B the default; disconnecting B leaves
    // A.
    if (const auto id = choose_channel_id(d, channel_id)) remove_youtube_channel(d.youtubeAccounts, *id);
    auto& fallback = d.settings.youtubeDefaultChannelId;
    if (d.youtubeAccounts.empty()) {
      fallback.reset();
    } else if (!fallback || std::none_of(d.youtubeAccounts.begin(), d.youtubeAccounts.end(),
                                         [&](const auto& c) { return c.channelId == *fallback; })) {
      fallback = d.youtubeAccounts.front().channelId;
    }
    d.settings.youtubePendingOauth.reset();
    d.youtubeAccount.reset();
    d.youtubeToken.reset();
  }));
  QV_TRY(persist_publishing_store(store));
  return load_publishing_state(store);
}

}  // namespace qv::app::youtube_publish
