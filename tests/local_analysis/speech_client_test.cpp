// The speech-recognition client against the loopback whisper stub: request
// fields, the timestamp fallback, retries and pauses, the job transport.
#include "local_analysis/speech_client.h"

#include <gtest/gtest.h>

#include "quorvane_test/temp_env.h"
#include "speech_fixtures.h"

namespace qv::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qv::test::recorded_header;
using test::FakeTime;
using test::WhisperStub;

// Gives each test a WAV file of 1.5 s and a clock that records pauses, so that waits can be
// checked without real delay. Requests take their address from a stub the test starts, since each
// test scripts its own answers.
class SpeechClientTest : public ::testing::Test {
 protected:
  qv::test::ScratchDir dir{"speech-client"};
  fs::path wav = dir.path() / "chunk.wav";
  FakeTime time;
  SpeechClientHooks hooks = time.hooks();
  void SetUp() override { qv::test::write_file(wav, test::make_wav(1.5)); }
  // The key decides the transport: without one, or with an empty one, the audio is posted
  // directly; with one, the job interface is tried first. "retries" counts the attempts after the
  // first.
  SpeechRequest request(const WhisperStub& stub, std::optional<std::string> key = std::nullopt,
                        std::uint32_t retries = 2) {
    return SpeechRequest{stub.base(), std::move(key), "whisper-1", 3600, retries};
  }
};

std::vector<std::string> field_names(const json& form) {
  std::vector<std::string> names;
  for (const auto& f : form["fields"]) names.push_back(f["name"].get<std::string>() + "=" + f.value("value", "<file>"));
  return names;
}

TEST_F(SpeechClientTest, DirectRequestSendsTheFieldsInOrder) {
  WhisperStub stub;
  auto r = request_transcription(request(stub), wav, hooks);
  ASSERT_TRUE(r) << r.error();
  // The stub names the length of the audio it received: 1.5 s.
  EXPECT_EQ((*r)["text"], "speech 1500ms");
  const auto forms = stub.forms();
  ASSERT_EQ(forms.size(), 1u);
  EXPECT_EQ(forms[0]["path"], "/v1/audio/transcriptions");
  EXPECT_EQ(field_names(forms[0]),
            (std::vector<std::string>{"file=<file>", "model=whisper-1", "response_format=verbose_json",
                                      "timestamp_granularities[]=segment", "timestamp_granularities[]=word"}));
  EXPECT_EQ(forms[0]["fields"][0]["filename"], "audio.wav");
  EXPECT_EQ(forms[0]["fields"][0]["content_type"], "audio/wav");
  // The 44-byte header plus 1.5 s * 32000 bytes per second.
  EXPECT_EQ(forms[0]["fields"][0]["size"], 44 + 48000);
  const auto req = stub.server.requests().at(0);
  EXPECT_EQ(recorded_header(req, "Authorization"), "");
  EXPECT_EQ(recorded_header(req, "X-Idempotency-Key"), "");
  // An empty key is no key.
  ASSERT_TRUE(request_transcription(request(stub, ""), wav, hooks));
  // The path without "/jobs" shows that the empty key chose the direct transport.
  EXPECT_EQ(stub.server.requests().back()["path"], "/v1/audio/transcriptions");
}

TEST_F(SpeechClientTest, RejectedTimestampsFallBackAtOnce) {
  for (int status : {400, 422}) {
    SCOPED_TRACE(status);
    // The rule matches only a form that names the timestamp fields. The second request leaves them
    // out, so it gets the stub's normal answer.
    WhisperStub stub(json::array({{{"status", status}, {"match", {{"contains", "timestamp_granularities"}}}}}));
    auto r = request_transcription(request(stub), wav, hooks);
    ASSERT_TRUE(r) << r.error();
    const auto forms = stub.forms();
    ASSERT_EQ(forms.size(), 2u);
    EXPECT_EQ(field_names(forms[1]),
              (std::vector<std::string>{"file=<file>", "model=whisper-1", "response_format=verbose_json"}));
  }
  // The clock is shared by both rounds of the loop, so this covers both statuses: the fallback
  // does not count as a retry and does not wait.
  EXPECT_TRUE(time.pauses_sec().empty());
}

