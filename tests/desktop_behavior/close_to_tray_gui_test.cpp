// The real GTK window and first-close dialog under Xvfb: the dialog's
// dismissal decides nothing, "Keep running" hides the window and stores the
// choice, later closes hide without asking, the loop keeps running, and a
// second launch brings the window back.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <functional>

#include "desktop_shell.h"
#include "fakes.h"
#include "panel_watcher.h"

namespace qv {
namespace {

// Runs the steps one after another on the GUI loop, `gap_ms` apart.
void run_steps(std::vector<std::function<void()>> steps, guint gap_ms) {
  // The chain lives on the heap because run_steps returns before the loop has run a single step.
  // The timer source owns it from here on.
  struct Chain {
    std::vector<std::function<void()>> steps;
    std::size_t next = 0;
  };
  auto* chain = new Chain{std::move(steps)};
  // The full form of the timeout call takes a destroy notify, which frees the chain once the last
  // step returns G_SOURCE_REMOVE. The first step also waits `gap_ms`; nothing runs at once.
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, gap_ms,
      [](gpointer data) -> gboolean {
        auto* c = static_cast<Chain*>(data);
        // The index is used before any size check, so `steps` must hold at least one entry.
        c->steps[c->next++]();
        return c->next < c->steps.size() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
      },
      chain, [](gpointer data) { delete static_cast<Chain*>(data); });
}

// Returns the last visible match, or null. The pointer is borrowed: GTK keeps owning the window.
GtkWindow* toplevel_titled(std::string_view title) {
  GList* all = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* it = all; it != nullptr; it = it->next) {
    auto* window = GTK_WINDOW(it->data);
    const char* t = gtk_window_get_title(window);
    // The null test has to come before the comparison, since a string_view cannot be built from a
    // null pointer. Hidden windows are passed over, so "found" here also means "on screen".
    if (t != nullptr && title == t && gtk_widget_get_visible(GTK_WIDGET(window))) found = window;
  }
  g_list_free(all);
  return found;
}

// Depth-first search for an exact label; null when no button in the tree carries it.
GtkButton* button_labelled(GtkWidget* root, std::string_view label) {
  if (GTK_IS_BUTTON(root)) {
    const char* l = gtk_button_get_label(GTK_BUTTON(root));
    if (l != nullptr && label == l) return GTK_BUTTON(root);
  }
  // A GTK 3 button is itself a container, so one with another label falls through to here and its
  // children are searched too.
  if (!GTK_IS_CONTAINER(root)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(root));
  GtkButton* found = nullptr;
  for (GList* it = children; it != nullptr && found == nullptr; it = it->next) {
    found = button_labelled(GTK_WIDGET(it->data), label);
  }
  // The loop ends through its condition instead of returning early, so the list is freed on a
  // match as well.
  g_list_free(children);
  return found;
}

TEST(CloseToTrayGui, DialogThenHideKeepsTheProcessRunning) {
  const qv::test::TempEnv home("gui");
  const testing::AppDir app_dir("gui");
  const auto& dir = app_dir.path();
  // A panel shows the tray: closing may hide the window.
  const testing::PanelWatcher panel;
  ASSERT_TRUE(platform::init_gui()) << "run under xvfb-run";
  platform::WebHostConfig config;
  config.serve_page = [](std::string_view) {
    return platform::PageResponse{200, "text/html", "<html><body>main</body></html>", {}};
  };
  auto web = platform::WebHost::create(std::move(config));
  ASSERT_TRUE(web) << web.error();
  ASSERT_TRUE((*web)->open_window(platform::WindowSpec{}));
  DesktopRuntime desktop;
  auto state = setup_desktop(desktop, **web, dir);
  ASSERT_TRUE(state) << state.error();

  const auto file = dir / "desktop-behavior.json";
  // Each field starts at the opposite of what the test expects, so a step that never ran shows up
  // as a failure.
  struct Seen {
    bool dialog_after_first_close = false;
    bool visible_after_dismiss = false;
    bool file_after_dismiss = true;
    bool visible_after_keep = true;
    bool dialog_after_second_close = true;
    bool visible_after_third_close = true;
    bool alive_after_third_close = false;
  } seen;
  // Looked up once, while the window is visible; after "Keep running" hides it, toplevel_titled
  // would no longer find it.
  GtkWindow* main_window = toplevel_titled("Quorvane");
  ASSERT_NE(main_window, nullptr);
  // The steps capture locals by reference, which holds because run_gui_loop below runs them before
  // this function returns. Six steps 400 ms apart put the last one at about 2.4 s.
  run_steps(
      {
          [&] { gtk_window_close(main_window); },
          [&] {
            // The dialog is looked up one step after the close, which gives the loop time to put
            // it on screen.
            GtkWindow* dialog = toplevel_titled(kCloseDialogTitle);
            seen.dialog_after_first_close = dialog != nullptr;
            if (dialog != nullptr) gtk_window_close(dialog);  // the window manager's close
          },
          [&] {
            seen.visible_after_dismiss = (*web)->is_window_visible("main");
            seen.file_after_dismiss = std::filesystem::exists(file);
            gtk_window_close(main_window);
          },
          [&] {
            GtkWindow* dialog = toplevel_titled(kCloseDialogTitle);
            GtkButton* keep = dialog ? button_labelled(GTK_WIDGET(dialog), kCloseDialogKeepButton) : nullptr;
            if (keep != nullptr) gtk_button_clicked(keep);
          },
          [&] {
            seen.visible_after_keep = (*web)->is_window_visible("main");
            (*web)->show_window("main");
            // Third close of the main window, after the dismissed one and the kept one. It needs
            // the window shown again first, or there would be nothing left to hide.
            gtk_window_close(main_window);
          },
          [&] {
            seen.dialog_after_second_close = toplevel_titled(kCloseDialogTitle) != nullptr;
            seen.visible_after_third_close = (*web)->is_window_visible("main");
            // has_window true with is_window_visible false tells a hidden window from a destroyed
            // one.
            seen.alive_after_third_close = (*web)->has_window("main");
            platform::quit_gui_loop(7);  // a quit path would have ended the loop with 0 already
          },
      },
      400);
  EXPECT_EQ(platform::run_gui_loop(), 7);

  EXPECT_TRUE(seen.dialog_after_first_close);
  EXPECT_TRUE(seen.visible_after_dismiss) << "dismissing the dialog decides nothing";
  EXPECT_FALSE(seen.file_after_dismiss);
  EXPECT_FALSE(seen.visible_after_keep);
  EXPECT_FALSE(seen.dialog_after_second_close);
  EXPECT_FALSE(seen.visible_after_third_close);
  EXPECT_TRUE(seen.alive_after_third_close);
  EXPECT_FALSE((*state)->quit_requested);
  EXPECT_EQ(testing::read_file(file), "{\n  \"closeToTray\": true,\n  \"closeBehaviorConfirmed\": true\n}");

  DeepLinks links(nullptr);
  // Only the program name is passed, so there is no link to deliver and the null event sink is
  // enough.
  route_secondary_instance(desktop.shell, links, {"/bin/quorvane_app"}, "/");
  EXPECT_TRUE((*web)->is_window_visible("main")) << "a second launch brings the window back";
  const auto log = testing::session_log_text(dir);
  EXPECT_NE(log.find("[info] [desktop] main window hidden to system tray"), std::string::npos);
  EXPECT_NE(log.find("[info] [desktop] system tray initialized"), std::string::npos) << log;
}

}  // namespace
}  // namespace qv
