/*
 * Decides which game each session shows by splitting its frames into votes, asking the model about
 * each, and merging the answers into one detection. Work is looked up on disk from coarse to fine:
 * the summary, then the session file, then the single vote file, and the model is asked only where
 * none of them is current. Each result is stamped with its window and written before the next
 * step, so an interrupted run can pick up from the files it left.
 */
#include "local_smart_clip/game/session_game_detection.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "local_smart_clip/base/frame_images.h"
#include "local_smart_clip/base/time_range.h"
#include "local_smart_clip/game/game_config_tree.h"
#include "local_smart_clip/game/game_identification.h"
#include "local_smart_clip/game/game_verification.h"
#include "logger.h"
#include "quorvane/os_error.h"
#include "quorvane/text.h"

namespace qv::smart_clip {
namespace fs = std::filesystem;
namespace {

// Holds the vote and session files under the work folder; the summary lies beside this folder, not
// in it.
constexpr const char* kFolder = "session-game-detections";

// A pattern with one placeholder simply ignores the second number: "session-%03zu.json" with 1
// gives "session-001.json". Names are cut at 63 characters.
std::string numbered(const char* pattern, std::size_t a, std::size_t b = 0) {
  char name[64];
  std::snprintf(name, sizeof name, pattern, a, b);
  return name;
}

// Current: policy version 2 as an unsigned integer, and made for this window.
bool is_current(const std::optional<Json>& stored, const Json& window) {
  // The window is compared exactly, with no tolerance, so any moved bound means new requests. A
  // version stored as 2.0 or as text does not count as current.
  if (!stored || !stored->is_object()) return false;
  const auto version = stored->find("game_detection_policy_version");
  if (version == stored->end() || !version->is_number_unsigned() ||
      version->get<std::uint64_t>() != kGameDetectionPolicyVersion) {
    return false;
  }
  const auto stored_window = stored->find("detection_window");
  return stored_window != stored->end() && *stored_window == window;
}

// Answers that fail this test win no votes, but aggregate_session_votes still counts them in the
// total.
bool is_game_vote(const Json& answer) {
  if (!answer.is_object()) return false;
  const auto is_game = answer.find("is_game_video");
  return is_game != answer.end() && is_game->is_boolean() && is_game->get<bool>() && !game_vote_key(answer).empty();
}

// An empty frame set sends nothing: the vote is a non-game answer.
Json frameless_answer() {
  return {{"is_game_video", false},
          {"game_slug", ""},
          {"game_name", ""},
          {"genre", ""},
          {"tags", Json::array()},
          {"reason", "no analysis frames in this session window"},
          {"confidence", 0.0},
          {"game_detection_policy_version", kGameDetectionPolicyVersion}};
}

// Maps finished votes onto the range 0.36 to 0.45: 5 of 10 gives 0.405. The denominator must not
// be zero.
Result<void> report(const SessionGameDetectionInputs& in, std::size_t done, std::size_t denominator) {
  return report_stage_progress(*in.progress, 0.36 + 0.09 * static_cast<double>(done) / static_cast<double>(denominator),
                               "Identifying game segments " + std::to_string(done) + "/" + std::to_string(denominator));
}

// Joins the votes' frames again and asks once more with at most five of them. A failed request
// does not fail the stage; the detection drops to its genre profile instead.
void verify(Json& detection, const SessionGameDetectionInputs& in, const std::vector<std::vector<AnalysisFrame>>& votes,
            const std::vector<std::string>& known) {
  std::vector<AnalysisFrame> all;
  for (const auto& vote : votes) all.insert(all.end(), vote.begin(), vote.end());
  auto answer = detect_game_in_frames(in.endpoint, subsample_frames(all, 5), in.game_config_root, known, *in.services);
  if (!answer) {
    write_log(log_level::warn, log_target::game_detection, "exact game verification failed; using genre profile: " + answer.error());
    apply_genre_fallback(detection, kVerificationUnavailable);
  } else {
    apply_game_verification(detection, *answer);
  }
}

}  // namespace

std::vector<std::string> known_game_slugs(const fs::path& root) {
  std::vector<std::string> slugs;
  std::error_code ec;
  const fs::path games = resolve_game_config_dirs(root).games;
  // The error_code overloads keep a missing or unreadable games folder from throwing; the list
  // then holds whatever was found so far, perhaps nothing.
  for (fs::directory_iterator it(games, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (is_valid_utf8(name) && is_game_profile_dir(it->path())) slugs.push_back(name);
  }
  // Directory order is unspecified, so sorting gives the same list on every run.
  std::sort(slugs.begin(), slugs.end());
  return slugs;
}

std::vector<std::vector<AnalysisFrame>> session_vote_frames(const std::vector<AnalysisFrame>& frames, double start_sec,
                                                            double end_sec) {
  std::vector<AnalysisFrame> inside;
  for (const auto& frame : frames) {
    // Both bounds are inclusive, so a frame exactly on a bound shared by two sessions belongs to
    // both.
    if (frame.time_sec >= start_sec && frame.time_sec <= end_sec) inside.push_back(frame);
  }
  const std::size_t n = inside.size();
  // One empty vote rather than none, so the session still gets an answer, a file and a progress
  // step.
  if (n == 0) return {{}};
  std::vector<std::vector<AnalysisFrame>> votes;
  for (std::size_t i = 0; i < 5; ++i) {
    // Integer bounds cover every frame once when there are at least five: 12 frames split at 0, 2,
    // 4, 7, 9, 12. With fewer, empty stretches borrow a frame, so 3 frames give the votes 0, 0, 1,
    // 1, 2.
    const std::size_t from = i * n / 5;
    const std::size_t to = (i + 1) * n / 5;
    std::vector<AnalysisFrame> stretch;
    if (from == to) {
      stretch.push_back(inside[std::min(from, n - 1)]);
    } else {
      stretch.assign(inside.begin() + static_cast<std::ptrdiff_t>(from), inside.begin() + static_cast<std::ptrdiff_t>(to));
    }
    votes.push_back(subsample_frames(stretch, 5));
  }
  return votes;
}

std::vector<GameVoteTally> tally_game_votes(const std::vector<Json>& answers) {
  std::map<std::string, GameVoteTally> by_key;
  for (const auto& answer : answers) {
    if (!is_game_vote(answer)) continue;
    auto& entry = by_key[game_vote_key(answer)];
    entry.key = game_vote_key(answer);
    ++entry.count;
    // Holds the sum until the loop below divides it by the count.
    entry.average_confidence += number_or(answer, "confidence", 0.0);
  }
  std::vector<GameVoteTally> tally;
  for (auto& [key, entry] : by_key) {
    entry.average_confidence /= static_cast<double>(entry.count);
    tally.push_back(entry);
  }
  std::stable_sort(tally.begin(), tally.end(), [](const GameVoteTally& a, const GameVoteTally& b) {
    if (a.count != b.count) return a.count > b.count;
    if (a.average_confidence != b.average_confidence) return a.average_confidence > b.average_confidence;
    return a.key < b.key;
  });
  return tally;
}

Json aggregate_session_votes(const std::vector<Json>& answers) {
  const auto tally = tally_game_votes(answers);
  // Without any game vote the first answer is returned as it is, with no vote fields added.
  if (tally.empty()) return answers.empty() ? Json::object() : answers.front();
  const GameVoteTally& winner = tally.front();
  const std::size_t total = answers.size();
  // A game without a rival leads by its full count.
  const std::size_t margin = tally.size() > 1 ? winner.count - std::min(winner.count, tally[1].count) : winner.count;
  // At least half of all answers, rounded up, must name the winner: 3 of 5. With a rival, 3 to 1
  // passes but 3 to 2 fails on the lead. Two votes beside three non-game answers fail on the
  // count.
  const bool reliable = winner.count >= std::max<std::size_t>(total - total / 2, 1) &&
                        winner.average_confidence >= 0.75 && (tally.size() == 1 || margin >= 2);
  const Json* representative = nullptr;
  for (const auto& answer : answers) {
    if (!is_game_vote(answer) || game_vote_key(answer) != winner.key) continue;
    // The most confident answer for the winner supplies genre, tags and reason; on a tie the later
    // one is taken. One always exists, since the tally used the same filter.
    if (representative == nullptr ||
        number_or(answer, "confidence", 0.0) >= number_or(*representative, "confidence", 0.0)) {
      representative = &answer;
    }
  }
  Json detection = *representative;
  detection["game_profile_reliable"] = reliable;
  detection["game_vote_count"] = winner.count;
  detection["game_vote_total"] = total;
  detection["game_vote_average_confidence"] = round_to_4_decimals(winner.average_confidence);
  detection["game_vote_margin"] = margin;
  if (!reliable) apply_genre_fallback(detection, kVoteNotReliable);
  return detection;
}

// The frames, sessions and progress pointers must be set. The result holds one detection per
// session, in the same order.
Result<std::vector<Json>> detect_session_games(const SessionGameDetectionInputs& in) {
  const std::vector<Json>& sessions = *in.sessions;
  const fs::path summary_path = in.work_dir / "session-game-detections.json";
  auto windows = std::vector<Json>();
  for (const auto& session : sessions) {
    windows.push_back(time_range_json(time_range_of(session)));
  }
  // The summary is used whole or not at all: one outdated entry sends every session to its own
  // file. When it is used, no progress is reported.
  if (const auto summary = read_json_if_present(summary_path);
      summary && summary->is_array() && summary->size() == sessions.size()) {
    bool all_current = true;
    for (std::size_t i = 0; i < sessions.size() && all_current; ++i) all_current = is_current((*summary)[i], windows[i]);
    if (all_current) return summary->get<std::vector<Json>>();
  }
  std::error_code ec;
  fs::create_directories(in.work_dir / kFolder, ec);
  if (ec) return std::unexpected(os_error_text(ec.value()));
  const std::vector<std::string> known = known_game_slugs(in.game_config_root);
  // Votes are counted up front so that progress has a fixed denominator. A session with frames
  // adds 5 and one without adds 1.
  std::size_t total = 0;
  for (const auto& window : windows) {
    total += session_vote_frames(*in.frames, window["start_sec"], window["end_sec"]).size();
  }
  const std::size_t denominator = std::max<std::size_t>(total, 1);
  std::size_t done = 0;
  std::vector<Json> detections;
  for (std::size_t s = 0; s < sessions.size(); ++s) {
    const Json& window = windows[s];
    const auto votes = session_vote_frames(*in.frames, window["start_sec"], window["end_sec"]);
    const fs::path session_file = in.work_dir / kFolder / numbered("session-%03zu.json", s + 1);
    if (auto stored = read_json_if_present(session_file); is_current(stored, window)) {
      // A reused session counts all its votes as done, which keeps progress in step with the
      // total.
      done += votes.size();
      QV_TRY(report(in, done, denominator));
      detections.push_back(std::move(*stored));
      continue;
    }
    std::vector<Json> answers;
    for (std::size_t v = 0; v < votes.size(); ++v) {
      const fs::path vote_file = in.work_dir / kFolder / numbered("session-%03zu-segment-%03zu.json", s + 1, v + 1);
      auto stored = read_json_if_present(vote_file);
      if (is_current(stored, window)) {
        answers.push_back(std::move(*stored));
      } else {
        Json answer = frameless_answer();
        if (!votes[v].empty()) {
          QV_TRY_ASSIGN(answer, detect_game_in_frames(in.endpoint, votes[v], in.game_config_root, known, *in.services));
        }
        // The stamp must be set before writing, because is_current rejects a file without its
        // window.
        answer["detection_window"] = window;
        QV_TRY(write_stage_json(vote_file, answer));
        answers.push_back(std::move(answer));
      }
      QV_TRY(report(in, ++done, denominator));
    }
    Json detection = aggregate_session_votes(answers);
    const auto reliable = detection.find("game_profile_reliable");
    const auto genre = detection.find("genre");
    // Runs after aggregation, so a vote that already fell back is not checked again. Verifying
    // before the write means the session file holds the final outcome.
    if (reliable != detection.end() && *reliable == true && genre != detection.end() && *genre == "battle-royale") {
      verify(detection, in, votes, known);
    }
    detection["detection_window"] = window;
    QV_TRY(write_stage_json(session_file, detection));
    detections.push_back(std::move(detection));
  }
  // Written last, once every session has its detection, so a run that stops early does not update
  // it.
  QV_TRY(write_stage_json(summary_path, Json(detections)));
  return detections;
}

}  // namespace qv::smart_clip
