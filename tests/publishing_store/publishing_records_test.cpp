// The publishing records' readers and writers: the error texts of the record
// reader table, the array forms, exact compact output and number edges.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "publishing_store/publishing_records.h"

namespace qv::app::publishing_store {
namespace {

// Every member set; a text with escapes and non-ASCII characters.
PublishingTask full_task() {
  // The numbers are picked for their edges. viewCount is the largest 64-bit value, which a detour
  // through double would round; likeCount 0 beside an empty commentCount tells zero from absent;
  // 0.25 has an exact binary form, so it compares equal after a round trip.
  return PublishingTask{.localPublishId = "6f1c2a9e-3b4d-4e5f-8a7b-9c0d1e2f3a4b",
                        .platform = "youtube",
                        .sourceVideoPath = "/home/u/Videos/clip \"1\"\\é.mp4",
                        .sourceProjectId = "p1",
                        .sourceClipId = "c1",
                        .thumbnailPath = "/d/publishing-thumbnails/6f.jpg",
                        .title = "Boss fight\n★",
                        .description = "",
                        .categoryId = "20",
                        .privacyStatus = "private",
                        .scheduledAt = "2026-01-02T10:00:00Z",
                        .selectedChannelId = "UC1",
                        .youtubeVideoId = "v1",
                        .youtubeUrl = "https://www.youtube.com/watch?v=v1",
                        .status = "scheduled",
                        .uploadProgress = 0.25,
                        .currentErrorCode = std::nullopt,
                        .currentErrorMessage = std::nullopt,
                        .createdAt = "1700000000",
                        .updatedAt = "1700000001",
                        .publishedAt = "2026-01-02T10:00:00Z",
                        .lastMetricSyncedAt = "1700000002",
                        .metrics = PublishingMetrics{.viewCount = std::numeric_limits<std::uint64_t>::max(),
                                                     .likeCount = 0,
                                                     .commentCount = std::nullopt,
                                                     .fetchedAt = "1700000002"}};
}

constexpr std::string_view kFullTaskCompact =
    R"({"localPublishId":"6f1c2a9e-3b4d-4e5f-8a7b-9c0d1e2f3a4b","platform":"youtube",)"
    R"("sourceVideoPath":"/home/u/Videos/clip \"1\"\\é.mp4","sourceProjectId":"p1","sourceClipId":"c1",)"
    R"("thumbnailPath":"/d/publishing-thumbnails/6f.jpg","title":"Boss fight\n★","description":"",)"
    R"("categoryId":"20","privacyStatus":"private","scheduledAt":"2026-01-02T10:00:00Z","selectedChannelId":"UC1",)"
    R"("youtubeVideoId":"v1","youtubeUrl":"https://www.youtube.com/watch?v=v1","status":"scheduled",)"
    R"("uploadProgress":0.25,"currentErrorCode":null,"currentErrorMessage":null,"createdAt":"1700000000",)"
    R"("updatedAt":"1700000001","publishedAt":"2026-01-02T10:00:00Z","lastMetricSyncedAt":"1700000002",)"
    R"("metrics":{"viewCount":18446744073709551615,"likeCount":0,"commentCount":null,"fetchedAt":"1700000002"}})";

// Left without its closing brace on purpose, so that a case can append further members; each user
// must add the "}" itself. It holds the eleven members a task needs and leaves out the optional
// ones.
constexpr std::string_view kMinimalTask =
    R"({"localPublishId":"a","platform":"youtube","sourceVideoPath":"/v.mp4","title":"t","description":"",)"
    R"("categoryId":"20","privacyStatus":"public","status":"draft","uploadProgress":0,"createdAt":"1","updatedAt":"1")";

// The error text without its " at line L column C".
std::string reason(const std::string& error) { return error.substr(0, error.find(" at line ")); }

// Gives "(read)" on success, so that a table can hold accepted and refused texts in one string
// column. The position is cut off, which keeps the expected texts independent of where in the
// input the reader stopped.
template <typename T>
std::string read_error(std::string_view text) {
  auto read = json::from_text<T>(text);
  return read ? "(read)" : reason(read.error());
}

TEST(PublishingRecords, CompactWriteMatchesTheFixtureByteForByte) {
  EXPECT_EQ(json::to_compact(full_task()), kFullTaskCompact);
  auto back = read_publishing_task(kFullTaskCompact);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, full_task());
  std::string pretty;
  // The last argument asks for the indented form. Only its first member is checked as text;
  // reading it back covers the rest.
  write_publishing_task(pretty, full_task(), true);
  EXPECT_NE(pretty.find("\n  \"localPublishId\": \"6f1c"), std::string::npos);
  EXPECT_EQ(read_publishing_task(pretty).value(), full_task());
}

