/*
 * Ties the three thumbnail records to their JSON keys and handles the optional 32-bit integer
 * behind maxDimension. Each table row binds a key to a member and says whether the key is
 * required, and record_spec hands out the table under the record's name. OptionalI32Kind reads
 * either from JSON text or from an already parsed value; both paths enforce the same i32 range and
 * word their errors alike.
 */
#include "project_files/thumbnail_records.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace qv::project_files {

namespace {

// maxDimension names its kind, so it goes through OptionalI32Kind below; the other rows leave the
// kind to the member's type.
constexpr json::FieldSpec kItemFields[] = {
    json::field<&ThumbnailRequestItem::key>("key", json::Presence::required),
    json::field<&ThumbnailRequestItem::timeSec>("timeSec", json::Presence::required),
    json::field<&ThumbnailRequestItem::maxDimension, OptionalI32Kind>("maxDimension", json::Presence::optional),
    json::field<&ThumbnailRequestItem::clipId>("clipId", json::Presence::optional),
    json::field<&ThumbnailRequestItem::cacheVersion>("cacheVersion", json::Presence::optional),
};

constexpr json::FieldSpec kResultFields[] = {
    json::field<&ThumbnailResult::key>("key", json::Presence::required),
    json::field<&ThumbnailResult::path>("path", json::Presence::optional),
    json::field<&ThumbnailResult::error>("error", json::Presence::optional),
};

constexpr json::FieldSpec kRequestFields[] = {
    json::field<&EnsureTaskThumbnailsRequest::localId>("localId", json::Presence::required),
    json::field<&EnsureTaskThumbnailsRequest::items>("items", json::Presence::required),
};

// Turns a double into an i32, or fails and leaves out untouched. NaN is unequal to itself, so it
// fails the fraction test just as 2.5 does; an infinity passes that test and fails the range test.
// The cast comes last because it is undefined for a value outside the range.
Result<void> from_real(double value, std::int32_t& out) {
  if (std::trunc(value) != value) {
    return fail("invalid type: floating point `" + json::format_f64(value) + "`, expected i32");
  }
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
    return fail("invalid value: integer `" + json::format_f64(value) + "`, expected i32");
  }
  out = static_cast<std::int32_t>(value);
  return {};
}

}  // namespace

const json::RecordSpec& record_spec(std::type_identity<ThumbnailRequestItem>) {
  static constexpr json::RecordSpec spec{"ThumbnailRequestItem", kItemFields};
  return spec;
}

const json::RecordSpec& record_spec(std::type_identity<ThumbnailResult>) {
  static constexpr json::RecordSpec spec{"ThumbnailResult", kResultFields};
  return spec;
}

const json::RecordSpec& record_spec(std::type_identity<EnsureTaskThumbnailsRequest>) {
  static constexpr json::RecordSpec spec{"EnsureTaskThumbnailsRequest", kRequestFields};
  return spec;
}

Result<void> OptionalI32Kind::read_text(json::TextReader& r, std::optional<std::int32_t>& out) {
  QV_TRY_ASSIGN(bool is_null, json::text_take_null(r));
  // Cleared before the number is read, so null and a failed read both leave the field empty
  // instead of keeping an old value.
  out.reset();
  if (is_null) return {};
  double value = 0.0;
  QV_TRY(json::text_read_f64(r, value));
  std::int32_t number = 0;
  QV_TRY(from_real(value, number));
  out = number;
  return {};
}

Result<void> OptionalI32Kind::read_value(const json::Value& v, std::optional<std::int32_t>& out) {
  out.reset();
  if (v.is_null()) return {};
  if (v.is_number_integer()) {
    // Unsigned values are compared as unsigned, because 18446744073709551615 read as a signed
    // 64-bit number would be -1 and pass. 640 is accepted, 3000000000 is not.
    const bool in_range = v.is_number_unsigned()
                              ? v.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT32_MAX)
                              : v.get<std::int64_t>() >= INT32_MIN && v.get<std::int64_t>() <= INT32_MAX;
    if (!in_range) return fail("invalid value: integer `" + v.dump() + "`, expected i32");
    out = static_cast<std::int32_t>(v.get<std::int64_t>());
    return {};
  }
  if (v.is_number_float()) return fail("invalid type: floating point `" + json::format_f64(v.get<double>()) + "`, expected i32");
  if (v.is_string()) return fail("invalid type: string " + v.dump() + ", expected i32");
  if (v.is_boolean()) return fail("invalid type: boolean `" + v.dump() + "`, expected i32");
  return fail(std::string("invalid type: ") + (v.is_array() ? "sequence" : "map") + ", expected i32");
}

void OptionalI32Kind::write(json::Writer& w, const std::optional<std::int32_t>& value) {
  if (!value) {
    json::write_null(w);
  } else if (*value < 0) {
    w.out += std::to_string(*value);
  } else {
    json::write_unsigned(w, static_cast<std::uint64_t>(*value));
  }
}

}  // namespace qv::project_files
