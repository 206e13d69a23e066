// Ranged, resumable model downloads with digest check and progress.
#include "local_ai_models/model_downloads.h"

#include <cstdio>
#include <memory>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/app_events.h"
#include "logger.h"
#include "quorvane/http_client.h"
#include "quorvane/platform/files.h"
#include "task_store/document_files.h"

namespace qv::app {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Counts passes in a row that add no bytes; one pass that adds data starts the count again.
constexpr int kMaxAttemptsWithoutProgress = 12;
constexpr std::string_view kSpeechMessage = "Downloading speech recognition model";
constexpr std::string_view kVisualMessage = "Downloading visual understanding model";

// A missing or unreadable file counts as length 0, so the download code treats it as not started.
std::uint64_t length_or_zero(const fs::path& path) {
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// A total of 0 is divided as 1 to avoid a division by zero, and the result is capped at 1.0 when
// more was received than expected.
double fraction(std::uint64_t received, std::uint64_t total) {
  const double value = static_cast<double>(received) / static_cast<double>(total == 0 ? 1 : total);
  return value > 1.0 ? 1.0 : value;
}

// The URL's host for messages: between "https://" and the next "/".
// The server a failure names: the URL's host and port, never its path or any
// credentials in it (the whole URL goes to the log with the error).
std::string source_of(const std::string& url) {
  // Text without a scheme is returned whole. Otherwise the authority ends at the first "/", "?" or
  // "#", and everything up to its last "@" is dropped, so an "@" inside the credentials does not
  // leave part of them behind.
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return url;
  std::string authority = url.substr(scheme_end + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const std::size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  return authority;
}

// This is a plain substring test, so the wording of progress messages is part of the logic:
// "already" matches too and would mark a task as stopped.
bool contains_ready(std::string_view message) {
  std::string lower(message);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return lower.find("ready") != std::string::npos;
}

void update_task(PoisonLock<ModelDownloadTask>& task, const std::optional<std::string>& model, std::uint64_t received,
                 std::uint64_t total, const std::string& message) {
  auto guard = task.lock("");
  if (!guard) return;  // an abandoned lock skips the record, never the event
  ModelDownloadTask& t = **guard;
  // Without a model the stored one stays, so Gemma progress keeps whatever begin_model_download
  // set.
  if (model) t.model = model;
  t.receivedBytes = received;
  t.totalBytes = total;
  t.progress = fraction(received, total);
  t.message = message;
  t.error.reset();
  // A ready message is what ends the running state here. Any other progress text sets it to true,
  // so after a failed download the flag stays set until finish_model_download clears it.
  t.running = !contains_ready(message);
}

void emit_whisper_progress(EventSink& events, const std::string& model, std::uint64_t received, std::uint64_t total,
                           const std::string& message) {
  // The shared record is updated before the event goes out, so a listener that asks for the tasks
  // in response does not see older numbers than the event carried.
  update_task(whisper_download_task(), model, received, total, message);
  nlohmann::ordered_json j;
  j["model"] = model;
  j["receivedBytes"] = received;
  j["totalBytes"] = total;
  j["progress"] = fraction(received, total);
  j["message"] = message;
  events.emit("whisper-model-download-progress", JsonText{j.dump()});
}

void emit_gemma_progress(EventSink& events, std::uint64_t received, std::uint64_t total, const std::string& message) {
  update_task(gemma_download_task(), std::nullopt, received, total, message);
  nlohmann::ordered_json j;
  j["receivedBytes"] = received;
  j["totalBytes"] = total;
  j["progress"] = fraction(received, total);
  j["message"] = message;
  events.emit("gemma-model-download-progress", JsonText{j.dump()});
}

Result<void> verify_partial(const fs::path& partial, const std::string& pinned) {
  QV_TRY_ASSIGN(std::string digest, sha256_file_hex(partial));
  // An empty pinned digest does not pass: the file is then treated like a mismatch and removed.
  if (!pinned.empty() && digest == pinned) return {};
  std::error_code ec;
  // The bad file has to go, because download_partial_file returns at once for a partial of full
  // size. Left in place, it would be hashed and rejected again on every retry.
  fs::remove(partial, ec);
  if (ec) return fail(io_error_text(ec));
  return fail("downloaded file failed SHA-256 verification; the invalid partial file was removed");
}

Result<void> install(const fs::path& partial, const fs::path& file) {
  std::error_code ec;
  // remove returns false without an error when the file has vanished in the meantime, so only a
  // set error code stops the install.
  if (is_file(file) && !fs::remove(file, ec) && ec) return fail(io_error_text(ec));
  // Both callers keep the partial in the same folder as the final file, so this rename stays
  // within one file system and needs no copy.
  fs::rename(partial, file, ec);
  if (ec) return fail(io_error_text(ec));
  return {};
}

// One ranged request; what it added to the partial and why it stopped.
struct Pass {
  std::optional<std::string> failure;  // a text for the failures list
  std::optional<std::string> fatal;    // ends the whole download
  // The partial's length after the pass, not the number of bytes added: it starts at the current
  // length, and the caller compares the two to detect progress.
  std::uint64_t written = 0;
};

// Asks for bytes current to end, both included, and appends them to the partial. The file is
// opened only once a 206 answer has arrived, so a refused request leaves it untouched. Network
// trouble goes to failure and can be retried; local file errors go to fatal.
Pass fetch_range(const http::Client& client, const std::string& url, const fs::path& partial, std::uint64_t current,
                 std::uint64_t end, std::uint64_t expected, const std::string& message, std::uint64_t offset,
                 const DownloadProgress& emit, Clock::time_point& last_emit, const DownloadLimits& limits) {
  Pass pass;
  pass.written = current;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(nullptr, std::fclose);
  std::string status;
  http::Request request{.url = url,
                        .headers = {{"Range", "bytes=" + std::to_string(current) + "-" + std::to_string(end)}}};
  request.on_head = [&](const http::Response& head) {
    // A plain 200 would send the file from its first byte, and appending that to an existing
    // partial would corrupt it.
    if (head.status != 206) {
      status = http::status_text(head.status);
      return false;
    }
    out.reset(std::fopen(partial.c_str(), "abe"));
    if (!out) {
      pass.fatal = io_error_text(errno);
      return false;
    }
    return true;
  };
  request.on_body = [&](std::string_view chunk) {
    // With end 99 and 60 bytes held, room is 40, so a chunk of 50 loses its last 10 bytes. The
    // partial therefore stays a true prefix of the file.
    const std::uint64_t room = end + 1 - pass.written;
    if (chunk.size() > room) chunk = chunk.substr(0, room);
    if (!chunk.empty() && std::fwrite(chunk.data(), 1, chunk.size(), out.get()) != chunk.size()) {
      pass.fatal = io_error_text(errno);
      return false;
    }
    // The next pass reads its starting point from the length on disk, so buffered bytes must be
    // there before they are counted.
    if (std::fflush(out.get()) != 0) {
      pass.fatal = io_error_text(errno);
      return false;
    }
    pass.written += chunk.size();
    const auto now = Clock::now();
    // last_emit is shared with the caller, so the interval runs on across passes. The final byte
    // is reported whatever the interval.
    if (pass.written == expected || now - last_emit >= limits.progress_interval) {
      emit(offset + pass.written, message);
      last_emit = now;
    }
    return pass.written <= end;  // a server sending past the range is cut off
  };
  auto answer = client.send(request);
  // Checked first, because a callback that stops the transfer can also make send report an error,
  // which would hide the real cause.
  if (pass.fatal) return pass;
  if (!status.empty()) {
    pass.failure = source_of(url) + " returned " + status + " instead of a ranged response";
    return pass;
  }
  if (!answer && !out) {
    pass.failure = source_of(url) + ": " + answer.error().with_detail();
    return pass;
  }
  // An error once the range is full does not count, since on_body itself stops the transfer at
  // that point.
  if (!answer && pass.written <= end) {
    pass.failure = source_of(url) + " interrupted at " + std::to_string(pass.written) +
                   " bytes: " + answer.error().with_detail();
  }
  if (pass.written == current) {
    pass.failure = source_of(url) + " returned no data for bytes " + std::to_string(current) + "-" + std::to_string(end);
  }
  return pass;
}

// The copy is made while the guard is held and the lock is released on return, so callers work on
// a snapshot.
Result<ModelDownloadTask> copy_task(PoisonLock<ModelDownloadTask>& task, std::string_view poisoned) {
  QV_TRY_ASSIGN(auto guard, task.lock(poisoned));
  return ModelDownloadTask(*guard);
}

}  // namespace

// One record for the whole process, created on first use; C++ makes that initialisation safe
// between threads.
PoisonLock<ModelDownloadTask>& whisper_download_task() {
  static PoisonLock<ModelDownloadTask> task;
  return task;
}

PoisonLock<ModelDownloadTask>& gemma_download_task() {
  static PoisonLock<ModelDownloadTask> task;
  return task;
}

// Claims the task for one download. The running test and the new record happen under the same
// lock, so two callers cannot both start. The whole record is replaced, which also clears an
// earlier error. Each successful claim needs a later finish_model_download on failure, or further
// starts are refused.
Result<void> begin_model_download(PoisonLock<ModelDownloadTask>& task, std::optional<std::string> model,
                                  std::uint64_t received, std::uint64_t total) {
  QV_TRY_ASSIGN(auto guard, task.lock("Model download state is unavailable"));
  ModelDownloadTask& t = *guard;
  if (t.running) return fail("This model is already downloading in the background");
  t = ModelDownloadTask{.running = true,
                        .model = std::move(model),
                        .receivedBytes = received,
                        .totalBytes = total,
                        .progress = fraction(received, total),
                        .message = received > 0 ? "Resuming model download" : "Starting model download"};
  return {};
}

void finish_model_download(PoisonLock<ModelDownloadTask>& task, const std::optional<std::string>& error) {
  auto guard = task.lock("");
  if (!guard) return;
  ModelDownloadTask& t = **guard;
  t.running = false;
  if (!error) {
    // Success copies the stored total, so the record shows the size given by begin or by the last
    // progress event. The failure branch leaves the byte counts alone, so the interface can show
    // where the download paused.
    t.receivedBytes = t.totalBytes;
    t.progress = 1.0;
    t.message = "Model ready";
    t.error.reset();
  } else {
    t.message = "Download paused";
    t.error = error;
  }
}

// Estimates progress from file sizes alone, without hashing. Files are fetched in catalogue order,
// so the second counts only once the first is installed at full size. With sizes 1000 and 200, an
// installed first file and a 50-byte second partial give 1050.
Result<std::uint64_t> gemma_downloaded_bytes() {
  QV_TRY_ASSIGN(fs::path folder, gemma_model_dir());
  QV_TRY_ASSIGN(ModelCatalogue c, model_catalogue());
  const auto partial_of = [&](const GemmaModelFile& f) {
    // This must give the same name as download_gemma_model does. The extension is replaced, not
    // appended, so "a.gguf" becomes "a.download", and two files that differ only in extension
    // would share a partial.
    return folder / fs::path(f.fileName).replace_extension("download");
  };
  const std::uint64_t weights = c.gemma[0].sizeBytes;
  const std::uint64_t projector = c.gemma[1].sizeBytes;
  std::error_code ec;
  // On error file_size returns the largest value, and the ec test makes sure that such a result is
  // not taken for a match.
  if (fs::file_size(folder / c.gemma[0].fileName, ec) == weights && !ec) {
    if (length_or_zero(folder / c.gemma[1].fileName) == projector && is_file(folder / c.gemma[1].fileName)) {
      return weights + projector;
    }
    return weights + std::min(length_or_zero(partial_of(c.gemma[1])), projector);
  }
  // The cap keeps an oversized partial, which the next download deletes, from reporting more than
  // the file's size.
  return std::min(length_or_zero(partial_of(c.gemma[0])), weights);
}

namespace {

// The strings are the JSON keys, so renaming one changes what readers of the record receive.
constexpr json::FieldSpec kModelDownloadTaskFields[] = {
    json::field<&ModelDownloadTask::running>("running", json::Presence::required),
    json::field<&ModelDownloadTask::model>("model", json::Presence::optional),
    json::field<&ModelDownloadTask::receivedBytes>("receivedBytes", json::Presence::required),
    json::field<&ModelDownloadTask::totalBytes>("totalBytes", json::Presence::required),
    json::field<&ModelDownloadTask::progress>("progress", json::Presence::required),
    json::field<&ModelDownloadTask::message>("message", json::Presence::required),
    json::field<&ModelDownloadTask::error>("error", json::Presence::optional)};
constexpr json::FieldSpec kModelDownloadTasksFields[] = {
    json::field<&ModelDownloadTasks::whisper>("whisper", json::Presence::required),
    json::field<&ModelDownloadTasks::gemma>("gemma", json::Presence::required)};

}  // namespace

const json::RecordSpec& record_spec(std::type_identity<ModelDownloadTask>) {
  static constexpr json::RecordSpec spec{"ModelDownloadTask", kModelDownloadTaskFields};
  return spec;
}
const json::RecordSpec& record_spec(std::type_identity<ModelDownloadTasks>) {
  static constexpr json::RecordSpec spec{"ModelDownloadTasks", kModelDownloadTasksFields};
  return spec;
}

Result<ModelDownloadTasks> get_model_download_tasks() {
  // One lock at a time: each copy is taken and released before the next.
  QV_TRY_ASSIGN(ModelDownloadTask w, copy_task(whisper_download_task(), "Whisper download state is unavailable"));
  QV_TRY_ASSIGN(ModelDownloadTask g, copy_task(gemma_download_task(), "Gemma download state is unavailable"));
  QV_TRY_ASSIGN(ModelCatalogue c, model_catalogue());
  // An idle record may know nothing of a partial left by an earlier run, so the copy is filled in
  // from the disk. The shared record is not changed, and an earlier error text stays in the copy.
  // Lengths of 0 or the full total leave the copy as it was.
  if (!w.running) {
    QV_TRY_ASSIGN(fs::path folder, whisper_model_paths());
    const std::uint64_t total = c.whisper.sizeBytes;
    const std::uint64_t n = std::min(length_or_zero(folder / (c.whisper.fileName + ".download")), total);
    if (n > 0 && n < total) {
      w.model = "base";
      w.receivedBytes = n;
      w.totalBytes = total;
      w.progress = fraction(n, total);
      w.message = "Download paused";
    }
  }
  if (!g.running) {
    // Fails the whole call if the folder or catalogue cannot be read, even when the other task's
    // state is already known.
    QV_TRY_ASSIGN(std::uint64_t n, gemma_downloaded_bytes());
    const std::uint64_t total = c.gemma_total_bytes();
    if (n > 0 && n < total) {
      g.receivedBytes = n;
      g.totalBytes = total;
      g.progress = fraction(n, total);
      g.message = "Download paused";
    }
  }
  return ModelDownloadTasks{std::move(w), std::move(g)};
}

// Brings the partial up to the expected length by repeated ranged requests. The length on disk is
// the only resume state, read again before each pass, so a restart continues where the last flush
// ended. Success means the right length only; the callers check the digest afterwards.
Result<void> download_partial_file(const std::string& url, const fs::path& partial, std::uint64_t expected,
                                   std::string_view proxy_mode, const std::string& message, std::uint64_t offset,
                                   const DownloadProgress& emit, const DownloadLimits& limits) {
  // A partial longer than the file cannot be a prefix of it, and appending could not repair it.
  if (length_or_zero(partial) > expected) {
    std::error_code ec;
    if (!fs::remove(partial, ec) && ec) return fail(io_error_text(ec));
  }
  auto client = http::Client::create({.proxy = proxy_mode == "system" ? http::ProxyMode::system : http::ProxyMode::none,
                                      .connect_timeout = limits.connect_timeout,
                                      .timeout = limits.request_timeout});
  if (!client) return fail(client.error().text);
  std::vector<std::string> failures;
  int attempts = 0;
  // Set one interval back so that the first progress report is due at once.
  auto last_emit = Clock::now() - limits.progress_interval;
  for (;;) {
    const std::uint64_t current = length_or_zero(partial);
    if (current == expected) return {};
    const auto now = Clock::now();
    if (current == 0 || now - last_emit >= limits.progress_interval) {
      emit(offset + current, message);
      last_emit = now;
    }
    // The last byte is included, hence the minus one. With 1000 expected, 800 held and a range of
    // 400, min(1000, 1200) - 1 gives 999, so the request is 800-999. range_bytes must be at least
    // 1, or end would fall below current.
    const std::uint64_t end = std::min(expected, current + limits.range_bytes) - 1;
    ++attempts;
    Pass pass = fetch_range(**client, url, partial, current, end, expected, message, offset, emit, last_emit, limits);
    // A local file error ends the download without another attempt, whereas server and network
    // failures go round again.
    if (pass.fatal) return fail(*pass.fatal);
    if (pass.written > current) attempts = 0;
    if (pass.failure) failures.push_back(*pass.failure);
    if (attempts >= kMaxAttemptsWithoutProgress) break;
  }
  const std::string reason = failures.empty() ? "all model download sources failed" : failures.back();
  return fail("download paused after " + std::to_string(length_or_zero(partial)) + " of " + std::to_string(expected) +
              " bytes; " + reason + ". Retry to continue from the retained partial file");
}

Result<WhisperModelStatus> download_whisper_model(EventSink& events, std::string_view model,
                                                  std::string_view proxy_mode, const DownloadLimits& limits) {
  QV_TRY_ASSIGN(WhisperModelSpec spec, resolve_whisper_model(model));
  QV_TRY_ASSIGN(fs::path folder, whisper_model_paths());
  QV_TRY(platform::create_dirs(folder));
  const fs::path file = folder / spec.fileName;
  const fs::path partial = folder / (spec.fileName + ".download");
  QV_TRY_ASSIGN(WhisperModelStatus status, get_whisper_model_status(model));
  // An already verified model needs no transfer. A leftover partial is only clutter then, so
  // failing to delete it is ignored.
  if (status.verified) {
    std::error_code ec;
    if (is_file(partial)) fs::remove(partial, ec);
    emit_whisper_progress(events, spec.id, spec.sizeBytes, spec.sizeBytes, "Speech recognition model ready");
    return status;
  }
  emit_whisper_progress(events, spec.id, 0, spec.sizeBytes, "Starting model download");
  auto emit = [&](std::uint64_t received, const std::string& message) {
    emit_whisper_progress(events, spec.id, received, spec.sizeBytes, message);
  };
  // Run at once as a lambda so that QV_TRY returns only from here, and transfer and digest errors
  // both get the same prefix below.
  auto fetched = [&]() -> Result<void> {
    QV_TRY(download_partial_file(spec.url, partial, spec.sizeBytes, proxy_mode, std::string(kSpeechMessage), 0, emit,
                                 limits));
    // A partial that was already complete returns without any report, so full progress is sent
    // before the slow hashing. The message lacks "ready", so the task still counts as running.
    emit(spec.sizeBytes, std::string(kSpeechMessage));
    return verify_partial(partial, spec.sha256);
  }();
  if (!fetched) return fail("Failed to download Whisper " + spec.id + " model: " + fetched.error());
  QV_TRY(install(partial, file));
  (void)write_whisper_verified_marker(file, spec);
  emit_whisper_progress(events, spec.id, spec.sizeBytes, spec.sizeBytes, "Speech recognition model ready");
  return get_whisper_model_status(model);
}

Result<GemmaModelStatus> download_gemma_model(EventSink& events, std::string_view proxy_mode,
                                              const DownloadLimits& limits) {
  QV_TRY_ASSIGN(fs::path folder, gemma_model_dir());
  QV_TRY(platform::create_dirs(folder));
  QV_TRY_ASSIGN(ModelCatalogue c, model_catalogue());
  const std::uint64_t total = c.gemma_total_bytes();
  // Bytes of the files already finished, used as the offset for the next one so that progress
  // spans the whole set. With sizes 1000 and 200, 50 bytes of the second report 1050 of 1200, or
  // 0.875.
  std::uint64_t done = 0;
  std::string digests;
  for (const GemmaModelFile& entry : c.gemma) {
    const fs::path file = folder / entry.fileName;
    if (is_file(file)) {
      std::error_code ec;
      const auto size = fs::file_size(file, ec);
      if (ec) return fail(io_error_text(ec));
      // The cheap size test comes first and saves hashing a file that cannot match. A wrong size
      // or digest falls through to a new download, and install then replaces the old file.
      if (size == entry.sizeBytes) {
        QV_TRY_ASSIGN(std::string digest, sha256_file_hex(file));
        if (!entry.sha256.empty() && digest == entry.sha256) {
          emit_gemma_progress(events, done + entry.sizeBytes, total, "Verified existing model file");
          done += entry.sizeBytes;
          digests += digest + "\n";
          continue;
        }
      }
    }
    const fs::path partial = fs::path(file).replace_extension("download");
    auto emit = [&](std::uint64_t received, const std::string& message) {
      emit_gemma_progress(events, received, total, message);
    };
    auto fetched = [&]() -> Result<void> {
      QV_TRY(download_partial_file(c.gemma_url(entry), partial, entry.sizeBytes, proxy_mode,
                                   std::string(kVisualMessage), done, emit, limits));
      emit(done + entry.sizeBytes, std::string(kVisualMessage));
      return verify_partial(partial, entry.sha256);
    }();
    if (!fetched) return fail("Failed to download Gemma model file: " + fetched.error());
    QV_TRY(install(partial, file));
    done += entry.sizeBytes;
    // verify_partial has shown the file's digest equal to the pinned one, so this adds the same
    // line as the branch for an existing file.
    digests += entry.sha256 + "\n";
  }
  // Written only after every file has passed, with one digest per line in catalogue order. An
  // early return leaves no new marker.
  QV_TRY(platform::write_file_atomically(folder / (c.gemmaRevision + ".verified"), digests));
  emit_gemma_progress(events, total, total, "Visual understanding model ready");
  return get_gemma_model_status();
}

}  // namespace qv::app