// Members that are missing are named in record order: with title and status both gone, title is
// reported. Keys match with their case, so "LocalPublishId" leaves localPublishId missing. A null
// uploadProgress is a wrong type, not a missing member. In the array form the position names the
// member, and 22 elements leave the last one, metrics, without a value, hence "invalid length 22".
TEST(PublishingRecords, ReaderTableGivesTheExactTexts) {
  const std::string minimal(kMinimalTask);
  struct Case {
    const char* name;
    std::string text;
    // Either the exact text or "(refused)", which asks only that the read fails, whatever the
    // wording. The exact wording for several of these values is checked in
    // CommandArgumentsGiveTheReadersEdgeTexts.
    std::string error;
  } const cases[] = {
      {"no uploadProgress", R"({"localPublishId":"a","platform":"y","sourceVideoPath":"v","title":"t",)"
                            R"("description":"","categoryId":"20","privacyStatus":"p","status":"s",)"
                            R"("createdAt":"1","updatedAt":"1"})",
       "missing field `uploadProgress`"},
      {"title and status missing: the earlier is named",
       R"({"localPublishId":"a","platform":"y","sourceVideoPath":"v","description":"","categoryId":"20",)"
       R"("privacyStatus":"p","uploadProgress":0,"createdAt":"1","updatedAt":"1"})",
       "missing field `title`"},
      {"key differing in case", R"({"LocalPublishId":"a"})", "missing field `localPublishId`"},
      {"duplicate title", minimal + R"(,"title":"again"})", "duplicate field `title`"},
      {"uploadProgress null", minimal.substr(0, minimal.find("\"uploadProgress\"")) +
                                  R"("uploadProgress":null,"createdAt":"1","updatedAt":"1"})",
       "invalid type: null, expected f64"},
      {"22 elements", R"(["a","y","v",null,null,null,"t","","20","p",null,null,null,null,"s",0,null,null,"1","1",null,null])",
       "invalid length 22, expected struct PublishingTask with 23 elements"},
      {"a number", "5", "invalid type: integer `5`, expected struct PublishingTask"},
      {"viewCount -1", minimal + R"(,"metrics":{"viewCount":-1}})", "(refused)"},
      {"viewCount 2.0", minimal + R"(,"metrics":{"viewCount":2.0}})", "(refused)"},
      {"viewCount 2.5", minimal + R"(,"metrics":{"viewCount":2.5}})", "(refused)"},
      {"metrics of 3", minimal + R"(,"metrics":[null,null,null]})",
       "invalid length 3, expected struct PublishingMetrics with 4 elements"},
      {"metrics duplicate", minimal + R"(,"metrics":{"likeCount":1,"likeCount":2}})", "duplicate field `likeCount`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string got = read_error<PublishingTask>(c.text);
    if (c.error == "(refused)") {
      EXPECT_NE(got, "(read)");
    } else {
      EXPECT_EQ(got, c.error);
    }
  }
}

// Six nulls read as settings although the record has seven members: the list of presets at the end
// may be left out of the array, but an explicit null for it is refused. Five nulls stop one member
// earlier and fail. The number limits are strict: 4294967296 is one more than an unsigned 32-bit
// value holds, and expiresAt 1e9 is refused although it is whole, because the exponent makes it a
// floating point number.
TEST(PublishingRecords, SettingsTokenAndChannelReadersFollowTheirTables) {
  struct Case {
    const char* name;
    std::string error;
    // Holds the outcome rather than the input, because the rows read different record types and
    // read_error needs its type at compile time. All reads have therefore run before the loop
    // starts.
    std::string got;
  } const cases[] = {
      {"settings: lastPlatform twice", "duplicate field `lastPlatform`",
       read_error<PublishingSettings>(R"({"lastPlatform":"a","lastPlatform":"b"})")},
      {"settings: presets null", "invalid type: null, expected a sequence",
       read_error<PublishingSettings>(R"({"schedulePresets":null})")},
      {"settings: five elements", "invalid length 5, expected struct PublishingSettings with 7 elements",
       read_error<PublishingSettings>("[null,null,null,null,null]")},
      {"settings: six elements", "(read)", read_error<PublishingSettings>("[null,null,null,null,null,null]")},
      {"pending: no state, no createdAt", "missing field `state`",
       read_error<PublishingSettings>(R"({"youtubePendingOauth":{"codeVerifier":"c","redirectUri":"r"}})")},
      {"pending: no createdAt", "missing field `createdAt`",
       read_error<YoutubePendingOAuth>(R"({"state":"s","codeVerifier":"c","redirectUri":"r"})")},
      {"preset: intervalDays -1", "(refused)", read_error<PublishingSchedulePreset>(R"({"id":"a","intervalDays":-1,"time":"t"})")},
      {"preset: intervalDays 1.5", "(refused)", read_error<PublishingSchedulePreset>(R"({"id":"a","intervalDays":1.5,"time":"t"})")},
      {"preset: intervalDays 2^32", "(refused)",
       read_error<PublishingSchedulePreset>(R"({"id":"a","intervalDays":4294967296,"time":"t"})")},
      {"preset: no time", "missing field `time`", read_error<PublishingSchedulePreset>(R"({"id":"a","intervalDays":7})")},
      {"token: three elements", "invalid length 3, expected struct YoutubeToken with 4 elements",
       read_error<YoutubeToken>(R"(["a",null,1])")},
      {"token: four elements", "(read)", read_error<YoutubeToken>(R"(["a",null,1,[]])")},
      {"token: expiresAt 1e9", "(refused)", read_error<YoutubeToken>(R"({"accessToken":"a","expiresAt":1e9,"scopes":[]})")},
      {"token: expiresAt string", "(refused)", read_error<YoutubeToken>(R"({"accessToken":"a","expiresAt":"1","scopes":[]})")},
      {"token: expiresAt -1", "(refused)", read_error<YoutubeToken>(R"({"accessToken":"a","expiresAt":-1,"scopes":[]})")},
      {"token: scopes null", "(refused)", read_error<YoutubeToken>(R"({"accessToken":"a","expiresAt":1,"scopes":null})")},
      {"channel: no token", "missing field `token`",
       read_error<YoutubeAuthorizedChannel>(R"({"channelId":"c","title":"t","scopes":[],"connectedAt":"1"})")},
      {"channel: channelId twice", "duplicate field `channelId`",
       read_error<YoutubeAuthorizedChannel>(R"({"channelId":"c","channelId":"d"})")},
      {"channel: a string", "invalid type: string \"x\", expected struct YoutubeAuthorizedChannel",
       read_error<YoutubeAuthorizedChannel>(R"("x")")},
      {"account: four elements", "invalid length 4, expected struct YoutubeAccount with 5 elements",
       read_error<YoutubeAccount>(R"([null,null,null,[]])")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.error == "(refused)") {
      EXPECT_NE(c.got, "(read)");
    } else {
      EXPECT_EQ(c.got, c.error);
    }
  }
}

TEST(PublishingRecords, AbsentAndNullOptionalsWriteAsNullAndNumbersKeepTheirForm) {
  // An empty object is enough for settings: the optional members come out as null, the presets as
  // an empty list and not as null.
  EXPECT_EQ(json::to_compact(json::from_text<PublishingSettings>("{}").value()),
            R"({"lastPlatform":null,"youtubeDefaultChannelId":null,"youtubeMetricLastRequestedAt":null,)"
            R"("youtubeClientId":null,"youtubeClientSecret":null,"youtubePendingOauth":null,"schedulePresets":[]})");
  // Unknown keys of any kind are skipped; metrics {} stays a record of nulls.
  auto task = read_publishing_task(std::string(kMinimalTask) +
                                   R"(,"tags":{"a":[1,{"b":2}]},"uploadProgress2":5,"metrics":{}})");
  ASSERT_TRUE(task) << task.error();
  const std::string written = json::to_compact(*task);
  EXPECT_EQ(written.find("tags"), std::string::npos);
  // The input had the integer 0; the member is a double, so it is written as 0.0.
  EXPECT_NE(written.find(R"("uploadProgress":0.0,)"), std::string::npos);
  EXPECT_NE(written.find(R"("metrics":{"viewCount":null,"likeCount":null,"commentCount":null,"fetchedAt":null})"),
            std::string::npos);
  EXPECT_NE(written.find(R"("sourceProjectId":null,)"), std::string::npos);

  // 18 is the length of "uploadProgress":0 with its quotes, 16 characters for the key, then the
  // colon and the digit; the comma after it stays. The reader does not limit progress to 1, so 5
  // comes through as 5.0. The limit is applied in progress_payload.
  auto five = read_publishing_task(std::string(kMinimalTask).replace(std::string(kMinimalTask).find("\"uploadProgress\":0"),
                                                                     18, "\"uploadProgress\":5") + "}");
  ASSERT_TRUE(five) << five.error();
  EXPECT_EQ(five->uploadProgress, 5.0);  // taken as read

  // The largest 64-bit value must survive writing and reading digit for digit; 0, read below, is
  // the other end of the range.
  const YoutubeToken token{.accessToken = "a", .refreshToken = std::nullopt,
                           .expiresAt = std::numeric_limits<std::uint64_t>::max(), .scopes = {}};
  const std::string token_text = json::to_compact(token);
  EXPECT_EQ(token_text, R"({"accessToken":"a","refreshToken":null,"expiresAt":18446744073709551615,"scopes":[]})");
  EXPECT_EQ(json::from_text<YoutubeToken>(token_text).value(), token);
  EXPECT_EQ(json::from_text<YoutubeToken>(R"({"accessToken":"a","expiresAt":0,"scopes":[]})").value().expiresAt, 0U);

  // The array form reads as the object form does.
  auto from_array = json::from_value<PublishingTask>(json::parse_text(json::to_compact(full_task())).value());
  ASSERT_TRUE(from_array);
  // The keys must follow the record's member order, since an array carries no names: a key out of
  // place would put its value into another member.
  json::Value array = json::Value::array();
  for (const char* key : {"localPublishId", "platform", "sourceVideoPath", "sourceProjectId", "sourceClipId",
                          "thumbnailPath", "title", "description", "categoryId", "privacyStatus", "scheduledAt",
                          "selectedChannelId", "youtubeVideoId", "youtubeUrl", "status", "uploadProgress",
                          "currentErrorCode", "currentErrorMessage", "createdAt", "updatedAt", "publishedAt",
                          "lastMetricSyncedAt", "metrics"}) {
    array.push_back(json::parse_text(json::to_compact(full_task())).value()[key]);
  }
  EXPECT_EQ(json::from_text<PublishingTask>(array.dump()).value(), full_task());
}

// NaN needs a case of its own: it compares false with everything, so an ordinary clamp would let
// it through, and JSON has no way to write it or an infinity. It becomes 0.0, while the infinities
// go to the nearer end, 1.0 and 0.0. Values inside the range, such as 0.5, stay as they are.
TEST(PublishingRecords, ProgressPayloadIsClampedAndNeverCarriesNonFiniteNumbers) {
  const PublishingTask task = full_task();
  struct Case {
    double in;
    double out;
  } const cases[] = {{std::nan(""), 0.0}, {std::numeric_limits<double>::infinity(), 1.0},
                     {-std::numeric_limits<double>::infinity(), 0.0}, {-0.5, 0.0}, {0.5, 0.5}, {7.0, 1.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    // The same input goes in as current and total progress, so both are checked for the limit.
    const PublishingProgressPayload p = progress_payload(&task, c.in, c.in, "Uploading to YouTube");
    EXPECT_EQ(p.currentProgress, c.out);
    EXPECT_EQ(p.totalProgress, c.out);
  }
  // Without a task the id and title are null, but the numbers and the message are still sent.
  EXPECT_EQ(json::to_compact(progress_payload(nullptr, 0.5, 1.0, "Done")),
            R"({"localPublishId":null,"currentTitle":null,"currentProgress":0.5,"totalProgress":1.0,"message":"Done"})");
}

}  // namespace
}  // namespace qv::app::publishing_store

