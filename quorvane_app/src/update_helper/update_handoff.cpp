/*
 * Turns an update offer into a running helper process and waits until that process reports a
 * working state. start_update_helper drives the steps in a fixed order: the offer is checked
 * before the disk is touched, the helper is copied under a name that carries the version, the
 * request is written, and old markers and state are removed before the start so that the wait does
 * not take them for this run's. The first step that fails ends the hand-off with its error text.
 * The waiting thread and the process's exit callback share one HelperExit.
 */
#include "update_helper/update_handoff.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <sstream>
#include <system_error>
#include <thread>

#include "quorvane/platform/detached_process.h"
#include "quorvane/platform/file_digest.h"
#include "quorvane/platform/user_dirs.h"
#include "quorvane/text.h"
#include "task_store/app_folders.h"
#include "task_store/document_files.h"
#include "task_store/record_text.h"
#include "update_helper/helper_state.h"

namespace qv::app {
namespace fs = std::filesystem;
namespace {

std::string io_text(const std::error_code& ec) { return io_error_text(ec.value()); }

Result<void> validate_offer(const UpdateOffer& offer) {
  if (offer.updateMode == "force") {
    if (offer.silent) return fail("Forced updates cannot run silently");
  } else if (offer.updateMode != "optional") {
    return fail("Invalid update mode");
  }
  static constexpr std::string_view kEnvironments[] = {"test", "local", "production", "development"};
  if (std::find(std::begin(kEnvironments), std::end(kEnvironments), offer.environment) == std::end(kEnvironments)) {
    return fail("Invalid update environment");
  }
  if (!offer.downloadUrl.starts_with("https://")) return fail("Update download URL must use HTTPS");
  // SHA-256 has 32 bytes, hence 64 hex digits. Both letter cases pass here; the request carries
  // the digest in lower case.
  const bool hex = offer.sha256.size() == 64 && std::all_of(offer.sha256.begin(), offer.sha256.end(), [](char c) {
                     return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
                   });
  if (!hex) return fail("Update service returned an invalid SHA256");
  return {};
}

// Paths become text with anything that is not UTF-8 replaced by U+FFFD.
std::string path_text(const fs::path& p) { return utf8_lossy(p.native()); }

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

Result<void> remove_if_present(const fs::path& p) {
  std::error_code ec;
  // symlink_status looks at the link itself, so a link whose target is gone is still found and
  // removed.
  if (!fs::exists(fs::symlink_status(p, ec))) return {};
  // remove answers false without an error when the file vanished after the check above; that
  // counts as success too.
  if (!fs::remove(p, ec) && ec) return fail(io_text(ec));
  return {};
}

// How the helper process ended, told by the reaping thread: its exit code,
// or 128 + the signal that ended it.
struct HelperExit {
  // Stored after `code`, so a waiter that sees true also reads the final exit code.
  std::atomic<bool> ended{false};
  std::atomic<int> code{0};
};

// Polls the state file every 50 ms until it names a state that settles the matter, the process
// ends or the time is up; 8000 ms allows about 160 looks. A file that is missing, cut short or not
// a JSON object is no failure, only a reason to look again.
Result<void> wait_for_update_helper_ready(const HelperExit& exit, const fs::path& state_file,
                                          std::string_view target_version, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(state_file, std::ios::binary);
    if (in) {
      std::stringstream text;
      text << in.rdbuf();
      if (auto value = json::parse_text(text.str()); value && value->is_object()) {
        const json::Value& v = *value;
        auto target = v.find("targetVersion");
        auto state = v.find("state");
        // A state that names another target version is passed over, as if nothing had been written
        // yet.
        if (target != v.end() && target->is_string() && target->get<std::string>() == target_version &&
            state != v.end() && state->is_string()) {
          const std::string word = state->get<std::string>();
          // The later states count as well, since a quick helper can move past "helper_ready"
          // between two looks. A word in neither list, such as "installing", keeps the loop going.
          if (word == "helper_ready" || word == "downloading" || word == "verifying" || word == "ready" ||
              word == "waiting_for_main_exit") {
            return {};
          }
          if (word == "failed" || word == "rollback") {
            auto error = v.find("error");
            if (error != v.end() && error->is_string()) return fail(error->get<std::string>());
            return fail("Update helper failed during startup");
          }
        }
      }
    }
    // Tested after the state file, so a "failed" state already read wins over the bare exit code
    // and its own error text reaches the caller.
    if (exit.ended.load()) return fail("Update helper exited during startup with exit code: " + std::to_string(exit.code.load()));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return fail("Update helper did not become ready in time");
}

}  // namespace

// The version becomes part of two file names in the updater folder, the helper's copy and the
// request, so no path separator may get through. "1.4.0-beta_2" passes; "1.4/2", "1.4+5" and an
// empty version fail.
Result<std::string> validate_update_version(std::string_view version) {
  const bool ok = !version.empty() && std::all_of(version.begin(), version.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
  });
  if (!ok) return fail("Invalid update version");
  return std::string(version);
}

