/*
 * Reads an update request from JSON and decides whether its values are acceptable. The field
 * tables describe the records to the JSON reader through the record_spec overloads. Parsing yields
 * a typed request whose values are still unchecked, so validate_update_request has to run on it
 * before it is acted on. The version functions serve that validation: one checks the characters,
 * another extracts the numbers, and a third compares them.
 */
#include "quorvane/update_request.h"

#include <algorithm>
#include <charconv>

#include "quorvane/text.h"

namespace qv::update {
namespace {

using json::Presence;

// A request may leave out the bounds as a whole, but bounds that are given need all four values.
constexpr json::FieldSpec kBoundsFields[] = {
    json::field<&WindowBounds::x>("x", Presence::required),
    json::field<&WindowBounds::y>("y", Presence::required),
    json::field<&WindowBounds::width>("width", Presence::required),
    json::field<&WindowBounds::height>("height", Presence::required),
};

constexpr json::FieldSpec kRequestFields[] = {
    json::field<&UpdateRequest::schemaVersion>("schemaVersion", Presence::required),
    json::field<&UpdateRequest::updateMode>("updateMode", Presence::required),
    json::field<&UpdateRequest::environment>("environment", Presence::required),
    json::field<&UpdateRequest::currentVersion>("currentVersion", Presence::required),
    json::field<&UpdateRequest::targetVersion>("targetVersion", Presence::required),
    json::field<&UpdateRequest::downloadUrl>("downloadUrl", Presence::required),
    json::field<&UpdateRequest::sha256>("sha256", Presence::required),
    json::field<&UpdateRequest::sizeBytes>("sizeBytes", Presence::optional_may_be_left_out),
    json::field<&UpdateRequest::releaseNotes>("releaseNotes", Presence::optional_may_be_left_out),
    json::field<&UpdateRequest::mainWindowBounds>("mainWindowBounds", Presence::optional_may_be_left_out),
    json::field<&UpdateRequest::mainPid>("mainPid", Presence::required),
    json::field<&UpdateRequest::installPath>("installPath", Presence::required),
    json::field<&UpdateRequest::executablePath>("executablePath", Presence::required),
    json::field<&UpdateRequest::relaunchAfterInstall>("relaunchAfterInstall", Presence::required),
    json::field<&UpdateRequest::silent>("silent", Presence::required),
};

bool is_blank(std::string_view s) { return trim_unicode_white_space(s).empty(); }

// Accepts either letter case, so code that compares digests as text has to allow for that. 64 hex
// digits are the 32 bytes of a SHA-256 digest.
bool is_hex_digest(std::string_view s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

}  // namespace

// The spec has static storage, so the returned reference stays valid for the whole run.
const json::RecordSpec& record_spec(std::type_identity<WindowBounds>) {
  static constexpr json::RecordSpec spec{"WindowBounds", kBoundsFields};
  return spec;
}

const json::RecordSpec& record_spec(std::type_identity<UpdateRequest>) {
  static constexpr json::RecordSpec spec{"UpdateRequest", kRequestFields};
  return spec;
}

// Returns whatever follows the first "--request", even if it looks like another option. A
// "--request" in last place has no value and is not matched.
std::optional<std::string> find_request_argument(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--request") return args[i + 1];
  }
  return std::nullopt;
}

Result<UpdateRequest> parse_update_request(std::string_view text) { return json::from_text<UpdateRequest>(text); }

// Limits the characters but not the shape: "1.2.0-rc_1" passes, "1.2+3" and an empty text fail,
// and a text without digits is accepted.
Result<void> validate_version_text(std::string_view version) {
  const bool ok = !version.empty() && std::all_of(version.begin(), version.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
  });
  if (!ok) return fail("invalid update version");
  return {};
}

// Collects each run of digits as a number and treats everything else as a separator, so
// "v1.10.2-beta3" gives 1, 10, 2, 3. Text without digits gives an empty list.
std::vector<std::uint64_t> parse_version_parts(std::string_view version) {
  std::vector<std::uint64_t> parts;
  std::size_t i = 0;
  while (i < version.size()) {
    if (version[i] < '0' || version[i] > '9') {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < version.size() && version[end] >= '0' && version[end] <= '9') ++end;
    std::uint64_t value = 0;
    const auto [ptr, ec] = std::from_chars(version.data() + i, version.data() + end, value);
    // A run too large for 64 bits makes from_chars fail and adds no part.
    if (ec == std::errc{} && ptr == version.data() + end) parts.push_back(value);
    i = end;
  }
  return parts;
}

// Compares numbers, not text, so 1.10 is newer than 1.9, and 1.2.0 is newer than 1.2. Equal lists
// are not newer, and letters have no weight: "1.2.0-beta" and "1.2.0" tie.
bool is_newer_version(std::string_view target, std::string_view current) {
  // Lexicographic order of the lists: a prefix is the older version.
  return parse_version_parts(current) < parse_version_parts(target);
}

// Stops at the first broken rule, so the order of the checks decides which message the caller
// sees. The size, release notes, window bounds and process ID are not examined.
Result<void> validate_update_request(const UpdateRequest& r) {
  if (r.schemaVersion != 1) return fail("unsupported update request schema");
  if (r.updateMode != "force" && r.updateMode != "optional") return fail("invalid update mode");
  if (r.updateMode == "force" && r.silent) return fail("forced updates cannot run silently");
  if (r.environment != "test" && r.environment != "local" && r.environment != "production" &&
      r.environment != "development") {
    return fail("invalid update environment");
  }
  if (!r.downloadUrl.starts_with("https://")) return fail("update download URL must use HTTPS");
  if (!is_hex_digest(r.sha256)) return fail("invalid update SHA256");
  // Both texts are checked before they are compared, so a malformed version is reported as such
  // and not as one that is not newer.
  QV_TRY(validate_version_text(r.currentVersion));
  QV_TRY(validate_version_text(r.targetVersion));
  if (!is_newer_version(r.targetVersion, r.currentVersion)) {
    return fail("update target version is not newer than the installed version");
  }
  // Refuses only empty or white-space paths; whether they exist is not tested.
  if (is_blank(r.installPath) || is_blank(r.executablePath)) return fail("missing installation path");
  return {};
}

}  // namespace qv::update
