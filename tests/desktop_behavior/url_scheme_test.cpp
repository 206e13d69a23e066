// The scheme's desktop entry and its registration through xdg-mime, in a
// private XDG home.
#include "quorvane/platform/url_scheme.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "desktop_shell.h"
#include "fakes.h"
#include "quorvane/platform/process.h"
#include "quorvane/platform/user_dirs.h"

namespace qv {
namespace {

TEST(UrlScheme, DesktopEntryQuotesTheProgram) {
  EXPECT_EQ(platform::url_scheme_desktop_entry("quorvane", "/opt/My \"Q\" 100%/bin/app", "Quorvane"),
            "[Desktop Entry]\nType=Application\nName=Quorvane\n"
            "Exec=\"/opt/My \\\\\"Q\\\\\" 100%%/bin/app\" %u\n"
            "Terminal=false\nNoDisplay=true\nMimeType=x-scheme-handler/quorvane;\n");
}

// The machine's own registrations (an installed launcher for the scheme in
// /usr/local/share/applications, /etc/xdg/mimeapps.list) are out of sight:
// the system folders xdg-mime searches are empty ones of the test.
TEST(UrlScheme, RegistersAsDefaultHandler) {
  const qv::test::TempEnv home("scheme");
  qv::test::EnvScope desktop;
  desktop.unset("XDG_CURRENT_DESKTOP");
  desktop.unset("XDG_MENU_PREFIX");
  std::filesystem::create_directories(home.root() / "system-data/applications");
  std::filesystem::create_directories(home.root() / "system-config");
  desktop.set("XDG_DATA_DIRS", (home.root() / "system-data").string());
  desktop.set("XDG_CONFIG_DIRS", (home.root() / "system-config").string());

  auto registered = platform::register_url_scheme("quorvane", "Quorvane");
  ASSERT_TRUE(registered) << registered.error();
  const auto entry = testing::read_file(home.data_home() / "applications/quorvane-url-handler.desktop");
  EXPECT_NE(entry.find("MimeType=x-scheme-handler/quorvane;\n"), std::string::npos);
  EXPECT_NE(entry.find("Exec=\"" + platform::executable_path()->string() + "\" %u"), std::string::npos) << entry;
  const auto defaults = testing::read_file(home.config_home() / "mimeapps.list");
  EXPECT_NE(defaults.find("[Default Applications]\nx-scheme-handler/quorvane=quorvane-url-handler.desktop\n"),
            std::string::npos)
      << defaults;

  platform::SpawnOptions query;
  query.argv = {"xdg-mime", "query", "default", "x-scheme-handler/quorvane"};
  auto answer = platform::run_process(std::move(query));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->stdout_text, "quorvane-url-handler.desktop\n");
}

// The setup hook starts the registration and goes on: while xdg-mime still
// runs nothing is logged and the caller holds a pending job; its failure
// then arrives as the warn line with xdg-mime's own message.
TEST(UrlScheme, RegistrationRunsOnTheBlockingPool) {
  const qv::test::TempEnv home("scheme-job");
  testing::AppDir app("scheme-job");
  const auto bin = home.root() / "bin";
  const auto release = home.root() / "release";
  qv::test::write_file(bin / "xdg-mime",
                       "#!/bin/sh\n"
                       "i=0\n"
                       "while [ ! -e \"$QV_TEST_RELEASE\" ] && [ $i -lt 1500 ]; do sleep 0.02; i=$((i+1)); done\n"
                       "echo 'no handler database' >&2\n"
                       "exit 3\n");
  std::filesystem::permissions(bin / "xdg-mime", std::filesystem::perms::owner_all);
  qv::test::EnvScope env;
  env.set("PATH", bin.string() + ":" + std::getenv("PATH"));
  env.set("QV_TEST_RELEASE", release.string());

  JobHandle<void> job = start_scheme_registration();
  EXPECT_FALSE(job.ready());
  EXPECT_EQ(testing::session_log_text(app.path()).find("deep link scheme"), std::string::npos);
  qv::test::write_file(release, "1");
  ASSERT_TRUE(job.wait());
  EXPECT_NE(testing::session_log_text(app.path())
                .find("[warn] [app] deep link scheme registration failed: xdg-mime failed with exit code: 3: "
                      "no handler database"),
            std::string::npos)
      << testing::session_log_text(app.path());
}

}  // namespace
}  // namespace qv