// Candidates are tried in the order they are added and the first regular file wins: the
// environment variable, then the resource folder, then the folder of the running executable. A
// variable that names no file is passed over without an error.
Result<fs::path> locate_update_helper_program(const HandoffEnvironment& env) {
  std::vector<fs::path> candidates;
  if (const char* from_env = std::getenv("QUORVANE_UPDATE_HELPER_PATH"); from_env && is_valid_utf8(from_env)) {
    candidates.emplace_back(from_env);
  }
  if (env.resource_dir) {
    candidates.push_back(*env.resource_dir / "update-helper" / kUpdateHelperProgram);
    candidates.push_back(*env.resource_dir / kUpdateHelperProgram);
  }
  if (env.executable.has_parent_path()) {
    candidates.push_back(env.executable.parent_path() / kUpdateHelperProgram);
    candidates.push_back(env.executable.parent_path() / "update-helper" / kUpdateHelperProgram);
  }
  for (const fs::path& c : candidates) {
    if (is_file(c)) return c;
  }
  return fail("Bundled Quorvane update helper was not found");
}

Result<void> install_update_helper_copy(const fs::path& source, const fs::path& destination) {
  QV_TRY_ASSIGN(const std::string source_digest, platform::sha256_file_hex(source));
  if (is_file(destination)) {
    // An equal digest means this helper is already in place, so a repeated start leaves the file
    // untouched. A copy that differs or cannot be read is replaced.
    if (auto existing = platform::sha256_file_hex(destination); existing && *existing == source_digest) return {};
  }
  fs::path temporary = destination;
  // Appended to the whole name, so "quorvane-update-helper-1.4.0" becomes
  // "quorvane-update-helper-1.4.0.new". It lies in the same folder, which keeps the later rename
  // within one file system.
  temporary += ".new";
  std::error_code ec;
  if (!fs::copy_file(source, temporary, fs::copy_options::overwrite_existing, ec)) return fail(io_text(ec));
  // The copy is read back and compared before the old file is removed, so a bad copy leaves the
  // old one where it was.
  QV_TRY_ASSIGN(const std::string copy_digest, platform::sha256_file_hex(temporary));
  if (copy_digest != source_digest) {
    fs::remove(temporary, ec);
    return fail("Copied update helper failed integrity verification");
  }
  QV_TRY(remove_if_present(destination));
  fs::rename(temporary, destination, ec);
  if (ec) return fail(io_text(ec));
  return {};
}

// Writes the text under a temporary name and renames it only once it is complete, so a
// half-written request never stands under the final name.
Result<void> write_update_request(const fs::path& path, const update::UpdateRequest& request) {
  const std::string text = json::to_pretty(request);
  fs::path temporary = path;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return fail(io_error_text(errno));
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closed by hand because buffered bytes may reach the disk only now; the destructor would
    // swallow a failed flush that the next check reports.
    out.close();
    if (!out) return fail(io_error_text(errno));
  }
  QV_TRY(remove_if_present(path));
  std::error_code ec;
  fs::rename(temporary, path, ec);
  if (ec) return fail(io_text(ec));
  return {};
}

Result<HandoffEnvironment> product_handoff_environment() {
  HandoffEnvironment env;
  QV_TRY_ASSIGN(env.app_data_dir, app_data_dir());
  QV_TRY_ASSIGN(env.executable, platform::executable_path());
  // A missing resource folder is no error: the field stays empty and locate_update_helper_program
  // looks only in the other places.
  if (auto resources = platform::resource_dir()) env.resource_dir = *resources;
  return env;
}

