/*
 * Checks that once an exception escapes a sync's update step, later syncs in the same process are
 * refused with a lock error.
 */
#include <gtest/gtest.h>

#include "game_config_sync/game_config_sync.h"
#include "sync_fixtures.h"

namespace qv::game_config {
namespace {

// Its own program: the sync lock is process-wide and stays failed.
TEST(GameConfigSyncLock, AFailedSyncPoisonsEveryLaterSync) {
  test::ScratchDir dir("poison");
  testing::PublishedTree published{dir.path() / "host", {}};
  std::filesystem::create_directories(published.folder);
  published.publish("v", testing::complete_tree());
  test::StubServer host({.script = "content_host_stub.py", .args = {"--root", published.folder.string()}});
  test::EnvScope env;
  env.set(kBaseUrlVariable, host.base_url() + "/game_config");
  // The hook throws, yet the caller still gets an ordinary error value that carries the
  // exception's text.
  const SyncOptions failing{.app_version = "1", .before_update = [] { throw std::runtime_error("disk vanished"); }};
  EXPECT_EQ(sync_game_config(dir.path() / "app", failing).error(), "game config sync failed: disk vanished");
  // These calls carry no throwing hook, so their error comes from the first one; two rounds show
  // that a refusal does not clear it.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(sync_game_config(dir.path() / "app", {.app_version = "1"}).error(),
              "game config sync lock failed: poisoned lock: another task failed inside");
  }
}

}  // namespace
}  // namespace qv::game_config
