/*
 * Checks the path, text and file helpers of the task store: how the app folder follows from
 * environment variables, how task and clip ids become folder names or are refused, how JSON is
 * read and files are replaced, and where private and user folders lie. Tests that touch the disk
 * begin with an environment of their own and expect paths below its root. Table tests trace each
 * row, so a failure tells which case it was.
 */
#include "task_store/app_folders.h"
#include "task_store/asset_scope.h"
#include "task_store/document_files.h"
#include "task_store/record_text.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "quorvane/platform/user_dirs.h"
#include "store_env.h"

namespace fs = std::filesystem;
using TempEnv = qv::test::StoreEnv;

namespace {

// lstat reports on a link itself, not on what it points to. The mask drops the file type and keeps
// the permission bits with setuid, setgid and sticky.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(AppDataDir, FolderNameFromTheEnvironment) {
  TempEnv env;
  struct Case {
    const char* name;
    const char* value;  // nullptr: unset
    std::string folder;
  };
  // Characters that are not kept are dropped before the dot check. " /../ " loses its slashes and
  // spaces, leaves "..", and so falls back to the default. Bytes that are not UTF-8 refuse the
  // whole name: "Abc" is not rescued from "Abc\xFF".
  const Case cases[] = {
      {"unset", nullptr, "Quorvane"},
      {"empty", "", "Quorvane"},
      {"spaces only", "   ", "Quorvane"},
      {"only dropped characters", "**//\xC3\xA9\\", "Quorvane"},
      {"kept characters, trimmed", "  My App 2!  ", "My App 2"},
      {"one dot", ".", "Quorvane"},
      {"two dots", "..", "Quorvane"},
      {"dots left after dropping", " /../ ", "Quorvane"},
      {"dev name", "Quorvane Dev", "Quorvane Dev"},
      {"not UTF-8", "Abc\xFF", "Quorvane"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.value == nullptr) {
      ::unsetenv("QUORVANE_APP_DATA_DIR_NAME");
    } else {
      ::setenv("QUORVANE_APP_DATA_DIR_NAME", c.value, 1);
    }
    auto dir = qv::app::app_data_dir();
    ASSERT_TRUE(dir.has_value()) << dir.error();
    EXPECT_EQ(*dir, env.data_home() / c.folder);
  }
  EXPECT_FALSE(fs::exists(env.data_home() / "Quorvane")) << "resolving must not create the folder";
}

TEST(AppDataDir, FallsBackToHomeWhenDataHomeIsUnsetOrRelative) {
  TempEnv env;
  // The cast gives both items the same type; a bare nullptr beside a string literal would not
  // deduce one. A relative value is treated like an unset one, as the XDG rules ask.
  for (const char* value : {static_cast<const char*>(nullptr), "relative/data"}) {
    SCOPED_TRACE(value ? value : "unset");
    if (value == nullptr) {
      ::unsetenv("XDG_DATA_HOME");
    } else {
      ::setenv("XDG_DATA_HOME", value, 1);
    }
    EXPECT_EQ(qv::app::app_data_dir().value(), env.root() / "home/.local/share/Quorvane Test");
  }
}

