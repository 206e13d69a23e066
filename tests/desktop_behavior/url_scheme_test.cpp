// The scheme's desktop entry and its registration through xdg-mime, in a
// private XDG home.
#include "quorvane/platform/url_scheme.h"

#include <gtest/gtest.h>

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

TEST(UrlScheme, RegistersAsDefaultHandler) {
  const auto dir = testing::fresh_app_dir("scheme");
  ::setenv("HOME", dir.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  ::unsetenv("XDG_CURRENT_DESKTOP");
  std::filesystem::create_directories(dir / "config");

  auto registered = platform::register_url_scheme("quorvane", "Quorvane");
  ASSERT_TRUE(registered) << registered.error();
  const auto entry = testing::read_file(dir / "data/applications/quorvane-url-handler.desktop");
  EXPECT_NE(entry.find("MimeType=x-scheme-handler/quorvane;\n"), std::string::npos);
  EXPECT_NE(entry.find("Exec=\"" + platform::executable_path()->string() + "\" %u"), std::string::npos) << entry;

  platform::SpawnOptions query;
  query.argv = {"xdg-mime", "query", "default", "x-scheme-handler/quorvane"};
  auto answer = platform::run_process(std::move(query));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->stdout_text, "quorvane-url-handler.desktop\n");
}

}  // namespace
}  // namespace qv
