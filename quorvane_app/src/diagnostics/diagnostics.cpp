/*
 * Finds the log and crash files in the application data folder that were not uploaded yet, packs
 * each into a one-entry zip and sends it to a target the service names for that file.
 * upload_pending_client_logs drives a run: it sends the session event, scans, uploads a limited
 * batch and then records the names that succeeded. The table of kinds steers every step, from
 * which folder and file names count to whether the content is redacted text or size-limited bytes.
 * Each kind has a JSON ledger of uploaded names in its folder, and this ledger alone keeps a file
 * from being sent again.
 */
#include "diagnostics/diagnostics.h"

#include <zip.h>

#include <cstring>

#include <algorithm>
#include <charconv>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <system_error>

#include "logger.h"
#include "quorvane/http_client.h"
#include "quorvane/platform/file_digest.h"
#include "quorvane/platform/files.h"
#include "quorvane/platform/random.h"
#include "quorvane/text.h"
#include "task_store/app_folders.h"
#include "task_store/document_files.h"
#include "task_store/record_text.h"
#include "telemetry/telemetry_events.h"

namespace qv::app {
namespace fs = std::filesystem;
namespace {

using json::Presence;

// 50 MiB (50 * 1024 * 1024). Having a limit at all also marks a kind as raw bytes: payload_of then
// skips the text steps, and diagnostic_file_date uses the looser name rules.
constexpr std::uint64_t kMaxCrashBytes = 52'428'800;

constexpr json::FieldSpec kRequestFields[] = {
    json::field<&UploadPendingClientLogsRequest::accessToken>("accessToken", Presence::optional),
};
constexpr json::FieldSpec kSummaryFields[] = {
    json::field<&ClientLogUploadSummary::attempted>("attempted", Presence::required),
    json::field<&ClientLogUploadSummary::uploaded>("uploaded", Presence::required),
    json::field<&ClientLogUploadSummary::skipped>("skipped", Presence::required),
};

// Read as a plain value; its form (an object of texts) is checked on use.
struct RawUploadResponse {
  std::string uploadUrl;
  std::string uploadMethod;
  json::Value headers;
};
constexpr json::FieldSpec kResponseFields[] = {
    json::field<&RawUploadResponse::uploadUrl>("uploadUrl", Presence::required),
    json::field<&RawUploadResponse::uploadMethod>("uploadMethod", Presence::required),
    json::field<&RawUploadResponse::headers>("headers", Presence::required),
};
const json::RecordSpec& record_spec(std::type_identity<RawUploadResponse>) {
  static constexpr json::RecordSpec spec{"DiagnosticLogUploadResponse", kResponseFields};
  return spec;
}

// Keys match as plain, case-sensitive substrings. "path=" therefore also hits the end of
// "model_path=", and the later pass for the longer key replaces the marker with itself, which
// changes nothing.
constexpr std::string_view kRedactionKeys[] = {
    "path=",          "source=",       "file=",   "current_exe=", "current_dir=",     "model_path=",
    "mmproj_path=",   "manifest_path=", "highlight_path=", "editing_path=", "video_spec_path=", "log=",
    "object=",        "object_key=",   "objectKey=", "serverUrl=", "redirectUrl=", "url="};
// Must hold no character that stop_length stops at. A later pass over the same value would
// otherwise replace only part of the marker and leave its tail in the text.
constexpr std::string_view kRedacted = "<redacted>";

// The length of the value stop at `text[i]` (0: no stop here): Unicode
// White_Space, ",", "}" or "]".
std::size_t stop_length(std::string_view text, std::size_t i) {
  const auto b = static_cast<unsigned char>(text[i]);
  if (b == ' ' || (b >= 0x09 && b <= 0x0D) || b == ',' || b == '}' || b == ']') return 1;
  // ASCII and UTF-8 continuation bytes leave here, so a byte-wise walk through a multi-byte
  // character does not stop in its middle.
  if (b < 0xC2) return 0;
  // Answers 0 past the end, so a sequence cut off by the end of the text matches nothing.
  auto at = [&](std::size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u; };
  // Multi-byte spaces answer 1 as well; redact_pass only asks whether the result is zero. This
  // line covers U+0085 and U+00A0, the next U+1680.
  if (b == 0xC2) return at(1) == 0x85 || at(1) == 0xA0 ? 1 : 0;
  if (b == 0xE1) return at(1) == 0x9A && at(2) == 0x80 ? 1 : 0;
  if (b == 0xE2 && at(1) == 0x80) {
    const unsigned c = at(2);
    // U+2000 to U+200A, U+2028, U+2029 and U+202F; the two lines below add U+205F and U+3000.
    return (c >= 0x80 && c <= 0x8A) || c == 0xA8 || c == 0xA9 || c == 0xAF ? 1 : 0;
  }
  if (b == 0xE2) return at(1) == 0x81 && at(2) == 0x9F ? 1 : 0;
  if (b == 0xE3) return at(1) == 0x80 && at(2) == 0x80 ? 1 : 0;
  return 0;
}

// One key's pass from `text` into `out` (cleared first); false when the key
// does not occur, and `out` is then left untouched.
bool redact_pass(std::string_view text, std::string_view key, std::string& out) {
  auto find = [&](std::size_t from) -> std::size_t {
    const void* hit = ::memmem(text.data() + from, text.size() - from, key.data(), key.size());
    return hit == nullptr ? std::string_view::npos : static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
  };
  std::size_t found = find(0);
  if (found == std::string_view::npos) return false;
  out.clear();
  // `pos` is the start of the text not yet copied. For "file=/tmp/x.log, ok" and key "file=", the
  // key ends at 5 and the value at 15, so the output is "file=<redacted>" and the rest from 15 on,
  // ", ok". An empty value gets the marker too.
  std::size_t pos = 0;
  while (found != std::string_view::npos) {
    std::size_t end = found + key.size();
    out.append(text.substr(pos, end - pos));
    out.append(kRedacted);
    while (end < text.size() && stop_length(text, end) == 0) ++end;
    pos = end;
    found = pos < text.size() ? find(pos) : std::string_view::npos;
  }
  out.append(text.substr(pos));
  return true;
}

std::string rfc3339_utc(std::chrono::system_clock::time_point when) {
  const auto since = when.time_since_epoch();
  // Rounding down, not toward zero, keeps the fraction non-negative for times before 1970.
  auto seconds = std::chrono::floor<std::chrono::seconds>(since);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count();
  const std::time_t t = seconds.count();
  std::tm tm{};
  gmtime_r(&t, &tm);
  char base[32];
  std::strftime(base, sizeof base, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = base;
  if (nanos != 0) {
    char frac[16];
    std::snprintf(frac, sizeof frac, "%09lld", static_cast<long long>(nanos));
    std::string digits = frac;
    // The fraction has 3, 6 or 9 digits, the shortest that loses nothing: 250 ms prints ".250",
    // 250 µs prints ".000250". A whole second has no fraction.
    if (digits.ends_with("000000")) {
      digits.resize(3);
    } else if (digits.ends_with("000")) {
      digits.resize(6);
    }
    out += "." + digits;
  }
  return out + "+00:00";
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Checks the shape dddd-dd-dd only; month and day ranges are not looked at.
bool is_date_at(std::string_view s, std::size_t i) {
  if (i + 10 > s.size()) return false;
  for (std::size_t k = 0; k < 10; ++k) {
    const char c = s[i + k];
    if (k == 4 || k == 7 ? c != '-' : !is_digit(c)) return false;
  }
  return true;
}

// A ledger that is absent, unreadable or not a JSON list of texts counts as empty, so the files of
// that kind are offered for upload again instead of the run failing.
std::set<std::string> read_ledger(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::stringstream text;
  text << in.rdbuf();
  auto names = json::from_text<std::vector<std::string>>(text.str());
  if (!names) return {};
  return {names->begin(), names->end()};
}

Result<void> write_ledger(const fs::path& path, const std::set<std::string>& names) {
  // The set is already ordered and free of duplicates, so the same names give the same ledger
  // text.
  const std::vector<std::string> sorted(names.begin(), names.end());
  return platform::write_file_atomically(path, json::to_pretty(sorted));
}

Result<std::string> read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(io_error_text(errno));
  std::stringstream text;
  text << in.rdbuf();
  // Only a read error counts. An empty file inserts nothing into the stream and comes back as an
  // empty text.
  if (in.bad()) return fail(io_error_text(errno));
  return text.str();
}

// Kinds without a limit are text: they must be valid UTF-8 and pass through redaction. Kinds with
// a limit are read byte for byte.
Result<std::string> payload_of(const PendingDiagnosticFile& file) {
  if (!file.kind->maxBytes) {
    QV_TRY_ASSIGN(std::string text, read_whole(file.path));
    if (!is_valid_utf8(text)) return fail("stream did not contain valid UTF-8");
    return redact_diagnostic_text(text);
  }
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(file.path, ec);
  if (ec) return fail(io_error_text(ec.value()));
  // The size is checked before reading, so an oversized dump is not loaded into memory. A file of
  // exactly the limit passes.
  if (size > *file.kind->maxBytes) {
    return fail("dump too large size_bytes=" + std::to_string(size) + " max_bytes=" + std::to_string(*file.kind->maxBytes));
  }
  return read_whole(file.path);
}

bool to_this_machine(std::string_view url) {
  const auto parts = http::parse_url(url);
  return parts && http::is_loopback_host(parts->host);
}

// The target the service named, held to the safe forms.
Result<void> check_upload_target(std::string_view url) {
  const std::string lower = ascii_lower(url.substr(0, 8));
  if (lower.starts_with("https://")) return {};
  if (lower.starts_with("http://") && to_this_machine(url)) return {};
  return fail("upload target must use HTTPS");
}

Result<std::vector<http::Header>> upload_headers(const json::Value& headers) {
  if (!headers.is_object()) return fail("invalid type: " + std::string(headers.type_name()) + ", expected a map");
  std::vector<http::Header> out;
  for (const auto& [name, value] : headers.items()) {
    if (!value.is_string()) return fail("invalid type: " + std::string(value.type_name()) + ", expected a string");
    if (!http::valid_header_name(name)) return fail("invalid HTTP header name");
    const std::string text = value.get<std::string>();
    // The `c >= 0` test matters where char is signed: bytes from 0x80 up are negative there and
    // would otherwise count as control characters. Tab is the one control character let through.
    if (!http::valid_header_value(text) ||
        std::any_of(text.begin(), text.end(), [](char c) { return (c >= 0 && c < 0x20 && c != '\t') || c == 0x7F; })) {
      return fail("failed to parse header value");
    }
    const std::string lower = ascii_lower(name);
    // These headers decide which host is addressed and how the body is delimited, so a value from
    // the service could contradict the request actually sent. The comparison uses the lowered
    // name, the error the original one.
    if (lower == "host" || lower == "content-length" || lower == "transfer-encoding") {
      return fail("upload target may not set the header " + name);
    }
    out.push_back({name, text});
  }
  return out;
}

// Takes two requests: the first announces the archive and is answered with a target, the second
// sends the archive there. Any failing step ends the attempt with its error text; retrying is left
// to a later run, as the file then stays out of the ledger.
Result<void> upload_attempt(const http::Client& client, const AppConfig& config,
                            const UploadPendingClientLogsRequest& request, const PendingDiagnosticFile& file,
                            const InstallKeyPlace& place) {
  QV_TRY_ASSIGN(const std::string payload, payload_of(file));
  QV_TRY_ASSIGN(std::string archive, build_single_entry_zip(file.kind->archiveEntryName, payload));
  std::string body = "{\"installId\":";
  json::append_quoted(body, config.installId);
  body += ",\"logDate\":";
  json::append_quoted(body, file.logDate);
  // Size and digest describe the finished zip, not the log inside it, so the archive has to be
  // built before this body. The values joined without append_quoted must need no JSON escaping.
  body += ",\"sizeBytes\":" + std::to_string(archive.size()) + ",\"sha256\":\"" + platform::sha256_hex(archive) +
          "\",\"appVersion\":\"" + base_telemetry_event().appVersion + "\",\"platform\":\"" +
          std::string(kTelemetryPlatform) + "\",\"arch\":\"" + std::string(kTelemetryArch) + "\"}";
  http::Request prepare{.method = "POST",
                        .url = service_base(config.serverUrl) + "/v1/quorvane/diagnostics/client-log-uploads",
                        .body = std::move(body)};
  QV_TRY(authenticate_request(prepare, client, config, request.accessToken, place));
  QV_TRY_ASSIGN(const http::Response answer, client.send(prepare));
  if (!answer.ok()) return fail("prepare HTTP " + http::status_text(answer.status) + ": " + answer.body);
  QV_TRY_ASSIGN(const RawUploadResponse target, json::from_text<RawUploadResponse>(answer.body));
  QV_TRY_ASSIGN(std::vector<http::Header> headers, upload_headers(target.headers));
  std::string method;
  // Upper-cases ASCII letters only, so "put" from the service is accepted as "PUT".
  for (char c : target.uploadMethod) method += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  if (method != "PUT" && method != "POST") return fail("unsupported upload method " + method);
  // Has to come before the upload request: it is the only check on where the archive goes.
  QV_TRY(check_upload_target(target.uploadUrl));
  // Exactly the headers the service named: storage hosts that sign or check
  // them refuse any other.
  http::Request upload{.method = method, .url = target.uploadUrl, .headers = std::move(headers),
                       .body = std::move(archive), .only_given_headers = true};
  upload.on_head = [](const http::Response&) { return false; };
  QV_TRY_ASSIGN(const http::Response sent, client.send(upload));
  if (!sent.ok()) return fail("upload HTTP " + http::status_text(sent.status));
  return {};
}

TelemetryEvent crash_event(const PendingDiagnosticFile& file) {
  TelemetryEvent event = base_telemetry_event();
  // The ids derive from the file name alone, so a report sent again after a failure carries the
  // same eventId, and the name itself appears only as a hash.
  const std::string report_id = platform::sha256_hex(file.fileName);
  event.eventId = "app-crash-" + report_id;
  event.eventName = "app_crash_detected";
  event.status = "crashed";
  std::error_code ec;
  const auto modified = fs::last_write_time(file.path, ec);
  // The file's modification time stands for the crash time; if it cannot be read, midnight UTC of
  // the date found in the name is used.
  event.occurredAt = ec ? file.logDate + "T00:00:00Z"
                        : rfc3339_utc(std::chrono::file_clock::to_sys(modified));
  event.properties = json::Value::object();
  event.properties["reportId"] = report_id;
  event.properties["reportKind"] = std::string(file.kind->kind);
  return event;
}

struct Session {
  std::string id;
  std::string started_at;
};
const Session& session() {
  // Initialised once, on the first call, and fixed until the process ends: repeated runs report
  // the same session id, and started_at is the time of that first call.
  static const Session s{"app-session-" + platform::uuid_v4(), rfc3339_utc(std::chrono::system_clock::now())};
  return s;
}

}  // namespace

const json::RecordSpec& record_spec(std::type_identity<UploadPendingClientLogsRequest>) {
  static constexpr json::RecordSpec spec{"UploadPendingClientLogsRequest", kRequestFields};
  return spec;
}
const json::RecordSpec& record_spec(std::type_identity<ClientLogUploadSummary>) {
  static constexpr json::RecordSpec spec{"ClientLogUploadSummary", kSummaryFields};
  return spec;
}

// The table must stay unchanged while in use: pending files keep pointers to its rows. The kinds
// "crash" and "crash-dump" share a folder and are told apart by extension, each with its own
// ledger.
const std::vector<DiagnosticLogKind>& diagnostic_log_kinds() {
  static const std::vector<DiagnosticLogKind> kinds = {
      {"client", "logs", "client", ".log", "uploaded-client-logs.json", "client.log", std::nullopt, false, false},
      {"local-ai", "local-ai", "local-ai", ".log", "uploaded-local-ai-logs.json", "local-ai.log", std::nullopt, false,
       false},
      {"crash", "crashes", "crash", ".log", "uploaded-crash-logs.json", "crash.log", std::nullopt, false, false},
      {"crash-dump", "crashes", "", ".dmp", "uploaded-crash-dumps.json", "crash.dmp", kMaxCrashBytes, true, true},
      {"crash-ips", "crashs", "", ".ips", "uploaded-crash-ips.json", "crash.ips", kMaxCrashBytes, true, true},
  };
  return kinds;
}

std::string redact_diagnostic_text(std::string_view text) {
  // Two buffers in turn, so the passes do not allocate the text again each time.
  std::string current(text);
  std::string next;
  // The spare eighth leaves room for growth, since the marker may be longer than the value it
  // replaces.
  next.reserve(current.size() + current.size() / 8);
  for (std::string_view key : kRedactionKeys) {
    // After a hit the result is in `next` and the swap makes it the input of the next key; without
    // a hit `current` simply stays.
    if (redact_pass(current, key, next)) current.swap(next);
  }
  return current;
}

Result<std::string> build_single_entry_zip(std::string_view entry_name, std::string_view content) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (buffer == nullptr) return fail(std::string(zip_error_strerror(&error)));
  // zip_close gives up the archive's reference to the buffer. This extra one keeps the buffer
  // alive so that the finished bytes can be read from it afterwards.
  zip_source_keep(buffer);
  auto failed = [&](zip_t* archive) -> Result<std::string> {
    std::string text = archive ? zip_strerror(archive) : zip_error_strerror(&error);
    if (archive) zip_discard(archive);
    zip_source_free(buffer);
    zip_error_fini(&error);
    return fail(std::move(text));
  };
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  if (archive == nullptr) return failed(nullptr);
  // The last argument, 0, leaves `content` with the caller: libzip does not copy it and reads it
  // only in zip_close, so the view must stay valid until then.
  zip_source_t* data = zip_source_buffer(archive, content.data(), content.size(), 0);
  if (data == nullptr) return failed(archive);
  const std::string name(entry_name);
  const zip_int64_t index = zip_file_add(archive, name.c_str(), data, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    // The archive owns `data` only once the entry was added, so a failed add has to free it here.
    zip_source_free(data);
    return failed(archive);
  }
  const auto entry = static_cast<zip_uint64_t>(index);
  if (zip_set_file_compression(archive, entry, ZIP_CM_DEFLATE, 6) != 0 ||
      zip_file_set_dostime(archive, entry, 0, 33, 0) != 0) {
    return failed(archive);
  }
  // Compression and writing happen here. On success the archive handle is gone, which is why the
  // failure paths below release only the buffer.
  if (zip_close(archive) != 0) return failed(archive);
  std::string out;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_source_stat(buffer, &st) != 0 || zip_source_open(buffer) != 0) {
    zip_source_free(buffer);
    return fail("failed to read the archive");
  }
  out.resize(static_cast<std::size_t>(st.size));
  const zip_int64_t read = zip_source_read(buffer, out.data(), out.size());
  zip_source_close(buffer);
  zip_source_free(buffer);
  zip_error_fini(&error);
  if (read < 0 || static_cast<std::size_t>(read) != out.size()) return fail("failed to read the archive");
  return out;
}

