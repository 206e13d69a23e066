// Resumable upload to the media server (qv_upload): chunks with byte ranges,
// the server's upload id and byte counts kept in a small state file named
// after (file, server, token digest, strategy, size), so a later call resumes
// where the server says it stopped. The access token never reaches the state
// file or the log.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "core_base.h"
#include "http.h"
#include "quorvane_core.h"

namespace qvcore {

namespace {

constexpr const char* kOp = "upload";
constexpr uint64_t kDefaultChunk = 4194304;

// An empty upload_id means there is no upload to resume. received_bytes is the offset of the next
// byte to send.
struct UploadState {
  std::string upload_id;
  int64_t received_bytes = 0;
  int64_t total_size = 0;
  bool complete = false;
};

// A missing file gives an empty state, which makes upload_file start a new upload. If reading
// stops after upload_id, total_size stays 0, so for a non-empty file the size check in upload_file
// discards the saved id as well.
UploadState read_upload_state(const std::string& path) {
  UploadState state;
  std::optional<std::string> text = read_whole_file(path);
  if (!text) return state;
  try {
    nlohmann::json j = nlohmann::json::parse(*text);
    // Fields are read in order; the first bad one stops the reading.
    state.upload_id = j.value("upload_id", std::string());
    state.received_bytes = j.value("received_bytes", int64_t{0});
    state.total_size = j.value("total_size", int64_t{0});
    state.complete = j.value("complete", false);
  } catch (const nlohmann::json::exception&) {
  }
  return state;
}

bool write_upload_state(const std::string& path, const UploadState& s) {
  nlohmann::json j = {{"complete", s.complete},
                      {"received_bytes", s.received_bytes},
                      {"total_size", s.total_size},
                      {"upload_id", s.upload_id}};
  return replace_file_with(path, j.dump(2));
}

// The format must take a string, an unsigned long long and a string, in that order. snprintf cuts
// the line to 767 characters plus the terminator, so a long path is shortened rather than
// overrunning the buffer.
void log_cut(const char* format, const std::string& a, unsigned long long n, const std::string& b) {
  char line[768];
  std::snprintf(line, sizeof line, format, a.c_str(), n, b.c_str());
  native_log(kOp, line);
}

// One request on the shared handle; body and answer as given.
struct Exchange {
  std::string response;
  std::string error;
  int32_t status = 0;
};

// Returns false only when the transfer itself fails. An HTTP error such as 500 still returns true,
// so callers must test x.status as well. Callers set the URL, method, headers and body on the
// handle beforehand.
bool perform(CURL* handle, Exchange& x) {
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, append_to_string);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &x.response);
  CURLcode rc = curl_easy_perform(handle);
  // libcurl keeps only a pointer to the header list, and the callers' lists are local. Clearing it
  // here, on failure too, keeps the shared handle from pointing at a freed list in the next
  // request.
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
  if (rc != CURLE_OK) {
    x.error = curl_error_text(rc);
    return false;
  }
  x.status = response_code(handle);
  return true;
}

bool is_2xx(int32_t status) { return status >= 200 && status <= 299; }

