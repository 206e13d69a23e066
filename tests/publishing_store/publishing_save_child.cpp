// Saves the publishing store in a loop until it is killed, printing one line
// per save that persist_publishing_store acknowledged:
//   "round <r>"   after the task "round-<r>" was stored;
//   "counter <n>" after the task "counter" got the title <n>.
// Usage: publishing_save_child <state file> <round>
#include <cstdio>
#include <string>

#include "publishing_store/publishing_store.h"

using namespace qv::app::publishing_store;

namespace {

PublishingTask task(std::string id, std::string title) {
  return PublishingTask{.localPublishId = std::move(id), .platform = "youtube", .sourceVideoPath = "/v.mp4",
                        .title = std::move(title), .categoryId = "20", .privacyStatus = "public", .status = "draft",
                        .createdAt = "1700000000", .updatedAt = "1700000000"};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::filesystem::path file = argv[1];
  const std::string round = argv[2];
  auto store = load_publishing_store(file, {.key_folder = file.parent_path(), .use_secret_service = false});
  long counter = 0;
  if (auto stored = get_publishing_task(*store, "counter")) counter = std::stol(stored->title);
  if (!upsert_publishing_task(*store, task("round-" + round, round))) return 1;
  std::printf("round %s\n", round.c_str());
  std::fflush(stdout);
  for (;;) {
    ++counter;
    if (!upsert_publishing_task(*store, task("counter", std::to_string(counter)))) return 1;
    std::printf("counter %ld\n", counter);
    std::fflush(stdout);
  }
}
