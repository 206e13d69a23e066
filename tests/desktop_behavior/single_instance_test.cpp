// Two real launches of the instance probe: the second hands its launch to the
// first and ends with 0; the first routes it.
#include "quorvane/platform/single_instance.h"

#include <gtest/gtest.h>
#include <sys/file.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <mutex>

#include "fakes.h"
#include "quorvane/platform/file_lock.h"
#include "quorvane/platform/process.h"
#include "quorvane_test/temp_env.h"

namespace qv {
namespace {

using platform::ChildProcess;
using platform::SpawnOptions;

// Runs the instance probe as separate processes that meet through a socket and a lock file in a
// runtime folder, and also calls start_single_instance directly inside the test. Probe supplies
// the scratch folder and the environment that both launches must share, and FirstInstance keeps
// the listening process and collects its output. The probe ends by itself after routing one
// launch, so the tests wait for the first process before they read its output. The later tests put
// stale files, held locks or sockets of another user in the way and check which role or error
// comes back.
struct Probe {
  testing::AppDir app_dir;
  std::filesystem::path dir;
  std::vector<std::pair<std::string, std::string>> env;

  explicit Probe(const std::string& name) : app_dir(name), dir(app_dir.path()) {
    std::filesystem::create_directories(dir / "run");
    // Mode 0700. A runtime folder open to others is passed over, as NeverFallsBackToASharedFolder
    // shows, and the socket would then not be in "run".
    std::filesystem::permissions(dir / "run", std::filesystem::perms::owner_all);  // as the session makes it
    env = {{"XDG_RUNTIME_DIR", (dir / "run").string()}, {"QV_PROBE_APP_DIR", dir.string()}};
  }
  // The program itself is argv[0], so one argument here shows up in the log as args_count=2.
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
  // Guards out, which the line callback extends while the test waits or reads.
  std::mutex mutex;
  std::condition_variable cv;
  std::string out;
  // Declared last and so destroyed first, while the mutex, cv and out used by its callback still
  // exist.
  std::optional<ChildProcess> child;

