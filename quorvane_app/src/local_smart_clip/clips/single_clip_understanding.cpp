/*
 * Reduces the highlights of a script to clip items, then wraps the clip records made from such
 * items in one document with a summary of the source. build_clip_items clamps the bounds, picks a
 * session and serialises each ClipItem through its record spec; its JSON list has the form
 * build_single_clip_understanding takes as clip_items. The second function also reads frame
 * headers until one yields a size, hands that size to the record builder, and takes the source
 * duration from the latest end it finds in items, transcript segments, sessions and candidates.
 */
#include "local_smart_clip/clips/single_clip_understanding.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>

#include "local_smart_clip/base/clip_values.h"
#include "local_smart_clip/clips/clip_highlight_record.h"
#include "quorvane/text.h"

namespace qv::smart_clip {
namespace {

// Shifts bytes in from the most significant one, so {0x07, 0x80} gives 7 * 256 + 128 = 1920. The
// caller guarantees that many readable bytes; more than four would not fit the result.
std::uint32_t big_endian(const unsigned char* p, int bytes) {
  std::uint32_t value = 0;
  for (int i = 0; i < bytes; ++i) value = value << 8 | p[i];
  return value;
}

// Needs the stream at offset 0. The 24 bytes are the 8-byte signature, the chunk length, the chunk
// type at 12, the width at 16 and the height at 20; a shorter file fails the read and gives
// nothing.
std::optional<FrameSize> png_size(std::ifstream& in) {
  std::array<unsigned char, 24> head{};
  if (!in.read(reinterpret_cast<char*>(head.data()), head.size())) return std::nullopt;
  static constexpr unsigned char kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (!std::equal(std::begin(kSignature), std::end(kSignature), head.begin())) return std::nullopt;
  // The fixed offsets for width and height hold only when IHDR is the first chunk.
  if (std::string_view(reinterpret_cast<const char*>(head.data() + 12), 4) != "IHDR") return std::nullopt;
  return FrameSize{big_endian(head.data() + 16, 4), big_endian(head.data() + 20, 4)};
}

// Walks the marker segments up to the first start-of-frame marker.
std::optional<FrameSize> jpeg_size(std::ifstream& in) {
  // The start-of-image marker has no length field, so it is consumed before the segment loop.
  unsigned char soi[2];
  if (!in.read(reinterpret_cast<char*>(soi), 2) || soi[0] != 0xFF || soi[1] != 0xD8) return std::nullopt;
  while (true) {
    int byte = in.get();
    while (byte == 0xFF) byte = in.get();  // fill bytes
    // A truncated file ends here; without this check the loop would go on with EOF as a marker.
    if (byte == EOF) return std::nullopt;
    const int marker = byte;
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
    unsigned char length_bytes[2];
    if (!in.read(reinterpret_cast<char*>(length_bytes), 2)) return std::nullopt;
    // The length counts its own two bytes. A value below 2 is malformed and would make the
    // unsigned length - 2 below wrap around to a huge skip.
    const std::uint32_t length = big_endian(length_bytes, 2);
    if (length < 2) return std::nullopt;
    // C4, C8 and CC lie inside the start-of-frame range but carry no frame size: they are Huffman
    // tables, a reserved code and arithmetic-coding conditioning.
    const bool start_of_frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (start_of_frame) {
      // The frame header holds one byte of sample precision, then height, then width, hence height
      // at offset 1 and width at offset 3.
      unsigned char frame[5];
      if (!in.read(reinterpret_cast<char*>(frame), 5)) return std::nullopt;
      return FrameSize{big_endian(frame + 3, 2), big_endian(frame + 1, 2)};
    }
    // Skips the rest of the segment, 14 bytes for a length of 16. A seek beyond the end may still
    // succeed; the next get then returns EOF and ends the walk.
    if (!in.seekg(length - 2, std::ios::cur)) return std::nullopt;
  }
}

// A stored session_index wins when it is in range, whatever the times say; otherwise the largest
// overlap decides. The result is 0 when no session overlaps and also when the list is empty, so it
// is not proof that such a session exists.
std::size_t session_of(const Json& highlight, const std::vector<GameSession>& sessions, double start, double end) {
  if (const auto index = json_unsigned(highlight, "session_index"); index && *index < sessions.size())
    return static_cast<std::size_t>(*index);
  std::size_t best = 0;
  double best_overlap = 0.0;
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    const double overlap = std::min(end, sessions[i].end_sec) - std::max(start, sessions[i].start_sec);
    // On a tie the later session wins: a clip of 10 to 20 s overlaps sessions 0 to 15 and 15 to 40
    // by 5 s each, and index 1 is chosen.
    if (overlap > 0.0 && overlap >= best_overlap) {
      best = i;
      best_overlap = overlap;
    }
  }
  return best;
}

ClipItem clip_item(const Json& h, std::size_t position, double start, double end, std::size_t session) {
  // highlight_score takes precedence over score, and the one clamped value fills both fields of
  // the item; 1.4 becomes 1.0 in each.
  const double score = std::clamp(number_or(h, "highlight_score", number_or(h, "score", 0.0)), 0.0, 1.0);
  std::string description;
  if (auto text = text_of(h, "description"))
    description = trim_unicode_white_space(*text);
  else if (auto reason = text_of(h, "reason"))
    description = trim_unicode_white_space(*reason);
  // h is const, and operator[] on a const object requires the key to exist, so contains is checked
  // first.
  const auto copy_or = [&h](const char* key, Json fallback) { return h.contains(key) ? h[key] : fallback; };
  ClipItem item{.id = text_of(h, "id").value_or(numbered_id("clip-", position + 1)),
                .start_sec = start,
                .end_sec = end,
                .score = score,
                .highlight_score = score,
                .confidence = std::clamp(number_or(h, "confidence", 0.0), 0.0, 1.0),
                .title = std::string(trim_unicode_white_space(text_of(h, "title").value_or(""))),
                .description = description,
                .reason = text_of(h, "reason").value_or(""),
                .highlight_type = text_of(h, "highlight_type").value_or("gameplay"),
                .evidence_summary = value_as_came(copy_or("evidence_summary", "")),
                .timeline = value_as_came(copy_or("timeline", Json::array())),
                .session_index = session,
                .candidate_index = json_unsigned(h, "candidate_index").value_or(0)};
  // Keys the highlight lacks stay absent instead of becoming null.
  for (const char* key : {"time_range", "source_events", "key_moment", "key_moments", "key_moment_validation",
                          "events", "visual_regions", "regions", "motion_profile", "reaction_windows"})
    if (h.contains(key)) item.carried[key] = h[key];
  return item;
}

}  // namespace

