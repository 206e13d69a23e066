/*
 * Posts JSON to the update service, at /updates/check or /updates/report under the caller's server
 * URL, and turns the reply into a Result. Both commands take the same path: they read the proxy
 * mode from the store's config, log the start, build the body, send it through
 * send_update_service_request and log how it ended. That function hands back a reply of any HTTP
 * status, so the test for 200 to 299 is left to the commands. Reply bytes are made UTF-8 by
 * decode_answer_text before they are parsed or quoted in an error. Nothing is kept between calls.
 */
#include "update_helper/update_service.h"

#include <array>

#include "task_store/config_values.h"
#include "http_clients.h"
#include "logger.h"
#include "quorvane/platform/text_encoding.h"
#include "quorvane/text.h"
#include "task_store/task_store.h"

namespace qv::app {
namespace {

constexpr std::string_view kTarget = log_target::update;

std::string flag(bool value) { return value ? "true" : "false"; }
// Text of white space alone counts as blank, so the log flags built on this say false for an id of
// "  ".
bool has_non_blank(std::string_view text) { return !trim_unicode_white_space(text).empty(); }
bool has_non_blank_opt(const std::optional<std::string>& text) { return text && has_non_blank(std::string_view(*text)); }
// Only an absent value becomes null; an empty string stays "" in the body.
json::Value text_or_null(const std::optional<std::string>& text) { return text ? json::Value(*text) : json::Value(); }

// nlohmann keeps object members sorted by key, which is the order the service
// expects; invalid UTF-8 in an argument cannot occur (the bridge read it as JSON).
std::string compact(const json::Value& value) { return value.dump(-1, ' ', false, json::Value::error_handler_t::replace); }

// Without a config snapshot the mode is "none"; a stored mode is normalised before the HTTP client
// is chosen by it.
std::string proxy_mode_of(const TaskStore& store) {
  std::optional<AppConfig> config = store.config_snapshot();
  return config ? normalize_proxy_mode(config->proxyMode) : std::string("none");
}

// ---- WHATWG decoding ----

void append_utf8(std::string& out, char32_t c) {
  // Expects a code point up to 0x10FFFF that is no surrogate; the decoders below replace lone
  // surrogates before they call it. For U+20AC the third branch gives 0xE2, 0x82, 0xAC.
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Joins byte pairs into UTF-16 units and writes them as UTF-8. It never fails: each unpaired
// surrogate becomes U+FFFD and decoding goes on. The caller removes a byte order mark first, since
// one left in would be decoded as a character.
std::string decode_utf16(std::string_view bytes, bool big_endian) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  auto unit = [&](std::size_t at) -> char16_t {
    const auto a = static_cast<unsigned char>(bytes[at]);
    const auto b = static_cast<unsigned char>(bytes[at + 1]);
    return static_cast<char16_t>(big_endian ? (a << 8) | b : (b << 8) | a);
  };
  // i + 1 keeps both bytes of a unit inside the text, so an odd last byte is left for the check
  // after the loop.
  while (i + 1 < bytes.size()) {
    const char16_t u = unit(i);
    i += 2;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 < bytes.size()) {
        const char16_t low = unit(i);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          // The second unit is consumed only when it completes the pair. Otherwise the high
          // surrogate alone is replaced and the next round reads that unit afresh, so a normal
          // character after it is not lost.
          i += 2;
          // Each half carries ten bits. For 0xD83D 0xDE00 this is 0x10000 + (0x3D << 10) + 0x200 =
          // 0x1F600.
          append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (low - 0xDC00));
          continue;
        }
      }
      append_utf8(out, 0xFFFD);
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, u);
    }
  }
  if (i < bytes.size()) append_utf8(out, 0xFFFD);  // a lone trailing byte
  return out;
}

// windows-1252's 0x80..0x9F; the rest of the byte range maps to itself.
constexpr std::array<char16_t, 32> kWindows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Every byte has a character, so this cannot fail. 0x80 goes through the table to U+20AC, while
// 0xE9 stands for U+00E9 itself and becomes two bytes of UTF-8.
std::string decode_windows_1252(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    append_utf8(out, b >= 0x80 && b <= 0x9F ? kWindows1252High[b - 0x80] : b);
  }
  return out;
}

