/*
 * Drives the telemetry signing and sending code against a stub HTTP server and checks the exact
 * requests, the key file and the log lines. Two kinds of call are tested. The signing and posting
 * functions return their result to the test at once, while a TelemetrySender works in the
 * background, so its effects have to be waited for. The fixture supplies the data folder, the
 * session log and a config with fixed ids, and a test that uses a server has to put the stub's
 * address into that config first. The key file in the data folder is the state that successive
 * signing calls share.
 */
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <cmath>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "logger.h"
#include "quorvane/platform/process.h"
#include "quorvane/text.h"
#include "quorvane_test/stub_server.h"
#include "quorvane_test/temp_env.h"
#include "task_store/app_folders.h"
#include "telemetry/install_key.h"
#include "telemetry/telemetry_events.h"

namespace qv::app {
namespace {
namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// The raw Ed25519 public key as a SubjectPublicKeyInfo PEM block.
std::string public_key_pem(std::string_view raw) {
  // The length 12 is given because the last byte of the prefix is zero: the plain C string
  // constructor would stop there and yield 11 bytes, and the PEM block would not parse.
  const std::string der = std::string("\x30\x2a\x30\x05\x06\x03\x2b\x65\x70\x03\x21\x00", 12) + std::string(raw);
  // 12 prefix bytes and a 32 byte key make 44 bytes, which is 60 base64 characters. That fits in
  // one PEM line of 64, so no wrapping is needed.
  return "-----BEGIN PUBLIC KEY-----\n" + base64_encode(der) + "\n-----END PUBLIC KEY-----\n";
}

// Holds what the tests share. env_ is built with the fixture object, before SetUp runs, so it is
// in place when SetUp asks for the data folder.
class TelemetryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = *app_data_dir();
    fs::create_directories(data_);
    init_session_log(data_);
    config_.installId = "install-1";
    config_.userId = "user-7";
  }
  void TearDown() override {
    // Background sends may outlive the test body, as in the cap test with its 1.5 second answers.
    // They can still write to the log, so this waits up to about 10 seconds for them before the
    // log is reset and the members are destroyed.
    for (int i = 0; i < 1000 && telemetry_senders_in_flight() > 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    reset_session_log_for_tests();
  }
  InstallKeyPlace place() const { return {data_, false}; }
  std::string session_log() const { return read_file(data_ / "logs" / ("client-" + session_log_date() + ".log")); }
  // Waits until the stub has seen `count` requests.
  static std::vector<nlohmann::json> wait_requests(const test::StubServer& stub, std::size_t count) {
    // Gives up after about 10 seconds and answers whatever has arrived. The result can be shorter
    // than `count`, or longer if more requests came in, so its size has to be checked by the
    // caller.
    for (int i = 0; i < 1000 && stub.requests().size() < count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return stub.requests();
  }

  // Declared first so that it is destroyed last, after the other members.
  test::TempEnv env_{"telemetry"};
  fs::path data_;
  AppConfig config_;
};

TEST_F(TelemetryTest, FirstSignedEventMakesTheKeyAndItsSignatureVerifiesOverThePostedBytes) {
  // Answers are matched by path, so the registration gets 204 and the event post gets 200.
  test::StubServer stub({.answers = {{{"status", 204}, {"match", {{"path", "/v1/telemetry/install-key"}}}},
                                     {{"status", 200}, {"match", {{"path", "/v1/telemetry/local-task-events"}}}}}});
  // The two extra slashes must be gone from the request paths checked below.
  config_.serverUrl = stub.base_url() + "//";
  TelemetryEvent event = base_telemetry_event();
  event.eventId = "e-1";
  event.eventName = "app_session_started";
  event.occurredAt = "2026-01-01T00:00:00+00:00";
  // A token of blanks counts as no token. The event is therefore signed with the install key, and
  // the Authorization header checked below is empty.
  ASSERT_TRUE(send_telemetry_events(config_, std::string("   "), event, place()));

  const fs::path key_file = data_ / "telemetry-install-key.json";
  struct stat st {};
  ASSERT_EQ(::stat(key_file.c_str(), &st), 0);
  // The mask drops the file type bits. Only the owner may read or write the file, as it holds the
  // secret key.
  EXPECT_EQ(st.st_mode & 0777, 0600);
  auto stored = json::parse_text(read_file(key_file));
  ASSERT_TRUE(stored);
  // Compared as raw text because parsing would hide the layout: the 17 characters fix the two
  // space indent and installId as the first member.
  EXPECT_EQ(read_file(key_file).substr(0, 17), "{\n  \"installId\": ");
  EXPECT_EQ((*stored)["algorithm"], "ed25519");
  EXPECT_TRUE((*stored)["secretKey"].get<std::string>().starts_with("qvprot:v1:"));
  const std::string public_key = (*stored)["publicKey"];
  // 32 key bytes in base64 are 44 characters. In the same way the 64 signature bytes below give 88
  // characters, the last two of them padding.
  EXPECT_EQ(public_key.size(), 44u);

  auto requests = stub.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["path"], "/v1/telemetry/install-key");
  // The body is compared as text, so the order of the members and the absence of spaces count too.
  EXPECT_EQ(requests[0]["body"],
            R"({"installId":"install-1","publicKey":")" + public_key + R"(","algorithm":"ed25519"})");
  const nlohmann::json& posted = requests[1];
  EXPECT_EQ(posted["path"], "/v1/telemetry/local-task-events");
  EXPECT_EQ(test::recorded_header(posted, "X-Quorvane-Install-Id"), "install-1");
  EXPECT_EQ(test::recorded_header(posted, "Authorization"), "");
  const std::string signature = test::recorded_header(posted, "X-Quorvane-Signature");
  ASSERT_EQ(signature.size(), 88u);
  EXPECT_TRUE(signature.ends_with("=="));
  const std::string body = posted["body"];
  EXPECT_TRUE(body.starts_with(R"({"installId":"install-1","events":[{"eventId":"e-1","localTaskId":null,)")) << body;

  // An independent check: openssl verifies the signature over the posted bytes.
  const fs::path dir = env_.root();
  write_file(dir / "pub.pem", public_key_pem(*base64_decode(public_key)));
  write_file(dir / "body", body);
  write_file(dir / "sig", *base64_decode(signature));
  // Ed25519 signs the message itself and not a digest of it, so -rawin is needed to make openssl
  // take the body file as the plain message.
  auto verify = platform::run_process({.argv = {"openssl", "pkeyutl", "-verify", "-pubin", "-inkey",
                                                      (dir / "pub.pem").string(), "-rawin", "-in",
                                                      (dir / "body").string(), "-sigfile", (dir / "sig").string()}});
  ASSERT_TRUE(verify) << verify.error();
  EXPECT_EQ(verify->status.code, 0) << verify->stdout_text << verify->stderr_text;

  // Signing again reuses the key and registers it again; same body, same signature.
  stub.set_script({{{"status", 204}, {"repeat", true}}});
  auto client = *http::Client::create();
  auto again = sign_with_install_key(*client, config_, body, place());
  ASSERT_TRUE(again) << again.error();
  // Ed25519 signatures are deterministic: the same key and the same bytes give the same signature,
  // so equality here also shows that the key was not replaced.
  EXPECT_EQ(*again, signature);
  EXPECT_EQ((*json::parse_text(read_file(key_file)))["publicKey"], public_key);
  // Two requests from the first send and one new registration. Signing by itself does not post the
  // body.
  EXPECT_EQ(stub.requests().size(), 3u);
}

TEST_F(TelemetryTest, KeyFileCasesAndRegistrationFailures) {
  test::StubServer stub({.answers = {{{"status", 204}, {"repeat", true}}}});
  config_.serverUrl = stub.base_url();
  auto client = *http::Client::create();
  const fs::path key_file = data_ / "telemetry-install-key.json";
  // 32 bytes is the length of an Ed25519 seed. The second case below fails because its secret
  // decodes to 64 bytes.
  const std::string seed(32, '\x07');

  // A clear seed of an older file signs and is rewritten sealed.
  write_file(key_file, R"({"installId":"install-1","publicKey":"x","secretKey":")" + base64_encode(seed) +
                           R"(","algorithm":"ed25519","extra":1})");
  ASSERT_TRUE(sign_with_install_key(*client, config_, "b", place()));
  EXPECT_TRUE((*json::parse_text(read_file(key_file)))["secretKey"].get<std::string>().starts_with("qvprot:v1:"));

  struct Case {
    std::string secret;
    std::string text;
  };
  // The first secret is not base64 at all: 33 is the character code of "!", found at offset 0. The
  // second decodes well but has the wrong length.
  const Case cases[] = {{"!!!!", "invalid telemetry private key: Invalid symbol 33, offset 0."},
                        {base64_encode(std::string(64, 'a')), "invalid telemetry private key length"}};
  // The install id and algorithm match in both cases, so the bad secret is reported as an error
  // and not quietly replaced by a new key.
  for (const Case& c : cases) {
    write_file(key_file, R"({"installId":"install-1","publicKey":"x","secretKey":")" + c.secret +
                             R"(","algorithm":"ed25519"})");
    auto signed_body = sign_with_install_key(*client, config_, "b", place());
    ASSERT_FALSE(signed_body);
    EXPECT_EQ(signed_body.error(), c.text);
  }
  // Another install id, or "ED25519": a new key for this install id.
  write_file(key_file, R"({"installId":"install-1","publicKey":"x","secretKey":"!!","algorithm":"ED25519"})");
  // The secret "!!" could not be decoded, so signing can only succeed if the stored key is given
  // up. The algorithm name is thus compared with its case.
  ASSERT_TRUE(sign_with_install_key(*client, config_, "b", place()));
  EXPECT_EQ((*json::parse_text(read_file(key_file)))["algorithm"], "ed25519");

  // The key on disk is good by now. A refused registration alone is enough to make signing fail.
  stub.set_script({{{"status", 500}}});
  auto refused = sign_with_install_key(*client, config_, "b", place());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "install key registration failed HTTP 500 Internal Server Error");
}

