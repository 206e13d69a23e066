// The dispatch core end to end through invoke(): admission, name lookup,
// argument reading by kind, threading, blocking-job failures and answers.
// It links no handler family: the rows here are a test family of small
// handlers under the product's command names, most of them typed (their
// arguments deduced), a few raw ones with hand-written argument lists that
// read out of step with their row.
#include "commands/dispatcher.h"

#include <algorithm>
#include <atomic>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "commands/call_context.h"
#include "commands/command_rows.h"
#include "logger.h"
#include "quorvane/poison_lock.h"
#include "quorvane_test/command_calls.h"
#include "quorvane_test/temp_env.h"

namespace {

using namespace qv::app;
using nlohmann::json;

// Stand-ins for state objects whose subsystems this test leaves out.
struct FakeTaskStore {};
struct FakeBehaviorState {};
// SetUp leaves this one unregistered. Tests that need it register it themselves, and the others
// use the gap to get the "state not managed" error.
struct FakeTaskRuntime {};

}  // namespace

// Ties each fake type to the StateObject slot it stands for, so a handler can take a shared_ptr to
// the fake as a parameter. A specialization can't be declared inside the unnamed namespace, which
// is why that is closed above and opened again below.
template <>
struct qv::app::ManagedState<FakeTaskStore> : ManagedAs<StateObject::task_store> {};
template <>
struct qv::app::ManagedState<FakeBehaviorState> : ManagedAs<StateObject::desktop_behavior_state> {};
template <>
struct qv::app::ManagedState<FakeTaskRuntime> : ManagedAs<StateObject::task_runtime> {};

