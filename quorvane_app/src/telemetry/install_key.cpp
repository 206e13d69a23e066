/*
 * Attaches proof of identity to outgoing service requests. authenticate_request chooses between
 * the caller's token and a signature; the signature path runs open_protector, settle_key, a
 * registration POST and then sign. settle_key is where the key file is read, sealed or replaced,
 * and key_file_lock covers that whole sequence. Errors travel back as Result values, so a failing
 * step stops those after it. The request's URL and body must be final before authenticate_request
 * runs, because the URL decides whether a token may go out and the body is what gets signed.
 */
#include "telemetry/install_key.h"

#include <array>
#include <fstream>
#include <mutex>
#include <sstream>

#include <openssl/evp.h>

#include "quorvane/http_client.h"
#include "quorvane/platform/files.h"
#include "quorvane/platform/protect.h"
#include "quorvane/platform/random.h"
#include "quorvane/text.h"
#include "task_store/app_folders.h"
#include "task_store/document_files.h"

namespace qv::app {
namespace fs = std::filesystem;
namespace {

using json::Presence;

// These strings are the member names inside the key file, so renaming one would stop files already
// on disk from matching.
constexpr json::FieldSpec kKeyFields[] = {
    json::field<&StoredInstallKey::installId>("installId", Presence::required),
    json::field<&StoredInstallKey::publicKey>("publicKey", Presence::required),
    json::field<&StoredInstallKey::secretKey>("secretKey", Presence::required),
    json::field<&StoredInstallKey::algorithm>("algorithm", Presence::required),
};

// settle_key compares this with the file and stores it in new keys. The registration body in
// sign_with_install_key spells the same text out as a literal, so the two must change together.
constexpr std::string_view kAlgorithm = "ed25519";

std::mutex& key_file_lock() {
  static std::mutex lock;
  return lock;
}

// Frees the OpenSSL key on every return path; a null key is fine, since EVP_PKEY_free ignores it.
// Keep it an uncopied local, because a copy would free the same key a second time.
struct EvpKey {
  EVP_PKEY* key = nullptr;
  ~EvpKey() { EVP_PKEY_free(key); }
};

// `seed` is the raw 32 bytes, not their base64 text. OpenSSL answers null for any other length,
// which is reported here as the length error.
Result<std::string> public_key_of(std::string_view seed) {
  EvpKey k{EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                        reinterpret_cast<const unsigned char*>(seed.data()), seed.size())};
  if (k.key == nullptr) return fail("invalid telemetry private key length");
  std::array<unsigned char, 32> raw{};
  // In and out: the buffer's size goes in and the number of bytes written comes out, 32 for
  // Ed25519.
  std::size_t length = raw.size();
  if (EVP_PKEY_get_raw_public_key(k.key, raw.data(), &length) != 1) return fail("failed to derive the public key");
  return std::string(reinterpret_cast<const char*>(raw.data()), length);
}

Result<std::string> sign(std::string_view seed, std::string_view body) {
  EvpKey k{EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                        reinterpret_cast<const unsigned char*>(seed.data()), seed.size())};
  if (k.key == nullptr) return fail("invalid telemetry private key length");
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  std::array<unsigned char, 64> signature{};
  std::size_t length = signature.size();
  // Ed25519 hashes internally, so no digest is named, and OpenSSL supports it only through the
  // one-shot EVP_DigestSign, not through update calls. The && chain also keeps a failed context
  // allocation from being used.
  const bool ok = ctx != nullptr && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, k.key) == 1 &&
                  EVP_DigestSign(ctx, signature.data(), &length,
                                 reinterpret_cast<const unsigned char*>(body.data()), body.size()) == 1;
  // Freed before `ok` is tested so that success and failure both release it; null is accepted.
  EVP_MD_CTX_free(ctx);
  if (!ok) return fail("failed to sign the request body");
  return base64_encode(std::string_view(reinterpret_cast<const char*>(signature.data()), length));
}

// A missing, unopenable or unparsable file all answer none. settle_key treats that as having no
// key and writes a new one over the path.
std::optional<StoredInstallKey> read_key_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  auto key = json::from_text<StoredInstallKey>(text.str());
  if (!key) return std::nullopt;
  return std::move(*key);
}

// Whole or not at all, created 0600 (the seed is sealed, the file private too).
Result<void> write_key_file(const fs::path& path, const StoredInstallKey& key) {
  return platform::write_file_atomically(path, json::to_pretty(key), {.file_mode = 0600});
}

Result<platform::Protector> open_protector(const InstallKeyPlace& place) {
  return platform::Protector::open({.key_folder = place.app_data_dir, .use_secret_service = place.use_secret_service});
}