Result<UpdateHelperStarted> start_update_helper(const UpdateOffer& offer, const HandoffEnvironment& env) {
  QV_TRY(validate_offer(offer));
  const fs::path updater = updater_folder(env.app_data_dir);
  std::error_code ec;
  fs::create_directories(updater / "bin", ec);
  if (ec) return fail(io_text(ec));
  QV_TRY_ASSIGN(const fs::path source, locate_update_helper_program(env));
  QV_TRY_ASSIGN(const std::string version, validate_update_version(offer.targetVersion));
  const fs::path copy = updater / "bin" / ("quorvane-update-helper-" + version);
  QV_TRY(install_update_helper_copy(source, copy));
  if (!env.executable.has_parent_path()) return fail("Failed to resolve Quorvane installation directory");

  // The digest is put in lower case and the version has passed its check; the other offer fields
  // go in as they came. mainPid is this process, and installPath is the folder that holds its
  // executable. Only a forced update asks for the relaunch here; for an optional one
  // restart_for_update can write the relaunch marker later.
  update::UpdateRequest request{
      .schemaVersion = 1,
      .updateMode = offer.updateMode,
      .environment = offer.environment,
      .currentVersion = offer.currentVersion,
      .targetVersion = offer.targetVersion,
      .downloadUrl = offer.downloadUrl,
      .sha256 = ascii_lower(offer.sha256),
      .sizeBytes = offer.sizeBytes,
      .releaseNotes = offer.releaseNotes,
      .mainWindowBounds = env.main_window_bounds,
      .mainPid = static_cast<std::uint32_t>(::getpid()),
      .installPath = path_text(env.executable.parent_path()),
      .executablePath = path_text(env.executable),
      .relaunchAfterInstall = offer.updateMode == "force",
      .silent = offer.silent,
  };
  const fs::path request_path = updater / ("update-request-" + version + ".json");
  QV_TRY(write_update_request(request_path, request));
  // Must come before the start. A state left by an earlier run for the same version would
  // otherwise end the wait at once, with an old "ready" or an old "failed". update.lock is not
  // among the files removed.
  for (std::string_view stale : {kRelaunchAfterInstallMarker, kInstallingMarker, kUpdateStateFile, kRestartRequestedMarker}) {
    QV_TRY(remove_if_present(updater / stale));
  }

  // Shared ownership, because the helper normally outlives this call and the exit callback may run
  // long after the function has returned.
  auto exit = std::make_shared<HelperExit>();
  auto started = platform::spawn_detached({.argv = {copy.string(), "--request", request_path.string()},
                                           .working_dir = std::nullopt,
                                           .on_exit = [exit](const platform::ExitStatus& status) {
                                             // With no exit code the signal is used: a helper
                                             // ended by signal 9 gives 128 + 9 = 137.
                                             exit->code = status.code.value_or(128 + status.signal.value_or(0));
                                             exit->ended = true;
                                           }});
  if (!started) {
    // The platform says "failed to start <program>: <reason>"; the reason is the I/O text.
    const std::string& text = started.error();
    // The last ": " is taken, so one inside the program's path does not cut the text too early.
    const std::size_t colon = text.rfind(": ");
    return fail("Failed to start update helper: " + (colon == std::string::npos ? text : text.substr(colon + 2)));
  }
  const fs::path state_file = updater / kUpdateStateFile;
  QV_TRY(wait_for_update_helper_ready(*exit, state_file, version, env.ready_timeout));
  return UpdateHelperStarted{.statePath = path_text(state_file), .targetVersion = offer.targetVersion};
}

namespace {

constexpr auto kRequired = json::Presence::required;
constexpr auto kOptional = json::Presence::optional_may_be_left_out;

// These names are the JSON keys of the command's arguments. Only sizeBytes and releaseNotes may be
// left out; `silent` must be sent even when it is false.
constexpr json::FieldSpec kUpdateOfferFields[] = {
    json::field<&UpdateOffer::updateMode>("updateMode", kRequired),
    json::field<&UpdateOffer::environment>("environment", kRequired),
    json::field<&UpdateOffer::currentVersion>("currentVersion", kRequired),
    json::field<&UpdateOffer::targetVersion>("targetVersion", kRequired),
    json::field<&UpdateOffer::downloadUrl>("downloadUrl", kRequired),
    json::field<&UpdateOffer::sha256>("sha256", kRequired),
    json::field<&UpdateOffer::sizeBytes>("sizeBytes", kOptional),
    json::field<&UpdateOffer::releaseNotes>("releaseNotes", kOptional),
    json::field<&UpdateOffer::silent>("silent", kRequired),
};

constexpr json::FieldSpec kUpdateHelperStartedFields[] = {
    json::field<&UpdateHelperStarted::started>("started", kRequired),
    json::field<&UpdateHelperStarted::statePath>("statePath", kRequired),
    json::field<&UpdateHelperStarted::targetVersion>("targetVersion", kRequired),
};

}  // namespace

// The argument only selects the overload by type. The spec is static, so the reference stays valid
// after the call.
const json::RecordSpec& record_spec(std::type_identity<UpdateOffer>) {
  static constexpr json::RecordSpec spec{"UpdateOffer", kUpdateOfferFields};
  return spec;
}

const json::RecordSpec& record_spec(std::type_identity<UpdateHelperStarted>) {
  static constexpr json::RecordSpec spec{"UpdateHelperStarted", kUpdateHelperStartedFields};
  return spec;
}

}  // namespace qv::app