namespace {

// Written by running_count_handler and sha256_handler, read by the threading test. It is atomic
// because the async handler writes it from another thread.
std::atomic<std::thread::id> g_handler_thread;

// ---- test handlers ----

constexpr auto kRequired = qv::json::Presence::required;
// With this presence a key that is null and a key that is absent both give an empty optional, as
// the two optional u64 cases check.
constexpr auto kOptional = qv::json::Presence::optional_may_be_left_out;

// Stand-ins for the records the rows of set_tray_unread_count and
// open_external_url name.
struct TrayCountArgs {
  std::uint32_t count = 0;
};
// The member's C++ type decides the accepted range: a uint32_t takes 4294967295 and refuses
// 4294967296 and -1.
constexpr qv::json::FieldSpec kTrayCountFields[] = {qv::json::field<&TrayCountArgs::count>("count", kRequired)};
// An overload chosen by its type_identity tag, which is how the typed code gets from a C++ struct
// to its field list. The spec is static, so the returned reference stays valid. The name inside
// it, not the struct's name, is what shows up in the deduced row.
const qv::json::RecordSpec& record_spec(std::type_identity<TrayCountArgs>) {
  static constexpr qv::json::RecordSpec spec{"TrayUnreadCountArgs", kTrayCountFields};
  return spec;
}
struct UrlArgs {
  std::string url;
};
constexpr qv::json::FieldSpec kUrlFields[] = {qv::json::field<&UrlArgs::url>("url", kRequired)};
const qv::json::RecordSpec& record_spec(std::type_identity<UrlArgs>) {
  static constexpr qv::json::RecordSpec spec{"UrlArgs", kUrlFields};
  return spec;
}

// The parameter order is the order of the row's arguments: app, state, then the record.
// CommandTable.ArgumentsDeducedFromTheHandler checks exactly this sequence.
Answer tray_count_handler(CallContext&, AppHandle*, std::shared_ptr<FakeBehaviorState>, const TrayCountArgs& args) {
  return json_answer(args.count);
}

// A stand-in for the record of start_update_helper, with the same keys,
// kinds and order.
struct OfferArgs {
  std::string update_mode, environment, current_version, target_version, download_url, sha256;
  std::optional<std::uint64_t> size_bytes;
  std::optional<std::string> release_notes;
  bool silent = false;
};
// Fields are read in this order and the first failure is the answer. With updateMode 1 and silent
// "no", both wrong, the error names updateMode; moving a line here changes which error the tests
// see.
constexpr qv::json::FieldSpec kOfferFields[] = {
    qv::json::field<&OfferArgs::update_mode>("updateMode", kRequired),
    qv::json::field<&OfferArgs::environment>("environment", kRequired),
    qv::json::field<&OfferArgs::current_version>("currentVersion", kRequired),
    qv::json::field<&OfferArgs::target_version>("targetVersion", kRequired),
    qv::json::field<&OfferArgs::download_url>("downloadUrl", kRequired),
    qv::json::field<&OfferArgs::sha256>("sha256", kRequired),
    qv::json::field<&OfferArgs::size_bytes>("sizeBytes", kOptional),
    qv::json::field<&OfferArgs::release_notes>("releaseNotes", kOptional),
    qv::json::field<&OfferArgs::silent>("silent", kRequired),
};
const qv::json::RecordSpec& record_spec(std::type_identity<OfferArgs>) {
  static constexpr qv::json::RecordSpec spec{"UpdateOffer", kOfferFields};
  return spec;
}

Answer update_helper_handler(CallContext&, AppHandle*, OfferArgs offer) {
  // Only sizeBytes is answered, so the u64 cases can see the number that was read. An empty
  // optional becomes null.
  return json_answer(offer.size_bytes ? json(*offer.size_bytes) : json(nullptr));
}

// Raw: its row names another record (UpdateCheckArgs).
Answer reads_another_record_handler(CallContext& c) {
  // This read agrees with the row, whose first argument is the store, so the call gets past it and
  // fails at the record below.
  QV_TRY(c.state<FakeTaskStore>());
  // The row names UpdateCheckArgs at this place while OfferArgs carries the spec name UpdateOffer.
  // QV_TRY hands the resulting error back as the answer.
  QV_TRY(c.arguments<OfferArgs>());
  return null_answer();
}

Answer open_url_handler(CallContext&, const UrlArgs& args) { return json_answer(args.url); }

// Stand-ins for the records of upload_file_to_signed_url and compute_file_sha256.
struct SignedUploadArgs {
  std::string path, url, method;
  // A std::map keeps its keys sorted, so headers sent as b, a are answered as a, b.
  std::map<std::string, std::string> headers;
};
// headers names its kind explicitly, unlike the other fields here. Each value must be a string:
// {"a":1} fails under the key headers.
constexpr qv::json::FieldSpec kSignedUploadFields[] = {
    qv::json::field<&SignedUploadArgs::path>("path", kRequired),
    qv::json::field<&SignedUploadArgs::url>("url", kRequired),
    qv::json::field<&SignedUploadArgs::method>("method", kRequired),
    qv::json::field<&SignedUploadArgs::headers, TextMapKind>("headers", kRequired),
};
const qv::json::RecordSpec& record_spec(std::type_identity<SignedUploadArgs>) {
  static constexpr qv::json::RecordSpec spec{"SignedUploadArgs", kSignedUploadFields};
  return spec;
}
struct PathArgs {
  std::string path;
};
constexpr qv::json::FieldSpec kPathFields[] = {qv::json::field<&PathArgs::path>("path", kRequired)};
const qv::json::RecordSpec& record_spec(std::type_identity<PathArgs>) {
  static constexpr qv::json::RecordSpec spec{"PathArgs", kPathFields};
  return spec;
}

// Answers null whatever it is given. Its one parameter makes the row depend on the task store,
// which SetUp registers.
Answer load_config_handler(CallContext&, std::shared_ptr<FakeTaskStore>) { return null_answer(); }

Answer signed_upload_handler(CallContext&, std::shared_ptr<FakeTaskStore>, SignedUploadArgs args) {
  return json_answer(args.headers);
}

Answer running_count_handler(CallContext&, std::shared_ptr<FakeTaskRuntime>) {
  // Also the handler for the missing-state case: without a registered FakeTaskRuntime the call
  // fails with an error about `runtime` instead of answering 0.
  g_handler_thread = std::this_thread::get_id();
  return json_answer(0);
}

// Blocking body chosen by the path: a fatal error, an error text, a value.
Answer sha256_handler(CallContext& c, const PathArgs& args) {
  // Copied so that the lambda below can capture its own string and doesn't depend on the lifetime
  // of args.
  const std::string path = args.path;
  // Taken in the handler body and not inside the blocking job, so the threading test learns where
  // the handler itself runs.
  g_handler_thread = std::this_thread::get_id();
  QV_TRY_ASSIGN(std::string digest, c.run_blocking([path]() -> qv::Result<std::string> {
    // An exception is reported with the row's blocking prefix in front: "Publication hash task
    // failed: worker hit a fatal error".
    if (path == "fatal") throw std::runtime_error("worker hit a fatal error");
    // A returned failure, unlike the exception above, reaches the caller without the prefix.
    if (path == "missing") return qv::fail("Failed to open publication video: No such file");
    return std::string(64, 'a');
  }));
  return json_answer(digest);
}

// A Result<void> that succeeded carries no value, and null_answer_of turns it into the answer
// null.
Answer restart_handler(CallContext&, AppHandle*) { return null_answer_of(qv::Result<void>{}); }

// Throws outside any blocking job. The call still ends in an ordinary error answer that holds just
// the exception's text.
Answer poisoned_read_handler(CallContext&) { throw qv::PoisonedError("store poisoned"); }

// Raw: its row names no arguments.
Answer reads_past_its_row_handler(CallContext& c) {
  // The row's argument list is empty, so asking for any record is refused with "reads more
  // arguments than its row names".
  QV_TRY(c.arguments<UrlArgs>());
  return null_answer();
}

// Raw: its row names an arguments record.
Answer answers_early_handler(CallContext&) {
  return null_answer();  // its arguments record left unread
}

// Under makes the record sit inside a "request" member instead of being spread over the top level
// of the arguments. The states come before it in the parameter list, so a missing state is
// reported before a missing request.
Answer under_key_handler(CallContext&, AppHandle*, std::shared_ptr<FakeTaskStore>, std::shared_ptr<FakeTaskRuntime>,
                         Under<"request", PathArgs> request) {
  return json_answer(request.path);
}

Answer emits_event_handler(CallContext&, AppHandle* app) {
  // The payload is JSON already written as text. The event sink in the fixture records it after
  // the event name and a space.
  app->events().emit("task-progress", JsonText{R"({"localId":"a"})"});
  return null_answer();
}

// gtest builds a new fixture for each test, so a state registered in one test is gone in the next.
class DispatcherTest : public ::testing::Test {
 protected:
  // Fills the registry and the handler table before each test body. task_runtime is left out on
  // purpose; see FakeTaskRuntime.
  void SetUp() override {
    calls_.states.manage(StateObject::task_store, std::make_shared<FakeTaskStore>());
    calls_.states.manage(StateObject::desktop_behavior_state, std::make_shared<FakeBehaviorState>());
    calls_.handlers.add(test_family());
  }