// Answers the first charset parameter in lower case and without its quotes, or an empty string
// when there is none. From `application/json; Charset="UTF-8"` it takes "utf-8". The media type
// before the first semicolon is never looked at.
std::string charset_label(std::string_view content_type) {
  std::size_t semi = content_type.find(';');
  while (semi != std::string_view::npos) {
    std::string_view rest = content_type.substr(semi + 1);
    const std::size_t next = rest.find(';');
    std::string_view param = trim_unicode_white_space(rest.substr(0, next));
    const std::size_t eq = param.find('=');
    if (eq != std::string_view::npos && ascii_lower(trim_unicode_white_space(param.substr(0, eq))) == "charset") {
      std::string_view value = trim_unicode_white_space(param.substr(eq + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      return ascii_lower(trim_unicode_white_space(value));
    }
    // `next` counts from the start of `rest`, which is one past the old semicolon, so both are
    // added to get back to a position in content_type.
    semi = next == std::string_view::npos ? std::string_view::npos : semi + 1 + next;
  }
  return {};
}

enum class Encoding { utf8, utf16le, utf16be, windows1252, other };

// Expects a label already in lower case, as charset_label gives it. No label means UTF-8. As in
// the WHATWG encoding labels, "iso-8859-1" and "ascii" mean windows-1252, and plain "utf-16" means
// little-endian.
Encoding encoding_of(const std::string& label) {
  static const std::array<std::string_view, 6> utf8 = {"utf-8",         "utf8",          "unicode-1-1-utf-8",
                                                       "unicode11utf8", "unicode20utf8", "x-unicode20utf8"};
  static const std::array<std::string_view, 7> le = {"utf-16",          "utf-16le", "unicode",     "ucs-2",
                                                     "iso-10646-ucs-2", "csunicode", "unicodefeff"};
  static const std::array<std::string_view, 16> latin = {
      "windows-1252", "cp1252",  "x-cp1252", "iso-8859-1", "iso8859-1", "iso88591", "iso_8859-1", "latin1",
      "l1",           "ascii",   "us-ascii", "ansi_x3.4-1968", "cp819", "ibm819",  "iso-ir-100", "csisolatin1"};
  auto in = [&](const auto& list) {
    for (std::string_view l : list) {
      if (label == l) return true;
    }
    return false;
  };
  if (label.empty() || in(utf8)) return Encoding::utf8;
  if (in(le)) return Encoding::utf16le;
  if (label == "utf-16be" || label == "unicodefffe") return Encoding::utf16be;
  if (in(latin)) return Encoding::windows1252;
  return Encoding::other;
}

}  // namespace

// A byte order mark wins over the Content-Type header and is cut off before decoding: FF FE 41 00
// gives "A" even under charset=utf-8. Without a mark the header's label decides, and no label
// means UTF-8 with bad bytes replaced.
std::string decode_answer_text(std::string_view bytes, std::string_view content_type) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return utf8_lossy(bytes.substr(3));
  if (bytes.starts_with("\xFF\xFE")) return decode_utf16(bytes.substr(2), false);
  if (bytes.starts_with("\xFE\xFF")) return decode_utf16(bytes.substr(2), true);
  const std::string label = charset_label(content_type);
  switch (encoding_of(label)) {
    case Encoding::utf16le: return decode_utf16(bytes, false);
    case Encoding::utf16be: return decode_utf16(bytes, true);
    case Encoding::windows1252: return decode_windows_1252(bytes);
    case Encoding::other:
      // A label no encoding of ours knows falls back to UTF-8.
      if (auto decoded = platform::decode_to_utf8(bytes, label)) return std::move(*decoded);
      return utf8_lossy(bytes);
    case Encoding::utf8: break;
  }
  return utf8_lossy(bytes);
}

// Absent optional arguments are sent as null rather than left out, so the body has the same
// members each time. serverUrl only forms the address and is not sent in the body.
std::string update_check_body(const UpdateCheckArgs& a) {
  json::Value body = json::Value::object();
  body["channel"] = "stable";
  body["currentVersion"] = a.currentVersion;
  body["installId"] = a.installId;
  body["locale"] = text_or_null(a.locale);
  body["platform"] = a.platform;
  body["region"] = text_or_null(a.region);
  body["userId"] = text_or_null(a.userId);
  return compact(body);
}

// Here currentVersion may be null, unlike in the check, since a report can be made without it.
std::string update_report_body(const UpdateReportArgs& a) {
  json::Value body = json::Value::object();
  body["channel"] = "stable";
  body["currentVersion"] = text_or_null(a.currentVersion);
  body["eventType"] = a.eventType;
  body["installId"] = a.installId;
  body["message"] = text_or_null(a.message);
  body["platform"] = a.platform;
  body["status"] = text_or_null(a.status);
  body["targetVersion"] = text_or_null(a.targetVersion);
  body["userId"] = text_or_null(a.userId);
  return compact(body);
}

