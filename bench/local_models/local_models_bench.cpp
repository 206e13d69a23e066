// Voice activity detection over ten minutes of audio: the sequential pass (the
// whole network once per 32 ms window on one thread) and the parallel one (the
// network's front half over batches of windows on every processor, its
// recurrent half in order) in turns on the same audio, as the medians of five
// pairs: each side's times real time, the parallel side's ratio to the 600x
// target, and the median of the pairs' time ratios parallel / sequential; the
// two must give the same probabilities. And the game-scene classifier's
// preprocessing of a 640 x 360 frame (resize, crop, normalise), reported in ms
// per frame against the 5 ms target (PNG decoding, which depends on the file,
// is not part of it).
// Run: local_models_bench --benchmark_min_time=2
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <random>

#include "local_game_scene/frame_input.h"
#include "local_vad.h"
#include "quorvane_test/bench_timing.h"

namespace {

constexpr double kVadTargetRealtime = 600.0;
constexpr int kVadSeconds = 600;
constexpr double kPreprocessTargetMs = 5.0;

// 16 kHz audio: bursts of voiced-like harmonics over low noise, so the
// network sees both speech-like and quiet stretches.
std::vector<float> audio(int seconds) {
  std::vector<float> samples(static_cast<std::size_t>(seconds) * 16000);
  std::mt19937 rng(7);
  std::normal_distribution<float> noise(0.0F, 0.01F);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double t = static_cast<double>(i) / 16000.0;
    const bool voiced = std::fmod(t, 3.0) < 1.8;
    double v = 0.0;
    if (voiced) {
      for (int h = 1; h <= 8; ++h) v += std::sin(2 * M_PI * 140.0 * h * t) / h;
      v *= 0.2 * (0.6 + 0.4 * std::sin(2 * M_PI * 4.0 * t));
    }
    samples[i] = static_cast<float>(v) + noise(rng);
  }
  return samples;
}

double load_average() {
  double one_minute = 0.0;
  std::ifstream("/proc/loadavg") >> one_minute;
  return one_minute;
}

void BM_VadSequentialVsParallel(benchmark::State& state) {
  const auto samples = audio(kVadSeconds);
  for (auto _ : state) {
    qv::Result<std::vector<float>> sequential = std::vector<float>{};
    qv::Result<std::vector<float>> parallel = std::vector<float>{};
    const double load = load_average();
    const auto pairs = qv::test::median_of_pairs([&] { parallel = qv::vad::parallel_window_probabilities(samples); },
                                                 [&] { sequential = qv::vad::window_probabilities(samples); });
    if (!sequential || !parallel) {
      state.SkipWithError((sequential ? parallel.error() : sequential.error()).c_str());
      return;
    }
    float worst = 0.0F;
    for (std::size_t i = 0; i < sequential->size() && i < parallel->size(); ++i) {
      worst = std::max(worst, std::abs((*parallel)[i] - (*sequential)[i]));
    }
    if (parallel->size() != sequential->size() || worst > 1e-6F) {
      state.SkipWithError("the parallel pass gave other probabilities than the sequential one");
      return;
    }
    const double parallel_realtime = kVadSeconds / pairs.ours_s;
    state.counters["seq_x_realtime"] = kVadSeconds / pairs.reference_s;
    state.counters["par_x_realtime"] = parallel_realtime;
    state.counters["par_ratio_to_600x"] = parallel_realtime / kVadTargetRealtime;
    state.counters["time_par_over_seq"] = pairs.ratio;
    state.counters["load_1min"] = load;
  }
}

qv::game_scene::RgbImage test_frame() {
  qv::game_scene::RgbImage image{640, 360, std::vector<std::uint8_t>(640 * 360 * 3)};
  std::mt19937 rng(3);
  for (std::size_t i = 0; i < image.pixels.size(); ++i) {
    image.pixels[i] = static_cast<std::uint8_t>((i / 3 % 640) / 3 + (rng() & 63));
  }
  return image;
}

void BM_ClassifierPreprocess(benchmark::State& state) {
  const auto image = test_frame();
  double seconds = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto values = qv::game_scene::preprocess_frame(image);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(values.data());
  }
  const double ms = 1000.0 * seconds / static_cast<double>(state.iterations());
  state.counters["ms_per_frame"] = ms;
  state.counters["ratio_to_5ms"] = ms / kPreprocessTargetMs;
}

}  // namespace

BENCHMARK(BM_VadSequentialVsParallel)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ClassifierPreprocess)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