TEST(AppDataDir, TaskAndClipFoldersStayInsideTheirParents) {
  TempEnv env;
  const fs::path tasks = env.app_dir() / "tasks";
  EXPECT_EQ(qv::app::task_work_dir("7d1c").value(), tasks / "7d1c");
  // Space and "#" together become one "-", and so does " / ", which gives Clip-1-final.
  EXPECT_EQ(qv::app::clip_work_dir("7d1c", "Clip #1 / final").value(), tasks / "7d1c/clips/Clip-1-final");
  // Clip ids are rewritten where task ids are refused: this one has nothing left after its dots
  // and dashes are trimmed, so the fallback name "clip" is used.
  EXPECT_EQ(qv::app::clip_work_dir("7d1c", "../../..").value(), tasks / "7d1c/clips/clip");
  // A folder name longer than a file name may be is the clip-id refusal, not an OS error later.
  EXPECT_EQ(qv::app::clip_work_dir("7d1c", std::string(255, 'c')).value(), tasks / "7d1c/clips" / std::string(255, 'c'));
  // 255 bytes is the longest single file name on the usual Linux file systems, so the pair of
  // checks sits right at that border.
  EXPECT_EQ(qv::app::clip_work_dir("7d1c", std::string(256, 'c')).error(), "Invalid clip ID");

  for (const char* id : {"", ".", "..", "../escape", "a/b", "/abs"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(qv::app::task_work_dir(id).error(), "Invalid task ID");
    // The clip id "c" is fine, so this error can only come from the task id.
    EXPECT_EQ(qv::app::clip_work_dir(id, "c").error(), "Invalid task ID");
    EXPECT_EQ(qv::app::task_temp_dir(id).error(), "Invalid task ID");
  }
}

TEST(SanitizePathComponent, Table) {
  struct Case {
    const char* input;
    const char* expected;
  };
  // A run of replaced characters gives one "-", then dots and dashes are trimmed from both ends.
  // ".-.hidden.-." keeps only "hidden", while the inner dot and underscore of "x_y.z" stay. When
  // nothing is left the result is "clip".
  const Case cases[] = {
      {"Clip #1 / final", "Clip-1-final"},
      {"--a--", "a"},
      {"..", "clip"},
      {"", "clip"},
      {"\xC3\xA9", "clip"},                 // a lone é
      {"a \xC3\xA9 b", "a-b"},              // a run of replaced characters is one "-"
      {"a -b", "a--b"},                     // a copied "-" does not merge
      {"x_y.z", "x_y.z"},
      {".-.hidden.-.", "hidden"},
      {"a\x01\x02/b", "a-b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(qv::app::sanitize_path_component(c.input), c.expected);
  }
}

TEST(ValidateClipId, Table) {
  const std::string ascii160(160, 'a');
  std::string two_byte160;
  // The limit counts bytes, not characters: 80 of these make 160 bytes and pass, 81 make 162 and
  // fail.
  for (int i = 0; i < 80; ++i) two_byte160 += "\xC3\xA9";
  struct Case {
    const char* name;
    std::optional<std::string> input;
    std::optional<std::string> expected;  // value when it passes
    // Needed beside `expected`, because an accepted blank id and a refused one both have no
    // expected value.
    bool fails = false;
  };
  // Blank input is accepted as no id at all. Some literals are split in two because a hex escape
  // takes every hex digit that follows: without the split, the "a" of "abc" or the "b" after \x7f
  // would become part of the escape.
  const Case cases[] = {
      {"absent", std::nullopt, std::nullopt},
      {"three spaces", "   ", std::nullopt},
      {"trimmed", "  abc  ", "abc"},
      {"Unicode white space trimmed", "\xE3\x80\x80" "abc\xC2\xA0", "abc"},
      {"160 ASCII bytes", ascii160, ascii160},
      {"161 ASCII bytes", ascii160 + "a", std::nullopt, true},
      {"80 two-byte characters", two_byte160, two_byte160},
      {"81 two-byte characters", two_byte160 + "\xC3\xA9", std::nullopt, true},
      {"tab inside", "a\tb", std::nullopt, true},
      {"DEL inside", "a\x7f" "b", std::nullopt, true},
      {"C1 control inside", "a\xC2\x85" "b", std::nullopt, true},
      {"not UTF-8", "a\xFF", std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string_view> input;
    // The view points into the case table, which outlives the call.
    if (c.input) input = *c.input;
    auto result = qv::app::validate_clip_id(input);
    if (c.fails) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), "Invalid clip ID");
    } else {
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(*result, c.expected);
    }
  }
}

TEST(UnixTimeSecondsString, WholeSecondsAndZeroBefore1970) {
  using namespace std::chrono;
  // The extra 999 milliseconds show that the time is cut to whole seconds and not rounded up.
  const system_clock::time_point at(seconds(1700000000) + milliseconds(999));
  EXPECT_EQ(qv::app::unix_time_seconds_string(at), "1700000000");
  EXPECT_EQ(qv::app::unix_time_seconds_string(system_clock::time_point(seconds(-86400))), "0");
  // The current time has ten digits from 2001 until 2286.
  EXPECT_EQ(qv::app::unix_time_seconds_string().size(), 10u);
}

TEST(FileHelpers, FileHasContent) {
  TempEnv env;
  const fs::path dir = env.root() / "files";
  qv::test::write_file(dir / "empty", "");
  qv::test::write_file(dir / "full", "x");
  // Links are followed: the link counts as having content because its target has.
  fs::create_symlink(dir / "full", dir / "link");
  fs::create_directories(dir / "folder");
  EXPECT_TRUE(qv::app::file_has_content(dir / "full"));
  EXPECT_TRUE(qv::app::file_has_content(dir / "link"));
  EXPECT_FALSE(qv::app::file_has_content(dir / "empty"));
  // A folder is not a file with content, even though it exists.
  EXPECT_FALSE(qv::app::file_has_content(dir / "folder"));
  EXPECT_FALSE(qv::app::file_has_content(dir / "missing"));
}