TEST_F(TelemetryTest, BearerTokenGoesAloneAndNeverInClearToAnotherHost) {
  auto client = *http::Client::create();
  http::Request request{.method = "POST", .url = "http://127.0.0.1:9/v1/x", .body = "{}"};
  // No server is set up here: with a token, neither a key nor a registration is needed. The blanks
  // around the token are trimmed.
  ASSERT_TRUE(authenticate_request(request, *client, config_, std::string(" tok "), place()));
  ASSERT_EQ(request.headers.size(), 2u);
  EXPECT_EQ(request.headers[1].value, "Bearer tok");
  EXPECT_FALSE(fs::exists(data_ / "telemetry-install-key.json"));

  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {{"https://svc.example/x", true},   {"HTTPS://svc.example", true},
                        {"http://localhost:8080/x", true}, {"http://[::1]:80/x", true},
                        {"http://svc.example/x", false},   {"http://127.0.0.1.evil.example/x", false},
                        {"http://127.0.0.1@svc.example/", false}};
  for (const Case& c : cases) EXPECT_EQ(may_carry_bearer_token(c.url), c.allowed) << c.url;
  http::Request plain{.method = "POST", .url = "http://svc.example/x", .body = "{}"};
  // The call fails as a whole; it does not go on without the token.
  EXPECT_FALSE(authenticate_request(plain, *client, config_, std::string("tok"), place()));
}