// The spec is static so that the returned reference stays valid. `carried` has no field here;
// clip_item_json merges it in.
const json::RecordSpec& record_spec(std::type_identity<ClipItem>) {
  using C = ClipItem;
  using json::Presence;
  using Any = json::OptionalAnyValueKind;
  static constexpr json::FieldSpec fields[] = {
      json::field<&C::id>("id", Presence::defaulted),
      json::field<&C::start_sec>("start_sec", Presence::defaulted, json::Time::sec),
      json::field<&C::end_sec>("end_sec", Presence::defaulted, json::Time::sec),
      json::field<&C::score>("score", Presence::defaulted),
      json::field<&C::highlight_score>("highlight_score", Presence::defaulted),
      json::field<&C::confidence>("confidence", Presence::defaulted),
      json::field<&C::title>("title", Presence::defaulted),
      json::field<&C::description>("description", Presence::defaulted),
      json::field<&C::reason>("reason", Presence::defaulted),
      json::field<&C::highlight_type>("highlight_type", Presence::defaulted),
      json::field<&C::evidence_summary, Any>("evidence_summary", Presence::defaulted),
      json::field<&C::timeline, Any>("timeline", Presence::defaulted),
      json::field<&C::session_index>("session_index", Presence::defaulted),
      json::field<&C::candidate_index>("candidate_index", Presence::defaulted)};
  static constexpr json::RecordSpec spec{"ClipItem", fields};
  return spec;
}

Json clip_item_json(const ClipItem& item) {
  Json value = record_value(item);
  // Carried members are written last and would replace a record field of the same name; the keys
  // clip_item carries match none of the fields.
  for (const auto& [key, member] : item.carried.items()) value[key] = member;
  return value;
}

std::optional<FrameSize> image_header_size(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // peek leaves the first byte in the stream, so the chosen reader still sees the whole signature.
  // An empty file gives EOF, which matches neither format.
  const int first = in.peek();
  if (first == 0x89) return png_size(in);
  if (first == 0xFF) return jpeg_size(in);
  return std::nullopt;
}

