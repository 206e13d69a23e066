// xdg-open by argv and the file manager's ShowItems call over GDBus.
#include "quorvane/platform/desktop_open.h"

#include <gio/gio.h>

#include <string>
#include <thread>
#include <utility>

#include "quorvane/platform/crash.h"
#include "quorvane/platform/process.h"

namespace qv::platform {
namespace {

constexpr std::int64_t kStartFailureWindowMs = 1000;
constexpr int kShowItemsTimeoutMs = 2000;

std::string take_gerror(GError* error) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return text;
}

Result<void> start_xdg_open(std::string_view target) {
  // xdg-open takes no "--": a target that looks like an option would be read
  // as one.
  if (target.starts_with('-')) return fail("target must not begin with '-'");
  // The program it opens belongs to the desktop, not to us: it may stay open
  // after we quit.
  QV_TRY_ASSIGN(ChildProcess child, ChildProcess::spawn(SpawnOptions{.argv = {"xdg-open", std::string(target)},
                                                                     .ends_with_parent = false}));
  QV_TRY_ASSIGN(auto status, child.wait_for_ms(kStartFailureWindowMs));
  if (status) {
    if (!status->success()) return fail("xdg-open ended with " + status->text());
    return {};
  }
  // Some desktops keep xdg-open running as long as the program it started;
  // reap it whenever it ends.
  std::thread([c = std::move(child)]() mutable {
    install_thread_signal_stack();
    (void)c.wait();
  }).detach();
  return {};
}

Result<void> show_items(const std::filesystem::path& file) {
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(file.c_str(), nullptr, &error);
  if (uri == nullptr) return fail(take_gerror(error));
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_free(uri);
    return fail(take_gerror(error));
  }
  const gchar* uris[] = {uri, nullptr};
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs, nullptr,
      &error);
  g_free(uri);
  g_object_unref(bus);
  if (reply == nullptr) return fail(take_gerror(error));
  g_variant_unref(reply);
  return {};
}

}  // namespace

Result<void> open_with_desktop(std::string_view target) {
  auto opened = start_xdg_open(target);
  if (!opened) return fail("failed to open: " + opened.error());
  return {};
}

Result<void> open_file_with_desktop(const std::filesystem::path& file) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(file, error);
  if (error) return fail("failed to open: " + error.message());
  GError* gerror = nullptr;
  gchar* uri = g_filename_to_uri(absolute.c_str(), nullptr, &gerror);
  if (uri == nullptr) return fail("failed to open: " + take_gerror(gerror));
  const std::string text(uri);
  g_free(uri);
  return open_with_desktop(text);
}

Result<void> reveal_in_file_manager(const std::filesystem::path& file) {
  if (show_items(file)) return {};
  auto opened = start_xdg_open(file.parent_path().native());
  if (!opened) return fail("failed to reveal file: " + opened.error());
  return {};
}

}  // namespace qv::platform
