// The seven shared records: field tables, defaults, array-form lengths,
// writers' exact output, credentials bounds.
#include <filesystem>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "quorvane/records.h"
#include "quorvane/platform/user_dirs.h"
#include "quorvane_test/temp_env.h"

namespace qv {
namespace {

using json::Value;

// One row of a table test; `name` goes into the failure trace. Where a text reader appends a
// position to its message, the loops compare `expected` as a prefix instead of the full text.
struct Case {
  const char* name;
  std::string input;
  std::string expected;  // compact output, "ok", or the exact error text
};

// Compared as a string, so key order and spacing count. The task test also splices it into the
// middle of its own expected output.
constexpr const char* kDefaultPreferences =
    R"({"version":"1.0","sourceLanguage":"auto","clipLength":"auto","reframe":"9:16",)"
    R"("introTitle":true,"captions":true,"autoRender":true,"autoRenderStrategy":"auto"})";

// The fields of a task in declaration order, as JSON values.
std::vector<std::string> task_elements() {
  // There are 28 elements, and position matters: the eighth, `{}`, stands for the preferences and
  // the last two are the timestamps. A new task field needs its element at the same place here.
  return {R"("id")", "null", "null", R"("u")", R"("s")", R"("auto")", R"("local")", "{}",
          R"("v.mp4")", R"("p.mp4")", "null", "null", "null", "null", "null", R"("queued")",
          "0", R"("Task created")", "null", "null", "null", "null", "null", "null", "null",
          "null", R"("1700000000")", R"("1700000001")"};
}

// Takes the first n elements and wraps round after the last, so 29 gives a full task followed by a
// second "id". Zero gives "[]".
std::string task_array(std::size_t n) {
  const auto all = task_elements();
  std::string out = "[";
  for (std::size_t i = 0; i < n; ++i) out += (i ? "," : "") + all[i % all.size()];
  return out + "]";
}

// Sets the fields that the exact-output tests expect to see filled; the others keep the defaults
// of ClipTask. The space in the source path shows that the writer leaves it as it is.
ClipTask sample_task(std::string id) {
  ClipTask t;
  t.localId = std::move(id);
  t.userId = "u";
  t.serverUrl = "https://q.example";
  t.sourceVideoPath = "/v/a b.mp4";
  t.previewVideoPath = "/tmp/p.mp4";
  t.status = "queued";
  t.message = "Task created";
  t.createdAt = "1700000000";
  t.updatedAt = "1700000000";
  return t;
}

// Both input forms go through the text reader and the value reader, which must agree. Unlike
// AppConfig or a task, this record accepts an empty array, as its eight fields have defaults.
TEST(ProductionPreferences, EmptyObjectAndEmptyArrayAreAllDefaults) {
  for (const char* input : {"{}", "[]", " [ ] "}) {
    SCOPED_TRACE(input);
    auto text = json::from_text<ProductionPreferences>(std::string_view(input));
    ASSERT_TRUE(text) << text.error();
    std::string out;
    write_production_preferences(out, *text);
    EXPECT_EQ(out, kDefaultPreferences);
    auto value = read_production_preferences(Value::parse(input));
    ASSERT_TRUE(value) << value.error();
    EXPECT_EQ(*value, default_production_preferences());
  }
}

TEST(ProductionPreferences, FormsAndLengths) {
  // An array may stop early, and the fields past its end take their defaults: `["2.0","en"]` sets
  // the version and the language. A present value is kept even if it is empty or unfamiliar; a
  // wrong kind or a ninth element is refused.
  const Case cases[] = {
      {"two texts", R"(["2.0","en"])",
       R"({"version":"2.0","sourceLanguage":"en","clipLength":"auto","reframe":"9:16","introTitle":true,"captions":true,"autoRender":true,"autoRenderStrategy":"auto"})"},
      {"unknown values kept", R"({"reframe":"21:9","clipLength":"","autoRender":false,"extra":[1]})",
       R"({"version":"1.0","sourceLanguage":"auto","clipLength":"","reframe":"21:9","introTitle":true,"captions":true,"autoRender":false,"autoRenderStrategy":"auto"})"},
      {"element of wrong kind", R"(["1.0","auto","auto","9:16",1])",
       "invalid type: integer `1`, expected a boolean"},
      {"nine elements", R"(["1","a","a","a",true,true,true,"a","x"])",
       "invalid length 9, expected fewer elements in array"},
  };
  // `expected` holds either output or error text. An input accepted or refused against expectation
  // still fails, because the two kinds of text differ.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = read_production_preferences(Value::parse(c.input));
    if (v) {
      std::string out;
      write_production_preferences(out, *v);
      EXPECT_EQ(out, c.expected);
    } else {
      EXPECT_EQ(v.error(), c.expected);
    }
  }
  // Too long in text: the syntax rule.
  EXPECT_EQ(json::from_text<ProductionPreferences>(
                std::string_view(R"(["1","a","a","a",true,true,true,"a","x"])")).error(),
            "trailing characters at line 1 column 37");
  // The array-form reader refuses the object form.
  EXPECT_EQ(read_production_preferences_seq(Value::parse("{}")).error(),
            "invalid type: map, expected struct ProductionPreferences");
  // The array-form reader fills in defaults for an empty array just as the general reader does.
  EXPECT_TRUE(read_production_preferences_seq(Value::parse("[]")));
}

// Depth 1 means that the object sits inside another one. The opening brace gets no indent, since a
// key would precede it on that line; members get four spaces and the closing brace two.
TEST(ProductionPreferences, PrettyFormAtDepth) {
  std::string out;
  write_production_preferences_pretty(out, default_production_preferences(), 1);
  EXPECT_EQ(out,
            "{\n    \"version\": \"1.0\",\n    \"sourceLanguage\": \"auto\",\n"
            "    \"clipLength\": \"auto\",\n    \"reframe\": \"9:16\",\n    \"introTitle\": true,\n"
            "    \"captions\": true,\n    \"autoRender\": true,\n    \"autoRenderStrategy\": \"auto\"\n  }");
}

// The three switches default to false, so `[true]` sets the first and leaves the others off.
TEST(NotificationPreferences, FormsAndLengths) {
  auto one = read_notification_preferences(Value::parse("[true]"));
  ASSERT_TRUE(one) << one.error();
  EXPECT_EQ(*one, (NotificationPreferences{true, false, false}));
  EXPECT_EQ(*read_notification_preferences(Value::parse("{}")), NotificationPreferences{});
  EXPECT_EQ(read_notification_preferences(Value::parse("[true,true,true,true]")).error(),
            "invalid length 4, expected fewer elements in array");
  // The text reader stops once it has three values and meets more: column 17 is where the fourth
  // `true` starts. The value reader already has the whole array and can report its length, 4.
  EXPECT_EQ(json::from_text<NotificationPreferences>(std::string_view("[true,true,true,true]")).error(),
            "trailing characters at line 1 column 17");
  std::string out;
  write_notification_preferences(out, {true, false, true});
  EXPECT_EQ(out, R"({"shortsReady":true,"exportReady":false,"productUpdates":true})");
}

// Empty optionals are written as null instead of being left out, and a zero progress keeps its
// decimal part as `0.0`. The exact comparison pins the key order too.
TEST(ClipTask, CreatedTaskCompactFormWritesEveryKey) {
  const ClipTask t = sample_task("0f8fad5b-d9cb-469f-a165-70867728950e");
  EXPECT_EQ(clip_task_to_json(t),
            std::string(R"({"localId":"0f8fad5b-d9cb-469f-a165-70867728950e","projectOrigin":null,)"
                        R"("sampleVersion":null,"userId":"u","serverUrl":"https://q.example",)"
                        R"("candidateStrategy":"auto","llmMode":"local","productionPreferences":)") +
                kDefaultPreferences +
                R"(,"sourceVideoPath":"/v/a b.mp4","previewVideoPath":"/tmp/p.mp4","serverJobId":null,)"
                R"("serverUploadUrl":null,"serverUploadMethod":null,"serverObjectKey":null,)"
                R"("serverUploadHeaders":null,"status":"queued","progress":0.0,"message":"Task created",)"
                R"("manifestPath":null,"highlightScriptPath":null,"editingScriptPath":null,)"
                R"("videoSpecPath":null,"editProjectPath":null,"editedVideoSpecPath":null,)"
                R"("finalVideoPath":null,"error":null,"createdAt":"1700000000","updatedAt":"1700000000"})");
  // Reading the output back must give an equal record, so nothing is lost on the way through text.
  auto back = read_clip_task(clip_task_to_json(t));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, t);
  std::vector<ClipTask> two{t, sample_task("b")};
  // The list writer has to give the same text as the single writer, joined by commas without
  // spaces.
  EXPECT_EQ(clip_tasks_to_json(two), "[" + clip_task_to_json(t) + "," + clip_task_to_json(two[1]) + "]");
  EXPECT_EQ(clip_tasks_to_json({}), "[]");
}