  explicit FirstInstance(const Probe& probe) {
    auto o = probe.options({});
    // The newline is put back after each line, so a test can match the end of a line. The callback
    // holds this; the mutex member keeps the struct from being copied or moved away.
    o.on_stdout_line = [this](std::string_view line) {
      std::lock_guard lock(mutex);
      out += std::string(line) + "\n";
      cv.notify_all();
    };
    auto spawned = ChildProcess::spawn(std::move(o));
    EXPECT_TRUE(spawned) << spawned.error();
    if (spawned) child.emplace(std::move(*spawned));
    std::unique_lock lock(mutex);
    // A failure here doesn't stop the test, and neither does a failed spawn, so each test asserts
    // child before using it.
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

  // The probe flushes its output and then reports the launch as routed, so its exit means the
  // event was printed.
  auto status = first.child->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
  const auto out = first.output();
  // The event carries the scheme in lower case, while the log line below keeps the argument as
  // typed and hides the code.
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
  // Exit comes after routing even when no event is sent, so the missing "event" below is not just
  // a matter of reading too early.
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
  // LOCK_NB makes this fail at once instead of blocking if the lock is still held.
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  // With the socket file gone there is nothing to connect to, while the lock still says that
  // another instance runs.
  std::filesystem::remove(run / "quorvane-probe.sock");
  auto lone = platform::run_process(probe.options({}));
  ::close(fd);
  ASSERT_TRUE(lone) << lone.error();
  // The probe returns 3 for the standalone role and prints the reason after that word, so the
  // reason has to start with "connect".
  EXPECT_EQ(lone->status.code, 3) << lone->stdout_text;
  EXPECT_NE(lone->stdout_text.find("standalone connect"), std::string::npos) << lone->stdout_text;
}

TEST(SingleInstance, NeverFallsBackToASharedFolder) {
  test::TempEnv env("no-shared-folder");
  test::EnvScope scope;
  scope.unset("XDG_RUNTIME_DIR");
  const auto private_temp = env.tmp_dir() / ("Quorvane-" + std::to_string(::geteuid()));
  // A plain file takes the name of the private folder, so the folder can't be created and the call
  // has to fail.
  std::filesystem::create_directories(env.tmp_dir());
  { std::ofstream(private_temp) << "in the way"; }
  auto refused = platform::start_single_instance("qv-shared", platform::ForwardedLaunch{}, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "no private folder for the instance socket (XDG_RUNTIME_DIR is not set; unsafe "
                             "temporary folder " + private_temp.string() + ": not a folder or a symbolic link)");
  // The one entry is the blocking file made above.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(env.tmp_dir()), {}), 1) << "nothing in the shared folder";

  // A runtime folder open to others is passed over for the private temporary one.
  std::filesystem::remove(private_temp);
  ::chmod(env.runtime_dir().c_str(), 0755);
  // Mode 0755 lets others read and enter the folder. The blocking file has been removed, so the
  // private temporary folder can now be made and used instead.
  scope.set("XDG_RUNTIME_DIR", env.runtime_dir().string());
  auto started = platform::start_single_instance("qv-shared", platform::ForwardedLaunch{}, {});
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(started->role, platform::InstanceRole::primary);
  EXPECT_TRUE(std::filesystem::exists(private_temp / "qv-shared.sock"));
  EXPECT_FALSE(std::filesystem::exists(env.runtime_dir() / "qv-shared.sock"));
}

// A listener of another user at the socket path: forked, it counts the bytes
// it receives in its exit code (0: none).
pid_t foreign_listener(const std::filesystem::path& socket_path, bool drop_to_nobody_before_listen) {
  const pid_t pid = ::fork();
  // Only the child goes on from here. It leaves through _exit on every path, so it never returns
  // into the test runner or runs its exit handlers.
  if (pid != 0) return pid;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) ::_exit(100);
  // The group goes first, since the process may no longer change it after giving up root. The bind
  // came earlier, so the socket file stays root's; Linux reports the peer of a connection with the
  // credentials held at listen, which are the other user's.
  if (drop_to_nobody_before_listen && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(101);
  if (::listen(fd, 4) != 0) ::_exit(102);
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 4000) <= 0) ::_exit(0);
  const int peer = ::accept(fd, nullptr, nullptr);
  char buffer[64];
  pollfd q{peer, POLLIN, 0};
  // A peer that connects and closes without sending makes read return 0, which counts as nothing
  // received.
  const ssize_t got = ::poll(&q, 1, 4000) > 0 ? ::read(peer, buffer, sizeof buffer) : 0;
  ::_exit(got > 0 ? 1 : 0);
}

TEST(SingleInstance, ALaunchIsNeverHandedToAnotherUsersSocket) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to play another user";
  struct Case {
    const char* name;
    bool chown_file;  // the socket file belongs to the other user
    bool drop_before_listen;  // the listening process is the other user's
    std::string reason;
  };
  const Case cases[] = {
      {"socket file of another user", true, false, "belongs to another user"},
      {"listener of another user", false, true, "the instance socket is served by another user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempEnv env("foreign-socket");
    const auto socket_path = env.runtime_dir() / "qv-foreign.sock";
    // Holding the lock keeps the call below from becoming the primary instance, so it has to
    // consider the socket.
    auto lock = platform::FileLock::try_acquire(env.runtime_dir() / "qv-foreign.lock");
    ASSERT_TRUE(lock && *lock);
    const pid_t child = foreign_listener(socket_path, c.drop_before_listen);
    ASSERT_GT(child, 0);
    // Waits up to 2 seconds (200 times 10 ms) for bind to create the file; listen comes a little
    // later, hence the extra pause below.
    for (int i = 0; i < 200 && !std::filesystem::exists(socket_path); ++i) ::usleep(10000);
    if (c.chown_file) ASSERT_EQ(::lchown(socket_path.c_str(), 65534, 65534), 0);
    ::usleep(50000);  // the child is listening
    auto launch = platform::start_single_instance("qv-foreign", {"/", {"quorvane", "quorvane://x?code=secret"}}, {});
    ASSERT_TRUE(launch) << launch.error();
    EXPECT_EQ(launch->role, platform::InstanceRole::standalone);
    EXPECT_NE(launch->standalone_reason.find(c.reason), std::string::npos) << launch->standalone_reason;
    ::kill(child, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The child may have ended by itself or by SIGTERM. Exit code 1 alone means that bytes
    // arrived; 100 to 102 mark a failed setup in the child.
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "the launch reached the other user";
  }
}

}  // namespace
}  // namespace qv
