// The installation's Ed25519 key and the authentication of requests to the
// service: a bearer token when the caller has the user's access token, else
// the install id header and the signature of the exact body bytes, after the
// key has been registered with the service.
//
// The key lives in <app data>/telemetry-install-key.json (mode 0600), its
// seed sealed by the protect layer; a clear seed of an older file is read and
// the file rewritten sealed. Nothing is cached: every signing reads the file.
//
// Thread rules: any thread; finding or making the key runs under one
// process-wide lock, registration and signing outside it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quorvane/http_client.h"
#include "quorvane/record_json.h"
#include "quorvane/records.h"
#include "quorvane/result.h"

namespace qv::app {

inline constexpr std::string_view kInstallKeyFileName = "telemetry-install-key.json";
inline constexpr std::string_view kInstallIdHeader = "X-Quorvane-Install-Id";
inline constexpr std::string_view kSignatureHeader = "X-Quorvane-Signature";

struct StoredInstallKey {
  std::string installId;
  std::string publicKey;
  std::string secretKey;
  std::string algorithm;
};
const json::RecordSpec& record_spec(std::type_identity<StoredInstallKey>);

// Where the key file lies and how its seed is sealed; tests pass their own.
struct InstallKeyPlace {
  std::filesystem::path app_data_dir;
  bool use_secret_service = true;
};
[[nodiscard]] Result<InstallKeyPlace> product_install_key_place();

// base64 of the 64-byte Ed25519 signature of `body`, after registering the
// public key at <serverUrl>/v1/telemetry/install-key with `client`.
[[nodiscard]] Result<std::string> sign_with_install_key(const http::Client& client, const AppConfig& config,
                                                        std::string_view body, const InstallKeyPlace& place);

// Adds the authentication headers to a JSON POST whose body is already set:
// the bearer token (trimmed, when not blank), else the install id and the
// signature. A token never travels over plain http to another machine.
[[nodiscard]] Result<void> authenticate_request(http::Request& request, const http::Client& client,
                                               const AppConfig& config, const std::optional<std::string>& access_token,
                                               const InstallKeyPlace& place);

// True for https, and for http to 127.0.0.1, ::1 or localhost.
[[nodiscard]] bool may_carry_bearer_token(std::string_view url);

// "HTTP <code> <reason phrase>"
[[nodiscard]] std::string http_status_failure(int status);

// The service's base: serverUrl without its trailing "/" characters.
[[nodiscard]] std::string service_base(std::string_view server_url);

}  // namespace qv::app
