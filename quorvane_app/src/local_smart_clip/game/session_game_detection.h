// Session game detection: the body of the smart-clip step
// "session_game_detection". For every gameplay session it asks the model five
// times (once per fifth of the session), tallies the answers per game, and
// keeps the game only when count, confidence and lead are high enough; a
// reliable battle-royale answer is verified once more over the whole session.
// Every answer is kept on disk (one file per vote, per session, and a
// summary), so a rerun repeats only the requests that never finished.
//
// Stored vote and session files carry the session window they were made for
// ("detection_window"); a file made for other bounds is not reused.
//
// Thread rules: runs on the task's pipeline thread with its language-model
// settings installed.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "local_smart_clip/base/llm_request.h"
#include "local_smart_clip/base/smart_clip_types.h"
#include "local_smart_clip/base/stage_files.h"
#include "quorvane/result.h"

namespace qv::smart_clip {

struct GameVoteTally {
  std::string key;
  std::size_t count = 0;
  double average_confidence = 0.0;
};

// Names of the games folder's profile folders, sorted by bytes.
[[nodiscard]] std::vector<std::string> known_game_slugs(const std::filesystem::path& game_config_root);
// The frames of each vote: five stretches of the session's frames (at most
// five frames each), or one empty set when the session holds no frame.
[[nodiscard]] std::vector<std::vector<AnalysisFrame>> session_vote_frames(const std::vector<AnalysisFrame>& frames,
                                                                          double start_sec, double end_sec);
// Tallies ordered: count descending, average confidence descending, key ascending.
[[nodiscard]] std::vector<GameVoteTally> tally_game_votes(const std::vector<Json>& answers);
// The session detection from its vote answers (vote fields, reliability, the
// genre fallback when not reliable).
[[nodiscard]] Json aggregate_session_votes(const std::vector<Json>& answers);

struct SessionGameDetectionInputs {
  std::string endpoint;
  std::filesystem::path work_dir;
  std::filesystem::path game_config_root;
  const std::vector<AnalysisFrame>* frames = nullptr;
  const std::vector<Json>* sessions = nullptr;
  const ProgressReporter* progress = nullptr;
  const LlmRequestServices* services = &default_llm_request_services();
};

[[nodiscard]] Result<std::vector<Json>> detect_session_games(const SessionGameDetectionInputs& in);

}  // namespace qv::smart_clip