TEST_F(SpeechClientTest, RetryableFailuresPauseAndGiveUpWithTheLastError) {
  // Two retries mean three attempts, hence three scripted failures.
  WhisperStub stub(json::array({{{"status", 503}}, {{"status", 503}}, {{"status", 503}}}));
  auto r = request_transcription(request(stub, std::nullopt, 2), wav, hooks);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "ASR transcription failed after 3 attempts: retryable: ASR returned HTTP 503 Service Unavailable");
  // The pause grows from 5 to 10 seconds, and there is none after the last attempt.
  EXPECT_EQ(time.pauses_sec(), (std::vector<long long>{5, 10}));

  WhisperStub once(json::array({{{"status", 503}}}));
  // Uses its own clock, because the shared one already holds the pauses of the first part.
  FakeTime t0;
  auto r0 = request_transcription(request(once, std::nullopt, 0), wav, t0.hooks());
  EXPECT_EQ(r0.error(), "ASR transcription failed after 1 attempts: retryable: ASR returned HTTP 503 Service Unavailable");
  EXPECT_TRUE(t0.pauses_sec().empty());
}

// A local server that died during the request is started again before the
// retry; what remains failing is said in the runtime's words.
TEST_F(SpeechClientTest, AServerThatEndedIsStartedAgainBeforeTheRetry) {
  const json drop = {{"drop", true}};
  // "restart" is what the hook returns. A text lets the retries go on and replaces the final error
  // if they run out; a failure ends the call at once with its own error.
  struct Case {
    const char* name;
    json answers;
    Result<std::optional<std::string>> restart;
    std::optional<std::string> error;  // none: transcribed
  };
  // With two retries, three dropped connections use up the attempts, and the error is "again"
  // instead of the usual text about 3 attempts. In the last case one drop is enough, since the
  // failed restart stops further attempts.
  const std::vector<Case> cases = {
      {"started again, then answers", json::array({drop, {{"body_json", {{"text", "ok"}}}}}), std::optional<std::string>("again"),
       std::nullopt},
      {"started again, and dies again", json::array({drop, drop, drop}), std::optional<std::string>("again"),
       "again"},
      {"cannot be started", json::array({drop}), Result<std::optional<std::string>>(fail("could not")), "could not"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WhisperStub stub(c.answers);
    std::vector<std::string> asked;
    // A copy of the fixture's hooks, so the fake clock stays in use and only the restart hook is
    // added.
    SpeechClientHooks with_restart = hooks;
    with_restart.restart_ended_server = [&](std::string_view url, std::string_view failure) {
      asked.push_back(std::string(url) + " | " + std::string(failure));
      return c.restart;
    };
    auto r = request_transcription(request(stub), wav, with_restart);
    // Must stop the test on failure, because the next line reads the first element.
    ASSERT_FALSE(asked.empty());
    EXPECT_TRUE(asked[0].starts_with(stub.base() + " | retryable: ASR transport failed: ")) << asked[0];
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), *c.error);
    } else {
      EXPECT_TRUE(r) << r.error();
    }
  }
}

