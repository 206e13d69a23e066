// A precision result merged into its clip record: requested fields only,
// recomputed flags, rewritten diagnostics, idempotence.
#include <gtest/gtest.h>

#include "local_smart_clip/precision/precision_merge.h"

namespace qv::smart_clip {
namespace {

// Merges precision results into clip records and inspects the fields, coverage flags and
// diagnostics that come out. The list of requested fields decides what may change; coverage is
// then worked out from the merged record, and diagnostics follow from both. The merge edits the
// clip in place and stores the result under "precision", and repeating it with the same result
// must leave the clip unchanged.
Json J(const char* text) { return Json::parse(text); }

Json merged(const char* clip, const char* result) {
  Json c = J(clip);
  merge_precision_into_clip(c, J(result));
  return c;
}

TEST(PrecisionMerge, RequestedFieldsAndFlags) {
  // A non-empty answer replaces the old list and is not appended to it. That leaves one beat,
  // which is too few for coverage, so the field is reported as checked and absent although a beat
  // is there.
  const Json one_beat = merged(R"({"beats": [{"b": 0}, {"b": 2}], "diagnostics": []})",
                               R"({"requested_fields": ["beats"], "beats": [{"b": 1}]})");
  EXPECT_EQ(one_beat["beats"], J(R"([{"b": 1}])"));
  EXPECT_FALSE(one_beat["evidence_coverage"]["beats"]);
  EXPECT_EQ(one_beat["diagnostics"], J(R"(["beats_checked_absent"])"));

  // An empty beats answer doesn't erase the two beats already held, and two are enough for
  // coverage.
  const Json kept = merged(R"({"beats": [{"b": 0}, {"b": 2}]})", R"({"requested_fields": ["beats"], "beats": []})");
  EXPECT_EQ(kept["beats"].size(), 2U);
  EXPECT_TRUE(kept["evidence_coverage"]["beats"]);
  EXPECT_TRUE(kept["evidence_coverage"]["precision_analysis"]);

  // Motion behaves the other way round: requested but missing from the result, it clears the old
  // list.
  const Json motion = merged(R"({"motion_profile": [{"m": 1}]})", R"({"requested_fields": ["motion_profile"]})");
  EXPECT_EQ(motion["motion_profile"], Json::array());
  EXPECT_EQ(motion["diagnostics"], J(R"(["motion_profile_checked_absent"])"));

  // Only the map was requested, so facecam survives and alone keeps the visual_regions flag true.
  // The old "unavailable" entry gives way to "checked_absent". The check value 1 is not a boolean
  // and is recorded as false.
  const Json map = merged(R"({"visual_regions": {"map": [{"r": 1}], "facecam": [{"r": 2}]},
                              "diagnostics": ["map_region_unavailable"]})",
                          R"({"requested_fields": ["map_region"], "visual_regions": {"map": []},
                              "checks": {"map_checked": true, "extra": 1}})");
  EXPECT_EQ(map["visual_regions"], J(R"({"map": [], "facecam": [{"r": 2}]})"));
  EXPECT_FALSE(map["evidence_coverage"]["map_region"]);
  EXPECT_TRUE(map["evidence_coverage"]["facecam"]);
  EXPECT_TRUE(map["evidence_coverage"]["visual_regions"]);
  EXPECT_FALSE(map["evidence_coverage"]["extra"]);
  EXPECT_EQ(map["diagnostics"], J(R"(["map_region_checked_absent"])"));

  // An unknown field name still earns a diagnostic, while the number 3 in the list is skipped.
  const Json unknown = merged(R"({"title": "t"})", R"({"requested_fields": ["sparkles", 3]})");
  EXPECT_EQ(unknown["title"], "t");
  EXPECT_EQ(unknown["diagnostics"], J(R"(["sparkles_checked_absent"])"));
}

TEST(PrecisionMerge, DiagnosticsAreRewrittenSortedAndMergingTwiceChangesNothing) {
  const char* clip = R"({"diagnostics": ["target_roi_unavailable", "key_moment_unavailable"], "key_moment": null})";
  // The two checks differ on purpose: the true one removes target_roi_unavailable, while the false
  // one lets key_moment_unavailable stand beside the new entry.
  const char* result = R"({"requested_fields": ["key_moment", "target_roi"],
                           "checks": {"target_checked": true, "key_moment_checked": false}, "status": "complete"})";
  const Json once = merged(clip, result);
  EXPECT_EQ(once["diagnostics"],
            J(R"(["key_moment_checked_absent", "key_moment_unavailable", "target_roi_checked_absent"])"));
  EXPECT_EQ(once["precision"], J(result));
  Json twice = once;
  merge_precision_into_clip(twice, J(result));
  EXPECT_EQ(twice, once);

  // Non-string diagnostics are kept, and numbers sort before strings. The repeated map_region is
  // reported once, the 3 is skipped, and the status is appended to "precision_" to form its own
  // entry.
  const Json incomplete = merged(R"({"diagnostics": ["z", 5, "a"]})",
                                 R"({"status": "incomplete_response",
                                     "unresolved_fields": ["map_region", 3, "map_region"]})");
  EXPECT_EQ(incomplete["diagnostics"], J(R"([5, "a", "map_region_unavailable", "precision_incomplete_response", "z"])"));
}

}  // namespace
}  // namespace qv::smart_clip