// `minimal` leaves out the optional and the defaulted fields and adds an unknown key. Missing
// optionals come back empty, the unknown key is accepted, and `status` is taken as free text.
TEST(ClipTask, MissingKeysDefaultsAndRefusals) {
  const std::string minimal =
      R"({"localId":"a","userId":"u","serverUrl":"s","sourceVideoPath":"v","previewVideoPath":"p",)"
      R"("status":"weird-status","progress":0.5,"message":"m","createdAt":"1","updatedAt":"2","extra":{"k":1}})";
  auto t = read_clip_task(minimal);
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->candidateStrategy, "auto");
  EXPECT_EQ(t->llmMode, "local");
  EXPECT_EQ(t->productionPreferences, default_production_preferences());
  EXPECT_EQ(t->status, "weird-status");
  // Fails if even one of these five optionals holds a value, an empty string included.
  EXPECT_FALSE(t->serverJobId || t->manifestPath || t->error || t->projectOrigin || t->sampleVersion);
  // The unknown key is dropped on reading, so writing the task again does not bring it back.
  EXPECT_EQ(clip_task_to_json(*t).find("extra"), std::string::npos);

  // Returns a changed copy, so the cases don't affect one another. `from` must occur in `minimal`:
  // otherwise find gives npos and replace throws. Searching for `"status"` with both quotes finds
  // the key and not the value "weird-status".
  auto with = [&](std::string_view from, std::string_view to) {
    std::string s = minimal;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  // A missing key and a null are different things: without `llmMode` the default applies, but
  // `"llmMode":null` is refused. The same holds for the preferences.
  const Case cases[] = {
      {"createdAt missing", with(R"("createdAt":"1",)", ""), "missing field `createdAt`"},
      {"createdAt a number", with(R"("createdAt":"1")", R"("createdAt":5)"),
       "invalid type: integer `5`, expected a string"},
      {"status missing", with(R"("status":"weird-status",)", ""), "missing field `status`"},
      {"defaulted text null", with(R"("status")", R"("llmMode":null,"status")"),
       "invalid type: null, expected a string"},
      {"preferences null", with(R"("status")", R"("productionPreferences":null,"status")"),
       "invalid type: null, expected struct ProductionPreferences"},
      {"progress null", with(R"("progress":0.5)", R"("progress":null)"),
       "invalid type: null, expected f64"},
      {"sampleVersion negative", with(R"("status")", R"("sampleVersion":-1,"status")"),
       "invalid value: integer `-1`, expected u32"},
  };
  // Each input is read twice. The text reader appends the position to its message, while the value
  // reader, which has no positions, gives the bare text.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = read_clip_task(c.input);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(c.expected + " at line 1 column ")) << r.error();
    EXPECT_EQ(json::from_value<ClipTask>(Value::parse(c.input)).error(), c.expected);
  }
}

