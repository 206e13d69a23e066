/*
 * Defines how a highlight candidate is written as JSON and fills its game fields from a session.
 * record_spec lists the fields for the record writer; candidate_json runs that writer and then
 * removes an unset audio path, and candidate_values does the same for a whole list.
 */
#include "local_smart_clip/evidence/highlight_candidate_record.h"

#include <cmath>

namespace qv::smart_clip {

// The unsigned form is tested first so that values above the signed 64-bit maximum survive. For
// the signed form the sign is checked before the cast, as -1 would otherwise turn into a huge
// index.
std::optional<std::uint64_t> non_negative_integer(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return std::nullopt;
}

void copy_session_game_fields(HighlightCandidate& candidate, const GameSession& session) {
  candidate.game_name = session.game_name;
  candidate.genre = session.genre;
  candidate.tags = session.tags;
}

const json::RecordSpec& record_spec(std::type_identity<HighlightCandidate>) {
  using C = HighlightCandidate;
  using json::Presence;
  using Any = json::OptionalAnyValueKind;
  // The three game fields use the any-value kind because their members hold arbitrary JSON and not
  // a fixed type. The tables are static, so the returned reference stays valid after the call.
  static constexpr json::FieldSpec fields[] = {
      json::field<&C::start_sec>("start_sec", Presence::defaulted, json::Time::sec),
      json::field<&C::end_sec>("end_sec", Presence::defaulted, json::Time::sec),
      json::field<&C::score>("score", Presence::defaulted),
      json::field<&C::session_index>("session_index", Presence::defaulted),
      json::field<&C::reason>("reason", Presence::defaulted),
      json::field<&C::signals>("signals", Presence::defaulted),
      json::field<&C::game_name, Any>("game_name", Presence::defaulted),
      json::field<&C::genre, Any>("genre", Presence::defaulted),
      json::field<&C::tags, Any>("tags", Presence::defaulted),
      json::field<&C::evidence_asr_text>("evidence_asr_text", Presence::defaulted),
      json::field<&C::evidence_frame_timestamps_sec>("evidence_frame_timestamps_sec", Presence::defaulted,
                                                     json::Time::sec),
      json::field<&C::evidence_audio_path>("evidence_audio_path", Presence::optional_may_be_left_out)};
  static constexpr json::RecordSpec spec{"HighlightCandidate", fields};
  return spec;
}

Json candidate_json(const HighlightCandidate& candidate) {
  Json value = record_value(candidate);
  if (!candidate.evidence_audio_path) value.erase("evidence_audio_path");  // the writer would give null
  return value;
}

// Order is kept, and each element goes through candidate_json, so an unset audio path is absent
// here too.
std::vector<Json> candidate_values(const std::vector<HighlightCandidate>& candidates) {
  std::vector<Json> values;
  values.reserve(candidates.size());
  for (const HighlightCandidate& candidate : candidates) values.push_back(candidate_json(candidate));
  return values;
}

}  // namespace qv::smart_clip