  // The rows of the test family, built once.
  static std::span<const CommandRow> test_family() {
    static constexpr ArgSpec kStore{"store", ArgKind::state, StateObject::task_store, {}};
    // Written by hand because raw handlers have no parameters to deduce a list from. The list is
    // what the dispatcher holds the handler's reads against, here the store and then an
    // UpdateCheckArgs record.
    static constexpr ArgSpec kCheckArgs[] = {kStore, {"UpdateCheckArgs", ArgKind::fields, {}, "UpdateCheckArgs"}};
    static constexpr ArgSpec kRevealArgs[] = {
        {"RevealRenderedClipArgs", ArgKind::fields, {}, "RevealRenderedClipArgs"}};
    // Typed rows come from sync_command and async_command, which deduce the arguments. The three
    // rows in braces pair a raw handler with a list that it breaks, each in another way. The
    // declared rows have a name but no handler.
    static const CommandRow rows[] = {
        sync_command<load_config_handler>("load_config"),
        sync_command<tray_count_handler>("set_tray_unread_count"),
        sync_command<update_helper_handler>("start_update_helper"),
        sync_command<open_url_handler>("open_external_url"),
        async_command<signed_upload_handler>("upload_file_to_signed_url", "Publication upload task failed: "),
        sync_command<running_count_handler>("get_running_local_task_count"),
        async_command<sha256_handler>("compute_file_sha256", "Publication hash task failed: "),
        sync_command<restart_handler>("restart_for_update"),
        sync_command<poisoned_read_handler>("get_update_helper_state"),
        {"cleanup_macos_update_backup", CommandKind::sync, {}, {}, reads_past_its_row_handler, {}},
        {"reveal_rendered_clip", CommandKind::sync, kRevealArgs, {}, answers_early_handler, {}},
        {"check_client_update", CommandKind::async, kCheckArgs, {}, reads_another_record_handler, {}},
        sync_command<emits_event_handler>("quit_for_update"),
        async_command<under_key_handler>("render_video_spec", "Local render task error: "),
        declared_command("list_server_tasks"),
        declared_command("refresh_server_artifacts"),
    };
    // The span points into the static array, so it stays valid after the return.
    return rows;
  }

  // For tests that choose the window or send a bytes payload; the overload below takes just a name
  // and JSON text.
  Answer call(const std::string& window, const std::string& name, Call::Arguments arguments) {
    return calls_.call(window, name, std::move(arguments));
  }
  Answer call(const std::string& name, const char* args_text) { return calls_.call(name, args_text); }