TEST(ClipTask, ArrayFormLengths) {
  // The length in the message is the number of fields filled before the first one that has no
  // default in array form, and defaulted fields count as filled. With 5 elements,
  // `candidateStrategy`, `llmMode` and `productionPreferences` take defaults and `sourceVideoPath`
  // fails, giving 8. With 21, the four fields after `editingScriptPath` take defaults and `error`
  // fails, giving 25. With 18, `manifestPath` fails at once.
  const Case cases[] = {
      {"28 elements", task_array(28), "ok"},
      {"27 elements", task_array(27), "invalid length 27, expected struct ClipTask with 28 elements"},
      {"21 elements end at editingScriptPath", task_array(21),
       "invalid length 25, expected struct ClipTask with 28 elements"},
      {"18 elements end at message", task_array(18),
       "invalid length 18, expected struct ClipTask with 28 elements"},
      {"10 elements", task_array(10), "invalid length 10, expected struct ClipTask with 28 elements"},
      {"5 elements", task_array(5), "invalid length 8, expected struct ClipTask with 28 elements"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = json::from_value<ClipTask>(Value::parse(c.input));
    EXPECT_EQ(v ? "ok" : v.error(), c.expected);
    auto t = read_clip_task(c.input);
    const std::string text = t ? "ok" : t.error();
    // A prefix comparison, because the text reader may add a position after the message.
    EXPECT_TRUE(text.starts_with(c.expected)) << text;
  }
  // One element too many gives different errors: the value reader reports the length of the whole
  // array, the text reader complains about what follows the 28th element.
  EXPECT_EQ(json::from_value<ClipTask>(Value::parse(task_array(29))).error(),
            "invalid length 29, expected fewer elements in array");
  EXPECT_TRUE(read_clip_task(task_array(29)).error().starts_with("trailing characters"));
}

// The records ask the program for the videos folder; these tests install the
// same source the program does. The install id needs no source: a reader
// outside the program (record_tool) gets one from the standard library.
class AppConfigTest : public ::testing::Test {
 protected:
  // The lambda asks the platform when a default is needed, not when it is installed, so the answer
  // follows the environment in force at that moment. A missing folder is passed on as nullopt.
  void SetUp() override {
    set_videos_dir_source([]() -> std::optional<std::string> {
      auto dir = platform::videos_dir();
      return dir ? std::optional(dir->string()) : std::nullopt;
    });
  }
  // googletest builds a new fixture for each test, and members are constructed before SetUp runs,
  // so the temporary environment is already in place there.
  test::TempEnv env_{"records"};
  // Refers to the path returned by env_ and must stay declared after it, since members are
  // initialised in declaration order.
  const std::filesystem::path& root_ = env_.root();
};

TEST_F(AppConfigTest, TwoKeysReadWithEveryDefault) {
  // Matches a version 4 UUID in lower case: the third group starts with 4 and the fourth with 8,
  // 9, a or b.
  const std::regex uuid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  for (const char* input : {R"({"userId":"anonymous","serverUrl":"https://s"})", R"(["anonymous","https://s"])"}) {
    SCOPED_TRACE(input);
    auto a = read_app_config(std::string_view(input));
    auto b = json::from_value<AppConfig>(Value::parse(input));
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(std::regex_match(a->installId, uuid)) << a->installId;
    // Neither input carries an id, so each read makes its own, and two reads of the same text must
    // differ.
    EXPECT_NE(a->installId, b->installId);
    EXPECT_EQ(a->clipStorageLocation, (root_ / "home" / "Videos" / "Quorvane").string());
    AppConfig expected = *a;  // every constant default
    // Starts again from plain defaults. The id and the storage folder are then copied from the
    // result, since they depend on the run; the comparison thus tests the constant defaults of the
    // remaining fields.
    expected = AppConfig{};
    expected.userId = "anonymous";
    expected.serverUrl = "https://s";
    expected.installId = a->installId;
    expected.clipStorageLocation = a->clipStorageLocation;
    EXPECT_EQ(*a, expected);
  }
}

TEST_F(AppConfigTest, ANewInstallIdComesFromTheProgramsGenerator) {
  set_install_id_source([] { return std::string("from-the-program"); });
  const auto read = read_app_config(std::string_view(R"({"userId":"u","serverUrl":"s"})"));
  const std::string made = default_app_config().installId;
  // Removed before the assertions: a failed ASSERT leaves the function at once, and the fixed id
  // would then stay in force for later tests in the same process.
  set_install_id_source(nullptr);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->installId, "from-the-program");
  EXPECT_EQ(made, "from-the-program");
}

// The reader accepts the tarnelCloud keys, but the writers leave them out, so those values don't
// reach the written config. `providerApiKey` is an ordinary setting and is written.
TEST_F(AppConfigTest, WritersLeaveRunTimeFieldsOut) {
  auto c = read_app_config(std::string_view(
      R"({"userId":"u","serverUrl":"s","installId":"i","clipStorageLocation":"/c","proxyMode":"SYSTEM",)"
      R"("whisperModel":"small","tarnelCloudLlmApiKey":"secret","tarnelCloudAsrRetryCount":3,"providerApiKey":"k"})"));
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->tarnelCloudLlmApiKey, "secret");
  EXPECT_EQ(c->tarnelCloudAsrRetryCount, 3u);
  // A complete list of the written keys in order. A setting added to the writer must be added here
  // at its place.
  const char* compact =
      R"({"userId":"u","serverUrl":"s","installId":"i","enableHardwareDecode":true,"candidateStrategy":"auto",)"
      R"("proxyMode":"SYSTEM","clipStorageLocation":"/c","whisperModel":"small","recognitionMode":"local",)"
      R"("localRecognitionModel":"medium","localCandidateMaxPerHour":15,"providerBaseUrl":"","providerApiKey":"k",)"
      R"("providerModel":"","providerContextTokens":32768,"cloudRecognitionModel":"balanced",)"
      R"("localNotifications":{"shortsReady":false,"exportReady":false,"productUpdates":false},)"
      R"("emailNotifications":{"shortsReady":false,"exportReady":false,"productUpdates":false},)"
      R"("preventSystemSleep":true,"usageAnalytics":true})";
  EXPECT_EQ(app_config_to_json(*c), compact);
  std::string pretty;
  write_app_config_pretty(pretty, *c);
  // Searches for the shared beginning of the names, which covers the whole group at once,
  // including fields added later under that prefix.
  EXPECT_EQ(pretty.find("tarnelCloud"), std::string::npos);
  EXPECT_TRUE(pretty.starts_with("{\n  \"userId\": \"u\",\n  \"serverUrl\": \"s\",\n")) << pretty;
  EXPECT_TRUE(pretty.ends_with("  \"usageAnalytics\": true\n}")) << pretty;
}

