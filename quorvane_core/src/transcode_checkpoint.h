// The small JSON file a proxy transcode with a temp folder keeps there: names
// the transcode by its identity (input, output, rate, short side, source size)
// and records how far the single pipeline has come, so a later run with the
// same identity knows an earlier one was interrupted. Written through a
// ".tmp" sibling and a rename; any unreadable file counts as absent.
#pragma once

#include <cstdint>
#include <string>

namespace qvcore {

struct TranscodeCheckpoint {
  std::string input_path;
  std::string output_path;
  int64_t source_size = 0;
  double fps = 1.0;
  int32_t short_side = 480;
  double duration_sec = 0.0;
  double next_time_sec = 0.0;
  int64_t output_index = 0;
  bool audio_copied = false;
  bool completed = false;
};

// "<input>|<output>|<fps %f>|<short side>|<size>"
std::string checkpoint_identity_text(const std::string& input, const std::string& output, double fps,
                                     int short_side, int64_t size);
// <temp folder>/<sha256 of the identity text>.transcode.json
std::string checkpoint_path(const std::string& temp_dir, const std::string& input, const std::string& output,
                            double fps, int short_side, int64_t size);

bool read_checkpoint(const std::string& path, TranscodeCheckpoint& out);
bool write_checkpoint(const std::string& path, const TranscodeCheckpoint& cp);
void remove_checkpoint(const std::string& path);
bool checkpoint_matches(const TranscodeCheckpoint& cp, const std::string& input, const std::string& output,
                        double fps, int short_side, int64_t size);
// Sets the progress fields and rewrites the file; nothing without a path.
void record_checkpoint_progress(const std::string* path, TranscodeCheckpoint* cp, double next_time_sec,
                                int64_t output_index);

}  // namespace qvcore