// A skipped highlight still uses up its position, so when the first one is dropped, the second
// still gets an id numbered 2 if it has none of its own.
std::vector<Json> build_clip_items(const Json& highlight_script, const std::vector<GameSession>& sessions,
                                   double source_duration_sec) {
  std::vector<Json> items;
  const auto highlights = highlight_script.is_object() ? highlight_script.find("highlights") : highlight_script.end();
  if (!highlight_script.is_object() || highlights == highlight_script.end() || !highlights->is_array()) return items;
  for (std::size_t p = 0; p < highlights->size(); ++p) {
    const Json& h = (*highlights)[p];
    if (!h.is_object() || !h.contains("start_sec") || !h["start_sec"].is_number() || !h.contains("end_sec") ||
        !h["end_sec"].is_number())
      continue;
    // With a 60 s source, 58.5 to 70 becomes 58.5 to 60 and is kept, while 59.5 to 70 shrinks to
    // 0.5 s and is dropped. An end before the start is raised to the start, which leaves no
    // length.
    const double start = std::min(std::max(h["start_sec"].get<double>(), 0.0), source_duration_sec);
    const double end = std::min(std::max(h["end_sec"].get<double>(), start), source_duration_sec);
    if (end - start < 1.0) continue;
    items.push_back(clip_item_json(clip_item(h, p, start, end, session_of(h, sessions, start, end))));
  }
  return items;
}

std::optional<double> latest_end_sec(const std::vector<const std::vector<Json>*>& lists) {
  std::optional<double> latest;
  for (const std::vector<Json>* list : lists)
    for (const Json& element : *list) {
      // NAN marks a missing number, so "end" is consulted only then; an infinite "end_sec" is
      // skipped without trying "end". The list pointers must not be null.
      double end = number_or(element, "end_sec", NAN);
      if (std::isnan(end)) end = number_or(element, "end", NAN);
      if (!std::isfinite(end)) continue;
      latest = latest ? std::max(*latest, end) : end;
    }
  return latest;
}

Json build_single_clip_understanding(const std::vector<AnalysisFrame>& frames, std::uint64_t sampled_frame_count,
                                     const Json& transcript, const std::vector<GameSession>& session_records,
                                     const std::vector<HighlightCandidate>& candidates,
                                     const std::vector<Json>& clip_items) {
  std::optional<FrameSize> proxy;
  // The first readable header sets the proxy size and later frames are not opened. If none can be
  // read, width and height are written as null.
  for (const AnalysisFrame& frame : frames)
    if ((proxy = image_header_size(frame.path))) break;
  ClipRecordContext context{candidates, proxy, transcript};
  const std::vector<Json> clips = build_clip_highlight_records(clip_items, context);

  std::vector<Json> segments;
  if (transcript.is_object() && transcript.contains("segments") && transcript["segments"].is_array())
    segments = transcript["segments"].get<std::vector<Json>>();
  std::optional<double> latest_end = latest_end_sec({&clip_items, &segments});
  // Folds in the ends of the typed records under the same rule as latest_end_sec: non-finite
  // values are ignored.
  const auto take = [&latest_end](double end) {
    if (std::isfinite(end)) latest_end = latest_end ? std::max(*latest_end, end) : end;
  };
  for (const GameSession& session : session_records) take(session.end_sec);
  for (const HighlightCandidate& candidate : candidates) take(candidate.end_sec);
  // The duration is the latest known end, not a measured media length; it is 0 when there is no
  // end or only negative ones.
  const double latest = std::max(latest_end.value_or(0.0), 0.0);
  return Json{{"schema_version", "1.0"},
              {"mode", "single_clip"},
              {"clips", clips},
              {"source",
               {{"source_media_id", "main"},
                {"timebase", "source_video"},
                {"duration_ms", app::seconds_to_ms(latest)},
                {"analysis_proxy",
                 {{"width", proxy ? Json(proxy->width) : Json(nullptr)},
                  {"height", proxy ? Json(proxy->height) : Json(nullptr)},
                  {"frame_count", frames.size()},
                  {"sampled_frame_count", sampled_frame_count}}}}}};
}

}  // namespace qv::smart_clip
