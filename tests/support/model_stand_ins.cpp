/*
 * Sets up the fixed inputs a test needs in place of real models: links to stub model servers in a
 * resource folder, a settings file, a short video with speech, and ready answers for the clip
 * stages. The settings object keeps its values in memory and dumps all of them to its file after
 * each change. The helpers are otherwise independent and can be used in any order.
 */
#include "quorvane_test/model_stand_ins.h"

#include "quorvane/platform/process.h"
#include "quorvane_test/stub_server.h"
#include "quorvane_test/temp_env.h"

namespace qv::test {

namespace fs = std::filesystem;
using nlohmann::json;

// Call it once for a resource folder: create_symlink throws when the link is already there, and it
// does not create parent folders, so they come first.
void link_model_server_stand_ins(const fs::path& resources) {
  fs::create_directories(resources / "whisper-runtime");
  fs::create_directories(resources / "llama-runtime");
  fs::create_symlink(stubs_dir() / "whisper_server_stub.py", resources / "whisper-runtime" / "whisper-server");
  fs::create_symlink(stubs_dir() / "llama_server_stub.py", resources / "llama-runtime" / "llama-server");
}

void StandInSettings::set(const std::string& name, const std::string& value) {
  // The whole object is written after the change, so the file holds the earlier values too, not
  // just this one.
  values_[name] = value;
  write();
}

void StandInSettings::unset(const std::string& name) {
  values_.erase(name);
  write();
}

void StandInSettings::write() const {
  fs::create_directories(file_.parent_path());
  write_file(file_, values_.dump());
}

// Returns an empty string on success, otherwise the error text. A program that could not be run
// and one that ended badly are reported separately.
std::string make_speech_recording(const fs::path& video, const fs::path& speech_wav) {
  auto spoken = platform::run_process(
      {.argv = {"espeak-ng", "-w", speech_wav.string(), "Triple kill in the middle lane. Let's go, that was amazing."}});
  if (!spoken) return spoken.error();
  if (!spoken->status.success()) return "espeak-ng: " + spoken->status.text() + " " + spoken->stderr_text;
  // The picture is grey noise at 2 frames a second, 150 frames in 75 seconds. apad extends the
  // short speech with endless silence, so "-t 75" is what ends the sound.
  auto made = platform::run_process(
      {.argv = {"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                "nullsrc=s=192x144:r=2:d=75,geq=lum='random(1)*255':cb=128:cr=128", "-i", speech_wav.string(), "-af",
                "apad", "-t", "75", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac",
                video.string()}});
  if (!made) return made.error();
  if (!made->status.success()) return "ffmpeg: " + made->status.text() + " " + made->stderr_text;
  return {};
}

namespace {

json routed(const char* marker, const json& answer) {
  return json{{"content_json", answer}, {"match", {{"contains", marker}}}, {"repeat", true}};
}

}  // namespace

// The argument only sets where the single highlight ends: 30.0 gives a highlight from 0 to 30
// seconds.
json smart_clip_stage_answers(double highlight_end_sec) {
  const json game{{"is_game_video", true}, {"game_slug", "arena-legends"}, {"game_name", "Arena Legends"},
                  {"genre", "moba"},       {"tags", {"moba"}},            {"reason", "minimap and ability bar"},
                  {"confidence", 0.92}};
  const json window{
      {"current_window_summary",
       {{"summary", "team fight"}, {"events", json::array()}, {"has_payoff", true}, {"highlight_potential", 0.8},
        {"candidate_hints", json::array()}}},
      {"updated_rolling_summary",
       {{"story_so_far", "pushing mid"}, {"open_threads", json::array()}, {"confirmed_payoffs", json::array()}}}};
  const json script{{"highlights",
                     {{{"start_sec", 0.0},
                       {"end_sec", highlight_end_sec},
                       {"highlight_score", 0.9},
                       {"confidence", 0.9},
                       {"highlight_type", "kill"},
                       {"title", "Triple kill"},
                       {"reason", "three takedowns"},
                       {"evidence_summary", "kill feed"},
                       {"description", "a fight in mid"},
                       {"timeline", json::array()}}}}};
  // The event answer is an empty list and the last one an empty object, so the highlight comes
  // from the script answer alone.
  return json::array({routed("You determine whether sampled frames", game),
                      routed("You summarize one rolling long-video window", window),
                      routed("You localize evidenced events", json{{"events", json::array()}}),
                      routed("You generate a game highlight script", script),
                      routed("You are a precision analyzer", json::object())});
}

}  // namespace qv::test
