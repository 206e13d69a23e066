// The real program under Xvfb and a private session bus (run by xvfb-run and
// dbus-run-session): a second launch hands over its deep link and ends with
// 0 without touching the publishing store or starting a playback server, the
// first logs the masked routing line, and the tray's "Quit Quorvane" ends the
// first with 0.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fakes.h"
#include "panel_watcher.h"
#include "quorvane/platform/process.h"

namespace qv {
namespace {

template <typename Done>
bool wait_until(Done done, int timeout_sec = 60) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_sec);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

bool wait_for_log(const std::filesystem::path& app_data, std::string_view text) {
  return wait_until([&] {
    return std::filesystem::exists(app_data / "logs") &&
           testing::session_log_text(app_data).find(text) != std::string::npos;
  });
}

TEST(RealApp, SecondLaunchAndTrayQuit) {
  const testing::PanelWatcher panel;
  const qv::test::TempEnv home("real-app");  // both launches inherit it
  const auto& root = home.root();
  const auto app_data = home.app_dir();
  platform::SpawnOptions first_options{.argv = {QV_APP_BINARY}};
  auto first = platform::ChildProcess::spawn(std::move(first_options));
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(wait_for_log(app_data, "[info] [desktop] system tray initialized"));
  // The page's first start saves its settings into state.json, on a busy
  // machine after the tray is up: the files below are written after that.
  const auto tasks = app_data / "state.json";
  ASSERT_TRUE(wait_until([&] {
    return std::filesystem::exists(tasks) && qv::test::read_file(tasks).find("\"installId\"") != std::string::npos;
  }));

  // The running instance's upload, as its publishing store holds it: the
  // launch that hands over leaves it and the file alone.
  const auto publishing = app_data / "publishing-state.json";
  const std::string uploading =
      R"({"settings":{},"tasks":[{"localPublishId":"p1","platform":"youtube","sourceVideoPath":"/v.mp4",)"
      R"("sourceProjectId":null,"sourceClipId":null,"title":"Clip","description":"","categoryId":"20",)"
      R"("privacyStatus":"public","status":"uploading","uploadProgress":0.5,"createdAt":"1700000000",)"
      R"("updatedAt":"1700000000"}]})";
  qv::test::write_file(publishing, uploading);
  // And its video render: the launch that hands over does not turn it back.
  const std::string rendering =
      R"({"tasks":[{"localId":"t-render","userId":"u","serverUrl":"","sourceVideoPath":"/v.mp4",)"
      R"("previewVideoPath":"","status":"rendering","progress":0.4,"message":"Rendering","createdAt":"1700000000",)"
      R"("updatedAt":"1700000000"}]})";
  qv::test::write_file(tasks, rendering);
  auto second = platform::run_process({.argv = {QV_APP_BINARY, "QUORVANE://x?code=abc"}, .working_dir = root});
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->status.code, 0);
  EXPECT_EQ(qv::test::read_file(publishing), uploading);
  EXPECT_EQ(qv::test::read_file(tasks), rendering);
  ASSERT_TRUE(wait_for_log(app_data, "secondary app instance routed to primary cwd=" + root.string() +
                                         " args_count=2 args=[\"" QV_APP_BINARY "\", \"QUORVANE://x?code=<redacted>\"]"))
      << testing::session_log_text(app_data);
  // Only the first ever started a playback server.
  const std::string log = testing::session_log_text(app_data);
  const std::string_view listening = "[info] [app] playback server listening port=";
  const auto first_listening = log.find(listening);
  EXPECT_NE(first_listening, std::string::npos);
  EXPECT_EQ(log.find(listening, first_listening + 1), std::string::npos) << log;

  // The panel's click on "Quit Quorvane" (menu entry 6).
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(bus, nullptr) << "run under dbus-run-session";
  const std::string item = "org.kde.StatusNotifierItem-" + std::to_string(first->pid()) + "-1";
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, item.c_str(), "/MenuBar", "com.canonical.dbusmenu", "Event",
                                                g_variant_new("(isvu)", 6, "clicked", g_variant_new_int32(0), 0u),
                                                nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  EXPECT_NE(reply, nullptr) << (error ? error->message : "");
  if (reply != nullptr) g_variant_unref(reply);
  if (error != nullptr) g_error_free(error);
  g_object_unref(bus);

  auto status = first->wait_for_ms(30000);
  ASSERT_TRUE(status);
  ASSERT_TRUE(status->has_value()) << "the tray's quit did not end the program";
  EXPECT_EQ((*status)->code, 0);
  EXPECT_NE(testing::session_log_text(app_data).find("[info] [desktop] explicit application quit requested"),
            std::string::npos);
}

}  // namespace
}  // namespace qv