// Answers the day a file name belongs to, or nothing when the name is not of this kind, which
// makes the scan pass over it. Text kinds need exactly prefix, "-" and ten characters:
// "client-2024-05-01.log" gives 2024-05-01.
std::optional<std::string> diagnostic_file_date(const DiagnosticLogKind& kind, std::string_view name) {
  if (!name.ends_with(kind.extension)) return std::nullopt;
  const std::string_view stem = name.substr(0, name.size() - kind.extension.size());
  if (!kind.maxBytes) {
    const std::string prefix = std::string(kind.namePrefix) + "-";
    if (!stem.starts_with(prefix) || stem.size() != prefix.size() + 10) return std::nullopt;
    const std::string_view date = stem.substr(prefix.size());
    if (!std::all_of(date.begin(), date.end(), [](char c) { return is_digit(c) || c == '-'; })) return std::nullopt;
    return std::string(date);
  }
  // In the size-limited kinds the date may stand anywhere in the name; the first match wins.
  for (std::size_t i = 0; i + 10 <= stem.size(); ++i) {
    if (is_date_at(stem, i)) return std::string(stem.substr(i, 10));
  }
  if (kind.extension != ".dmp" || !stem.starts_with("quorvane_")) return std::nullopt;
  // Skips the nine characters of "quorvane_" and reads Unix seconds up to the next "_":
  // "quorvane_1714521600_a.dmp" gives 2024-05-01.
  std::string_view number = stem.substr(9);
  number = number.substr(0, number.find('_'));
  // std::from_chars does not accept a leading plus sign, so it is removed first.
  if (number.starts_with('+')) number.remove_prefix(1);
  std::int64_t seconds = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), seconds);
  if (ec != std::errc() || end != number.data() + number.size() || number.empty()) return std::nullopt;
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (gmtime_r(&t, &tm) == nullptr) return std::nullopt;
  char date[16];
  // Requiring ten characters refuses years that do not have four digits, which would break the
  // text comparison of dates in the scan.
  if (std::strftime(date, sizeof date, "%Y-%m-%d", &tm) != 10) return std::nullopt;
  return std::string(date);
}