ClipTask sample_task() {
  ClipTask task;
  task.localId = "task-1";
  task.status = "analyzing";
  task.message = "Extracting audio";
  // JSON has no NaN, so the event's progress must come out as null.
  task.progress = std::nan("");
  task.llmMode = "local";
  task.candidateStrategy = "auto";
  return task;
}

TEST_F(TelemetryTest, TaskEventsCarryDurationsAndFailuresOnlyLogAWarning) {
  test::StubServer stub({.answers = {{{"status", 500}, {"repeat", true}}}});
  config_.serverUrl = stub.base_url();
  TelemetrySender sender(place());
  ClipTask task = sample_task();
  sender.send_task_created_event(config_, task, "tok");
  // Waiting here makes task_created the first request. The next two sends run in the background
  // and may arrive in either order, which is why the events are looked up by name.
  auto first = wait_requests(stub, 1);
  ASSERT_EQ(first.size(), 1u);
  sender.send_task_stage_event(config_, task, "Transcribing", "analyzing", std::string("tok"));
  task.status = "failed";
  task.error = "boom";
  sender.send_task_finished_event(config_, task, false, std::string("tok"));
  auto requests = wait_requests(stub, 3);
  ASSERT_EQ(requests.size(), 3u);
  std::map<std::string, nlohmann::json> by_name;
  for (const auto& r : requests) {
    auto event = nlohmann::json::parse(r["body"].get<std::string>())["events"][0];
    by_name[event["eventName"]] = event;
    EXPECT_EQ(test::recorded_header(r, "Authorization"), "Bearer tok");
  }
  // No stage came before the creation, so its duration is null and not 0.
  EXPECT_TRUE(by_name["task_created"]["stageDurationMs"].is_null());
  EXPECT_EQ(by_name["task_created"]["stage"], "created");
  EXPECT_LT(by_name["task_stage"]["stageDurationMs"].get<std::uint64_t>(), 5000u);
  EXPECT_EQ(by_name["task_stage"]["stage"], "Transcribing");
  EXPECT_EQ(by_name["task_failed"]["errorSummary"], "boom");
  EXPECT_EQ(by_name["task_failed"]["stage"], "finished");
  EXPECT_EQ(by_name["task_failed"]["properties"].dump(),
            R"({"message":"Extracting audio","progress":null,"serverJobId":null,"userId":"user-7"})");
  // The stub records a request before the sender has dealt with the answer, so the warning may not
  // be written yet. Once no sender is in flight, it is in the log.
  for (int i = 0; i < 500 && telemetry_senders_in_flight() > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_NE(session_log().find("[warn] [telemetry] local task telemetry skipped: HTTP 500 Internal Server Error"),
            std::string::npos);

  // A finished event without an entry reports 0 and 0, not null.
  sender.send_task_finished_event(config_, task, true, std::string("tok"));
  // This is the fourth request, at index 3. The task still says "failed", so the event name
  // follows the boolean argument and not the task's status.
  auto last = nlohmann::json::parse(wait_requests(stub, 4)[3]["body"].get<std::string>())["events"][0];
  EXPECT_EQ(last["eventName"], "task_completed");
  EXPECT_EQ(last["stageDurationMs"], 0);
  EXPECT_EQ(last["totalDurationMs"], 0);
}

TEST_F(TelemetryTest, AnalyticsOffSendsNothingAndMakesNoKey) {
  test::StubServer stub;
  config_.serverUrl = stub.base_url();
  config_.usageAnalytics = false;
  TelemetrySender sender(place());
  sender.send_task_created_event(config_, sample_task(), "");
  sender.send_task_stage_event(config_, sample_task(), "m", "s", std::nullopt);
  sender.send_task_finished_event(config_, sample_task(), true, std::nullopt);
  // There is no event to wait for when nothing should happen, so a send started by mistake gets
  // 200 ms to reach the stub.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(stub.requests().empty());
  EXPECT_FALSE(fs::exists(data_ / "telemetry-install-key.json"));
}

TEST_F(TelemetryTest, SendersAreCappedAndTheRestDroppedWithAWarning) {
  // The delay keeps the first senders busy until the loop has ended. With quick answers a slot
  // could become free, and fewer than four sends would be dropped.
  test::StubServer stub({.answers = {{{"status", 204}, {"delay_ms", 1500}, {"repeat", true}}}});
  config_.serverUrl = stub.base_url();
  TelemetrySender sender(place());
  for (int i = 0; i < kMaxTelemetrySenders + 4; ++i) {
    sender.send_task_stage_event(config_, sample_task(), "m", "s", std::string("tok"));
  }
  EXPECT_EQ(telemetry_senders_in_flight(), kMaxTelemetrySenders);
  // Exactly the cap arrives: the four sends above it are dropped and not queued for later.
  EXPECT_EQ(wait_requests(stub, kMaxTelemetrySenders).size(), static_cast<std::size_t>(kMaxTelemetrySenders));
  EXPECT_NE(session_log().find("local task telemetry skipped: too many telemetry sends in flight"), std::string::npos);
}

TEST(ElapsedMs, RoundsDownAndNeverGoesNegative) {
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(elapsed_ms(t0, t0 + std::chrono::microseconds(5999)), 5u);
  // The result is unsigned, so a negative difference has to be cut to 0 or it would wrap to a huge
  // number.
  EXPECT_EQ(elapsed_ms(t0 + std::chrono::seconds(1), t0), 0u);
  EXPECT_EQ(elapsed_ms(t0, t0 + std::chrono::seconds(7)), 7000u);
}

}  // namespace
}  // namespace qv::app