TEST_F(AppConfigTest, Refusals) {
  // Two elements are enough for an array, yet the message names the full record size of 32, which
  // is twelve more than the twenty keys the writers put out. If both required keys are missing,
  // `userId` is the one reported.
  const Case cases[] = {
      {"no serverUrl", R"({"userId":"u"})", "missing field `serverUrl`"},
      {"neither key", R"({})", "missing field `userId`"},
      {"empty array", "[]", "invalid length 0, expected struct AppConfig with 32 elements"},
      {"one element", R"(["u"])", "invalid length 1, expected struct AppConfig with 32 elements"},
      {"location null", R"({"userId":"u","serverUrl":"s","clipStorageLocation":null})",
       "invalid type: null, expected a string"},
      {"string for struct", R"("x")", "invalid type: string \"x\", expected struct AppConfig"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(json::from_value<AppConfig>(Value::parse(c.input)).error(), c.expected);
  }
}

// Takes both folders as arguments, so no environment is needed. The videos folder comes first,
// then the data folder, then the current directory. The name is appended in each case, which is
// why the second result ends in it twice.
TEST(AppConfigDefaults, ClipStorageLocationFallbacks) {
  EXPECT_EQ(default_clip_storage_location_in("/home/a/Videos", "/d"), "/home/a/Videos/Quorvane");
  EXPECT_EQ(default_clip_storage_location_in(std::nullopt, "/home/a/.local/share/Quorvane"),
            "/home/a/.local/share/Quorvane/Quorvane");
  EXPECT_EQ(default_clip_storage_location_in(std::nullopt, std::nullopt), "./Quorvane");
  // The byte ff can't occur in UTF-8. It is replaced by U+FFFD, the three bytes ef bf bd, so the
  // path can be stored as JSON text.
  EXPECT_EQ(default_clip_storage_location_in(std::string("/v/\xff"), std::nullopt),
            "/v/\xef\xbf\xbd/Quorvane");
}

constexpr const char* kCredentials =
    R"({"llmBaseUrl":" https://llm ","llmApiKey":"k1","llmModel":"m","llmContextTokens":8192,)"
    R"("llmTimeoutSeconds":30,"llmRetryCount":50,"asrBaseUrl":"\u3000https://asr\n","asrApiKey":"k2",)"
    R"("asrModel":"a","asrTimeoutSeconds":5,"asrRetryCount":2,"candidateMaxPerHour":0})";

TEST(TarnelCloudCredentials, ReadersInTextAndValueMode) {
  // Twelve elements are expected, and this record has no defaults to fill a gap. In text mode the
  // position for eleven is column 35, the closing bracket; for thirteen it is column 38, where the
  // extra 7 stands.
  const std::string eleven = R"(["a","b","c",1,2,3,"d","e","f",4,5])";
  const std::string thirteen = R"(["a","b","c",1,2,3,"d","e","f",4,5,6,7])";
  EXPECT_EQ(read_tarnel_cloud_credentials(Value::parse(eleven)).error(),
            "invalid length 11, expected struct TarnelCloudCredentials with 12 elements");
  EXPECT_EQ(read_tarnel_cloud_credentials(Value::parse(thirteen)).error(),
            "invalid length 13, expected fewer elements in array");
  EXPECT_EQ(json::from_text<TarnelCloudCredentials>(eleven).error(),
            "invalid length 11, expected struct TarnelCloudCredentials with 12 elements at line 1 column 35");
  EXPECT_EQ(json::from_text<TarnelCloudCredentials>(thirteen).error(),
            "trailing characters at line 1 column 38");
  EXPECT_TRUE(read_tarnel_cloud_credentials_seq(Value::parse(R"(["a","b","c",1,2,3,"d","e","f",4,5,6])")));

  // Describes one replacement in kCredentials. Whole numbers must be written as such: `30.0` and
  // `3e1` are both refused as floating point. 4294967296 is 2^32, one more than a u32 can hold. An
  // empty key passes, a missing one does not.
  const struct {
    const char* name;
    std::string_view from, to;
    std::string expected;
  } cases[] = {
      {"thirteenth key", R"("asrModel")", R"("other":1,"asrModel")", "ok"},
      {"llmApiKey missing", R"("llmApiKey":"k1",)", "", "missing field `llmApiKey`"},
      {"llmApiKey empty", R"("llmApiKey":"k1")", R"("llmApiKey":"")", "ok"},
      {"retry above u32", R"("llmRetryCount":50)", R"("llmRetryCount":4294967296)",
       "invalid value: integer `4294967296`, expected u32"},
      {"context negative", R"("llmContextTokens":8192)", R"("llmContextTokens":-1)",
       "invalid value: integer `-1`, expected u64"},
      {"timeout whole real", R"("llmTimeoutSeconds":30)", R"("llmTimeoutSeconds":30.0)",
       "invalid type: floating point `30.0`, expected u64"},
      {"timeout exponent", R"("llmTimeoutSeconds":30)", R"("llmTimeoutSeconds":3e1)",
       "invalid type: floating point `30.0`, expected u64"},
      {"count negative", R"("candidateMaxPerHour":0)", R"("candidateMaxPerHour":-2)",
       "invalid value: integer `-2`, expected usize"},
      {"text null", R"("llmModel":"m")", R"("llmModel":null)", "invalid type: null, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new copy for each case, so that one replacement doesn't carry over into the next. The text
    // in `from` must occur in it, or replace throws.
    std::string doc = kCredentials;
    doc.replace(doc.find(c.from), c.from.size(), c.to);
    auto r = read_tarnel_cloud_credentials(Value::parse(doc));
    EXPECT_EQ(r ? "ok" : r.error(), c.expected);
  }
  EXPECT_EQ(read_tarnel_cloud_credentials(Value::parse("null")).error(),
            "invalid type: null, expected struct TarnelCloudCredentials");
}

TEST(TarnelCloudCredentials, AppliedWithTrimAndBounds) {
  auto creds = read_tarnel_cloud_credentials(Value::parse(kCredentials));
  ASSERT_TRUE(creds) << creds.error();
  AppConfig local;
  // Applying succeeds without doing anything when the recognition mode is not "tarnelcloud", so a
  // caller need not test the mode first.
  ASSERT_TRUE(apply_tarnel_cloud_credentials(local, *creds));
  EXPECT_EQ(local, AppConfig{});  // another mode: untouched

  AppConfig cloud;
  cloud.recognitionMode = "tarnelcloud";
  // In this mode absent credentials are an error, not a reason to keep the old values.
  EXPECT_EQ(apply_tarnel_cloud_credentials(cloud, std::nullopt).error(),
            "Tarnel Cloud credentials are required");
  ASSERT_TRUE(apply_tarnel_cloud_credentials(cloud, *creds));
  // Trimming removes the plain spaces, the ideographic space U+3000 and the newline.
  EXPECT_EQ(cloud.tarnelCloudLlmBaseUrl, "https://llm");
  EXPECT_EQ(cloud.tarnelCloudAsrBaseUrl, "https://asr");
  // Values outside the bounds are moved to the nearest one instead of being refused: context 8192
  // rises to 32768, 50 retries drop to 10, a timeout of 5 rises to 10 and a maximum of 0 becomes
  // 1. The timeout of 30 and the 2 retries are within bounds and stay.
  EXPECT_EQ(cloud.tarnelCloudLlmContextTokens, 32768u);
  EXPECT_EQ(cloud.tarnelCloudLlmTimeoutSeconds, 30u);
  EXPECT_EQ(cloud.tarnelCloudLlmRetryCount, 10u);
  EXPECT_EQ(cloud.tarnelCloudAsrTimeoutSeconds, 10u);
  EXPECT_EQ(cloud.tarnelCloudAsrRetryCount, 2u);
  EXPECT_EQ(cloud.tarnelCloudCandidateMaxPerHour, 1u);

  // The upper bounds: 100000 becomes 65536, 9000 becomes 7200 and 500 becomes 120. Applying to the
  // same config again replaces the values from the first call.
  TarnelCloudCredentials high = *creds;
  high.llmContextTokens = 100000;
  high.asrTimeoutSeconds = 9000;
  high.candidateMaxPerHour = 500;
  ASSERT_TRUE(apply_tarnel_cloud_credentials(cloud, high));
  EXPECT_EQ(cloud.tarnelCloudLlmContextTokens, 65536u);
  EXPECT_EQ(cloud.tarnelCloudAsrTimeoutSeconds, 7200u);
  EXPECT_EQ(cloud.tarnelCloudCandidateMaxPerHour, 120u);
}

TEST(AuthContext, Forms) {
  // The reader checks the shape and not the content, so an empty token passes. Null is refused
  // both as the token and as the whole record.
  const Case cases[] = {
      {"empty token", R"({"accessToken":""})", "ok"},
      {"one-element array", R"(["tok"])", "ok"},
      {"extra key", R"({"accessToken":"t","x":null})", "ok"},
      {"null token", R"({"accessToken":null})", "invalid type: null, expected a string"},
      {"no token", R"({})", "missing field `accessToken`"},
      {"empty array", "[]", "invalid length 0, expected struct AuthContext with 1 element"},
      {"two elements", R"(["a","b"])", "invalid length 2, expected fewer elements in array"},
      {"null", "null", "invalid type: null, expected struct AuthContext"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = read_auth_context(Value::parse(c.input));
    EXPECT_EQ(r ? "ok" : r.error(), c.expected);
  }
  // The temporary result lives until the end of the full expression, so its member can be compared
  // directly.
  EXPECT_EQ(read_auth_context(Value::parse(R"(["tok"])"))->accessToken, "tok");
  EXPECT_EQ(read_auth_context_seq(Value::parse(R"({"accessToken":""})")).error(),
            "invalid type: map, expected struct AuthContext");
}

TEST(StoreData, ReadingRules) {
  const std::string task = clip_task_to_json(sample_task("t1"));
  std::string bad_task = task;
  // 18 is the length of `"status":"queued",` with its comma, so what remains is valid JSON that
  // lacks one required key.
  bad_task.replace(bad_task.find(R"("status":"queued",)"), 18, "");
  // "empty" marks an input that must read as a default StoreData. `config` may be missing or null
  // in an object, but `tasks` must be a list. Whitespace after the document is fine, a second
  // document is not. One bad task among good ones refuses the whole document.
  const Case cases[] = {
      {"tasks only", R"({"tasks":[]})", "empty"},
      {"config null", R"({"config":null,"tasks":[]})", "empty"},
      {"third key", R"({"tasks":[],"other":{"a":[1]}})", "empty"},
      {"array form", " [null, []]\n\n ", "empty"},
      {"empty object", "{}", "missing field `tasks` at line 1 column 2"},
      {"tasks null", R"({"tasks":null})", "invalid type: null, expected a sequence at line 1 column 13"},
      {"only null", "[null]", "invalid length 1, expected struct StoreData with 2 elements at line 1 column 6"},
      {"empty array", "[]", "invalid length 0, expected struct StoreData with 2 elements at line 1 column 2"},
      {"three elements", "[null,[],1]", "trailing characters at line 1 column 10"},
      {"second document", R"({"tasks":[]}{"tasks":[]})", "trailing characters at line 1 column 13"},
      {"a string", R"("state")", "invalid type: string \"state\", expected struct StoreData at line 1 column 7"},
      {"one bad task", R"({"tasks":[)" + task + "," + bad_task + "]}", "missing field `status`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = read_store_data(c.input);
    if (c.expected == "empty") {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, StoreData{});
    } else {
      ASSERT_FALSE(r);
      // Compared as a prefix, because the bad-task case leaves out the position, which depends on
      // the length of the task text.
      EXPECT_TRUE(r.error().starts_with(c.expected)) << r.error();
    }
  }
}

TEST(StoreData, PrettyDocumentAndRoundTrip) {
  StoreData empty;
  // An absent config is written as null, and an empty list stays on one line.
  EXPECT_EQ(write_store_data_pretty(empty), "{\n  \"config\": null,\n  \"tasks\": []\n}");

  StoreData data;
  data.tasks = {sample_task("t1"), sample_task("t2")};
  // An empty object is different from the null of an unset optional, and it must come back from
  // the round trip as an object.
  data.tasks[1].serverUploadHeaders = Value::object();
  data.tasks[1].sampleVersion = 1;
  const std::string text = write_store_data_pretty(data);
  EXPECT_TRUE(text.starts_with("{\n  \"config\": null,\n  \"tasks\": [\n    {\n      \"localId\": \"t1\",\n"
                               "      \"projectOrigin\": null,\n"))
      << text;
  // Nested records continue the indent of the document: six spaces for a task key, eight inside
  // its preferences.
  EXPECT_NE(text.find("      \"productionPreferences\": {\n        \"version\": \"1.0\",\n"), std::string::npos);
  EXPECT_NE(text.find("      \"serverUploadHeaders\": {},\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("      \"updatedAt\": \"1700000000\"\n    }\n  ]\n}")) << text;
  auto back = read_store_data(text);
  ASSERT_TRUE(back) << back.error();
  // Compares the complete data, so it also covers fields that the text checks above don't look at.
  EXPECT_EQ(*back, data);
}

}  // namespace
}  // namespace qv
