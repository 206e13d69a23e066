// The highlight-candidate stage on real files: frame images made by ffmpeg,
// WAV files written by the test. Frame selection and visual change, the
// windows, quota and overlap selection, emotion anchors, the audio evidence
// clips and the whole stage.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <map>
#include <vector>

#include "local_analysis/core_binding.h"
#include "local_smart_clip/base/frame_images.h"
#include "local_smart_clip/base/grey_thumbnail.h"
#include "local_smart_clip/base/llm_settings.h"
#include "local_smart_clip/base/window_frame_selection.h"
#include "local_smart_clip/evidence/candidate_audio_evidence.h"
#include "local_smart_clip/evidence/emotion_anchors.h"
#include "local_smart_clip/evidence/highlight_candidate_record.h"
#include "local_smart_clip/evidence/highlight_candidates.h"
#include "local_smart_clip/evidence/window_evidence.h"
#include "quorvane/platform/files.h"
#include "quorvane/platform/process.h"
#include "quorvane/record_json.h"
#include "quorvane_test/temp_env.h"

namespace qv::smart_clip {
namespace {

// Session values read through the session record, as a stage file is.
std::vector<GameSession> game_sessions(const std::vector<Json>& values) {
  // The result is dereferenced unchecked, so the values passed in must be ones the session record
  // accepts. A session without end_sec is accepted, and several tests use that.
  return *json::from_value<std::vector<GameSession>>(Json(values));
}
namespace fs = std::filesystem;

// ASSERT_TRUE is allowed here because the function returns void, but a failure leaves only this
// helper: the calling test carries on without the file. -nostdin keeps ffmpeg off the test's input
// and -y lets it overwrite.
void ffmpeg(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"ffmpeg", "-nostdin", "-loglevel", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto run = platform::run_process({.argv = argv});
  // If the process started, its stderr explains the failure; if it did not, run holds the launch
  // error instead.
  ASSERT_TRUE(run && run->status.success()) << (run ? run->stderr_text : run.error());
}

// Solid grey PNGs, one per level, 64 x 36.
std::map<int, fs::path> grey_pngs(const fs::path& dir, std::initializer_list<int> levels) {
  // Keyed by grey level, so that a test can name a picture by its brightness, as in png.at(255);
  // at() throws for a level that was not requested.
  std::map<int, fs::path> out;
  for (int level : levels) {
    char colour[16];
    // Equal red, green and blue bytes make a grey: level 40 gives 0x282828. That is 8 characters
    // and the terminator, so 16 bytes are enough for levels 0 to 255.
    std::snprintf(colour, sizeof colour, "0x%02x%02x%02x", level, level, level);
    out[level] = dir / ("grey-" + std::to_string(level) + ".png");
    ffmpeg({"-f", "lavfi", "-i", std::string("color=c=") + colour + ":s=64x36", "-frames:v", "1", out[level].string()});
  }
  return out;
}

// Samples start at byte 44, and the header before them is mostly filler rather than real format
// fields. The tests therefore count on a fixed 44-byte header and on 32000 bytes per second, which
// is 16 kHz mono at two bytes per sample.
void write_wav(const fs::path& path, const std::vector<std::int16_t>& samples) {
  std::string bytes = "RIFF\x24\x00\x00\x00WAVEfmt ";
  bytes.resize(44, '\x07');
  for (std::int16_t s : samples) {
    // The low byte goes first, as WAV stores 16-bit samples: 12000 is 0x2EE0 and is written as E0
    // 2E.
    bytes.push_back(static_cast<char>(s & 0xFF));
    bytes.push_back(static_cast<char>((s >> 8) & 0xFF));
  }
  // The stream is a temporary, closed at the end of the statement, so the file is complete when
  // the function returns.
  std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<double> times_of(const std::vector<AnalysisFrame>& frames) {
  std::vector<double> out;
  for (const auto& f : frames) out.push_back(f.time_sec);
  return out;
}

// The frame step's grey thumbnails and JPEGs are the PNGs' own: the same
// bytes as decoding the PNG, read in its place while they can belong to it.
TEST(HighlightCandidates, DerivedImagesOfTheFrameStepAreThoseOfItsPngs) {
  test::ScratchDir dir("step-thumbs");
  const fs::path video = dir.path() / "source.mp4";
  // Three seconds of video; the 1.0 passed to the extraction below turns them into frames at 0, 1
  // and 2 s.
  ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=10:duration=3", "-pix_fmt", "yuv420p", video.string()});
  const fs::path frames = dir.path() / "analysis-frames";
  auto made = app::core_extract_analysis_frames(video, frames, 1.0, 360, false, nullptr, nullptr, nullptr,
                                                frames / app::kDerivedFramesFolder);
  ASSERT_TRUE(made) << made.error();
  ASSERT_EQ(*made, 3u);
  // Copies in this folder have no derived files beside them, so reading one must go through the
  // PNG. That gives the reference for the stored thumbnail and JPEG.
  const fs::path alone = dir.path() / "alone";
  fs::create_directory(alone);
  for (int second = 0; second < 3; ++second) {
    // The name holds the time as twelve digits of milliseconds, 000000001000 for 1 s. Built this
    // way it is right for single-digit seconds only.
    const fs::path png = frames / ("frame-00000000" + std::to_string(second) + "000ms.png");
    const fs::path copy = alone / png.filename();
    fs::copy_file(png, copy);
    const auto decoded = grey_thumbnail(copy);  // no thumbnail file beside it
    ASSERT_TRUE(decoded);
    const auto stored = platform::read_file(app::grey_thumbnail_file(png));
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, std::string(decoded->begin(), decoded->end())) << second;
    EXPECT_EQ(grey_thumbnail(png), decoded);
    const auto encoded = frame_data_url({0.0, copy});
    ASSERT_TRUE(encoded) << encoded.error();
    EXPECT_EQ(frame_data_url({0.0, png}), encoded);
    // Equal URLs do not show where the bytes came from, so the JPEG file is replaced by the text
    // "stored". Its base64 form is c3RvcmVk, which can appear only if the file itself is read.
    std::ofstream(app::model_jpeg_file(png), std::ios::binary | std::ios::trunc) << "stored";
    EXPECT_EQ(frame_data_url({0.0, png}), "data:image/jpeg;base64,c3RvcmVk");
  }

  const fs::path png = frames / "frame-000000001000ms.png";
  const fs::path file = app::grey_thumbnail_file(png);
  const auto decoded = grey_thumbnail(alone / png.filename());
  // Filled with 7, this thumbnail is unlike the picture's own, so the result shows whether the
  // file or the PNG was used.
  GreyThumbnail sevens{};
  sevens.fill(7);
  struct Case {
    const char* name;
    std::string bytes;
    bool older_than_png;
    std::optional<GreyThumbnail> expected;
  } cases[] = {{"its own", std::string(1024, '\7'), false, sevens},
               {"cut short", std::string(1023, '\7'), false, decoded},
               {"older than the PNG", std::string(1024, '\7'), true, decoded}};
  // A full 1024-byte file newer than the PNG is taken as it is, even with foreign content. One
  // byte less, or an older time, sends the reader back to the PNG.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.bytes;
    // The time is set after the write, because writing would move it to now. Five seconds either
    // way keeps the order clear even where file times are coarse.
    fs::last_write_time(file, fs::last_write_time(png) + std::chrono::seconds(c.older_than_png ? -5 : 5));
    EXPECT_EQ(grey_thumbnail(png), c.expected);
  }
}

TEST(HighlightCandidates, GreyThumbnailsAndVisualChange) {
  test::ScratchDir dir("thumbs");
  const auto png = grey_pngs(dir.path(), {0, 255});
  const auto black = grey_thumbnail(png.at(0));
  const auto white = grey_thumbnail(png.at(255));
  ASSERT_TRUE(black && white);
  // A thumbnail has 1024 grey values and the difference adds up their distances: black against
  // white is 1024 times 255, or 261120, the largest possible sum.
  EXPECT_EQ(grey_difference(*black, *white), 1024u * 255u);
  const fs::path broken = dir.path() / "broken.png";
  std::ofstream(broken) << "not an image";
  EXPECT_FALSE(grey_thumbnail(broken));
  EXPECT_FALSE(grey_thumbnail(dir.path() / "frame.txt"));

  // Black at 0, broken at 1 (skipped, not the predecessor), white at 2,
  // white at 3: the change at 2 is full scale, at 3 nothing.
  const std::vector<AnalysisFrame> frames = {{0, png.at(0)}, {1, broken}, {2, png.at(255)}, {3, png.at(255)}};
  // {0, 2} gives 0 and {2, 3} gives 1, so a window includes its start and excludes its end. {0, 5}
  // holds the full change at 2 and the zero at 3 and still gives 1, so the changes are not
  // averaged.
  EXPECT_EQ(window_visual_change(frames, {{0, 5}, {0, 2}, {2, 3}, {3, 4}, {0, 1}}),
            (std::vector<double>{1, 0, 1, 0, 0}));
  // With nothing decodable there is no pair to compare, yet the window still gets its entry, 0,
  // which keeps the results parallel to the windows.
  EXPECT_EQ(window_visual_change({{0, broken}}, {{0, 5}}), (std::vector<double>{0}));
}

TEST(HighlightCandidates, WindowFrameSelection) {
  test::ScratchDir dir("select");
  const auto png = grey_pngs(dir.path(), {0, 40, 80, 255});
  std::vector<AnalysisFrame> every_second;
  for (int t = 0; t <= 40; ++t) every_second.push_back({static_cast<double>(t), png.at(0)});
  // Both ends count here, unlike in window_visual_change. The limit of 15 has no effect on 11
  // frames.
  EXPECT_EQ(select_window_frames(every_second, 10, 30, 15).size(), 11u);  // 21 inside, every second one
  EXPECT_TRUE(select_window_frames(every_second, 10, 30, 0).empty());
  // The candidates are 10 and 12; with room for one frame the first is kept.
  EXPECT_EQ(times_of(select_window_frames(every_second, 10, 12, 1)), (std::vector<double>{10}));

  // Nothing decodes: of the 10 candidates (every other frame) the anchors
  // 0, 5, 9 then the spread 0, 3.
  std::vector<AnalysisFrame> broken;
  for (int i = 0; i < 20; ++i) broken.push_back({static_cast<double>(i), dir.path() / "missing.png"});
  // Candidate i sits at 2i seconds, so 0, 3, 5 and 9 come back as 0, 6, 10 and 18: in time order,
  // not in the order they were picked.
  EXPECT_EQ(times_of(select_window_frames(broken, 0, 19, 4)), (std::vector<double>{0, 6, 10, 18}));

  // Candidates 0..9 (the window takes every other frame): after the anchors
  // 0, 5 and 9 the changes rank 6 (black -> white), 8 (white -> 80), then 3
  // (black -> 40).
  std::vector<AnalysisFrame> frames;
  // One level per candidate. The steps between neighbours are 40 at index 3, 215 at index 6 and
  // 175 at index 8, and 0 elsewhere, which gives the ranking 6, 8, 3.
  const int level_of[] = {0, 0, 0, 40, 40, 40, 255, 255, 80, 80};
  for (int i = 0; i < 10; ++i) {
    frames.push_back({2.0 * i, png.at(level_of[i])});
    // The black frames at odd seconds are passed over when every other frame is taken. If they
    // were compared too, index 7, white after black, would outrank index 6 or tie with it and the
    // expectations would change.
    frames.push_back({2.0 * i + 1, png.at(0)});
  }
  // Anchors 0, 10 and 18 s leave two places, taken by 12 and 16 s; a sixth place adds 6 s.
  EXPECT_EQ(times_of(select_window_frames(frames, 0, 18, 5)), (std::vector<double>{0, 10, 12, 16, 18}));
  EXPECT_EQ(times_of(select_window_frames(frames, 0, 18, 6)), (std::vector<double>{0, 6, 10, 12, 16, 18}));
}

TEST(HighlightCandidates, WindowsQuotaAndOverlap) {
  const std::vector<GameSession> sessions = game_sessions({Json{{"start_sec", 0}, {"end_sec", 100}},
                                                          Json{{"start_sec", 500}},
                                                          Json{{"start_sec", 200}, {"end_sec", 230}},
                                                          Json{{"start_sec", 300}, {"end_sec", 400}}});
  // Strategy i belongs to session i. The session at 500 has no end and the one at 300 uses
  // emotion_anchor, which makes no windows here, so neither appears in the expected list.
  const auto windows = candidate_windows(sessions, {"sliding_window", "x", "rolling_window", "emotion_anchor"}, 40, 20);
  std::vector<std::pair<double, double>> got;
  for (const auto& w : windows) got.emplace_back(w.range.start_sec, w.range.end_sec);
  // Starts advance by 20 as long as they lie before the session's end, and windows are cut at that
  // end. So 80 to 100 is listed although 60 to 100 already reaches 100, and the 30 s session gives
  // starts 200 and 220.
  EXPECT_EQ(got, (std::vector<std::pair<double, double>>{
                     {0, 40}, {20, 60}, {40, 80}, {60, 100}, {80, 100}, {200, 230}, {220, 230}}));

  struct Quota {
    double seconds;
    std::uint64_t per_hour;
    std::size_t quota;
  } quotas[] = {{600, 15, 3}, {5, 15, 2}, {3600, 0, 2}, {7200, 15, 30}, {-10, 15, 2}};
  // The quota is hours times rate, rounded, and at least 2: 600 s at 15 per hour is 2.5 and gives
  // 3, 7200 s gives 30. A very short session, a zero rate and a negative length all end at 2.
  for (const auto& q : quotas) {
    SCOPED_TRACE(q.seconds);
    EXPECT_EQ(session_candidate_quota(0, q.seconds, q.per_hour), q.quota);
  }
  const auto c = [](double a, double b) { return TimeRange{a, b}; };
  // Shared length over combined length: 20 s of 60 s.
  EXPECT_DOUBLE_EQ(*candidate_overlap_ratio(c(20, 60), c(40, 80)), 1.0 / 3.0);
  EXPECT_EQ(*candidate_overlap_ratio(c(20, 60), c(60, 100)), 0.0);
  // Two empty ranges have a combined length of 0, so there is no ratio to give.
  EXPECT_FALSE(candidate_overlap_ratio(c(5, 5), c(5, 5)));

  const std::vector<HighlightCandidate> pool = {{.start_sec = 1, .session_index = 1}, {.start_sec = 2, .session_index = 0},
                                                {.start_sec = 3, .session_index = 1}};
  // Session indices count from 0, and the pool's order is kept within the session.
  const auto second = candidates_of_session(pool, 1);
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[0].start_sec, 1);
  EXPECT_EQ(second[1].start_sec, 3);
  EXPECT_TRUE(candidates_of_session(pool, 2).empty());
}