namespace qv::app::publishing_store {
namespace {

// The readers as the commands use them: on the parsed argument value.
template <typename T>
std::string value_error(std::string_view text) {
  // Unlike read_error this starts from a parsed value, so there is no position to cut off and the
  // whole error is compared. Parsing first also changes what the reader sees: a repeated key keeps
  // its last value instead of being a duplicate, and members come in alphabetical order.
  auto read = json::from_value<T>(nlohmann::json::parse(text));
  return read ? "(read)" : read.error();
}

// The rows lean on both effects. Appending "title":null replaces the earlier title, and with title
// 1 and description 2 both wrong, description is reported because it sorts first. Arrays of three
// and of four elements both report length 5, the number of positions before thumbnailPath, so the
// figure is not the count of elements given. "youtubePendingOAuth", with a capital A, is an
// unknown key and is skipped, incomplete content included; under "youtubePendingOauth" the same
// record is checked.
TEST(PublishingRecords, CommandArgumentsGiveTheReadersEdgeTexts) {
  // Ends in a comma so that more members can follow. The row that closes the object right here has
  // to cut that last character, and then createdAt is the first member missing.
  const std::string all =
      R"("localPublishId":"a","platform":"youtube","sourceVideoPath":"v","title":"t","description":"",)"
      R"("categoryId":"20","privacyStatus":"public","status":"draft","uploadProgress":0,)";
  const std::string full = "{" + all + R"("createdAt":"1","updatedAt":"1")";
  // The last eleven elements of a task array. The row using it puts twelve in front, drops the
  // bracket and adds one null: 12 + 11 + 1 = 24, one more than the record's 23, which has its own
  // error text.
  const std::string tail = R"(null,null,"s",0,null,null,"1","1",null,null,null])";
  const struct {
    std::string got;
    // Out of range and wrong kind read differently: -1 for an unsigned member is an "invalid
    // value", while 1.5 and even 2.0 are an "invalid type".
    std::string expected;
  } cases[] = {
      {value_error<PublishingTask>("{}"), "missing field `localPublishId`"},
      {value_error<PublishingTask>("{" + all.substr(0, all.size() - 1) + "}"), "missing field `createdAt`"},
      {value_error<PublishingTask>(full + R"(,"title":null})"), "invalid type: null, expected a string"},
      {value_error<PublishingTask>(full + R"(,"sourceProjectId":null,"thumbnailPath":null,"publishedAt":null})"), "(read)"},
      {value_error<PublishingTask>(full + R"(,"title":1,"description":2})"), "invalid type: integer `2`, expected a string"},
      {value_error<PublishingTask>(full + R"(,"uploadProgress":"0.5"})"), "invalid type: string \"0.5\", expected f64"},
      {value_error<PublishingTask>(full + R"(,"uploadProgress":null})"), "invalid type: null, expected f64"},
      {value_error<PublishingTask>(full + R"(,"LocalPublishId":5,"other":[1]})"), "(read)"},
      {value_error<PublishingTask>(full + R"(,"metrics":[]})"),
       "invalid length 0, expected struct PublishingMetrics with 4 elements"},
      {value_error<PublishingTask>(full + R"(,"metrics":{"viewCount":-1}})"), "invalid value: integer `-1`, expected u64"},
      {value_error<PublishingTask>(full + R"(,"metrics":{"viewCount":1.5}})"),
       "invalid type: floating point `1.5`, expected u64"},
      {value_error<PublishingTask>(full + R"(,"metrics":{"viewCount":2.0}})"),
       "invalid type: floating point `2.0`, expected u64"},
      {value_error<PublishingTask>(R"(["a","y","v"])"), "invalid length 5, expected struct PublishingTask with 23 elements"},
      {value_error<PublishingTask>(R"(["a","y","v",null])"),
       "invalid length 5, expected struct PublishingTask with 23 elements"},
      {value_error<PublishingTask>(R"(["a","y","v",null,null,null,"t","","20","p",null,null,)" + tail.substr(0, tail.size() - 1) + ",null]"),
       "invalid length 24, expected fewer elements in array"},
      {value_error<PublishingTask>("null"), "invalid type: null, expected struct PublishingTask"},
      {value_error<PublishingSettings>(R"({"youtubePendingOAuth":{"state":"s"}})"), "(read)"},
      {value_error<PublishingSettings>(R"({"schedulePresets":null})"), "invalid type: null, expected a sequence"},
      {value_error<PublishingSettings>(R"({"schedulePresets":[{"id":"p"}]})"), "missing field `intervalDays`"},
      {value_error<PublishingSettings>(R"({"schedulePresets":[{"intervalDays":1}]})"), "missing field `id`"},
      {value_error<PublishingSettings>(R"({"schedulePresets":[["p","18:00",1]]})"),
       "invalid type: string \"18:00\", expected u32"},
      {value_error<PublishingSettings>(R"({"schedulePresets":[{"id":"p","intervalDays":4294967296,"time":"t"}]})"),
       "invalid value: integer `4294967296`, expected u32"},
      {value_error<PublishingSettings>(R"({"schedulePresets":[{"id":"p","intervalDays":-1,"time":"t"}]})"),
       "invalid value: integer `-1`, expected u32"},
      {value_error<PublishingSettings>(R"({"youtubePendingOauth":{"state":null,"codeVerifier":"v","redirectUri":"r","createdAt":"1"}})"),
       "invalid type: null, expected a string"},
      {value_error<PublishingSettings>(R"({"youtubePendingOauth":["s","v","r"]})"),
       "invalid length 3, expected struct YoutubePendingOAuth with 4 elements"},
      {value_error<PublishingSettings>("[null,null,null,null,null,null]"), "(read)"},
      {value_error<PublishingSettings>("[null,null,null,null,null]"),
       "invalid length 5, expected struct PublishingSettings with 7 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
  // 9007199254740993 is 2^53 + 1, the first whole number a double cannot hold; passing through one
  // would give ...992.
  auto big = json::from_value<PublishingTask>(nlohmann::json::parse(full + R"(,"metrics":{"viewCount":9007199254740993}})"));
  ASSERT_TRUE(big);
  EXPECT_EQ(big->metrics->viewCount, 9007199254740993ULL);
  // The appended 7.5 replaces the 0 already in the text, and is kept although it is above 1.
  auto seven = json::from_value<PublishingTask>(nlohmann::json::parse(full + R"(,"uploadProgress":7.5})"));
  EXPECT_EQ(seven->uploadProgress, 7.5);
}

}  // namespace
}  // namespace qv::app::publishing_store