  // Must stay the first member: the two references below are bound from it, and members are
  // initialized in the order they are declared.
  qv::test::CommandCalls calls_;
  StateRegistry& states_ = calls_.states;
  Dispatcher& dispatcher_ = calls_.dispatcher();
};

using Case = qv::test::CallCase;
constexpr auto expect_case = qv::test::expect_call;

TEST_F(DispatcherTest, AdmissionAndNameMatching) {
  struct Admission {
    const char* window;
    const char* name;
    const char* error;  // nullptr: admitted and handled
  };
  // Allowed windows are "main" and labels starting with "editor-", where the rest may be empty, so
  // "editor-" passes and "editor" does not. Labels and names are compared with case and spaces
  // intact: "load_config " with a trailing space gives a message with two spaces. A declared
  // command passes admission and fails afterwards, with "not found" instead of "not allowed by
  // ACL".
  const Admission cases[] = {
      {"main", "load_config", nullptr},
      {"editor-7", "load_config", nullptr},
      {"editor-", "load_config", nullptr},
      {"Main", "load_config", "Command load_config not allowed by ACL"},
      {"other", "load_config", "Command load_config not allowed by ACL"},
      {"editor", "load_config", "Command load_config not allowed by ACL"},
      {"main", "Load_config", "Command Load_config not allowed by ACL"},
      {"main", "load_config ", "Command load_config  not allowed by ACL"},
      {"main", "list_server_tasks", "Command list_server_tasks not found"},
      {"editor-7", "refresh_server_artifacts", "Command refresh_server_artifacts not found"},
      {"main", "start_task", "Command start_task not allowed by ACL"},  // its family is not joined here
  };
  for (const Admission& c : cases) {
    SCOPED_TRACE(std::string(c.window) + " " + c.name);
    Answer got = call(c.window, c.name, json::object());
    if (c.error == nullptr) {
      // The streamed got.error() is evaluated only when the check fails, so a successful answer is
      // never asked for its error.
      EXPECT_TRUE(got.has_value()) << got.error();
    } else {
      // A fatal check, since the next line may read error() only on a failed answer.
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), c.error);
    }
  }
}

TEST_F(DispatcherTest, DispatchCommandMatchesExactNamesOnly) {
  // Four near misses of load_config (case, trailing space, leading space, cut short) and one
  // declared command, which has a row but no handler and so is not dispatched either.
  for (const char* name : {"Load_config", "load_config ", " load_config", "load_confi", "list_server_tasks"}) {
    SCOPED_TRACE(name);
    bool answered = false;
    // Calls dispatch_command directly, without the admission step that invoke() puts in front. The
    // callback captures answered by reference, which is fine as both live in this loop pass.
    Call c{.window_label = "main", .name = name, .answer = answer_to([&](Answer) { answered = true; })};
    // False means the call was not taken: the callback has not run and is still in c, so the
    // caller can answer it in its own way.
    EXPECT_FALSE(dispatcher_.dispatch_command(c));
    EXPECT_FALSE(answered);
    ASSERT_NE(c.answer, nullptr) << "a call not handled stays with the shell";
  }
}

TEST_F(DispatcherTest, ScalarArgumentKinds) {
  const char* helper_args =
      R"("updateMode":"optional","environment":"prod","currentVersion":"1","targetVersion":"2",)"
      R"("downloadUrl":"https://x","sha256":"ab","silent":false)";
  // helper_args holds the required members without braces; this adds optional ones and closes the
  // object.
  auto helper = [&](std::string more) { return "{" + std::string(helper_args) + more + "}"; };
  // Named strings, because the table below takes c_str() pointers from them that must last until
  // its loop has ended.
  const std::string size_null = helper(R"(,"sizeBytes":null)"), size_absent = helper("");
  const std::string size_float = helper(R"(,"sizeBytes":12.0)"), size_negative = helper(R"(,"sizeBytes":-5)");
  // 18446744073709551615 is 2^64 - 1, the largest u64. It must come back digit for digit, which a
  // detour through a double would not give.
  const std::string size_max = helper(R"(,"sizeBytes":18446744073709551615)");
  // Each row gives a title, command and arguments, then the expected answer, or nullptr followed
  // by the expected error. Numbers are judged by how they are written: 1e2 and 12.0 are whole
  // values but count as floating point and are refused, the first shown as 100.0. Unknown keys
  // such as extra are ignored, so {"counts":1} fails for the missing count and not for the stray
  // key.
  const Case cases[] = {
      {"u32 zero", "set_tray_unread_count", R"({"count":0})", "0"},
      {"u32 max", "set_tray_unread_count", R"({"count":4294967295})", "4294967295"},
      {"u32 negative", "set_tray_unread_count", R"({"count":-1})", nullptr,
       "invalid args `count` for command `set_tray_unread_count`: invalid value: integer `-1`, expected u32"},
      {"u32 too large", "set_tray_unread_count", R"({"count":4294967296})", nullptr,
       "invalid args `count` for command `set_tray_unread_count`: invalid value: integer `4294967296`, expected u32"},
      {"u32 fraction", "set_tray_unread_count", R"({"count":2.5})", nullptr,
       "invalid args `count` for command `set_tray_unread_count`: invalid type: floating point `2.5`, expected u32"},
      {"u32 exponent", "set_tray_unread_count", R"({"count":1e2})", nullptr,
       "invalid args `count` for command `set_tray_unread_count`: invalid type: floating point `100.0`, expected u32"},
      {"u32 missing", "set_tray_unread_count", R"({"counts":1})", nullptr,
       "invalid args `count` for command `set_tray_unread_count`: "
       "command set_tray_unread_count missing required key count"},
      {"optional u64 null", "start_update_helper", size_null.c_str(), "null"},
      {"optional u64 absent", "start_update_helper", size_absent.c_str(), "null"},
      {"u64 max", "start_update_helper", size_max.c_str(), "18446744073709551615"},
      {"u64 whole float", "start_update_helper", size_float.c_str(), nullptr,
       "invalid args `sizeBytes` for command `start_update_helper`: "
       "invalid type: floating point `12.0`, expected u64"},
      {"u64 negative", "start_update_helper", size_negative.c_str(), nullptr,
       "invalid args `sizeBytes` for command `start_update_helper`: invalid value: integer `-5`, expected u64"},
      {"boolean missing", "start_update_helper", R"({"updateMode":"x","environment":"x","currentVersion":"x",
          "targetVersion":"x","downloadUrl":"x","sha256":"x"})", nullptr,
       "invalid args `silent` for command `start_update_helper`: "
       "command start_update_helper missing required key silent"},
      {"first failure wins", "start_update_helper", R"({"updateMode":1,"silent":"no"})", nullptr,
       "invalid args `updateMode` for command `start_update_helper`: invalid type: integer `1`, expected a string"},
      {"empty text", "open_external_url", R"({"url":""})", R"("")"},
      {"required text null", "open_external_url", R"({"url":null})", nullptr,
       "invalid args `url` for command `open_external_url`: invalid type: null, expected a string"},
      {"key is case-sensitive", "open_external_url", R"({"URL":"x"})", nullptr,
       "invalid args `url` for command `open_external_url`: command open_external_url missing required key url"},
      {"text map", "upload_file_to_signed_url",
       R"({"path":"p","url":"u","method":"PUT","headers":{"b":"2","a":"1"},"extra":0})", R"({"a":"1","b":"2"})"},
      {"text map with a number", "upload_file_to_signed_url",
       R"({"path":"p","url":"u","method":"PUT","headers":{"a":1}})", nullptr,
       "invalid args `headers` for command `upload_file_to_signed_url`: invalid type: integer `1`, expected a string"},
  };
  for (const Case& c : cases) expect_case(c, call(c.command, c.args));
}

