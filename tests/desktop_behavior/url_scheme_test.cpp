// The scheme's desktop entry and its registration through xdg-mime, in a
// private XDG home.
#include "quorvane/platform/url_scheme.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "deep_link.h"
#include "fakes.h"
#include "quorvane/platform/process.h"
#include "quorvane/platform/user_dirs.h"

namespace qv {
namespace {

TEST(UrlScheme, DesktopEntryQuotesTheProgramOnlyWhenItNeedsIt) {
  EXPECT_EQ(platform::url_scheme_desktop_entry("quorvane", "/opt/My \"Q\" 100%/bin/app", "Quorvane"),
            "[Desktop Entry]\nType=Application\nName=Quorvane\n"
            "Exec=\"/opt/My \\\\\"Q\\\\\" 100%%/bin/app\" %u\n"
            "Terminal=false\nNoDisplay=true\nMimeType=x-scheme-handler/quorvane;\n");
  const struct {
    const char* program;
    const char* exec;
  } cases[] = {{"/usr/lib/quorvane-1.2/quorvane_app+x", "Exec=/usr/lib/quorvane-1.2/quorvane_app+x %u\n"},
               {"/opt/Quorvane App/quorvane_app", "Exec=\"/opt/Quorvane App/quorvane_app\" %u\n"},
               {"/opt/q~/app", "Exec=\"/opt/q~/app\" %u\n"},
               {"/opt/a$b/app", "Exec=\"/opt/a\\\\$b/app\" %u\n"}};
  for (const auto& c : cases) {
    EXPECT_NE(platform::url_scheme_desktop_entry("quorvane", c.program, "Quorvane").find(c.exec), std::string::npos)
        << c.program;
  }
}

// A link opened through the real xdg-open reaches the program the handler
// entry names. Without a desktop, xdg-open reads the Exec line itself and
// takes its first word as the program; a desktop's own opener (GNOME's gio)
// parses the entry, quotes included, so it runs a program whose path has a
// space.
TEST(UrlScheme, XdgOpenHandsTheLinkToTheRegisteredProgram) {
  const qv::test::TempEnv home("scheme-open");
  qv::test::EnvScope env;
  for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "XDG_MENU_PREFIX", "KDE_FULL_SESSION",
                           "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID", "LXQT_SESSION_CONFIG", "DESKTOP",
                           "BROWSER", "WAYLAND_DISPLAY"}) {
    env.unset(name);
  }
  // xdg-open asks for a display before it looks at handlers; none is reached.
  env.set("DISPLAY", ":97");
  env.set("DBUS_SESSION_BUS_ADDRESS", "disabled:");
  env.set("GIO_USE_VFS", "local");
  std::filesystem::create_directories(home.root() / "system-data/applications");
  std::filesystem::create_directories(home.root() / "system-config");
  env.set("XDG_DATA_DIRS", (home.root() / "system-data").string());
  env.set("XDG_CONFIG_DIRS", (home.root() / "system-config").string());

  const auto open_with = [&](const std::filesystem::path& program, const char* desktop, const std::string& link) {
    const auto record = home.root() / ("argv-" + std::string(desktop[0] ? desktop : "none"));
    qv::test::write_file(program, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + record.string() + ".part\"\n"
                                  "mv \"" + record.string() + ".part\" \"" + record.string() + "\"\n");
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    const std::string file_name = platform::url_scheme_desktop_file_name("quorvane");
    qv::test::write_file(home.data_home() / "applications" / file_name,
                         platform::url_scheme_desktop_entry("quorvane", program, "Quorvane"));
    auto registered = platform::run_process({.argv = {"xdg-mime", "default", file_name, "x-scheme-handler/quorvane"}});
    ASSERT_TRUE(registered && registered->status.success());

    // Untied, as the application's own opener: a tied child's group ends with
    // it, and gio returns before the program it started has run.
    platform::SpawnOptions open{.argv = {"xdg-open", link}, .ends_with_parent = false};
    if (desktop[0] != '\0') open.extra_env = {{"XDG_CURRENT_DESKTOP", desktop}};
    auto opened = platform::run_process(std::move(open));
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_TRUE(opened->status.success()) << opened->status.text() << ": " << opened->stderr_text;
    // gio starts the program and returns; the record appears whole or not at all.
    for (int i = 0; i < 1500 && !std::filesystem::exists(record); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(testing::read_file(record), link + "\n") << program;
  };
  open_with(home.root() / "bin/quorvane_app", "", "quorvane://auth/callback?code=abc");
  open_with(home.root() / "Quorvane App/quorvane_app", "GNOME", "quorvane://auth/callback?code=def");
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
  EXPECT_EQ(entry, platform::url_scheme_desktop_entry("quorvane", *platform::executable_path(), "Quorvane"));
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