std::string describe_http_failure(const http::Error& failure, std::string_view stage,
                                  std::optional<std::uint64_t> timeout_seconds) {
  const bool timeout = failure.kind == http::ErrorKind::timeout;
  // libcurl words a connect time-out as "Connection timed out" / "Failed to connect".
  const bool connect = failure.kind == http::ErrorKind::connect ||
                       (timeout && (failure.detail.find("onnect") != std::string::npos));
  // A reply that is too large is counted as a body failure along with one that broke off while
  // being read.
  const bool body = failure.kind == http::ErrorKind::body || failure.kind == http::ErrorKind::too_large;
  std::string line = std::string(stage) + " failed status=<none> timeout=" + flag(timeout) +
                     " connect=" + flag(connect) + " body=" + flag(body) + " decode=false" +
                     " configured_timeout_seconds=" +
                     (timeout_seconds ? std::to_string(*timeout_seconds) : std::string("<unknown>")) +
                     " connect_timeout_seconds=3 error=" + failure.text + " source_chain=";
  line += failure.detail.empty() ? std::string("<none>") : "[0] " + failure.detail;
  return line;
}

// Fails only when no client could be made or no complete reply came; a 404 or 500 is an ordinary
// answer here. The body is moved into the request, so it is taken by value.
Result<UpdateServiceAnswer> send_update_service_request(const std::string& url, std::string body,
                                                        std::string_view proxy_mode, std::uint64_t timeout_seconds) {
  QV_TRY_ASSIGN(auto client, http_client_for_proxy_mode(proxy_mode, timeout_seconds));
  http::Request request{.method = "POST",
                        .url = url,
                        .headers = {{"Content-Type", "application/json"}},
                        .body = std::move(body)};
  auto response = client->send(request);
  if (!response) {
    // Tells a reply that broke off while being read from the other failures, which are all named
    // "send request".
    const bool read_stage = response.error().kind == http::ErrorKind::body;
    return fail(describe_http_failure(response.error(), read_stage ? "read response body" : "send request",
                                      timeout_seconds));
  }
  return UpdateServiceAnswer{static_cast<std::uint16_t>(response->status),
                             decode_answer_text(response->body, response->header("Content-Type").value_or(""))};
}

// Answers the service's JSON as it came. Its members are read only for the log line, so a reply of
// another shape, even an array, still succeeds as long as it parses.
Result<json::Value> check_client_update(const TaskStore& store, const UpdateCheckArgs& a) {
  const std::string url = normalize_server_url(a.serverUrl) + "/updates/check";
  const std::string proxy = proxy_mode_of(store);
  write_log(log_level::info, kTarget,
            "check_client_update start platform=" + a.platform + " current_version=" + a.currentVersion +
                " install_configured=" + flag(has_non_blank(a.installId)) + " signed_in=" + flag(has_non_blank_opt(a.userId)) +
                " locale=" + a.locale.value_or("") + " region=" + a.region.value_or("") + " proxy_mode=" + proxy);
  auto answer = send_update_service_request(url, update_check_body(a), proxy, kUpdateServiceTimeoutSeconds);
  if (!answer) {
    write_log(log_level::error, kTarget, "check_client_update request failed", answer.error());
    return fail(answer.error());
  }
  if (answer->status < 200 || answer->status > 299) {
    // The service's own text goes to the caller too, for example "Update check failed: 503 "
    // followed by the reply.
    std::string detail = "Update check failed: " + std::to_string(answer->status) + " " + answer->text;
    write_log(log_level::error, kTarget, "check_client_update http error", detail);
    return fail(std::move(detail));
  }
  auto parsed = json::parse_text(answer->text);
  if (!parsed) {
    write_log(log_level::error, kTarget, "check_client_update invalid json", "error=" + parsed.error() + " body=" + answer->text);
    return fail(parsed.error());
  }
  const json::Value& v = *parsed;
  // The pointer refers into the parsed reply, so it may be used only until that value is moved out
  // at the end. A reply that is no object has no members, which the log shows as
  // decision=<missing>.
  auto member = [&](const char* key) -> const json::Value* {
    if (!v.is_object()) return nullptr;
    auto it = v.find(key);
    return it == v.end() ? nullptr : &*it;
  };
  auto text_member = [&](const char* key) -> std::optional<std::string> {
    const json::Value* m = member(key);
    return m && m->is_string() ? std::optional(m->get<std::string>()) : std::nullopt;
  };
  const json::Value* force = member("force");
  write_log(log_level::info, kTarget,
            "check_client_update ok http=" + std::to_string(answer->status) +
                " decision=" + text_member("status").value_or("<missing>") +
                " target_version=" + text_member("version").value_or("") +
                " force=" + flag(force && force->is_boolean() && force->get<bool>()) +
                " has_download_url=" + flag(has_non_blank_opt(text_member("downloadUrl"))) +
                " has_sha256=" + flag(has_non_blank_opt(text_member("sha256"))));
  // Moved only now, after the log line has read its members through `v`. Without the move the
  // whole document would be copied.
  return std::move(*parsed);
}