TEST(HighlightCandidates, EmotionAnchorsAreSpacedFifteenSeconds) {
  test::ScratchDir dir("anchors");
  // One loud second (score 0.4) at 10 s and one half as loud (0.3) at 24 s
  // or 25 s: 14 s apart only the louder one stays, 15 s apart both.
  const auto run = [&](int second_at) {
    std::vector<std::int16_t> samples(16000 * 60, 0);
    // Sample positions are seconds times 16000, so this fills exactly the second from 10 to 11 s.
    std::fill_n(samples.begin() + 16000 * 10, 16000, 12000);
    std::fill_n(samples.begin() + 16000 * second_at, 16000, 6000);
    const fs::path wav = dir.path() / ("a" + std::to_string(second_at) + ".wav");
    write_wav(wav, samples);
    const std::vector<GameSession> sessions = {{.end_sec = 60}, {.end_sec = 60}};
    // Both sessions cover the same 60 s, so the second would yield the same anchors again. The
    // counts of 1 and 2 below show that the capitalised name is not taken for emotion_anchor.
    const std::vector<std::string> strategies = {"emotion_anchor", "Emotion_anchor"};
    // Without frames or transcript lines, the audio is the only source of signals.
    const std::vector<AnalysisFrame> frames;
    const Json transcript = Json::object();
    std::vector<Json> values;  // as the stage file holds them
    for (const auto& candidate : emotion_anchor_candidates({&transcript, wav, &frames, nullptr, &sessions, &strategies}))
      values.push_back(candidate_json(candidate));
    return values;
  };
  const auto close = run(24);
  ASSERT_EQ(close.size(), 1u);
  // The anchor is the middle of the loud second, 10 to 11 s.
  EXPECT_EQ(close[0]["signals"]["anchor_sec"], 10.5);
  EXPECT_EQ(close[0]["start_sec"], 0.0);  // clamped to the session start
  // The candidate reaches 15 s to each side of its anchor: 10.5 + 15 is 25.5, while 10.5 - 15
  // would be -4.5.
  EXPECT_EQ(close[0]["end_sec"], 25.5);
  EXPECT_EQ(close[0]["score"], 0.4);
  EXPECT_EQ(close[0]["reason"], "generic highlight signals: audio_energy, emotion_change; strategy: emotion_anchor");
  EXPECT_EQ(close[0]["game_name"], "generic");
  // No clip has been cut at this point, so the key is left out rather than written as null.
  EXPECT_FALSE(close[0].contains("evidence_audio_path"));
  const auto apart = run(25);
  ASSERT_EQ(apart.size(), 2u);
  EXPECT_EQ(apart[1]["signals"]["anchor_sec"], 25.5);
  EXPECT_EQ(apart[1]["score"], 0.3);
}

