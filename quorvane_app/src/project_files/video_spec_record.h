// The clip's document declared once: the video spec and the edit project
// that wraps it, as records of the shared record layer, with every member the
// editor and the renderer use and each time on the clip's timeline marked.
// From this one declaration come the generic rebase (every marked time moves
// together), the editor's TypeScript types and the renderer's door check.
//
// The documents themselves stay generic JSON in this module, so members a
// newer editor added travel through unchanged; these records describe them.
// Numbers are declared as reals: saved files hold whole milliseconds, but a
// fractional one has always been read.
//
// Beyond what the editor and the renderer read, the members that shipped
// specs carry are declared too (the sample project's "version", "output",
// reframe "aspect", keyframe "x"/"y", layout plan "layout"): the renderer
// refuses a member no record declares.
//
// Adding a timed member: add it to its struct and its row in
// video_spec_record.cpp with Time::ms; rebasing, the editor's type and the
// renderer's check follow. The structs live there only: the documents are
// walked as JSON, never read into them.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "quorvane/record_json.h"

namespace qv::project_files {

// The two top-level records (EditProject, VideoSpec); the others are reached
// through them.
[[nodiscard]] std::span<const json::RecordSpec* const> clip_document_records();

// One of the document's records by its name ("VideoSpec", "CaptionTrack",
// "CaptionItem", ...). Throws std::out_of_range on a name it does not declare:
// callers name records of this declaration only.
[[nodiscard]] const json::RecordSpec& clip_document_record(std::string_view name);

// Moves every marked time of `doc`, read as a record of `spec`, `ms` later
// (saturating at the top) or earlier (stopping at 0), written back as whole
// milliseconds by the whole_ms rules. Numbers only; anything else, and
// members the spec does not declare, are passed over.
void shift_marked_times_later(json::Value& doc, const json::RecordSpec& spec, std::uint64_t ms);
void shift_marked_times_earlier(json::Value& doc, const json::RecordSpec& spec, std::uint64_t ms);

}  // namespace qv::project_files