Result<std::vector<PendingDiagnosticFile>> scan_pending_diagnostics(const fs::path& app_data_dir,
                                                                     std::string_view today) {
  std::vector<PendingDiagnosticFile> pending;
  for (const DiagnosticLogKind& kind : diagnostic_log_kinds()) {
    const fs::path folder = app_data_dir / kind.folder;
    const std::set<std::string> ledger = read_ledger(folder / kind.ledgerFileName);
    std::error_code ec;
    // A folder that does not exist just means that there is nothing of this kind.
    if (!fs::is_directory(folder, ec)) continue;
    fs::directory_iterator it(folder, ec);
    if (ec) return fail(io_error_text(ec.value()));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) return fail(io_error_text(ec.value()));
      std::error_code type_ec;
      if (!it->is_regular_file(type_ec)) continue;
      const std::string name = it->path().filename().string();
      // Names end up in the JSON ledger, which holds text.
      if (!is_valid_utf8(name)) continue;
      std::optional<std::string> date = diagnostic_file_date(kind, name);
      if (!date) continue;
      // Dates in this form compare correctly as text. With today 2024-05-02, a client log of 05-01
      // is taken and one of 05-02 waits, as lines added after an upload would not be sent; a dump
      // of 05-02 is taken, and 05-03 is refused for every kind.
      if (*date > today || (*date == today && !kind.includeToday)) continue;
      if (ledger.contains(name)) continue;
      pending.push_back({&kind, it->path(), name, *date});
    }
  }
  // Directory order is unspecified, and the caller keeps only the first few entries. Sorting puts
  // kinds with a crash event first, then the oldest dates; kind and name settle ties.
  std::stable_sort(pending.begin(), pending.end(), [](const PendingDiagnosticFile& a, const PendingDiagnosticFile& b) {
    if (a.kind->sendsCrashEvent != b.kind->sendsCrashEvent) return a.kind->sendsCrashEvent;
    if (a.logDate != b.logDate) return a.logDate < b.logDate;
    if (a.kind->kind != b.kind->kind) return a.kind->kind < b.kind->kind;
    return a.fileName < b.fileName;
  });
  return pending;
}