TEST(FileHelpers, ReadJsonValue) {
  TempEnv env;
  const fs::path dir = env.root() / "json";
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;  // empty: it parses
  };
  // Columns count from 1. In the half-written case the second line has 12 characters, so the end
  // of input is reported at column 13. The nesting limit is 128: the 129th bracket is refused at
  // its own column, before any closing bracket is read.
  const Case cases[] = {
      {"trailing white space", "{}  \n\n\t\r", ""},
      {"trailing letter", "{} a", "syntax error while parsing value - invalid literal; last read: '{} a'; "
                                 "expected end of input at line 1 column 4"},
      {"half written", "{\n  \"tasks\": [", "syntax error while parsing value - unexpected end of input; "
                                            "expected '[', '{', or a literal at line 2 column 13"},
      {"not UTF-8", "{\"a\": \"\xFF\"}", "stream did not contain valid UTF-8"},
      {"128 levels", std::string(128, '[') + std::string(128, ']'), ""},
      {"129 levels", std::string(129, '[') + std::string(129, ']'), "recursion limit exceeded at line 1 column 129"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qv::test::write_file(dir / "doc.json", c.bytes);
    auto value = qv::app::read_json_value(dir / "doc.json");
    // The message is compared in full, so a change of wording in the reader shows up here.
    if (c.error.empty()) {
      EXPECT_TRUE(value.has_value()) << value.error();
    } else {
      ASSERT_FALSE(value.has_value());
      EXPECT_EQ(value.error(), c.error);
    }
  }
  // Failures to open or read carry the system's text and error number, without the path.
  EXPECT_EQ(qv::app::read_json_value(dir / "missing.json").error(), "No such file or directory (os error 2)");
  EXPECT_EQ(qv::app::read_json_value(dir).error(), "Is a directory (os error 21)");
}

TEST(AtomicWrite, CreatesFoldersReplacesAndKeepsModes) {
  TempEnv env;
  const fs::path target = env.root() / "new/deeper/edit-project.json";
  // The first write has to create both missing folders; the second finds them there and replaces
  // the file.
  ASSERT_TRUE(qv::app::write_file_atomically(target, "one", {.file_mode = 0600, .dir_mode = 0700}));
  ASSERT_TRUE(qv::app::write_file_atomically(target, "two", {.file_mode = 0600, .dir_mode = 0700}));
  EXPECT_EQ(qv::test::read_file(target), "two");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(mode_of(target.parent_path()), 0700u);
  // With the target as the only entry, no temporary file was left beside it.
  EXPECT_EQ(qv::test::entries(target.parent_path()), std::vector<std::string>{"edit-project.json"});
}

TEST(AtomicWrite, FailuresKeepTheTargetAndLeaveNoTemporaryFile) {
  TempEnv env;
  const fs::path dir = env.root() / "w";
  qv::test::write_file(dir / "blocker", "a file, not a folder");
  // "blocker" is a file, so nothing can be created below it, and the write fails before there is
  // anything to rename.
  EXPECT_EQ(qv::app::write_file_atomically(dir / "blocker/x.json", "{}").error(), "Not a directory (os error 20)");

  // The rename fails when a non-empty folder stands at the target.
  qv::test::write_file(dir / "target/inside", "old");
  EXPECT_EQ(qv::app::write_file_atomically(dir / "target", "new").error(), "Is a directory (os error 21)");
  EXPECT_EQ(qv::test::read_file(dir / "target/inside"), "old");
  // A leftover temporary file would appear in this list.
  EXPECT_EQ(qv::test::entries(dir), (std::vector<std::string>{"blocker", "target"}));
}

TEST(AtomicWrite, UncoordinatedWritersNeverPublishMixedBytes) {
  TempEnv env;
  const fs::path target = env.root() / "shared.json";
  // Each text is one letter repeated, so a cut or mixed read equals neither of them.
  const std::string a(256 * 1024, 'a');
  const std::string b(256 * 1024, 'b');
  // The file must exist before the reader starts: a missing file reads as empty and would count as
  // a bad read.
  ASSERT_TRUE(qv::app::write_file_atomically(target, a));
  std::atomic<bool> stop{false};
  std::atomic<int> bad_reads{0};
  std::thread reader([&] {
    while (!stop) {
      const std::string seen = qv::test::read_file(target);
      if (seen != a && seen != b) ++bad_reads;
    }
  });
  std::vector<std::thread> writers;
  for (const std::string* bytes : {&a, &b, &a, &b}) {
    // `bytes` is captured by value because the loop variable moves on to the next text while this
    // thread runs. Four writers with 50 rounds each make 200 replacements.
    writers.emplace_back([&, bytes] {
      for (int i = 0; i < 50; ++i) ASSERT_TRUE(qv::app::write_file_atomically(target, *bytes));
    });
  }
  for (auto& w : writers) w.join();
  // The reader is stopped only after the last writer has finished, so it watches all of the
  // writing.
  stop = true;
  reader.join();
  EXPECT_EQ(bad_reads.load(), 0);
  // Apart from the target, these are the folders of the test environment; a forgotten temporary
  // file would add a name.
  EXPECT_EQ(qv::test::entries(env.root()), (std::vector<std::string>{"cache", "config", "data", "home", "runtime", "shared.json", "tmp"}));
}

