// The records of the thumbnail commands: request items, results (also the
// entries of the cover index "project-cover.json") and the request of
// ensure_task_thumbnails, with their field tables for the record JSON layer.
//
// Thread rules: plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "quorvane/record_json.h"

namespace qv::project_files {

struct ThumbnailRequestItem {
  std::string key;
  double timeSec = 0.0;
  std::optional<std::int32_t> maxDimension;
  std::optional<std::string> clipId;
  std::optional<std::string> cacheVersion;
};

// Exactly one of path and error is set in every result made here.
struct ThumbnailResult {
  std::string key;
  std::optional<std::string> path;
  std::optional<std::string> error;

  bool operator==(const ThumbnailResult&) const = default;
};

struct EnsureTaskThumbnailsRequest {
  std::string localId;
  std::vector<ThumbnailRequestItem> items;
};

const json::RecordSpec& record_spec(std::type_identity<ThumbnailRequestItem>);
const json::RecordSpec& record_spec(std::type_identity<ThumbnailResult>);
const json::RecordSpec& record_spec(std::type_identity<EnsureTaskThumbnailsRequest>);

// An optional 32-bit signed integer field ("i32" in messages; null is absent).
struct OptionalI32Kind {
  static Result<void> read_text(json::TextReader& r, std::optional<std::int32_t>& out);
  static Result<void> read_value(const json::Value& v, std::optional<std::int32_t>& out);
  static void write(json::Writer& w, const std::optional<std::int32_t>& value);
};

}  // namespace qv::project_files
