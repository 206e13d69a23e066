// The stored close choice and the closing rules of the main window.
#include "desktop_behavior.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "fakes.h"

namespace qv {
namespace {

using testing::FakeShell;
using testing::FakeTray;
using testing::AppDir;
using testing::read_file;
using testing::session_log_text;

// Compared byte for byte with the stored file: two-space indent, fixed key order and no newline at
// the end.
constexpr std::string_view kConfirmedTrue = "{\n  \"closeToTray\": true,\n  \"closeBehaviorConfirmed\": true\n}";
constexpr std::string_view kConfirmedFalse = "{\n  \"closeToTray\": false,\n  \"closeBehaviorConfirmed\": true\n}";

// The same value has two spellings: indented for the file and compact for the command reply.
TEST(DesktopBehaviorFile, WrittenFormAndCommandForm) {
  EXPECT_EQ(desktop_behavior_file_text({true, true}), kConfirmedTrue);
  EXPECT_EQ(desktop_behavior_file_text({false, true}), kConfirmedFalse);
  EXPECT_EQ(desktop_behavior_json({true, false}), R"({"closeToTray":true,"closeBehaviorConfirmed":false})");
}

TEST(DesktopBehaviorFile, ReaderAcceptsObjectsAndArraysLeniently) {
  struct Case {
    const char* name;
    std::string_view text;
    DesktopBehavior expected;
  };
  // Missing parts take the starting value {true, false}. Arrays are read by position, closeToTray
  // first, so `[false]` gives {false, false}. The closeToTray nested inside the unknown key `x`
  // must not be mistaken for the real one.
  const Case cases[] = {
      {"empty object", "{}", {true, false}},
      {"only closeToTray false", R"({"closeToTray": false})", {false, false}},
      {"both keys", R"({"closeBehaviorConfirmed": true, "closeToTray": false})", {false, true}},
      {"unknown keys skipped whatever their value", R"({"x": [1, {"closeToTray": 3}], "closeToTray": false})", {false, false}},
      {"array of two", "[false, true]", {false, true}},
      {"short array", "[false]", {false, false}},
      {"empty array", "[]", {true, false}},
      {"trailing white space", "{}\n \t", {true, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_desktop_behavior(c.text);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(*parsed, c.expected);
  }
}

TEST(DesktopBehaviorFile, ReaderRejects) {
  struct Case {
    const char* name;
    std::string_view text;
    std::string_view error;
  };
  // The column is that of the last character read when the error is noticed. In the duplicate case
  // the second key spans columns 23 to 35, so its closing quote gives 35; in the three-element
  // array the first character of the third `true` is at 14.
  const Case cases[] = {
      {"duplicate key", R"({"closeToTray": true, "closeToTray": false})", "duplicate field `closeToTray` at line 1 column 35"},
      {"not a boolean", R"({"closeBehaviorConfirmed": 1})", "invalid type: integer `1`, expected a boolean at line 1 column 28"},
      {"top level string", R"("yes")", "invalid type: string \"yes\", expected struct DesktopBehavior at line 1 column 5"},
      {"three elements", "[true, true, true]", "trailing characters at line 1 column 14"},
      {"text after the value", "{} x", "trailing characters at line 1 column 4"},
      {"unterminated", "{", "EOF while parsing an object at line 1 column 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_desktop_behavior(c.text);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), c.error);
  }
}

TEST(DesktopBehaviorFile, LoadFallsBackToStartingValue) {
  const AppDir app_dir("load");
  const auto& dir = app_dir.path();
  const auto path = dir / "desktop-behavior.json";
  // A missing file is the normal first start and gives the starting value.
  EXPECT_EQ(load_desktop_behavior(path), (DesktopBehavior{true, false}));  // no file

  { std::ofstream(path, std::ios::binary) << "{\"closeToTray\": \"\xff\"}"; }
  EXPECT_EQ(load_desktop_behavior(path), (DesktopBehavior{true, false}));
  // This has to be checked before the bad JSON below is loaded, because that load writes the very
  // words searched for here.
  EXPECT_EQ(session_log_text(dir).find("failed to read"), std::string::npos) << "non-UTF-8 is silent";

  { std::ofstream(path, std::ios::binary) << "{not json"; }
  EXPECT_EQ(load_desktop_behavior(path), (DesktopBehavior{true, false}));
  EXPECT_NE(session_log_text(dir).find("[warn] [desktop] failed to read desktop behavior preferences: "),
            std::string::npos);
  EXPECT_EQ(read_file(path), "{not json") << "the bad file stays until a choice is stored";
}

TEST(DesktopBehaviorFile, SpecialFilesInItsPlaceGiveTheStartingValueAtOnce) {
  const AppDir app_dir("special");
  const auto path = app_dir.path() / "desktop-behavior.json";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);  // would block a plain open for ever
  EXPECT_EQ(load_desktop_behavior(path), (DesktopBehavior{true, false}));
  // The pipe must go first, since a symlink cannot be created over an existing name.
  std::filesystem::remove(path);
  std::filesystem::create_symlink("/dev/zero", path);  // would be read for ever
  EXPECT_EQ(load_desktop_behavior(path), (DesktopBehavior{true, false}));
}

// A state as the tray setup leaves it, with a fake tray and shell.
struct Fixture {
  // With an empty `file_text` no file is written at all, which is the first-start case. A stored
  // choice must be on disk before setup_tray runs, because the closing rules start from what it
  // loads.
  explicit Fixture(const std::string& name, std::string_view file_text = {}) : app_dir(name), dir(app_dir.path()) {
    if (!file_text.empty()) std::ofstream(dir / "desktop-behavior.json", std::ios::binary) << file_text;
    auto made = setup_tray(shell, dir, [this](platform::TraySpec spec) -> Result<std::unique_ptr<platform::Tray>> {
      menu = spec.menu;
      auto fake = std::make_unique<FakeTray>();
      // The raw pointer is kept before ownership moves away, so that tests can look at the tick on
      // the menu item.
      tray = fake.get();
      return std::unique_ptr<platform::Tray>(std::move(fake));
    });
    // EXPECT is used because the ASSERT macros return from the function, which a constructor does
    // not allow.
    EXPECT_TRUE(made) << made.error();
    state = *made;
  }
  // True means the close may go ahead; false means it was prevented and something else happened,
  // such as a dialog, a hide or a quit.
  bool close() { return handle_window_event(shell, *state, "main", WindowEventKind::close_requested); }
  std::string file() const { return read_file(dir / "desktop-behavior.json"); }
  bool file_exists() const { return std::filesystem::exists(dir / "desktop-behavior.json"); }
  // Throws from inside an update, which leaves the stored choice marked as poisoned for later
  // calls. The exception comes back out of update and is swallowed here.
  void poison() {
    try {
      (void)state->behavior.update("x", [](DesktopBehavior&) -> int { throw std::runtime_error("boom"); });
    } catch (const std::runtime_error&) {
    }
  }

  // Must stay ahead of `dir`, which is initialised from it; members are built in declaration
  // order.
  AppDir app_dir;
  std::filesystem::path dir;
  FakeShell shell;
  // Not owned; it points at the fake handed to setup_tray.
  FakeTray* tray = nullptr;
  std::vector<platform::TrayMenuItem> menu;
  std::shared_ptr<DesktopBehaviorState> state;
};

TEST(CloseRules, FirstCloseKeepRunningHidesStoresAndStopsAsking) {
  Fixture f("keep");
  EXPECT_FALSE(f.close()) << "the close is prevented";
  ASSERT_EQ(f.shell.dialogs.size(), 1u);
  // Opening the dialog leaves the window alone; only the answer hides it.
  EXPECT_TRUE(f.shell.window_visible);

  f.shell.answer_dialog(CloseDialogAnswer::keep_running);
  EXPECT_FALSE(f.shell.window_visible);
  EXPECT_EQ(f.shell.hidden_on, f.shell.main_thread) << "the answer is acted on by the event-loop thread";
  EXPECT_EQ(f.file(), kConfirmedTrue);
  // The tick in the tray menu follows the choice made in the dialog.
  EXPECT_TRUE(f.tray->checks.at(std::string(kTrayBackgroundId)));
  EXPECT_FALSE(f.state->close_dialog_open);

  // Shown again so that the check after the second close proves a new hide and not the old one.
  f.shell.show_main_window();
  EXPECT_FALSE(f.close());
  EXPECT_EQ(f.shell.dialogs.size(), 1u) << "no second dialog";
  EXPECT_FALSE(f.shell.window_visible);
  const auto log = session_log_text(f.dir);
  EXPECT_NE(log.find("[info] [desktop] close_to_tray=true"), std::string::npos);
  EXPECT_NE(log.find("[info] [desktop] main window hidden to system tray"), std::string::npos);
}

TEST(CloseRules, FirstCloseQuitStoresAndQuits) {
  Fixture f("quit");
  EXPECT_FALSE(f.close());
  f.shell.answer_dialog(CloseDialogAnswer::quit);
  EXPECT_EQ(f.file(), kConfirmedFalse);
  // The quit comes from the exit request and not from the close itself, which was prevented.
  EXPECT_EQ(f.shell.exit_code, 0);
  EXPECT_TRUE(f.state->quit_requested);
  // quit_requested is what lets this close through; without it the closing rules would prevent the
  // window from closing during shutdown.
  EXPECT_TRUE(f.close()) << "after a quit the close goes ahead";
  EXPECT_NE(session_log_text(f.dir).find("[info] [desktop] explicit application quit requested"), std::string::npos);

  // Starts a new state from the text the first run stored. The choice is now confirmed, so the
  // close quits without a dialog.
  Fixture next("quit", f.file());  // the next start
  EXPECT_FALSE(next.close());
  EXPECT_TRUE(next.shell.dialogs.empty());
  EXPECT_EQ(next.shell.exit_code, 0);
}

TEST(CloseRules, DismissedDialogDecidesNothing) {
  Fixture f("dismiss");
  EXPECT_FALSE(f.close());
  f.shell.answer_dialog(CloseDialogAnswer::dismissed);
  EXPECT_FALSE(f.file_exists());
  EXPECT_TRUE(f.shell.window_visible);
  // The exit code is optional, so "never asked to exit" can be told from exit code 0.
  EXPECT_FALSE(f.shell.exit_code.has_value());
  EXPECT_FALSE(f.state->quit_requested);
  EXPECT_FALSE(f.close());
  EXPECT_EQ(f.shell.dialogs.size(), 2u) << "the next close asks again";
}

TEST(CloseRules, OneDialogAtATimeAndOtherWindowsPassUntouched) {
  Fixture f("twice");
  EXPECT_FALSE(f.close());
  // A close while the dialog is still open is prevented as well, but does not stack a second
  // dialog.
  EXPECT_FALSE(f.close());
  EXPECT_EQ(f.shell.dialogs.size(), 1u);
  // Only a close request on "main" is handled; another window's close, or another event on "main",
  // returns true.
  EXPECT_TRUE(handle_window_event(f.shell, *f.state, "editor-1", WindowEventKind::close_requested));
  EXPECT_TRUE(handle_window_event(f.shell, *f.state, "main", WindowEventKind::other));
}

TEST(CloseRules, StoredFileDecidesWithoutAsking) {
  struct Case {
    const char* name;
    std::string_view file;
    bool dialog;
    bool hidden;
    bool quits;
  };
  // The confirmed flag is what stops the asking: closeToTray false alone still opens the dialog.
  // Once confirmed, true hides and false quits. Invalid JSON falls back to the unconfirmed
  // starting value, so it asks as well.
  const Case cases[] = {
      {"empty object asks", "{}", true, false, false},
      {"closeToTray false alone still asks", R"({"closeToTray": false})", true, false, false},
      {"array false,true quits", "[false, true]", false, false, true},
      {"confirmed true hides", std::string_view(kConfirmedTrue), false, true, false},
      {"invalid JSON asks", "[", true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f("file", c.file);
    EXPECT_FALSE(f.close());
    EXPECT_EQ(f.shell.dialogs.size(), c.dialog ? 1u : 0u);
    EXPECT_EQ(!f.shell.window_visible, c.hidden);
    EXPECT_EQ(f.shell.exit_code.has_value(), c.quits);
  }
}

TEST(CloseRules, PoisonedLock) {
  Fixture f("poison");
  f.poison();
  // With the choice unreadable the close is still prevented and the user is asked, instead of the
  // window being hidden or the program ended on a guess.
  EXPECT_FALSE(f.close());
  EXPECT_EQ(f.shell.dialogs.size(), 1u) << "a poisoned choice asks";
  EXPECT_EQ(get_desktop_behavior(*f.state).error(), "poisoned lock: another task failed inside");
  EXPECT_EQ(set_close_to_tray(*f.state, true).error(), "poisoned lock: another task failed inside");
  // Toggling gives its caller no error here, so the failure is looked for in the log.
  toggle_close_to_tray(*f.state);
  EXPECT_NE(session_log_text(f.dir).find(
                "[warn] [desktop] failed to update close behavior: poisoned lock: another task failed inside"),
            std::string::npos);
  // None of the failed updates may leave a file behind.
  EXPECT_FALSE(f.file_exists());
}

TEST(CloseRules, SettingChoiceConfirmsAndFailedWriteKeepsMemory) {
  Fixture f("set");
  // Setting the choice directly also confirms it, just as answering the dialog does, so later
  // closes do not ask.
  auto stored = set_close_to_tray(*f.state, false);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(*stored, (DesktopBehavior{false, true}));
  EXPECT_EQ(f.file(), kConfirmedFalse);
  EXPECT_FALSE(f.tray->checks.at(std::string(kTrayBackgroundId)));

  // A file standing where the folder should be makes the write fail.
  const auto blocked = f.dir / "blocker";
  std::ofstream(blocked) << "x";
  // Built directly, without setup_tray, so that its path can run through a regular file. On Linux
  // that fails with ENOTDIR, which is error 20.
  DesktopBehaviorState other(blocked / "desktop-behavior.json", generated_tray_base_image(), {});
  auto failed = set_close_to_tray(other, true);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("(os error 20)"), std::string::npos) << failed.error();
  // The new value is put in memory before the write and is not rolled back when the write fails,
  // so an error from set_close_to_tray does not mean the old choice still holds.
  EXPECT_EQ(*get_desktop_behavior(other), (DesktopBehavior{true, true})) << "memory keeps the new choice";
}

TEST(CloseRules, HideFailureIsLoggedAndMissingWindowIsSkipped) {
  // Starting from a confirmed choice sends the close straight to hiding, with no dialog in
  // between.
  Fixture f("hide", kConfirmedTrue);
  f.shell.hide_error = "window gone";
  // The close stays prevented even when hiding fails, so the failure costs a log line and not the
  // window.
  EXPECT_FALSE(f.close());
  EXPECT_NE(session_log_text(f.dir).find("[warn] [desktop] failed to hide main window: window gone"),
            std::string::npos);
  f.shell.window_exists = false;
  show_main_window(f.shell);
  // The helper looks for the window before showing it, so the shell never gets a show call for a
  // missing one.
  EXPECT_EQ(f.shell.shows, 0);
}

TEST(QuitPaths, QuitForUpdateLogsBothLinesInOrder) {
  Fixture f("update");
  quit_for_update(f.shell, *f.state);
  EXPECT_EQ(f.shell.exit_code, 0);
  // An update quit sets the same state as an ordinary quit, so the close that follows is let
  // through.
  EXPECT_TRUE(f.close());
  const auto log = session_log_text(f.dir);
  const auto update_line = log.find("[info] [update] required update helper ready; quitting application");
  const auto quit_line = log.find("[info] [desktop] explicit application quit requested");
  // Both lines must be found before their positions are compared: npos is the largest value, so a
  // missing quit line would otherwise pass the order check.
  ASSERT_NE(update_line, std::string::npos);
  ASSERT_NE(quit_line, std::string::npos);
  EXPECT_LT(update_line, quit_line);
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

// No panel shows a tray: nothing could bring a hidden window back, so closing
// "main" quits whatever the stored choice says, without asking, and the tray
// is not reported as initialized.
TEST(CloseRules, WithoutATrayClosingQuits) {
  // Two starting points: nothing stored, which would normally ask, and a confirmed "hide", which
  // would normally hide. Both have to end in a quit.
  for (std::string_view stored : {std::string_view{}, std::string_view{R"({"closeToTray":true,"closeBehaviorConfirmed":true})"}}) {
    SCOPED_TRACE(stored);
    AppDir app_dir("no-tray");
    if (!stored.empty()) std::ofstream(app_dir.path() / "desktop-behavior.json", std::ios::binary) << stored;
    FakeShell shell;
    auto made = setup_tray(shell, app_dir.path(), [](platform::TraySpec) -> Result<std::unique_ptr<platform::Tray>> {
      // A successful result holding a null pointer means "no tray here". It is not an error, so
      // setup_tray must still return a usable state.
      return std::unique_ptr<platform::Tray>();
    });
    ASSERT_TRUE(made) << made.error();
    // The close itself is prevented and the exit is requested through the shell, the same path as
    // a confirmed quit with a tray.
    EXPECT_FALSE(handle_window_event(shell, **made, "main", WindowEventKind::close_requested));
    EXPECT_EQ(shell.exit_code, 0);
    EXPECT_TRUE(shell.dialogs.empty());
    EXPECT_TRUE(shell.window_visible) << "never hidden";
    EXPECT_TRUE((*made)->quit_requested.load());
    const std::string log = session_log_text(app_dir.path());
    // Setup succeeds without a tray, so the log must not claim one; the line checked next gives
    // the reason for the quit instead.
    EXPECT_EQ(log.find("system tray initialized"), std::string::npos) << log;
    EXPECT_NE(log.find("[info] [desktop] no system tray: closing the main window quits the application"),
              std::string::npos)
        << log;
  }
}

}  // namespace
}  // namespace qv