TEST_F(DispatcherTest, BytesPayloadFailsEveryJsonArgument) {
  // The content of the bytes plays no part. A record read from such a call fails at its first
  // field, which is why start_update_helper below complains about updateMode.
  Answer got = call("main", "open_external_url", RawBytes{{1, 2, 3}});
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(),
            "invalid args `url` for command `open_external_url`: command open_external_url expected a value for key "
            "url but the call carried a bytes payload");
  got = call("main", "start_update_helper", RawBytes{{1}});
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(),
            "invalid args `updateMode` for command `start_update_helper`: command start_update_helper expected a "
            "value for key updateMode but the call carried a bytes payload");
  // A command without JSON arguments doesn't care.
  EXPECT_TRUE(call("main", "load_config", RawBytes{{1}}).has_value());
}

TEST_F(DispatcherTest, ExecutionAndAnswers) {
  // The last three rows concern handlers out of step with their rows. check_client_update gets {},
  // which also lacks updateMode, yet the mismatch is what gets reported, so the record's name is
  // checked before its fields. For reveal_rendered_clip the handler does return null, and that
  // answer is replaced by the error because the record was never read.
  const Case cases[] = {
      {"blocking job fails by itself", "compute_file_sha256", R"({"path":"fatal"})", nullptr,
       "Publication hash task failed: worker hit a fatal error"},
      {"body error text unchanged", "compute_file_sha256", R"({"path":"missing"})", nullptr,
       "Failed to open publication video: No such file"},
      {"blocking value", "compute_file_sha256", R"({"path":"ok"})",
       R"("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa")"},
      {"body returning nothing answers null", "restart_for_update", "{}", "null"},
      {"fatal error in a sync body", "get_update_helper_state", "{}", nullptr, "store poisoned"},
      {"state not managed", "get_running_local_task_count", "{}", nullptr,
       "state not managed for field `runtime` on command `get_running_local_task_count`: "
       "no TaskRuntime is registered"},
      {"handler out of step with its row", "cleanup_macos_update_backup", "{}", nullptr,
       "command cleanup_macos_update_backup reads more arguments than its row names"},
      {"handler reading another record than its row names", "check_client_update", "{}", nullptr,
       "command check_client_update reads its arguments out of step with its row at `UpdateCheckArgs` "
       "(arguments record)"},
      {"handler answering before reading all", "reveal_rendered_clip", R"({"localId":"a","clipId":"b"})", nullptr,
       "command reveal_rendered_clip answered without reading all its arguments"},
  };
  for (const Case& c : cases) expect_case(c, call(c.command, c.args));
}

