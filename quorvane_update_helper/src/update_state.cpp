/*
 * Turns one moment of an update run into JSON text and puts it on disk. make_state fills a record
 * from the request and the caller's progress values, update_state_text renders it by way of the
 * field table that record_spec hands out, and write_update_state replaces the file. The text is
 * built before the lock is taken, so threads wait for each other only during the file replacement,
 * and the last one to get the lock decides what the file holds.
 */
#include "update_state.h"

#include <mutex>

#include "quorvane/platform/files.h"

namespace qv::update {
namespace {

using json::Presence;

// The optional rows match the std::optional members totalBytes, error and releaseNotes; a change
// of a member's type or name has to be made here too.
constexpr json::FieldSpec kStateFields[] = {
    json::field<&UpdateState::state>("state", Presence::required),
    json::field<&UpdateState::currentVersion>("currentVersion", Presence::required),
    json::field<&UpdateState::targetVersion>("targetVersion", Presence::required),
    json::field<&UpdateState::receivedBytes>("receivedBytes", Presence::required),
    json::field<&UpdateState::totalBytes>("totalBytes", Presence::optional),
    json::field<&UpdateState::progress>("progress", Presence::required),
    json::field<&UpdateState::message>("message", Presence::required),
    json::field<&UpdateState::error>("error", Presence::optional),
    json::field<&UpdateState::releaseNotes>("releaseNotes", Presence::optional),
    json::field<&UpdateState::silent>("silent", Presence::required),
};

// The window's cancelling close and the worker may write at the same moment
// through the one temporary name.
std::mutex& state_write_lock() {
  // A function-local static is built on first use, and the language makes that safe when two
  // threads arrive together.
  static std::mutex lock;
  return lock;
}

}  // namespace

// The argument carries no data; its type alone selects this overload. The spec is static, so the
// returned reference stays valid.
const json::RecordSpec& record_spec(std::type_identity<UpdateState>) {
  static constexpr json::RecordSpec spec{"UpdateState", kStateFields};
  return spec;
}

std::string update_state_text(const UpdateState& state) { return json::to_pretty(state); }

UpdateState make_state(const UpdateRequest& request, std::string_view state, std::uint64_t received_bytes,
                       std::optional<std::uint64_t> total_bytes, double progress, std::string_view message,
                       std::optional<std::string> error) {
  // Designated initialisers must follow the order in which UpdateState declares its members, or
  // this does not compile.
  return UpdateState{.state = std::string(state),
                     .currentVersion = request.currentVersion,
                     .targetVersion = request.targetVersion,
                     .receivedBytes = received_bytes,
                     .totalBytes = total_bytes,
                     .progress = progress,
                     .message = std::string(message),
                     .error = std::move(error),
                     .releaseNotes = request.releaseNotes,
                     .silent = request.silent};
}

Result<void> write_update_state(const std::filesystem::path& updater_dir, const UpdateState& state) {
  const std::string text = update_state_text(state);
  std::lock_guard hold(state_write_lock());
  // Rewritten after every read of a download: no syncs, but the rename still
  // replaces the old file in one step, so a reader never finds none.
  return platform::write_file_atomically(updater_dir / kStateFileName, text, {.durable = false});
}

}  // namespace qv::update