TEST_F(SpeechClientTest, ErrorTextsThatAreNotRetried) {
  struct Case {
    const char* name;
    json answers;
    std::string error;
  };
  // "%BASE%" stands for the stub's address, which is known only after the stub has started; it is
  // replaced before the comparison.
  const Case cases[] = {
      {"other 4xx", json::array({{{"status", 403}}}),
       "ASR transcription failed: HTTP status client error (403 Forbidden) for url (%BASE%/audio/transcriptions)"},
      {"not JSON", json::array({{{"status", 200}, {"body", "<html>"}}}), "Invalid ASR response: error decoding response body"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WhisperStub stub(c.answers);
    auto r = request_transcription(request(stub), wav, hooks);
    ASSERT_FALSE(r);
    std::string want = c.error;
    if (auto at = want.find("%BASE%"); at != std::string::npos) want.replace(at, 6, stub.base());
    EXPECT_EQ(r.error(), want);
    // One request although two retries were left: these errors end the call at once.
    EXPECT_EQ(stub.server.requests().size(), 1u);
  }
  // An audio file that cannot be opened is reported with the system's own text, not as a transport
  // error.
  auto missing = request_transcription(SpeechRequest{"http://127.0.0.1:9/v1", {}, "m", 10, 0}, dir.path() / "none.wav", hooks);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST_F(SpeechClientTest, JobTransportPollsThroughAPassingServerError) {
  // The rules are used up in order: the post is accepted, then three polls get a 502, "running"
  // and the result. The 502 does not end the job or cost an attempt.
  const json answers = json::array({
      {{"match", {{"method", "POST"}, {"path", "/v1/audio/transcriptions/jobs"}}}, {"status", 202},
       {"body_json", {{"status", "queued"}, {"id", "job 1/a"}}}},
      {{"match", {{"method", "GET"}}}, {"status", 502}},
      {{"match", {{"method", "GET"}}}, {"body_json", {{"status", "running"}, {"id", "job 1/a"}}}},
      {{"match", {{"method", "GET"}}}, {"body_json", {{"status", "succeeded"}, {"result", {{"text", "done"}}}}}},
  });
  WhisperStub stub(answers);
  auto r = request_transcription(request(stub, "secret"), wav, hooks);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, json({{"text", "done"}}));
  const auto reqs = stub.server.requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(recorded_header(reqs[0], "Authorization"), "Bearer secret");
  // The number before "words" is the attempt, starting at 0. The long id in the middle is
  // predictable only because the test's hooks are used.
  EXPECT_EQ(recorded_header(reqs[0], "X-Idempotency-Key"), "quorvane-asr-00000000-0000-4000-8000-100000000000-0-words");
  for (int i = 1; i < 4; ++i) {
    // The id is one path segment, its blank and slash encoded.
    EXPECT_EQ(reqs[i]["target"], "/v1/audio/transcriptions/jobs/job%201%2Fa");
    EXPECT_EQ(recorded_header(reqs[i], "Cache-Control"), "no-store");
    EXPECT_EQ(recorded_header(reqs[i], "Authorization"), "Bearer secret");
  }
  // One wait of 3 s comes before each of the three polls, the failed one included.
  EXPECT_EQ(time.pauses_sec(), (std::vector<long long>{3, 3, 3}));
}

TEST_F(SpeechClientTest, JobTransportFallbacksAndFatalAnswers) {
  {
    SCOPED_TRACE("no job interface: direct request with the key");
    // A 405 on the job path means the server has no such interface. The client then posts to the
    // direct path, still with the bearer key but without an idempotency key.
    WhisperStub stub(json::array({{{"match", {{"path", "/v1/audio/transcriptions/jobs"}}}, {"status", 405}}}));
    auto r = request_transcription(request(stub, "k"), wav, hooks);
    ASSERT_TRUE(r) << r.error();
    const auto reqs = stub.server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[1]["path"], "/v1/audio/transcriptions");
    EXPECT_EQ(recorded_header(reqs[1], "Authorization"), "Bearer k");
    EXPECT_EQ(recorded_header(reqs[1], "X-Idempotency-Key"), "");
  }
  struct Case {
    const char* name;
    json answers;
    std::string error;
  };
  const json queued = {{"match", {{"method", "POST"}}}, {"body_json", {{"status", "queued"}, {"id", "j"}}}};
  // Each row must end the call although two retries are left. A 429 on a poll is final, unlike the
  // 502 that is polled through. The status is compared with its case, so "Succeeded" is unknown.
  // The job's error is printed as JSON, which is why a plain text appears in quotes.
  const Case cases[] = {
      {"429 on a poll ends the call", json::array({queued, {{"match", {{"method", "GET"}}}, {"status", 429}}}),
       "ASR job status request failed with HTTP 429 Too Many Requests"},
      {"failed job with a string error", json::array({{{"body_json", {{"status", "failed"}, {"error", "boom"}}}}}),
       "ASR job failed: \"boom\""},
      {"failed job without error", json::array({{{"body_json", {{"status", "failed"}}}}}),
       R"(ASR job failed: {"message":"unknown ASR job failure"})"},
      {"status in other case", json::array({{{"body_json", {{"status", "Succeeded"}}}}}),
       "Invalid ASR job status: Succeeded"},
      {"pending without id", json::array({{{"body_json", {{"status", "running"}, {"id", ""}}}}}),
       "Invalid ASR job response: id is missing"},
      // A failure text holding "400" is not an HTTP 400: no second request.
      {"digits are not a status", json::array({{{"body_json", {{"status", "failed"}, {"error", "code 400"}}}}}),
       "ASR job failed: \"code 400\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WhisperStub stub(c.answers);
    auto r = request_transcription(request(stub, "k"), wav, hooks);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    // Each scripted answer is asked for once and nothing more is sent, so there was neither a
    // retry nor a fallback.
    EXPECT_EQ(stub.server.requests().size(), c.answers.size());
  }
}

TEST_F(SpeechClientTest, JobDeadlineNamesTheLastPollErrorAndRetriesWithANewKey) {
  // Both rules repeat, so the job stays queued and its polls keep failing until the time is up, in
  // each attempt.
  const json answers = json::array({
      {{"match", {{"method", "POST"}}}, {"repeat", true}, {"body_json", {{"status", "queued"}, {"id", "j"}}}},
      {{"match", {{"method", "GET"}}}, {"repeat", true}, {"status", 503}},
  });
  WhisperStub stub(answers);
  SpeechRequest req = request(stub, "k", 1);
  req.timeout_sec = 5;  // 10 s of waiting: polls at 3, 6, 9 s, then the deadline
  auto r = request_transcription(req, wav, hooks);
  ASSERT_FALSE(r);
  // The text names the configured 5 s, not the longer time actually waited.
  EXPECT_EQ(r.error(),
            "ASR transcription failed after 2 attempts: retryable: ASR job j did not complete within 5s; "
            "last poll error: HTTP 503 Service Unavailable");
  // After three waits 9 s have passed, still under the limit of 10; the fourth passes it and ends
  // the attempt. The 5 is the pause before the retry, and the same four waits follow.
  EXPECT_EQ(time.pauses_sec(), (std::vector<long long>{3, 3, 3, 3, 5, 3, 3, 3, 3}));
  const auto reqs = stub.server.requests();
  // A new attempt needs a new key: a server that honours such keys could answer a repeated one
  // with the same stuck job.
  EXPECT_NE(recorded_header(reqs[0], "X-Idempotency-Key"), recorded_header(reqs[5], "X-Idempotency-Key"));
  EXPECT_EQ(recorded_header(reqs[5], "X-Idempotency-Key"), "quorvane-asr-00000000-0000-4000-8000-100000000001-1-words");
}

TEST_F(SpeechClientTest, KeyNeverTravelsInClearToAnotherHost) {
  for (const char* host : {"asr.example.com", "127.0.0.1.example.com", "127.evil.example", "10.0.0.1"}) {
    SCOPED_TRACE(host);
    auto r = request_transcription(SpeechRequest{std::string("HTTP://") + host + ":8080/v1", "k", "m", 10, 3}, wav, hooks);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::string("Refusing to send the ASR API key over unencrypted http to ") + host);
  }
  // Three retries were allowed, yet no pause was recorded for the four hosts: the refusal is not
  // treated as a passing failure.
  EXPECT_TRUE(time.pauses_sec().empty());
}