Result<void> upload_client_log_file(const http::Client& client, const AppConfig& config,
                                    const UploadPendingClientLogsRequest& request, const PendingDiagnosticFile& file,
                                    const InstallKeyPlace& place) {
  Result<void> uploaded = upload_attempt(client, config, request, file, place);
  Result<void> event_sent;
  // The crash event is sent even if the upload failed. For other kinds event_sent keeps its
  // default, which counts as success.
  if (file.kind->sendsCrashEvent) event_sent = send_telemetry_events(config, std::nullopt, crash_event(file), place);
  // Both parts must succeed for the file to enter the ledger. If only one did, the next run
  // repeats both.
  if (uploaded && event_sent) return {};
  if (uploaded) return fail("crash event failed: " + event_sent.error());
  if (!event_sent) return fail("upload failed: " + uploaded.error() + "; crash event failed: " + event_sent.error());
  return fail("upload failed: " + uploaded.error());
}

Result<ClientLogUploadSummary> upload_pending_client_logs(const AppConfig& config,
                                                          const UploadPendingClientLogsRequest& request,
                                                          const InstallKeyPlace& place) {
  // With analytics off, or a blank server address or install id, nothing is scanned or sent and
  // the summary is all zeros.
  if (!config.usageAnalytics || trim_unicode_white_space(config.serverUrl).empty() ||
      trim_unicode_white_space(config.installId).empty()) {
    return ClientLogUploadSummary{};
  }
  TelemetryEvent session_event = base_telemetry_event();
  session_event.eventId = session().id;
  session_event.eventName = "app_session_started";
  session_event.status = "started";
  session_event.occurredAt = session().started_at;
  // The session event is a side matter: its failure is logged and the uploads still go ahead.
  if (auto sent = send_telemetry_events(config, std::nullopt, session_event, place); !sent) {
    write_log(log_level::warn, log_target::telemetry, "app session telemetry skipped: " + sent.error());
  }
  QV_TRY_ASSIGN(std::vector<PendingDiagnosticFile> pending, scan_pending_diagnostics(place.app_data_dir, session_log_date()));
  // At most five files per run. With eight pending, attempted is 5 and the other three stay out of
  // the ledgers for a later run.
  if (pending.size() > 5) pending.resize(5);
  // Redirects are not followed: a target is used only as the service named it.
  QV_TRY_ASSIGN(auto client, http::Client::create({.proxy = http::ProxyMode::system,
                                                   .timeout = std::chrono::seconds(20),
                                                   .follow_redirects = false}));
  std::map<std::string_view, std::set<std::string>> ledgers;
  for (const DiagnosticLogKind& kind : diagnostic_log_kinds()) {
    // Earlier names are loaded first because the files are rewritten whole at the end; starting
    // from empty sets would forget past uploads.
    ledgers[kind.kind] = read_ledger(place.app_data_dir / kind.folder / kind.ledgerFileName);
  }
  ClientLogUploadSummary summary{pending.size(), 0, 0};
  for (const PendingDiagnosticFile& file : pending) {
    const std::string what = "kind=" + std::string(file.kind->kind) + " log_date=" + file.logDate;
    if (auto done = upload_client_log_file(*client, config, request, file, place); done) {
      // Recorded in memory only until the loop ends. If the process stops before that, these files
      // are sent again next time.
      ledgers[file.kind->kind].insert(file.fileName);
      write_log(log_level::info, log_target::diagnostics, "client log uploaded " + what);
      ++summary.uploaded;
    } else {
      // One failing file does not stop the others; without a ledger entry it is pending again on
      // the next run.
      write_log(log_level::warn, log_target::diagnostics, "client log upload skipped " + what + " error=" + done.error());
      ++summary.skipped;
    }
  }
  for (const DiagnosticLogKind& kind : diagnostic_log_kinds()) {
    const fs::path folder = place.app_data_dir / kind.folder;
    std::error_code ec;
    // Folders are not created just to hold a ledger. An absent one had no files in the scan, so
    // nothing is lost.
    if (!fs::is_directory(folder, ec)) continue;
    // A failed write makes the whole call an error although uploads may have succeeded, and those
    // files then count as pending again.
    QV_TRY(write_ledger(folder / kind.ledgerFileName, ledgers[kind.kind]));
  }
  return summary;
}

}  // namespace qv::app