// Runs in stages: check the arguments, find saved state, ask the server how far it got, start a
// new upload if needed, send chunks, then complete. The code given to native_fail names the stage:
// -1 arguments, -2 local file or state directory, -3 curl, -4 start, -5 reading, -6 chunk, -7 to
// -9 completion. On success result holds the server's file name; on server or transfer errors it
// holds the error text.
int upload_file(const char* server_url, const char* file_path, const UploadOptions* options,
                qv_progress_callback progress, void* user, std::string& result) {
  ensure_curl_global_init();
  if (server_url == nullptr || file_path == nullptr) return native_fail(-1, kOp, "missing server_url or file_path");
  const char* token_c = options != nullptr ? options->access_token : nullptr;
  // A null options also ends here, which is why the lines below read its fields without a check.
  if (token_c == nullptr || *token_c == '\0') return native_fail(-1, kOp, "missing access_token");
  const std::string token = token_c;
  const std::string server = server_url;
  const std::string file = file_path;
  // The token goes into a header line, where a line break would begin another header.
  if (!safe_header_value(token)) return native_fail(-1, kOp, "access_token holds a line break");
  if (!is_http_url(server)) return native_fail(-1, kOp, "server_url must be http or https");
  // Zero selects the default. A chunk of 0 bytes would give an empty range and move nothing
  // forward.
  uint64_t chunk = options->chunk_size != 0 ? options->chunk_size : kDefaultChunk;
  std::string state_dir = options->state_dir != nullptr && *options->state_dir != '\0' ? options->state_dir : ".";
  std::string strategy =
      options->candidate_strategy != nullptr && *options->candidate_strategy != '\0' ? options->candidate_strategy : "auto";
  log_cut("enter file=%s chunk=%llu strategy=%s", file, static_cast<unsigned long long>(chunk), strategy);
  if (!create_directories_utf8(state_dir)) return native_fail(-2, kOp, "create state dir failed");
  std::error_code ec;
  if (!std::filesystem::exists(file, ec) || ec) return native_fail(-2, kOp, "file not found");
  const int64_t size = file_size_utf8(file_path);
  if (size < 0) return native_fail(-2, kOp, "file size failed");

  // Changing any of these parts gives another state file and so a separate upload. The path counts
  // as spelled, so a relative and an absolute path to one file do not share state. The chunk size
  // is left out, so a resumed upload may use a different one.
  const std::string identity =
      sha256_hex(file + "|" + server + "|" + sha256_hex(token) + "|" + strategy + "|" + std::to_string(size));
  const std::string state_path = state_dir + "/" + identity + ".upload.json";
  UploadState state = read_upload_state(state_path);

  CurlPtr handle(curl_easy_init());
  if (!handle) return native_fail(-3, kOp, "curl init failed");
  CURL* h = handle.get();
  apply_common_curl_options(h);

  if (!state.upload_id.empty()) {
    // The size is already part of the state file's name, so this catches a stored total that is
    // missing or was replaced by a different one from the server.
    if (state.total_size != size) {
      state = UploadState{};
    } else {
      native_log(kOp, "resume existing upload_id");
      HeaderList headers;
      append_bearer_header(headers, token);
      curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
      curl_easy_setopt(h, CURLOPT_URL, join_url(server, "/api/uploads/" + escape_path_segment(state.upload_id)).c_str());
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
      Exchange x;
      if (perform(h, x)) {
        // The server no longer knows this id, so the emptied state leads into the block below that
        // starts a new upload. A failed request or another error status keeps the saved state.
        if (x.status == 404) {
          state = UploadState{};
        } else if (is_2xx(x.status)) {
          try {
            nlohmann::json j = nlohmann::json::parse(x.response);
            // The server's count wins over the saved one, even when it is lower; a missing field
            // leaves the saved value.
            state.received_bytes = j.value("received_bytes", state.received_bytes);
            state.total_size = j.value("total_size", state.total_size);
            write_upload_state(state_path, state);
          } catch (const nlohmann::json::exception&) {
            // An unreadable status answer: carry on with the saved state.
          }
        }
      }
    }
  }

  if (state.upload_id.empty()) {
    native_log(kOp, "init upload");
    nlohmann::json body = {{"candidateStrategy", strategy},
                           {"filename", std::filesystem::path(file).filename().string()},
                           {"total_size", size}};
    Exchange x;
    if (post_json(h, join_url(server, "/api/uploads"), body, token, x.response, x.error) != 0) {
      result = x.error;
      return native_fail(-4, kOp, result);
    }
    x.status = response_code(h);
    if (!is_2xx(x.status)) {
      result = "HTTP " + std::to_string(x.status) + ": " + x.response;
      return native_fail(-4, kOp, result);
    }
    nlohmann::json j = nlohmann::json::parse(x.response);
    state.upload_id = j.value("upload_id", std::string());
    if (state.upload_id.empty()) {
      result = "server did not return upload_id: " + x.response;
      return native_fail(-4, kOp, result);
    }
    state.received_bytes = j.value("received_bytes", int64_t{0});
    state.total_size = j.value("total_size", size);
    state.complete = false;
    // Saved before the first chunk, so an interruption from here on can resume with this id.
    write_upload_state(state_path, state);
  }

  std::ifstream in(file, std::ios::binary);
  if (!in) return native_fail(-5, kOp, "open file for read failed");
  std::vector<char> buffer(chunk);
  const std::string upload_url = join_url(server, "/api/uploads/" + escape_path_segment(state.upload_id));
  int64_t best = state.received_bytes;
  int stalls = 0;
  // An empty file, or a resumed one whose bytes have all arrived, skips the loop and goes straight
  // to completion.
  while (state.received_bytes < size) {
    const int64_t start = state.received_bytes;
    // A file that changed since the upload began would send a mix of two files.
    if (file_size_utf8(file_path) != size) return native_fail(-5, kOp, "file changed during upload");
    // With a size of 10000000 and the default chunk, the ranges are 0-4194303, 4194304-8388607 and
    // 8388608-9999999; the last holds 1611392 bytes. The end of a range is inclusive, hence the n
    // - 1 below.
    const int64_t want = std::min<int64_t>(static_cast<int64_t>(chunk), size - start);
    in.clear();
    in.seekg(start);
    in.read(buffer.data(), want);
    const int64_t n = in.gcount();
    if (n != want) return native_fail(-5, kOp, "file changed during upload");
    HeaderList headers;
    char range[128];
    std::snprintf(range, sizeof range, "Content-Range: bytes %lld-%lld/%lld", static_cast<long long>(start),
                  static_cast<long long>(start + n - 1), static_cast<long long>(size));
    append_header(headers, range);
    append_bearer_header(headers, token);
    append_header(headers, "Expect:");  // no wait for "100 Continue" before each chunk
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_URL, upload_url.c_str());
    // CURLOPT_POSTFIELDS supplies the body and would make the request a POST; this replaces only
    // the method word.
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "PUT");
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, buffer.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(n));
    Exchange x;
    bool sent = perform(h, x);
    // libcurl does not copy the body, so the pointer to buffer is taken off the handle once the
    // request is over.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, nullptr);
    if (!sent) {
      result = x.error;
      return native_fail(-6, kOp, result);
    }
    if (!is_2xx(x.status)) {
      result = "chunk upload HTTP " + std::to_string(x.status) + ": " + x.response;
      return native_fail(-6, kOp, result);
    }
    nlohmann::json j = nlohmann::json::parse(x.response);
    // Without a count in the answer, the whole chunk is taken as received. With one, the next
    // chunk starts there, even if that is further back.
    state.received_bytes = j.value("received_bytes", start + n);
    state.total_size = j.value("total_size", size);
    state.complete = j.value("complete", false);
    // The return value is ignored: a failed save does not stop the upload, it only affects a later
    // resume.
    write_upload_state(state_path, state);
    // The server may ask for bytes again, but one that never moves past what
    // it already had would keep this loop busy for ever.
    stalls = state.received_bytes > best ? 0 : stalls + 1;
    best = std::max(best, state.received_bytes);
    // Three answers in a row without passing best end the upload. With best at 8388608, an answer
    // of 4194304 gives one stall, resending up to 8388608 gives two, and 12582912 then resets the
    // count to 0.
    if (stalls >= 3) {
      result = "chunk upload made no progress: server received_bytes " + std::to_string(state.received_bytes);
      return native_fail(-6, kOp, result);
    }
    report_progress(progress, user, size > 0 ? static_cast<double>(state.received_bytes) / static_cast<double>(size) : 1.0,
                    "uploading");
  }

  native_log(kOp, "complete upload");
  // Removes the PUT left by the chunks, which would otherwise override the POST below.
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, nullptr);
  HeaderList headers;
  append_bearer_header(headers, token);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_URL, (upload_url + "/complete").c_str());
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
  // The handle still carries the last chunk's length, and libcurl would read that many bytes from
  // the empty string.
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
  Exchange x;
  if (!perform(h, x)) {
    result = x.error;
    return native_fail(-7, kOp, result);
  }
  if (!is_2xx(x.status)) {
    result = "HTTP " + std::to_string(x.status) + (x.response.empty() ? "" : ": " + x.response);
    return native_fail(-8, kOp, result);
  }
  nlohmann::json j = nlohmann::json::parse(x.response);
  result = j.value("fileName", std::string());
  if (result.empty()) return native_fail(-9, kOp, "complete response missing fileName");
  // Removed only once the file name is known. After an earlier failure the state stays, so a later
  // call can repeat just the completion if the server still has all the bytes.
  std::filesystem::remove(state_path, ec);
  report_progress(progress, user, 1.0, "upload complete");
  native_log(kOp, "exit ok");
  return 0;
}

}  // namespace

}  // namespace qvcore

extern "C" QV_EXPORT int qv_upload(const char* server_url, const char* file_path, const UploadOptions* options,
                                   qv_progress_callback progress, void* user, char** result_text) {
  return qvcore::run_guarded_export("upload", [&] {
    // Checked before any work, since without this pointer the result could not be handed back
    // after a long upload.
    if (result_text == nullptr) return -1;
    std::string result;
    int status = qvcore::upload_file(server_url, file_path, options, progress, user, result);
    return qvcore::hand_out_result_text(status, result, result_text);
  });
}