TEST(AsrJobStatus, Reading) {
  struct Case {
    const char* record;
    const char* want;  // "pending", "result:<json>" or the error
  };
  // A failed job is retryable for a "status_code" of 429 or 503 but not for 404. The code must be
  // a JSON integer: 503.0 is not taken as a status, so that failure is final.
  const Case cases[] = {
      {R"({"status":"queued"})", "pending"},
      {R"({"status":"running"})", "pending"},
      {R"({"status":"succeeded","result":{"a":1}})", R"(result:{"a":1})"},
      {R"({"status":"succeeded"})", "Invalid ASR job response: result is missing"},
      {R"({"status":7})", "Invalid ASR job response: status is missing"},
      {R"({"status":"failed","error":{"message":"busy","status_code":503}})",
       R"(retryable: ASR job failed: {"message":"busy","status_code":503})"},
      {R"({"status":"failed","error":{"status_code":429}})", R"(retryable: ASR job failed: {"status_code":429})"},
      {R"({"status":"failed","error":{"status_code":404}})", R"(ASR job failed: {"status_code":404})"},
      {R"({"status":"failed","error":{"status_code":503.0}})", R"(ASR job failed: {"status_code":503.0})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    // The result is a variant with three meanings: monostate for a pending job, json for the
    // result and a string for an error. It holds one of them at a time, so one of the checks below
    // sets the text.
    const auto s = read_asr_job_status(json::parse(c.record));
    std::string got;
    if (std::holds_alternative<std::monostate>(s)) got = "pending";
    if (auto* v = std::get_if<json>(&s)) got = "result:" + v->dump();
    if (auto* e = std::get_if<std::string>(&s)) got = *e;
    EXPECT_EQ(got, c.want);
  }
  // The letters and the marks ~ . _ - stay. A percent sign is encoded itself, so that decoding
  // gives back the same text, and "é" becomes its two UTF-8 bytes C3 and A9.
  EXPECT_EQ(percent_encode_segment("a b/c?d%é~._-"), "a%20b%2Fc%3Fd%25%C3%A9~._-");
}

}  // namespace
}  // namespace qv::app