TEST_F(DispatcherTest, SyncRunsOnTheCallingThreadAsyncDoesNot) {
  // Needed before the first call: running_count_handler takes this state, and without it would
  // never run and store its thread.
  states_.manage(StateObject::task_runtime, std::make_shared<FakeTaskRuntime>());
  ASSERT_TRUE(call("get_running_local_task_count", "{}").has_value());
  EXPECT_EQ(g_handler_thread.load(), std::this_thread::get_id());
  ASSERT_TRUE(call("compute_file_sha256", R"({"path":"ok"})").has_value());
  // The sync call before left this thread's id in the variable, so the check passes only if the
  // async handler really ran and stored another one.
  EXPECT_NE(g_handler_thread.load(), std::this_thread::get_id());
}

TEST_F(DispatcherTest, EventsReachTheSinkThroughTheAppHandle) {
  ASSERT_TRUE(call("quit_for_update", "{}").has_value());
  // Compares the whole list, so a second event or a lost one fails too.
  EXPECT_EQ(calls_.events.seen(), std::vector<std::string>{R"(task-progress {"localId":"a"})"});
}

TEST_F(DispatcherTest, RecordUnderItsKeyAfterTheStates) {
  // The arguments are {}, so request is missing as well. That the error names runtime shows the
  // states are read first; the store before it is found because SetUp registered it.
  const Case cases[] = {
      {"state read before the record", "render_video_spec", "{}", nullptr,
       "state not managed for field `runtime` on command `render_video_spec`: no TaskRuntime is registered"},
  };
  for (const Case& c : cases) expect_case(c, call(c.command, c.args));
  states_.manage(StateObject::task_runtime, std::make_shared<FakeTaskRuntime>());
  // With the runtime in place the record itself is read. An array fills the fields by position, so
  // ["p"] gives path "p". A path at the top level doesn't count, because the record is looked for
  // only under request.
  const Case managed[] = {
      {"object form", "render_video_spec", R"({"request":{"path":"p"}})", R"("p")"},
      {"array form", "render_video_spec", R"({"request":["p"]})", R"("p")"},
      {"key missing", "render_video_spec", R"({"path":"p"})", nullptr,
       "invalid args `request` for command `render_video_spec`: "
       "command render_video_spec missing required key request"},
  };
  for (const Case& c : managed) expect_case(c, call(c.command, c.args));
}

TEST(CommandTable, ArgumentsDeducedFromTheHandler) {
  struct Want {
    std::string_view key;
    ArgKind kind;
    // Compared only for state arguments; the other rows leave it at its default.
    StateObject object;
    std::string_view record;
  };
  auto expect_args = [](const CommandRow& row, std::initializer_list<Want> want) {
    SCOPED_TRACE(row.name);
    // Leaves just the lambda when it fails, which is enough to keep the loop below from indexing
    // past row.args.
    ASSERT_EQ(row.args.size(), want.size());
    std::size_t i = 0;
    for (const Want& w : want) {
      const ArgSpec& got = row.args[i++];
      EXPECT_EQ(got.key, w.key);
      EXPECT_EQ(got.kind, w.kind);
      if (w.kind == ArgKind::state) EXPECT_EQ(got.object, w.object);
      EXPECT_EQ(got.record, w.record);
    }
  };
  using enum ArgKind;
  const CommandRow under = async_command<under_key_handler>("render_video_spec", "Local render task error: ");
  // app and the states get fixed keys. A record wrapped in Under is of kind record, with the
  // wrapper's key and the spec's name in separate columns.
  expect_args(under, {{"app", app, {}, {}},
                      {"store", state, StateObject::task_store, {}},
                      {"runtime", state, StateObject::task_runtime, {}},
                      {"request", record, {}, "PathArgs"}});
  EXPECT_EQ(under.kind, CommandKind::async);
  EXPECT_EQ(under.blocking_prefix, "Local render task error: ");
  EXPECT_NE(under.handler, nullptr);
  // A record without Under is of kind fields, and its spec name serves as both key and record.
  expect_args(sync_command<tray_count_handler>("set_tray_unread_count"),
              {{"app", app, {}, {}},
               {"state", state, StateObject::desktop_behavior_state, {}},
               {"TrayUnreadCountArgs", fields, {}, "TrayUnreadCountArgs"}});
  // The CallContext parameter is not an argument, so a handler that takes nothing else has an
  // empty list.
  expect_args(sync_command<poisoned_read_handler>("get_update_helper_state"), {});
}