TEST(PrivateTempDir, CreatedPrivateAndRefusedWhenUnsafe) {
  TempEnv env;
  const fs::path expected = env.root() / "tmp" / ("Quorvane-" + std::to_string(::geteuid()));
  // The user id in the folder name keeps users who share a temporary folder apart.
  EXPECT_EQ(qv::app::task_temp_dir("abc").value(), expected / "tasks/abc");
  EXPECT_EQ(mode_of(expected), 0700u);
  EXPECT_FALSE(fs::exists(expected / "tasks")) << "the task folder itself is not created";

  // A folder left with loose permissions is tightened.
  ::chmod(expected.c_str(), 0777);
  ASSERT_TRUE(qv::platform::private_temp_dir().has_value());
  EXPECT_EQ(mode_of(expected), 0700u);

  // Someone else's folder, or a link planted in its place, is refused.
  ASSERT_EQ(::chown(expected.c_str(), 65534, 65534), 0);
  // Giving the folder to another user takes root rights or the matching capability; without them
  // the assertion above ends the test. The mode is still 0700, so the owner alone causes this
  // refusal.
  EXPECT_EQ(qv::platform::private_temp_dir().error(),
            "unsafe temporary folder " + expected.string() + ": owned by another user");
  // The folder is empty and can be removed this way; it has to go before a link can take its name.
  fs::remove(expected);
  fs::create_directories(env.root() / "elsewhere");
  // The link leads to a folder this test made itself, so the refusal is about the link and not
  // about the owner.
  fs::create_directory_symlink(env.root() / "elsewhere", expected);
  EXPECT_EQ(qv::platform::private_temp_dir().error(),
            "unsafe temporary folder " + expected.string() + ": not a folder or a symbolic link");
}

TEST(UserDirs, VideosRuntimeAndResourceFolders) {
  TempEnv env;
  // No user-dirs.dirs has been written yet, so the default below the home folder is used.
  EXPECT_EQ(qv::platform::videos_dir().value(), env.root() / "home/Videos");
  qv::test::write_file(env.root() / "config/user-dirs.dirs",
                       "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_VIDEOS_DIR=\"$HOME/Filme\"\n");
  // $HOME in the file is expanded, and the entries for other folders are passed over.
  EXPECT_EQ(qv::platform::videos_dir().value(), env.root() / "home/Filme");
  qv::test::write_file(env.root() / "config/user-dirs.dirs", "XDG_VIDEOS_DIR=\"$HOME/\"\n");
  EXPECT_EQ(qv::platform::videos_dir().value(), env.root() / "home/Videos") << "the home folder itself means disabled";

  EXPECT_EQ(qv::platform::runtime_dir(), env.root() / "runtime");
  ::setenv("XDG_RUNTIME_DIR", "relative", 1);
  // A relative runtime folder gives no folder at all; unlike the data folder there is no fallback
  // below home.
  EXPECT_EQ(qv::platform::runtime_dir(), std::nullopt);

  ::setenv("QUORVANE_RESOURCE_DIR", "/opt/res", 1);
  EXPECT_EQ(qv::platform::resource_dir().value(), fs::path("/opt/res"));
  ::unsetenv("QUORVANE_RESOURCE_DIR");
  const fs::path exe = qv::platform::executable_path().value();
  // Without the variable, resources are looked up next to the program's folder: /usr/bin/app would
  // give /usr/share/quorvane.
  EXPECT_EQ(qv::platform::resource_dir().value(), (exe.parent_path().parent_path() / "share/quorvane").lexically_normal());
}

TEST(AssetScope, AdmitsSingleFilesOrReportsNoScope) {
  // A null scope is answered with an error and not dereferenced.
  EXPECT_EQ(qv::app::allow_asset_path(nullptr, "/v.mp4").error(), "Cannot access asset scope");
  qv::app::MemoryAssetScope scope;
  ASSERT_TRUE(qv::app::allow_asset_path(&scope, "/videos/v.mp4"));
  ASSERT_TRUE(qv::app::allow_asset_path(&scope, "/videos/v.mp4"));
  EXPECT_TRUE(scope.is_allowed("/videos/v.mp4"));
  // Admitting a file does not open the folder it lies in.
  EXPECT_FALSE(scope.is_allowed("/videos"));
  // The same path was admitted twice but is kept once.
  EXPECT_EQ(scope.admitted().size(), 1u);
}

}  // namespace
