/*
 * Reads and writes the start_sec / end_sec pair of JSON values, and describes TimeRange to the
 * record layer under the same two names. Readers replace each member that is no number by a
 * fallback and do not check that the end follows the start.
 */
#include "local_smart_clip/base/time_range.h"

namespace qv::smart_clip {
namespace {

constexpr const char* kStart = "start_sec";
constexpr const char* kEnd = "end_sec";

constexpr json::FieldSpec kTimeRangeFields[] = {
    json::field<&TimeRange::start_sec>(kStart, json::Presence::defaulted, json::Time::sec),
    json::field<&TimeRange::end_sec>(kEnd, json::Presence::defaulted, json::Time::sec)};

}  // namespace

const json::RecordSpec& record_spec(std::type_identity<TimeRange>) {
  static constexpr json::RecordSpec spec{"TimeRange", kTimeRangeFields};
  return spec;
}

TimeRange time_range_of(const Json& value, double start_fallback) {
  const double start = number_or(value, kStart, start_fallback);
  // {"start_sec": 5} reads as [5, 5], an empty window at its start.
  return {start, number_or(value, kEnd, start)};
}

TimeRange time_range_or(const Json& value, TimeRange fallback) {
  return {number_or(value, kStart, fallback.start_sec), number_or(value, kEnd, fallback.end_sec)};
}

Json time_range_json(TimeRange range) { return Json{{kStart, range.start_sec}, {kEnd, range.end_sec}}; }

void set_time_range(Json& value, TimeRange range) {
  // A null value becomes an object here; any other non-object makes the JSON library throw.
  value[kStart] = range.start_sec;
  value[kEnd] = range.end_sec;
}

}  // namespace qv::smart_clip