TEST(CommandTable, JoinRulesAndAllowList) {
  static const CommandRow first[] = {sync_command<load_config_handler>("load_config"),
                                     declared_command("list_server_tasks")};
  static const CommandRow second[] = {sync_command<restart_handler>("restart_for_update")};
  HandlerTable table;
  table.add(first);
  table.add(second);
  // The allow list keeps the order of joining and includes declared commands, whereas size() below
  // counts 2 of these 3 rows.
  const std::vector<std::string_view> joined{"load_config", "list_server_tasks", "restart_for_update"};
  EXPECT_EQ(table.allow_list(), joined);
  EXPECT_EQ(table.size(), 2u) << "rows with a handler";
  EXPECT_NE(table.find("load_config"), nullptr);
  // find() gives only commands that can run; find_row() on the next line also gives declared ones.
  EXPECT_EQ(table.find("list_server_tasks"), nullptr);
  EXPECT_EQ(table.find_row("list_server_tasks")->kind, CommandKind::declared);
  EXPECT_EQ(table.find_row("save_config"), nullptr);

  // Each of these is a bug; a refused family joins no row.
  static constexpr ArgSpec kStoreTwice[] = {{"store", ArgKind::state, StateObject::task_store, {}},
                                            {"store", ArgKind::state, StateObject::publishing_store, {}}};
  struct Bad {
    std::vector<CommandRow> rows;
    const char* error;
  };
  // One broken rule per family. "Registered twice" is checked against rows already joined
  // (load_config) as well as within one family (save_config). kStoreTwice repeats the key with two
  // different state objects, so the key alone decides. In the dev_reset_auth family the row before
  // the faulty one is fine, which shows that one bad row keeps out the whole family.
  const Bad bad[] = {
      {{sync_command<restart_handler>("load_config")}, "command load_config is registered twice"},
      {{declared_command("save_config"), declared_command("save_config")}, "command save_config is registered twice"},
      {{{"save_config", CommandKind::sync, {}, {}, nullptr, {}}}, "command save_config has no handler"},
      {{{"batch_get_job_progress", CommandKind::declared, {}, {}, answers_early_handler, {}}},
       "declared command batch_get_job_progress cannot have a handler"},
      {{declared_command("get_tasks"),
        {"dev_reset_auth", CommandKind::sync, {}, "Reset failed: ", answers_early_handler, {}}},
       "command dev_reset_auth has a blocking prefix but is not async"},
      {{{"get_tasks", CommandKind::sync, kStoreTwice, {}, answers_early_handler, {}}},
       "command get_tasks names argument `store` twice"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.error);
    // Caught by hand instead of with EXPECT_THROW, because the message is compared too.
    try {
      table.add(b.rows);
      ADD_FAILURE() << "joined";
    } catch (const std::logic_error& error) {
      EXPECT_STREQ(error.what(), b.error);
    }
    // Checked after each refusal. It also keeps the cases independent: had get_tasks stayed from
    // the dev_reset_auth family, the last case would fail as registered twice.
    EXPECT_EQ(table.allow_list(), joined);
  }
}

// A record the answers below claim: one required member, one optional.
struct Clip {
  std::string id;
  std::optional<double> score;
};
// score may be null, as in kClip, or absent, as in the first element of kClipsOneBad, and both
// match the declared type.
constexpr qv::json::FieldSpec kClipFields[] = {
    qv::json::field<&Clip::id>("id", kRequired),
    qv::json::field<&Clip::score>("score", qv::json::Presence::optional)};
const qv::json::RecordSpec& record_spec(std::type_identity<Clip>) {
  static constexpr qv::json::RecordSpec spec{"Clip", kClipFields};
  return spec;
}

// Makes a separate handler for each text. A template argument can't be a string literal, so the
// texts are the named constexpr arrays below.
template <const char* Text>
Answer answers_text(CallContext&) {
  return JsonText{Text};
}
Answer fails_by_itself(CallContext&) { return qv::fail("Task not found"); }

constexpr char kClip[] = R"({"id":"a","score":null})";
constexpr char kExtraMember[] = R"({"id":"a","extra":1})";
constexpr char kNoId[] = R"({"score":1})";
// Only the second element is wrong, and the error locates it as `[1].id`, counting from zero.
constexpr char kClipsOneBad[] = R"([{"id":"a"},{"id":5}])";
constexpr char kNull[] = "null";
constexpr char kOne[] = "1";
constexpr char kEmptyObject[] = "{}";
constexpr char kPath[] = R"("/clips/a.mp4")";