TEST(HighlightCandidates, AudioEvidenceClipsAreCutAtExactOffsets) {
  test::ScratchDir dir("evidence");
  std::vector<std::int16_t> samples(16000 * 50);
  // The ramp wraps around in 16 bits and repeats only after 65536 samples, about 4.1 s, so a cut
  // that is off by even one sample gives different bytes.
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>(i * 7);
  const fs::path wav = dir.path() / "analysis-audio.wav";
  write_wav(wav, samples);
  const std::string source = *platform::read_file(wav);
  const fs::path folder = dir.path() / "work" / "candidate-audio-evidence";
  fs::create_directories(folder);
  std::ofstream(folder / "candidate-000005000-000006000.wav");  // exists: reused, even empty
  // In order: a normal range, one past the 50 s of audio, one that ends before it starts, one
  // whose clip exists, one whose start is not exact in binary, and one that ends far past the
  // audio.
  std::vector<HighlightCandidate> candidates = {{.start_sec = 12.5, .end_sec = 42.5}, {.start_sec = 60, .end_sec = 70},
                                                {.start_sec = 3, .end_sec = 2},       {.start_sec = 5, .end_sec = 6},
                                                {.start_sec = 1.001, .end_sec = 1.5}, {.end_sec = 1000000}};
  ASSERT_TRUE(extract_candidate_audio_evidence(dir.path() / "work", wav, candidates));
  const auto clip = [&](const char* name) { return *platform::read_file(folder / name); };
  const std::string first = clip("candidate-000012500-000042500.wav");
  ASSERT_EQ(first.size(), 44u + 960000u);
  // 12.5 s times 32000 bytes is 400000, and 30 s is 960000 bytes.
  EXPECT_EQ(first.substr(44), source.substr(44 + 400000, 960000));
  EXPECT_EQ(first.substr(0, 4), "RIFF");
  EXPECT_EQ(first.substr(8, 32), source.substr(8, 32));
  const auto u32 = [](const std::string& b, std::size_t at) {
    // Each byte goes through unsigned char first; a plain char of 0x80 or more could be negative
    // and would spill ones into the higher bytes.
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8 |
                                      static_cast<unsigned char>(b[at + 2]) << 16 |
                                      static_cast<unsigned char>(b[at + 3]) << 24);
  };
  // The size at byte 4 counts everything after the first 8 bytes, so it is the data plus 36; the
  // size at byte 40 is the data alone.
  EXPECT_EQ(u32(first, 4), 960036u);
  EXPECT_EQ(u32(first, 40), 960000u);
  // A range past the audio still gets a clip, made of the header only.
  const std::string beyond = clip("candidate-000060000-000070000.wav");
  EXPECT_EQ(beyond.size(), 44u);
  EXPECT_EQ(u32(beyond, 4), 36u);
  // An end before the start is raised to the start, in the name as well as in the data, so 3 to 2
  // s becomes an empty clip at 3 s.
  EXPECT_EQ(clip("candidate-000003000-000003000.wav").size(), 44u);
  EXPECT_EQ(clip("candidate-000005000-000006000.wav").size(), 0u);
  // Positions are truncated, not rounded. In binary 1.001 falls just short, so the name says 1000
  // ms and the cut is at sample 16015, byte 32030, instead of 16016. The end, 1.5 s, is byte
  // 48000.
  EXPECT_EQ(clip("candidate-000001000-000001500.wav").substr(44), source.substr(44 + 32030, 48000 - 32030));
  // Nine digits are a minimum width: 1000000 s takes ten. The data stops at the end of the source.
  EXPECT_EQ(clip("candidate-000000000-1000000000.wav").size(), source.size());
  EXPECT_EQ(candidates[0].evidence_audio_path, (folder / "candidate-000012500-000042500.wav").string());
  // A reused clip is recorded on its candidate just like a new one.
  EXPECT_EQ(candidates[3].evidence_audio_path, (folder / "candidate-000005000-000006000.wav").string());
  for (const auto& entry : fs::directory_iterator(folder)) EXPECT_FALSE(entry.path().string().ends_with(".tmp"));

  // Header-only audio: nothing happens; a missing file is the OS error.
  const fs::path empty = dir.path() / "empty.wav";
  write_wav(empty, {});
  std::vector<HighlightCandidate> untouched = {{.start_sec = 1, .end_sec = 2}};
  // The work folder must not appear either, which is why a path that does not exist yet is passed.
  ASSERT_TRUE(extract_candidate_audio_evidence(dir.path() / "other", empty, untouched));
  EXPECT_FALSE(untouched[0].evidence_audio_path);
  EXPECT_FALSE(fs::exists(dir.path() / "other"));
  EXPECT_EQ(extract_candidate_audio_evidence(dir.path(), dir.path() / "none.wav", untouched).error(),
            "No such file or directory (os error 2)");
}