// Steps under the lock: the file's key, rewritten sealed when its seed was
// clear, or a new key for this install id.
Result<StoredInstallKey> settle_key(const AppConfig& config, const InstallKeyPlace& place,
                                    const platform::Protector& protector) {
  // Held from the read to the write: otherwise two threads finding no file could each make a key,
  // and one would register a public key that the file no longer holds.
  std::lock_guard guard(key_file_lock());
  const fs::path path = place.app_data_dir / kInstallKeyFileName;
  // A stored key counts only for the current install id and algorithm. After the install id
  // changes, the old key falls through to the code below and is replaced.
  if (std::optional<StoredInstallKey> key = read_key_file(path);
      key && key->installId == config.installId && key->algorithm == kAlgorithm) {
    // Only the copy is sealed and written; the caller still receives the key as it was read. If
    // sealing or writing fails, the error is returned and no signature is made.
    if (!platform::Protector::is_protected(key->secretKey)) {
      StoredInstallKey sealed = *key;
      QV_TRY_ASSIGN(sealed.secretKey, protector.protect(key->secretKey));
      QV_TRY(write_key_file(path, sealed));
    }
    return std::move(*key);
  }
  std::array<std::uint8_t, 32> seed{};
  QV_TRY(platform::random_bytes(seed));
  const std::string seed_bytes(reinterpret_cast<const char*>(seed.data()), seed.size());
  QV_TRY_ASSIGN(const std::string public_key, public_key_of(seed_bytes));
  StoredInstallKey fresh{config.installId, base64_encode(public_key), "", std::string(kAlgorithm)};
  // The seed is turned into base64 first and sealed second, so sign_with_install_key has to
  // unprotect first and decode second. A sealing failure returns before anything is written.
  QV_TRY_ASSIGN(fresh.secretKey, protector.protect(base64_encode(seed_bytes)));
  QV_TRY(write_key_file(path, fresh));
  return fresh;
}

// The host part for the refusal message. "me@box:8080/v1" after the scheme becomes "me@box:8080",
// then "box:8080", then "box", so user details and port stay out of the error text. Without "://"
// the answer is empty.
std::string_view url_host(std::string_view url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string_view rest = url.substr(scheme + 3);
  // The path is cut off before the search for "@", so an "@" in a path or query is not mistaken
  // for the end of user details.
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  // An IPv6 host contains colons, so it is cut at the bracket: "[::1]:80" gives "[::1]". With no
  // closing bracket, npos + 1 wraps to 0 and the result is empty.
  if (rest.starts_with('[')) return rest.substr(0, rest.find(']') + 1);
  return rest.substr(0, rest.find(':'));
}

}  // namespace

const json::RecordSpec& record_spec(std::type_identity<StoredInstallKey>) {
  static constexpr json::RecordSpec spec{"StoredInstallKey", kKeyFields};
  return spec;
}

Result<InstallKeyPlace> product_install_key_place() {
  QV_TRY_ASSIGN(fs::path folder, app_data_dir());
  return InstallKeyPlace{std::move(folder), true};
}

std::string http_status_failure(int status) { return "HTTP " + http::status_text(status); }

std::string service_base(std::string_view server_url) {
  while (server_url.ends_with('/')) server_url.remove_suffix(1);
  return std::string(server_url);
}

bool may_carry_bearer_token(std::string_view url) {
  const std::string lower = ascii_lower(url.substr(0, 8));
  if (lower.starts_with("https://")) return true;
  if (!lower.starts_with("http://")) return false;
  // A URL that does not parse counts as not loopback, so the token is refused.
  const auto parts = http::parse_url(url);
  return parts && http::is_loopback_host(parts->host);
}

// The registration is sent on every call, so one signature costs a network round trip. settle_key
// has released the file lock by then, and a slow server does not hold up other threads at the key
// file.
Result<std::string> sign_with_install_key(const http::Client& client, const AppConfig& config, std::string_view body,
                                          const InstallKeyPlace& place) {
  QV_TRY_ASSIGN(const platform::Protector protector, open_protector(place));
  QV_TRY_ASSIGN(const StoredInstallKey key, settle_key(config, place, protector));

  std::string registration_body = "{\"installId\":";
  json::append_quoted(registration_body, key.installId);
  registration_body += ",\"publicKey\":";
  json::append_quoted(registration_body, key.publicKey);
  registration_body += ",\"algorithm\":\"ed25519\"}";
  http::Request request{.method = "POST",
                        .url = service_base(config.serverUrl) + "/v1/telemetry/install-key",
                        .headers = {{"Content-Type", "application/json"}},
                        .body = std::move(registration_body)};
  request.on_head = [](const http::Response&) { return false; };  // the answer's body is never read
  QV_TRY_ASSIGN(const http::Response answer, client.send(request));
  if (!answer.ok()) return fail("install key registration failed " + http_status_failure(answer.status));

  // The seed is unsealed only after the service has accepted the public key, so a failed
  // registration never brings it into clear memory here.
  QV_TRY_ASSIGN(const platform::Unprotected clear, protector.unprotect(key.secretKey));
  auto seed = base64_decode(clear.text);
  if (!seed) return fail("invalid telemetry private key: " + seed.error());
  if (seed->size() != 32) return fail("invalid telemetry private key length");
  return sign(*seed, body);
}

Result<void> authenticate_request(http::Request& request, const http::Client& client, const AppConfig& config,
                                  const std::optional<std::string>& access_token, const InstallKeyPlace& place) {
  request.headers.push_back({"Content-Type", "application/json"});
  // A missing token and one of nothing but white space both lead to the signature path. A real
  // token that may not travel is an error instead, with no fallback to signing.
  const std::string_view token = access_token ? trim_unicode_white_space(*access_token) : std::string_view{};
  if (!token.empty()) {
    if (!may_carry_bearer_token(request.url)) {
      return fail("refusing to send the access token over plain HTTP to " + std::string(url_host(request.url)));
    }
    request.headers.push_back({"Authorization", "Bearer " + std::string(token)});
    return {};
  }
  // Added before signing, so when signing fails the request already carries this header and the
  // content type. Discard it rather than authenticate it again, which would add them twice.
  request.headers.push_back({std::string(kInstallIdHeader), config.installId});
  QV_TRY_ASSIGN(std::string signature, sign_with_install_key(client, config, request.body, place));
  request.headers.push_back({std::string(kSignatureHeader), std::move(signature)});
  return {};
}

}  // namespace qv::app
