// The media-server calls after an upload: starting a highlight-analysis job
// (qv_start_analysis) and fetching the finished job's manifest
// (qv_download_manifest) with resume. The manifest body lands in a
// "<output>.part" file first and reaches the output only when the answer is
// the one asked for (200 fresh or 206 at the right offset), so an error body
// or a whole manifest answered to a range request never pollutes the output.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "core_base.h"
#include "http.h"
#include "quorvane_core.h"

namespace qvcore {

namespace {

namespace fs = std::filesystem;

int start_analysis_job(const char* server_url, const char* token_c, const char* file_name_c,
                       const char* strategy_c, std::string& result) {
  constexpr const char* kOp = "start_analysis";
  if (server_url == nullptr || token_c == nullptr || file_name_c == nullptr) return native_fail(-1, kOp, "missing args");
  const std::string strategy = strategy_c != nullptr && *strategy_c != '\0' ? strategy_c : "auto";
  const std::string token = token_c;
  const std::string file_name = file_name_c;
  if (token.empty() || file_name.empty()) return native_fail(-1, kOp, "empty token or fileName");
  if (!safe_header_value(token)) return native_fail(-1, kOp, "access token holds a line break");
  const std::string server = server_url;
  if (!is_http_url(server)) return native_fail(-1, kOp, "server_url must be http or https");
  char line[512];
  std::snprintf(line, sizeof line, "enter file=%s strategy=%s", file_name.c_str(), strategy.c_str());
  native_log(kOp, line);
  ensure_curl_global_init();
  CurlPtr handle(curl_easy_init());
  if (!handle) return native_fail(-2, kOp, "curl init failed");
  apply_common_curl_options(handle.get());
  nlohmann::json body = {{"candidateStrategy", strategy}, {"fileName", file_name}};
  std::string response;
  std::string error;
  if (post_json(handle.get(), join_url(server, "/v1/quorvane/StartHighlightAnalysisJob"), body, token, response,
                error) != 0) {
    result = error;
    return native_fail(-3, kOp, result);
  }
  int32_t status = response_code(handle.get());
  if (status < 200 || status > 299) {
    result = "HTTP " + std::to_string(status) + (response.empty() ? "" : ": " + response);
    return native_fail(-4, kOp, result);
  }
  nlohmann::json j = nlohmann::json::parse(response);
  std::string job = j.value("jobid", std::string());
  if (job.empty()) return native_fail(-5, kOp, "response missing jobid");
  result = job;
  native_log(kOp, "exit ok");
  return 0;
}

// Body bytes go to the part file only while the answer is the expected one;
// anything else is read and dropped. A short write (full disk) fails the
// transfer.
struct ManifestSink {
  CURL* handle = nullptr;
  std::FILE* file = nullptr;
  int64_t offset = 0;  // resume offset asked for (0: whole body)
  bool decided = false;
  bool accept = false;
  bool whole = false;   // a 200 answer: the whole manifest
  int64_t range_start = -1;
};

size_t manifest_header(char* data, size_t size, size_t count, void* target) {
  auto* sink = static_cast<ManifestSink*>(target);
  std::string line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) sink->range_start = -1;  // a new answer (after a redirect)
  constexpr const char* kRange = "content-range:";
  if (line.size() > std::strlen(kRange)) {
    std::string head = line.substr(0, std::strlen(kRange));
    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (head == kRange) {
      long long start = -1;
      if (std::sscanf(line.c_str() + std::strlen(kRange), " bytes %lld-", &start) == 1) sink->range_start = start;
    }
  }
  return size * count;
}

size_t manifest_write(char* data, size_t size, size_t count, void* target) {
  auto* sink = static_cast<ManifestSink*>(target);
  if (!sink->decided) {
    sink->decided = true;
    long status = 0;
    curl_easy_getinfo(sink->handle, CURLINFO_RESPONSE_CODE, &status);
    if (status == 200) {
      sink->accept = true;
      sink->whole = true;
    } else if (status == 206) {
      sink->accept = sink->range_start == sink->offset;
    }
  }
  if (!sink->accept) return size * count;
  return std::fwrite(data, 1, size * count, sink->file);
}

// Appends (or with `replace`, moves) the part file onto the output.
bool settle_part(const std::string& part, const std::string& output, bool replace) {
  std::error_code ec;
  if (replace) {
    fs::rename(part, output, ec);
    return !ec;
  }
  std::ifstream in(part, std::ios::binary);
  std::ofstream out(output, std::ios::binary | std::ios::app);
  if (!in || !out) return false;
  out << in.rdbuf();
  out.flush();
  bool ok = static_cast<bool>(out);
  out.close();
  fs::remove(part, ec);
  return ok;
}

int download_manifest(const char* server_url, const char* job_id, const char* output_c, qv_progress_callback progress,
                      void* user) {
  constexpr const char* kOp = "download_manifest";
  if (server_url == nullptr || job_id == nullptr || output_c == nullptr) return native_fail(-1, kOp, "missing args");
  const std::string output = output_c;
  char line[768];
  std::snprintf(line, sizeof line, "enter job=%s out=%s", job_id, output_c);
  native_log(kOp, line);
  ensure_curl_global_init();
  const std::string server = server_url;
  if (!is_http_url(server)) return native_fail(-1, kOp, "server_url must be http or https");
  size_t cut = output.find_last_of("\\/");
  if (cut != std::string::npos && cut > 0 && !create_directories_utf8(output.substr(0, cut))) {
    return native_fail(-2, kOp, "create output dir failed");
  }
  int64_t offset = 0;
  std::error_code ec;
  if (fs::exists(output, ec)) {
    auto size = fs::file_size(output, ec);
    if (ec) return native_fail(-2, kOp, "stat existing file failed");
    offset = static_cast<int64_t>(size);
    if (offset > 0) {
      std::snprintf(line, sizeof line, "resume from %lld", static_cast<long long>(offset));
      native_log(kOp, line);
    }
  }
  const std::string part = output + ".part";
  std::FILE* file = std::fopen(part.c_str(), "wb");
  if (file == nullptr) return native_fail(-2, kOp, "open output failed");
  CurlPtr handle(curl_easy_init());
  if (!handle) {
    std::fclose(file);
    fs::remove(part, ec);
    return native_fail(-3, kOp, "curl init failed");
  }
  CURL* h = handle.get();
  apply_common_curl_options(h);
  const std::string url = join_url(server, "/api/jobs/" + escape_path_segment(job_id) + "/manifest");
  ManifestSink sink;
  sink.handle = h;
  sink.file = file;
  sink.offset = offset;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, manifest_write);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, manifest_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &sink);
  // A plain range header: the answer decides (206 appended, 200 replaces).
  const std::string range = std::to_string(offset) + "-";
  if (offset > 0) curl_easy_setopt(h, CURLOPT_RANGE, range.c_str());
  CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  handle.reset();
  bool closed = std::fclose(file) == 0;
  if (rc == CURLE_OK && !closed) rc = CURLE_WRITE_ERROR;
  // A 200 to a range request carries the whole manifest: it replaces the
  // output rather than follow the old beginning.
  if (rc != CURLE_OK) {
    // Bytes of an accepted answer are good data at the right place: keep
    // them so the next call resumes after them.
    // A failed write (full disk) lost bytes: nothing of it is kept.
    if (sink.accept && rc != CURLE_WRITE_ERROR) settle_part(part, output, sink.whole);
    fs::remove(part, ec);
    return native_fail(-4, kOp, curl_error_text(rc));
  }
  if ((status == 200 || status == 206) && sink.accept) {
    if (!settle_part(part, output, sink.whole)) {
      fs::remove(part, ec);
      return native_fail(-2, kOp, "write output failed");
    }
    report_progress(progress, user, 1.0, "manifest downloaded");
    native_log(kOp, "exit ok");
    return 0;
  }
  if (status == 200 || status == 206) {
    // Accepted status but no body arrived (an empty manifest or an empty range).
    if (status == 200 && !sink.decided) {
      std::FILE* empty = std::fopen(output.c_str(), "wb");
      if (empty != nullptr) std::fclose(empty);
    }
    fs::remove(part, ec);
    if (status == 200 || (status == 206 && !sink.decided)) {
      report_progress(progress, user, 1.0, "manifest downloaded");
      native_log(kOp, "exit ok");
      return 0;
    }
  }
  fs::remove(part, ec);
  if (status == 206) return native_fail(-5, kOp, "HTTP 206 for another range than asked");
  return native_fail(-5, kOp, "HTTP " + std::to_string(status));
}

}  // namespace

}  // namespace qvcore

extern "C" QV_EXPORT int qv_start_analysis(const char* server_url, const char* access_token, const char* file_name,
                                           const char* candidate_strategy, char** result_text) {
  return qvcore::run_guarded_export("start_analysis", [&] {
    if (result_text == nullptr) return -1;
    std::string result;
    int status = qvcore::start_analysis_job(server_url, access_token, file_name, candidate_strategy, result);
    return qvcore::hand_out_result_text(status, result, result_text);
  });
}

extern "C" QV_EXPORT int qv_download_manifest(const char* server_url, const char* job_id, const char* output_path,
                                              void* unused, qv_progress_callback progress, void* user) {
  (void)unused;
  return qvcore::run_guarded_export("download_manifest", [&] {
    return qvcore::download_manifest(server_url, job_id, output_path, progress, user);
  });
}