TEST(HighlightCandidates, WholeStageKeepsTheBestPerSessionInStartOrder) {
  test::ScratchDir dir("stage");
  const auto png = grey_pngs(dir.path(), {0, 255});
  // The settings apply while this object lives, so it has to stay in scope through the calls
  // below.
  ScopedLlmSettings settings(LlmRequestSettings{.context_tokens = 32768});  // W = 30, step 15
  // Session 0: 0..120 s, loud from 60 s; session 1: 120..180 s, a keyword
  // line; session 2 has no usable end.
  std::vector<std::int16_t> samples(16000 * 180, 0);
  std::fill(samples.begin() + 16000 * 60, samples.begin() + 16000 * 120, 12000);
  const fs::path wav = dir.path() / "analysis-audio.wav";
  write_wav(wav, samples);
  std::vector<AnalysisFrame> frames;
  // A single white frame at 130 s makes a full change at 130 and another at 131, both inside 120
  // to 150.
  for (int t = 0; t < 180; ++t) frames.push_back({static_cast<double>(t), png.at(t == 130 ? 255 : 0)});
  const Json transcript = Json::parse(R"({"segments": [{"start": 140, "end": 142, "text": "headshot, clutch, victory"}]})");
  const std::vector<GameSession> sessions = game_sessions({Json{{"start_sec", 0}, {"end_sec", 120}, {"game_name", "Arena"}},
                                                          Json{{"start_sec", 120}, {"end_sec", 180}},
                                                          Json{{"start_sec", 400}}});
  const std::vector<std::string> strategies = {"sliding_window"};
  const Json timeline = Json{{"sessions", Json::array()}};
  const auto result =
      generate_highlight_candidates({&transcript, wav, &frames, &sessions, &strategies, &timeline, 15});
  std::vector<std::pair<double, double>> spans;
  // The result is ordered by start across sessions, so the scores run 0.28, 0.4, 0.5 rather than
  // best first.
  for (const auto& c : result) spans.emplace_back(c.start_sec, c.end_sec);
  // Session 0 (quota 2): 105..120 is loud and jumps against its neighbour in
  // the window list, the first window of session 1 (0.4); 45..75 is the
  // first loud one (0.28); 60..90 overlaps it. Session 1: 120..150 holds the
  // keywords and the black -> white change (0.5), 135..165 only the keywords
  // and overlaps it by 1/3; the rest is silent.
  EXPECT_EQ(spans, (std::vector<std::pair<double, double>>{{45, 75}, {105, 120}, {120, 150}}));
  EXPECT_EQ(result[0].game_name, Json("Arena"));
  EXPECT_EQ(result[2].session_index, 1u);
  EXPECT_EQ(result[2].evidence_asr_text, "headshot, clutch, victory");
  EXPECT_EQ(result[2].signals["asr_keyword"], 1.0);
  // There are 31 frames from 120 to 150 s, ends included; the evidence lists a thinned selection
  // of them.
  EXPECT_EQ(result[2].evidence_frame_timestamps_sec.size(), 15u);

  const std::vector<GameSession> none;
  EXPECT_TRUE(generate_highlight_candidates({&transcript, wav, &frames, &none, &strategies, &timeline, 15}).empty());
}