// Goes the same way as the check, but a success is judged by the status alone: the reply's text is
// never parsed, so an empty 204 is fine.
Result<void> report_client_update(const TaskStore& store, const UpdateReportArgs& a) {
  const std::string url = normalize_server_url(a.serverUrl) + "/updates/report";
  const std::string proxy = proxy_mode_of(store);
  write_log(log_level::info, kTarget,
            "report_client_update start event_type=" + a.eventType + " platform=" + a.platform +
                " install_configured=" + flag(has_non_blank(a.installId)) + " signed_in=" + flag(has_non_blank_opt(a.userId)) +
                " current_version=" + a.currentVersion.value_or("") + " target_version=" + a.targetVersion.value_or("") +
                " status=" + a.status.value_or("") + " message_present=" + flag(has_non_blank_opt(a.message)));
  auto answer = send_update_service_request(url, update_report_body(a), proxy, kUpdateServiceTimeoutSeconds);
  if (!answer) {
    write_log(log_level::error, kTarget, "report_client_update request failed", answer.error());
    return fail(answer.error());
  }
  if (answer->status < 200 || answer->status > 299) {
    std::string detail = "Failed to report update event: " + std::to_string(answer->status) + " " + answer->text;
    write_log(log_level::error, kTarget, "report_client_update http error", detail);
    return fail(std::move(detail));
  }
  write_log(log_level::info, kTarget,
            "report_client_update ok http=" + std::to_string(answer->status) + " event_type=" + a.eventType);
  return {};
}

namespace {

using json::field;
constexpr auto kRequired = json::Presence::required;
constexpr auto kOptional = json::Presence::optional_may_be_left_out;

// The JSON keys of the check's arguments. Those marked optional may be missing, and the body then
// carries null for them.
constexpr json::FieldSpec kUpdateCheckArgsFields[] = {
    field<&UpdateCheckArgs::serverUrl>("serverUrl", kRequired),
    field<&UpdateCheckArgs::installId>("installId", kRequired),
    field<&UpdateCheckArgs::currentVersion>("currentVersion", kRequired),
    field<&UpdateCheckArgs::platform>("platform", kRequired),
    field<&UpdateCheckArgs::userId>("userId", kOptional),
    field<&UpdateCheckArgs::locale>("locale", kOptional),
    field<&UpdateCheckArgs::region>("region", kOptional),
};

// Apart from the address, only installId, platform and eventType are needed to send a report.
constexpr json::FieldSpec kUpdateReportArgsFields[] = {
    field<&UpdateReportArgs::serverUrl>("serverUrl", kRequired),
    field<&UpdateReportArgs::installId>("installId", kRequired),
    field<&UpdateReportArgs::platform>("platform", kRequired),
    field<&UpdateReportArgs::eventType>("eventType", kRequired),
    field<&UpdateReportArgs::userId>("userId", kOptional),
    field<&UpdateReportArgs::currentVersion>("currentVersion", kOptional),
    field<&UpdateReportArgs::targetVersion>("targetVersion", kOptional),
    field<&UpdateReportArgs::status>("status", kOptional),
    field<&UpdateReportArgs::message>("message", kOptional),
};

}  // namespace

// The empty tag argument picks the overload for its type, and the static spec outlives the call
// that answers a reference to it.
const json::RecordSpec& record_spec(std::type_identity<UpdateCheckArgs>) {
  static constexpr json::RecordSpec spec{"UpdateCheckArgs", kUpdateCheckArgsFields};
  return spec;
}

const json::RecordSpec& record_spec(std::type_identity<UpdateReportArgs>) {
  static constexpr json::RecordSpec spec{"UpdateReportArgs", kUpdateReportArgsFields};
  return spec;
}

}  // namespace qv::app
