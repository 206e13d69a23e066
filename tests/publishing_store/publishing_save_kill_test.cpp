// A child process saves the publishing store in a loop and is killed with
// SIGKILL at random moments, 200 times in all (four files side by side to
// keep the run short): the file always parses and holds every save the child
// reported as done, and the temporary files of killed saves never pile up.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "publishing_store/publishing_records.h"
#include "quorvane/platform/files.h"
#include "quorvane/platform/process.h"
#include "quorvane_test/temp_env.h"

namespace qv::app::publishing_store {
namespace {

namespace fs = std::filesystem;

struct Lane {
  std::mutex mutex;
  std::vector<std::string> lines;

  bool any() {
    std::lock_guard lock(mutex);
    return !lines.empty();
  }
};

// Runs `rounds` children over `file`; answers the first broken promise, or "".
std::string run_lane(const fs::path& file, int rounds, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> delay_us(0, 20'000);
  std::set<std::string> rounds_acked;
  long counter_acked = 0;
  for (int round = 0; round < rounds; ++round) {
    const std::string where = "round " + std::to_string(round) + ": ";
    Lane lane;
    auto child = platform::ChildProcess::spawn(
        {.argv = {QV_SAVE_CHILD, file.string(), std::to_string(round)}, .on_stdout_line = [&](std::string_view line) {
           std::lock_guard lock(lane.mutex);
           lane.lines.emplace_back(line);
         }});
    if (!child) return where + child.error();
    // Most children are killed after their first save, in the middle of the
    // following ones; every tenth while loading or saving the first time.
    if (round % 10 != 9) {
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!lane.any()) {
        if (std::chrono::steady_clock::now() > give_up) return where + "the child never saved";
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    if (auto killed = child->kill(); !killed) return where + killed.error();
    if (auto waited = child->wait(); !waited) return where + waited.error();
    // Each child's load sweeps what the kills before left: at most the last
    // kill's temporary file is there.
    std::size_t temporaries = 0;
    std::error_code listing;
    for (const auto& entry : fs::directory_iterator(file.parent_path(), listing)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(file.filename().string() + ".") && name.ends_with(".tmp")) ++temporaries;
    }
    if (temporaries > 1) return where + std::to_string(temporaries) + " temporary files left";
    for (const std::string& line : lane.lines) {
      if (line.starts_with("round ")) rounds_acked.insert(line.substr(6));
      if (line.starts_with("counter ")) counter_acked = std::max(counter_acked, std::stol(line.substr(8)));
    }
    auto text = platform::read_file(file);
    if (!text) {
      if (!rounds_acked.empty()) return where + text.error();
      continue;
    }
    auto data = json::from_text<StoreData>(*text);
    if (!data) return where + data.error();
    std::set<std::string> stored;
    long counter_stored = 0;
    for (const PublishingTask& t : data->tasks) {
      if (t.localPublishId == "counter") counter_stored = std::stol(t.title);
      if (t.localPublishId.starts_with("round-")) stored.insert(t.title);
    }
    for (const std::string& r : rounds_acked) {
      if (!stored.contains(r)) return where + "the save of round " + r + " was lost";
    }
    if (counter_stored < counter_acked) {
      return where + "counter " + std::to_string(counter_acked) + " was acknowledged, the file holds " +
             std::to_string(counter_stored);
    }
  }
  if (rounds_acked.empty() || counter_acked == 0) return "no save was ever acknowledged";
  return {};
}

TEST(PublishingSaveKill, EveryAcknowledgedSaveSurvivesSigkill) {
  test::ScratchDir dir("publishing-kill");
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  constexpr int kLanes = 4;
  constexpr int kRoundsPerLane = 50;
  std::vector<std::string> outcomes(kLanes);
  std::vector<std::thread> lanes;
  for (int i = 0; i < kLanes; ++i) {
    lanes.emplace_back([&, i] {
      outcomes[i] = run_lane(dir.path() / ("lane-" + std::to_string(i)) / "publishing-state.json", kRoundsPerLane,
                             seed + static_cast<unsigned>(i));
    });
  }
  for (auto& lane : lanes) lane.join();
  for (int i = 0; i < kLanes; ++i) EXPECT_EQ(outcomes[i], "") << "lane " << i;
}

}  // namespace
}  // namespace qv::app::publishing_store