// The record gives the stage file the value the candidate stage always wrote,
// number for number: awkward doubles, a whole one, a negative zero, a null
// game kept as null and the session's defaults.
TEST(HighlightCandidates, CandidateRecordWritesTheStageFilesValue) {
  // 0.1 + 0.2 is 0.30000000000000004 as a double, so any rounding on the way to the file would
  // change the text.
  HighlightCandidate c{.start_sec = 0.1 + 0.2,
                       .end_sec = 1e16,
                       .score = 1.5e-7,
                       .session_index = 3,
                       .reason = "r \"quoted\"",
                       .signals = Json{{"audio_energy", 0.5}, {"window_seconds", 30.0}},
                       .evidence_asr_text = "gg",
                       .evidence_frame_timestamps_sec = {12.0, -0.0, 123456.789}};
  // Genre is not set on the session and arrives as its default, "generic"; the null name must not
  // be replaced by that default.
  copy_session_game_fields(c, GameSession{.game_name = std::nullopt, .tags = Json{"fps"}});
  const Json written{{"start_sec", 0.1 + 0.2},
                     {"end_sec", 1e16},
                     {"score", 1.5e-7},
                     {"session_index", std::size_t{3}},
                     {"reason", "r \"quoted\""},
                     {"signals", {{"audio_energy", 0.5}, {"window_seconds", 30.0}}},
                     {"evidence_asr_text", "gg"},
                     {"evidence_frame_timestamps_sec", {12.0, -0.0, 123456.789}},
                     {"game_name", nullptr},
                     {"genre", "generic"},
                     {"tags", {"fps"}}};
  // The comparison is made on the text because as numbers -0.0 equals 0.0 and a whole double
  // equals an integer, so a changed spelling would go unnoticed.
  EXPECT_EQ(candidate_json(c).dump(2), written.dump(2));
  // An untouched record has the name "generic", unlike the explicit null above, and has no audio
  // path key.
  EXPECT_EQ(candidate_json(HighlightCandidate{}).dump(),
            R"({"end_sec":0.0,"evidence_asr_text":"","evidence_frame_timestamps_sec":[],"game_name":"generic",)"
            R"("genre":"generic","reason":"","score":0.0,"session_index":0,"signals":{},"start_sec":0.0,"tags":[]})");
  // The audio evidence path is there only once the clip is cut, and the
  // stage file reads back to the same record.
  c.evidence_audio_path = "/w/candidate-audio-evidence/a.wav";
  Json with_audio = written;
  with_audio["evidence_audio_path"] = "/w/candidate-audio-evidence/a.wav";
  EXPECT_EQ(candidate_json(c).dump(2), with_audio.dump(2));
  const auto read = json::from_text<HighlightCandidate>(candidate_json(c).dump());
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(candidate_json(*read).dump(), candidate_json(c).dump());
  // The spec marks which fields hold seconds. Listing them here makes the test fail when a marked
  // field is added or loses its mark; signals such as window_seconds are not among them.
  std::vector<std::string_view> timed;
  for (const auto& field : record_spec(std::type_identity<HighlightCandidate>{}).fields)
    if (field.time == json::Time::sec) timed.push_back(field.key);
  EXPECT_EQ(timed, (std::vector<std::string_view>{"start_sec", "end_sec", "evidence_frame_timestamps_sec"}));
}

}  // namespace
}  // namespace qv::smart_clip