// Test builds hold each answer to its row's declared type; the product passes
// every answer on as its handler wrote it.
TEST(DeclaredAnswers, AnAnswerThatLiesAboutItsTypeFailsItsCall) {
  // The last argument declares the answer's type. free_json declares none, so its text is not
  // checked. path_or_null allows two types, and the error for a number names the first of them, a
  // string.
  static const CommandRow rows[] = {
      sync_command<answers_text<kClip>>("clip", answers<Clip>()),
      sync_command<answers_text<kExtraMember>>("clip_with_extra_member", answers<Clip>()),
      sync_command<answers_text<kNoId>>("clip_without_id", answers<Clip>()),
      sync_command<answers_text<kClipsOneBad>>("clips", answers_list_of<Clip>()),
      sync_command<answers_text<kNull>>("clip_or_null", answers_or_null<Clip>()),
      sync_command<answers_text<kOne>>("flag", answers_value<bool>()),
      sync_command<answers_text<kEmptyObject>>("done", answers_value<std::nullptr_t>()),
      sync_command<answers_text<kNull>>("path_or_null", answers_value<std::string, std::nullptr_t>()),
      sync_command<answers_text<kOne>>("path_or_null_given_a_number", answers_value<std::string, std::nullptr_t>()),
      sync_command<answers_text<kPath>>("free_json"),
      sync_command<fails_by_itself>("failing_clip", answers<Clip>()),
  };
  const qv::test::TempEnv env("declared-answers");
  // Opens the log in the temporary folder before any call is made, so the lines about mismatched
  // answers land where the end of this test reads them.
  qv::init_session_log(env.app_dir());
  qv::test::CommandCalls calls;
  calls.handlers.add(rows);
  // Gives the error expected for an answer that doesn't match its type. Without QV_TEST_BRIDGE it
  // gives an empty string, which the loop below takes as "the answer goes through", so one table
  // serves both builds.
  const auto lie = [](const char* command, const char* line) -> std::string {
#ifdef QV_TEST_BRIDGE
    return std::string("the answer of `") + command + "` does not match its declared type: " + line;
#else
    (void)command, (void)line;
    return {};
#endif
  };
  struct Declared {
    const char* command;
    const char* answer;
    std::string error;  // empty: the answer goes through
  };
  const Declared cases[] = {
      {"clip", kClip, {}},
      {"clip_with_extra_member", kExtraMember, lie("clip_with_extra_member", "`extra`: unknown member")},
      {"clip_without_id", kNoId, lie("clip_without_id", "`id`: missing member")},
      {"clips", kClipsOneBad, lie("clips", "`[1].id`: invalid type: integer `5`, expected a string")},
      {"clip_or_null", kNull, {}},
      {"flag", kOne, lie("flag", "invalid type: integer `1`, expected a boolean")},
      {"done", kEmptyObject, lie("done", "invalid type: object, expected null")},
      {"path_or_null", kNull, {}},
      {"path_or_null_given_a_number", kOne,
       lie("path_or_null_given_a_number", "invalid type: integer `1`, expected a string")},
      {"free_json", kPath, {}},
  };
  for (const Declared& c : cases) {
    SCOPED_TRACE(c.command);
    const Answer got = calls.call(c.command, "{}");
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error();
      // The text must arrive exactly as the handler wrote it: kClip keeps its "score":null.
      EXPECT_EQ(got->text, c.answer);
    } else {
      ASSERT_FALSE(got.has_value()) << got->text;
      EXPECT_EQ(got.error(), c.error);
    }
  }
  // A failure is no answer to check: its text reaches the page unchanged.
  EXPECT_EQ(calls.call("failing_clip", "{}").error(), "Task not found");
#ifdef QV_TEST_BRIDGE
  // Each caught lie is also a line of the session log.
  const std::string log =
      qv::test::read_file(env.app_dir() / "logs" / ("client-" + qv::session_log_date() + ".log"));
  // Looks for the same text as the call's error, here with the level and source tags in front.
  EXPECT_NE(log.find("[error] [app] " + lie("flag", "invalid type: integer `1`, expected a boolean")),
            std::string::npos)
      << log;
#endif
}

TEST(StateRegistry, LooksUpByTypeAndKeepsRegistrationOrder) {
  StateRegistry states;
  states.manage(StateObject::desktop_behavior_state, std::make_shared<FakeBehaviorState>());
  states.manage(StateObject::task_runtime, std::make_shared<FakeTaskRuntime>());
  // The slot is already taken. The order checked next still lists task_runtime once, so the
  // refused registration left no trace.
  EXPECT_THROW(states.manage(StateObject::task_runtime, std::make_shared<FakeTaskRuntime>()), std::logic_error);
  EXPECT_EQ(states.registration_order(),
            (std::vector<StateObject>{StateObject::desktop_behavior_state, StateObject::task_runtime}));
  // Looking up a type that was never registered gives an empty result and does not throw.
  EXPECT_FALSE(states.find<FakeTaskStore>().has_value());
  // Asked by C++ type, the lookup goes through the ManagedState specialization at the top to reach
  // its slot.
  EXPECT_EQ(states.find<FakeTaskRuntime>()->object, StateObject::task_runtime);
}

}  // namespace
