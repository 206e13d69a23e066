// Two real launches of the instance probe: the second hands its launch to the
// first and ends with 0; the first routes it.
#include "quorvane/platform/single_instance.h"

#include <gtest/gtest.h>
#include <sys/file.h>

#include <condition_variable>
#include <fcntl.h>
#include <fstream>
#include <mutex>

#include "fakes.h"
#include "quorvane/platform/process.h"

namespace qv {
namespace {

using platform::ChildProcess;
using platform::SpawnOptions;

struct Probe {
  testing::AppDir app_dir;
  std::filesystem::path dir;
  std::vector<std::pair<std::string, std::string>> env;

  explicit Probe(const std::string& name) : app_dir(name), dir(app_dir.path()) {
    std::filesystem::create_directories(dir / "run");
    env = {{"XDG_RUNTIME_DIR", (dir / "run").string()}, {"QV_PROBE_APP_DIR", dir.string()}};
  }
  SpawnOptions options(std::vector<std::string> args, std::filesystem::path cwd = "/") const {
    SpawnOptions o;
    o.argv = {QV_INSTANCE_PROBE};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.working_dir = std::move(cwd);
    o.extra_env = env;
    return o;
  }
};

// Starts the first instance and waits until it listens.
struct FirstInstance {
  std::mutex mutex;
  std::condition_variable cv;
  std::string out;
  std::optional<ChildProcess> child;

  explicit FirstInstance(const Probe& probe) {
    auto o = probe.options({});
    o.on_stdout_line = [this](std::string_view line) {
      std::lock_guard lock(mutex);
      out += std::string(line) + "\n";
      cv.notify_all();
    };
    auto spawned = ChildProcess::spawn(std::move(o));
    EXPECT_TRUE(spawned) << spawned.error();
    if (spawned) child.emplace(std::move(*spawned));
    std::unique_lock lock(mutex);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [this] { return out.find("ready") != std::string::npos; }));
  }
  std::string output() {
    std::lock_guard lock(mutex);
    return out;
  }
};

TEST(SingleInstance, SecondLaunchForwardsDeepLinkAndExitsZero) {
  Probe probe("two-launches");
  FirstInstance first(probe);
  ASSERT_TRUE(first.child);

  auto second = platform::run_process(probe.options({"QUORVANE://x?code=secret"}, probe.dir));
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->status.code, 0) << second->stdout_text;

  auto status = first.child->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
  const auto out = first.output();
  EXPECT_NE(out.find("event deep-link://new-url [\"quorvane://x?code=secret\"]\n"), std::string::npos) << out;
  EXPECT_NE(out.find("window shown"), std::string::npos);
  const auto log = testing::session_log_text(probe.dir);
  EXPECT_NE(log.find("secondary app instance routed to primary cwd=" + probe.dir.string() +
                     " args_count=2 args=[\"" QV_INSTANCE_PROBE "\", \"QUORVANE://x?code=<redacted>\"]"),
            std::string::npos)
      << log;
}

TEST(SingleInstance, OtherArgumentsAreOnlyLogged) {
  Probe probe("only-logged");
  FirstInstance first(probe);
  ASSERT_TRUE(first.child);
  auto second = platform::run_process(probe.options({"quorvane://x", "--access_token=abc"}));
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->status.code, 0);
  ASSERT_TRUE(first.child->wait());
  EXPECT_EQ(first.output().find("event"), std::string::npos);
  EXPECT_NE(testing::session_log_text(probe.dir).find("args_count=3"), std::string::npos);
  EXPECT_EQ(testing::session_log_text(probe.dir).find("abc"), std::string::npos);
}

TEST(SingleInstance, StaleSocketAndUnreachableInstance) {
  Probe probe("stale");
  const auto run = probe.dir / "run";
  // A socket file left by a crashed instance doesn't stop the next one.
  { std::ofstream(run / "quorvane-probe.sock") << "stale"; }
  FirstInstance first(probe);
  ASSERT_TRUE(first.child);
  ASSERT_TRUE(first.child->kill());

  // A lock holder that never answers: the new process runs on its own.
  const int fd = ::open((run / "quorvane-probe.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  std::filesystem::remove(run / "quorvane-probe.sock");
  auto lone = platform::run_process(probe.options({}));
  ::close(fd);
  ASSERT_TRUE(lone) << lone.error();
  EXPECT_EQ(lone->status.code, 3) << lone->stdout_text;
  EXPECT_NE(lone->stdout_text.find("standalone connect"), std::string::npos) << lone->stdout_text;
}

}  // namespace
}  // namespace qv
