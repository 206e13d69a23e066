/*
 * Runs language model requests against scripted stub servers on this machine and checks four
 * things: the returned value or error text, the requests the stub recorded, the waits asked for,
 * and the session log. The settings (key, model, task, retries) are installed process-wide before
 * a call and stay in force until they are restored, so a test that installs them must not leave
 * them to the next one. Waiting, server keys, server restarts and the body limit come in through a
 * services object, which the tests alter to steer a call. The last tests need no stub and check
 * plain rules: where a key may be sent, how the body is written, endpoint labels, image caps and
 * delays.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "local_smart_clip/base/llm_request.h"
#include "local_smart_clip/base/llm_settings.h"
#include "logger.h"
#include "quorvane_test/stub_server.h"
#include "quorvane_test/temp_env.h"

namespace qv::smart_clip {
namespace {
namespace fs = std::filesystem;
using test::StubOptions;
using test::StubServer;

// Gives each test its own log directory and a set of services in which only the sleep is replaced.
class LlmRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log is process-wide, so an earlier session is closed before this test's directory is
    // set.
    reset_session_log_for_tests();
    init_session_log(logs_.path());
    services_ = default_llm_request_services();
    // Records the delay and returns at once, so a back-off of 5 and 10 s costs the test no time.
    services_.sleep = [this](std::chrono::seconds delay) { sleeps_.push_back(delay.count()); };
  }
  void TearDown() override {
    reset_session_log_for_tests();
    // Puts back empty settings, so that a key or retry count does not leak into the next test.
    restore_llm_settings({});
  }

  // Every log line so far.
  std::string log_text() const {
    // Files are read in directory order, which is unspecified, so the tests search for pieces of
    // text and do not rely on their sequence. In a looped test the text also holds the lines of
    // earlier cases.
    std::string all;
    for (const auto& entry : fs::directory_iterator(logs_.path() / "logs")) {
      std::ifstream in(entry.path());
      all.append(std::istreambuf_iterator<char>(in), {});
    }
    return all;
  }

  static Json text_parts(const std::string& text) { return Json::array({{{"type", "text"}, {"text", text}}}); }

  // Sends one request with fixed prompt, temperature 0.2 and 2048 tokens; the body test checks
  // these same values. The parts are taken by value, so the caller's list stays as it was.
  Result<Json> call(const StubServer& stub, std::string_view node, Json parts, const Json& schema = {{"type", "object"}}) {
    return request_llm_json(stub.base_url() + "/v1", node, "You are a judge.", 0.2, std::move(parts), schema, 2048,
                            services_);
  }

  test::ScratchDir logs_{"llm-logs"};
  LlmRequestServices services_;
  std::vector<long> sleeps_;
};

// A stub answer whose model text is the given content. Cases that need a broken reply give "body"
// or "body_json" instead.
Json chat_answer(const std::string& content) { return {{"status", 200}, {"content", content}}; }

// Two retries mean three attempts and two waits, 5 and 10 s, with none after the last failure. The
// log numbers attempts against 6, but the user's text and the closing log line must both state the
// 3 that were made.
TEST_F(LlmRequestTest, ServerErrorsAreRetriedWithBackOffAndCountedHonestly) {
  StubServer stub({.script = "llm_stub.py",
                   .answers = Json::array({{{"status", 503}, {"body", "busy"}},
                                           {{"status", 503}, {"body", "busy"}},
                                           {{"status", 503}, {"body", "busy"}}})});
  install_llm_settings(std::nullopt, std::nullopt, "task-503", std::nullopt, 30, 2);
  auto result = call(stub, "highlight_script", text_parts("hello"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "The local language model (llama-server) failed 3 times in a row: it answered HTTP 503 Service "
            "Unavailable. Choose Continue task to try again; the session log has the details.");
  EXPECT_EQ(stub.requests().size(), 3u);
  EXPECT_EQ(sleeps_, (std::vector<long>{5, 10}));
  const std::string log = log_text();
  for (const char* line :
       {"[warn] [llm-request] attempt failed task_id=task-503 request_id=", " node=highlight_script attempt=1/6 status=503 Service Unavailable",
        "retry=true provider_error=busy", "next_attempt=2/6 delay_sec=5", "next_attempt=3/6 delay_sec=10",
        "attempt=3/6 status=503 Service Unavailable", "retry=false provider_error=busy",
        "[error] [llm-request] failed task_id=task-503", "attempts=3 total_elapsed_ms="}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
}

// Every attempt failed: the user's text says which model, what went wrong in
// words and what to do, in the same count as the log; never the client's text.
TEST_F(LlmRequestTest, FailedAttemptsAreToldInWords) {
  const std::string unreachable = "http://127.0.0.1:9/v1";  // nothing listens there
  // The key, not the address, decides the wording: with one set, the same stub on this machine is
  // called the custom model and the advice points to Settings. A single failure leaves out "times
  // in a row".
  struct Case {
    const char* name;
    std::optional<std::string> api_key;
    std::uint32_t retries;
    bool reachable;
    // Empty for the custom case, whose text contains the stub's port and can only be put together
    // once the stub runs.
    std::string error;
  } const cases[] = {
      {"local, once", std::nullopt, 0, true,
       "The local language model (llama-server) failed: it answered HTTP 502 Bad Gateway. Choose Continue task to "
       "try again; the session log has the details."},
      {"local, not reached", std::nullopt, 1, false,
       "The local language model (llama-server) failed 2 times in a row: it could not be reached. Choose Continue "
       "task to try again; the session log has the details."},
      {"custom", "secret", 1, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StubServer stub({.script = "llm_stub.py", .answers = Json::array({{{"status", 502}, {"repeat", true}}})});
    install_llm_settings(c.api_key, std::nullopt, "task-words", std::nullopt, 30, c.retries);
    const std::string endpoint = c.reachable ? stub.base_url() + "/v1" : unreachable;
    auto result = request_llm_json(endpoint, "x", "s", 0.2, text_parts("q"), Json::object(), 64, services_);
    ASSERT_FALSE(result);
    const std::string expected =
        c.api_key ? "The custom language model at " + stub.base_url() +
                        " failed 2 times in a row: it answered HTTP 502 Bad Gateway. Check its address and key in "
                        "Settings, then choose Continue task."
                  : c.error;
    EXPECT_EQ(result.error(), expected);
    // The first attempt is not a retry, so the log counts one more than the setting.
    const std::string attempts = "attempts=" + std::to_string(c.retries + 1) + " total_elapsed_ms=";
    EXPECT_NE(log_text().find(attempts), std::string::npos) << log_text();
  }
  restore_llm_settings({});
}

// Each overflow cuts the text to four fifths: 5000, then 4000, then 3200 characters. After two
// cuts a third overflow is final and the server's own words reach the caller. These resends are
// not back-off, so no sleep may be recorded.
TEST_F(LlmRequestTest, ContextOverflowIsShortenedAndResentTwiceWithoutWaiting) {
  const std::string overflow = R"({"error":"This model's maximum context length is 8192 tokens; the prompt exceeds it"})";
  StubServer stub({.script = "llm_stub.py",
                   .answers = Json::array({{{"status", 400}, {"body", overflow}},
                                           {{"status", 400}, {"body", overflow}},
                                           {{"status", 400}, {"body", overflow}}})});
  install_llm_settings(std::nullopt, std::nullopt, "task-overflow", std::nullopt, 30, 2);
  auto result = call(stub, "event_timeline", text_parts(std::string(5000, 'x')));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Local Gemma pipeline stage failed: HTTP 400 Bad Request: " + overflow);
  const auto requests = stub.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_TRUE(sleeps_.empty());
  // Message 0 is the system prompt, so the user's first text part sits in message 1.
  auto text_length = [&](std::size_t i) {
    return Json::parse(requests[i]["body"].get<std::string>())["messages"][1]["content"][0]["text"].get<std::string>().size();
  };
  EXPECT_EQ(text_length(0), 5000u);
  EXPECT_EQ(text_length(1), 4000u);
  EXPECT_EQ(text_length(2), 3200u);
  EXPECT_NE(log_text().find("provider context overflow retry task_id=task-overflow"), std::string::npos);
}

// The text is as long as in the overflow test, so it could have been shortened; the reply's
// wording decides against it. The body is trimmed before it goes into the error.
TEST_F(LlmRequestTest, RejectionsWithoutOverflowWordingEndAtOnce) {
  StubServer stub({.script = "llm_stub.py",
                   .answers = Json::array({{{"status", 413}, {"body", "  payload too large \n"}}})});
  auto result = call(stub, "x", text_parts(std::string(5000, 'x')));
  EXPECT_EQ(result.error(), "Local Gemma pipeline stage failed: HTTP 413 Payload Too Large: payload too large");
  EXPECT_EQ(stub.requests().size(), 1u);
}

// Two requests through the same stub, first without and then with a user key, show which body
// fields depend on the key.
TEST_F(LlmRequestTest, BodyImageCapAndAuthentication) {
  StubServer stub({.script = "llm_stub.py",
                   .answers = Json::array({chat_answer(R"({"ok": true})"), chat_answer("42")})});
  Json parts = text_parts("frames follow");
  // 40 images between two texts are more than the cap allows, so the request must thin them out
  // while both texts stay.
  for (int i = 0; i < 40; ++i) parts.push_back({{"type", "image_url"}, {"image_url", {{"url", "img" + std::to_string(i)}}}});
  parts.push_back({{"type", "text"}, {"text", "end"}});
  auto first = call(stub, "game_detection", parts);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, (Json{{"ok", true}}));

  // The spaces around the key must be gone by the time it reaches the header, where "Bearer
  // secret" is expected.
  install_llm_settings(" secret ", "my-model", "task-key", std::nullopt, 30, 0);
  auto second = call(stub, "game_detection", text_parts("again"));
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, 42);

  const auto requests = stub.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["path"], "/v1/chat/completions");
  const Json body = Json::parse(requests[0]["body"].get<std::string>());
  EXPECT_EQ(body["model"], "gemma-4-e4b");
  EXPECT_EQ(body["temperature"], 0.2);
  EXPECT_EQ(body["max_tokens"], 2048);
  EXPECT_EQ(body["thinking_budget_tokens"], 0);
  EXPECT_EQ(body["response_format"], (Json{{"type", "json_object"}, {"schema", {{"type", "object"}}}}));
  EXPECT_EQ(body["chat_template_kwargs"], (Json{{"enable_thinking", false}}));
  EXPECT_EQ(body["messages"][0], (Json{{"role", "system"}, {"content", "You are a judge."}}));
  std::vector<std::string> kept;
  for (const auto& part : body["messages"][1]["content"]) {
    if (part["type"] == "image_url") kept.push_back(part["image_url"]["url"]);
  }
  // 15 images are kept, spread evenly with both ends included: number i is i * 39 / 14 rounded
  // down. So i = 1 gives 2.79 and picks img2, i = 5 gives 13.93 and picks img13, and i = 14 gives
  // img39.
  const std::vector<std::string> expected{"img0",  "img2",  "img5",  "img8",  "img11", "img13", "img16", "img19",
                                          "img22", "img25", "img27", "img30", "img33", "img36", "img39"};
  EXPECT_EQ(kept, expected);
  EXPECT_EQ(body["messages"][1]["content"].back()["text"], "end");
  EXPECT_TRUE(test::recorded_header(requests[0], "Authorization").empty());

  // With a user key the body leaves out the thinking budget and the schema, and asks only for a
  // JSON object.
  const Json keyed = Json::parse(requests[1]["body"].get<std::string>());
  EXPECT_EQ(keyed["model"], "my-model");
  EXPECT_FALSE(keyed.contains("thinking_budget_tokens"));
  EXPECT_EQ(keyed["response_format"], (Json{{"type", "json_object"}}));
  EXPECT_EQ(test::recorded_header(requests[1], "Authorization"), "Bearer secret");

  const std::string log = log_text();
  EXPECT_NE(log.find("node=game_detection model=gemma-4-e4b endpoint=http://127.0.0.1:" + std::to_string(stub.port()) +
                     " estimated_input_tokens="),
            std::string::npos);
  // text_chars counts the user's parts only: "frames follow" has 13 characters and "end" has 3.
  // The system prompt is not included.
  EXPECT_NE(log.find("images=15 text_items=2 text_chars=16 schema_sent=true thinking_budget_tokens=0 auth_present=false"),
            std::string::npos);
  EXPECT_NE(log.find("schema_sent=false thinking_budget_tokens=default auth_present=true"), std::string::npos);
  // The key was sent in a header but must not show up anywhere in the log.
  EXPECT_EQ(log.find("secret"), std::string::npos);
}

TEST_F(LlmRequestTest, AnswerContentForms) {
  struct Case {
    const char* name;
    Json answer;
    std::optional<Json> value;
    std::string error;
  };
  // The reader skips prose, a code fence and brackets that are not JSON, then takes the first
  // complete value. In the cut-off case {"t": 1} is complete in itself, and in the 1e999 case so
  // is the empty events list, yet both end in an error. A finish_reason of "length" is refused
  // before the content counts, since the text may have been cut at a point where it happens to
  // parse.
  const Case cases[] = {
      {"code fence", chat_answer("```json\n{\"a\": 1}\n```"), Json{{"a", 1}}, ""},
      {"first of two arrays", chat_answer("ok: [1, 2] then [3]"), Json::array({1, 2}), ""},
      {"never closed", chat_answer("[1, 2"), std::nullopt, "Gemma response did not contain complete JSON"},
      {"prose brackets before the value", chat_answer("[note] {\"a\": 1}"), Json{{"a", 1}}, ""},
      // A broken answer is never read from one of its pieces.
      {"out-of-range number", chat_answer("{\"events\": [], \"score\": 1e999}"), std::nullopt,
       "Gemma response did not contain complete JSON"},
      {"cut off inside a value", chat_answer("{\"events\": [{\"t\": 1}, {\"t\": 2"), std::nullopt,
       "Gemma response did not contain complete JSON"},
      {"ran to max_tokens, though it parses",
       {{"body_json",
         {{"choices", Json::array({{{"message", {{"role", "assistant"}, {"content", "{\"a\": 1}"}}},
                                     {"finish_reason", "length"}}})}}}},
       std::nullopt, "Gemma response did not contain complete JSON"},
      {"a bare number", chat_answer(" 42 "), Json(42), ""},
      {"no content", {{"body_json", {{"choices", Json::array()}}}}, std::nullopt,
       "Gemma response did not contain message content"},
      {"not JSON", {{"body", "<html>"}}, std::nullopt, "Invalid Gemma response: expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StubServer stub({.script = "llm_stub.py", .answers = Json::array({c.answer})});
    auto result = call(stub, "x", text_parts("q"));
    // Cases without a value must fail with exactly the given text.
    if (c.value) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(*result, *c.value);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.error);
    }
  }
}

// The local server's own key goes with a request that has no key of the
// user's; the user's key wins, and an endpoint without a server key gets none.
TEST_F(LlmRequestTest, TheLocalServerKeyGoesOnlyWhereItBelongs) {
  StubServer stub({.script = "llm_stub.py",
                   .answers = Json::array({chat_answer("1"), chat_answer("2"), chat_answer("3")})});
  const std::string endpoint = stub.base_url() + "/v1";
  // The endpoint is captured by value because services_ belongs to the fixture and outlives this
  // local.
  services_.server_key = [endpoint](std::string_view url) -> std::optional<std::string> {
    // The lookup gets the endpoint as the caller passed it, ending in /v1, not the full chat
    // address.
    if (url == endpoint) return "server-key";
    return std::nullopt;
  };
  ASSERT_TRUE(call(stub, "x", text_parts("q")));
  // The lookup still returns a server key for this endpoint, so the second request shows which of
  // the two wins.
  install_llm_settings("users-key", std::nullopt, std::nullopt, std::nullopt, 30, 0);
  ASSERT_TRUE(call(stub, "x", text_parts("q")));
  // Without this the user's key would still be sent, and the third request could not show an
  // absent header.
  restore_llm_settings({});
  services_.server_key = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  ASSERT_TRUE(call(stub, "x", text_parts("q")));
  const auto requests = stub.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(test::recorded_header(requests[0], "Authorization"), "Bearer server-key");
  EXPECT_EQ(test::recorded_header(requests[1], "Authorization"), "Bearer users-key");
  EXPECT_TRUE(test::recorded_header(requests[2], "Authorization").empty());
  EXPECT_EQ(log_text().find("server-key"), std::string::npos);
  // A server key does not make the model a custom one: the schema is still sent, whereas a user
  // key drops it.
  EXPECT_EQ(Json::parse(requests[0]["body"].get<std::string>())["response_format"].count("schema"), 1u);
}

// A local server that died takes the request with it: the retry first has it
// started again (with its new key), and a failure that remains is told in the
// runtime's words, not the client's.
TEST_F(LlmRequestTest, AServerThatEndedIsStartedAgainBeforeTheRetry) {
  const Json drop = {{"drop", true}};
  struct Case {
    const char* name;
    Json answers;
    // Three outcomes: a text means the server was started again, an empty optional that it had not
    // ended, and an error that it could not be started.
    Result<std::optional<std::string>> restart;
    std::size_t requests;
    std::optional<std::string> error;  // none: the answer arrives
  };
  // With two retries set, a restart followed by more drops uses up all three requests and then
  // reports the restart's text. A failed restart ends the call after one request, since there is
  // nothing left to ask. If nothing had ended, the ordinary retries run and the usual failure text
  // follows.
  const std::vector<Case> cases = {
      {"started again, then answers", Json::array({drop, chat_answer("{\"ok\":1}")}), std::optional<std::string>("again"),
       2, std::nullopt},
      {"started again, and dies again", Json::array({drop, drop, drop}), std::optional<std::string>("again"), 3,
       "again"},
      {"cannot be started", Json::array({drop}), Result<std::optional<std::string>>(fail("could not")), 1,
       "could not"},
      {"nothing had ended", Json::array({drop, drop, drop}), std::optional<std::string>(), 3, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StubServer stub({.script = "llm_stub.py", .answers = c.answers});
    const std::string endpoint = stub.base_url() + "/v1";
    std::vector<std::string> asked;
    // The number grows with each restart asked for, so key-1 on the second request proves that the
    // key is looked up anew for each attempt and not kept from the first. Both lambdas refer to
    // locals of this round and must be set again in the next.
    services_.server_key = [&](std::string_view) -> std::optional<std::string> {
      return "key-" + std::to_string(asked.size());
    };
    services_.restart_ended_server = [&](std::string_view url, std::string_view failure) {
      asked.push_back(std::string(url) + " | " + std::string(failure));
      return c.restart;
    };
    install_llm_settings(std::nullopt, std::nullopt, "task-x", std::nullopt, 30, 2);
    auto result = call(stub, "x", text_parts("q"));
    const auto requests = stub.requests();
    EXPECT_EQ(requests.size(), c.requests);
    ASSERT_FALSE(asked.empty());
    // The client's raw wording goes to the restart callback, which may need it; the check further
    // down makes sure that it does not reach the user.
    EXPECT_TRUE(asked[0].starts_with(endpoint + " | error sending request for url")) << asked[0];
    // The missing error alone is not enough here: the case in which nothing had ended has none
    // either, but still fails.
    if (!c.error && c.restart && *c.restart) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(test::recorded_header(requests[0], "Authorization"), "Bearer key-0");
      EXPECT_EQ(test::recorded_header(requests[1], "Authorization"), "Bearer key-1");
    } else if (c.error) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), *c.error);
    } else {
      ASSERT_FALSE(result);
      EXPECT_TRUE(result.error().starts_with("The local language model (llama-server) failed 3 times in a row: "))
          << result.error();
      EXPECT_EQ(result.error().find("error sending request"), std::string::npos) << result.error();
    }
  }
}

// The model server on this machine is asked directly whatever proxies the
// environment names (no_proxy=localhost does not cover 127.0.0.1); a custom
// endpoint elsewhere still goes through the proxy.
TEST_F(LlmRequestTest, TheLocalServerIsAskedDirectlyBehindAProxy) {
  StubServer stub({.script = "llm_stub.py", .answers = Json::array({{{"status", 200}, {"content", "1"}, {"repeat", true}}})});
  StubServer proxy({.script = "proxy_stub.py", .answers = Json::array({{{"status", 502}, {"repeat", true}}})});
  const std::pair<const char*, const char*> environments[] = {
      {"http_proxy", nullptr}, {"http_proxy", "localhost"}, {"ALL_PROXY", "localhost"}, {"all_proxy", nullptr}};
  // Each round sets one proxy variable, with no_proxy either unset or naming localhost only.
  for (const auto& [variable, no_proxy] : environments) {
    SCOPED_TRACE(std::string(variable) + " no_proxy=" + (no_proxy ? no_proxy : "(unset)"));
    test::EnvScope env;
    // Clears these variables first, so that settings of the machine running the tests do not
    // decide the outcome.
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
      env.unset(name);
    }
    env.set(variable, proxy.base_url());
    if (no_proxy) env.set("no_proxy", no_proxy);
    // The proxy stub is shared by all rounds, so only requests beyond this count belong to the
    // current one.
    const std::size_t proxied = proxy.requests().size();
    auto local = call(stub, "x", text_parts("q"));
    ASSERT_TRUE(local) << local.error();
    EXPECT_EQ(proxy.requests().size(), proxied) << "the local request went to the proxy";

    // Names under .invalid do not resolve, so this request can arrive nowhere but at the proxy.
    // The proxy answers 502 and the call fails, as expected; the proof is the full address it
    // recorded as target.
    auto elsewhere = request_llm_json("http://quorvane-proxy-test.invalid/v1", "x", "s", 0.0, text_parts("q"),
                                      Json::object(), 10, services_);
    EXPECT_FALSE(elsewhere);
    const auto seen = proxy.requests();
    ASSERT_GT(seen.size(), proxied);
    EXPECT_EQ(seen.back()["target"], "http://quorvane-proxy-test.invalid/v1/chat/completions");
  }
}

TEST_F(LlmRequestTest, OversizedAnswerIsABodyFailure) {
  StubServer stub({.script = "llm_stub.py", .answers = Json::array({chat_answer(std::string(4096, 'x'))})});
  // The content alone is 4096 bytes, four times this limit. The failure is final: the stub sees
  // one request and no retry.
  services_.max_body_bytes = 1024;
  auto result = call(stub, "x", text_parts("q"));
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Invalid LLM response body: response body is larger than 1024 bytes"))
      << result.error();
  EXPECT_EQ(stub.requests().size(), 1u);
}

TEST(LlmRequestRules, KeyNeverTravelsInClearTextToAnotherMachine) {
  install_llm_settings("secret", std::nullopt, std::nullopt, std::nullopt, 10, 0);
  for (const char* endpoint : {"http://192.0.2.1:9/v1", "http://127.evil.example:9/v1", "http://127.0.0.1@192.0.2.1:9/v1"}) {
    SCOPED_TRACE(endpoint);
    auto result = request_llm_json(endpoint, "x", "s", 0.0, Json::array(), Json::object(), 10);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              "Custom LLM pipeline stage failed: the API key is sent only over https (or plain http to this machine)");
  }
  // This suite has no fixture to clear the settings, so the test does it itself.
  restore_llm_settings({});
}

// request_body_text must match the library's dump exactly, including number formats, control
// characters and bytes that are not valid UTF-8, which the replace handler turns into the
// replacement character instead of throwing. The cases include negative zero and both ends of the
// 64-bit range. The length 15 is given because the text contains a zero byte, where a plain
// literal would end.
TEST(LlmRequestRules, BodyTextIsTheLibrarysCompactDumpByteForByte) {
  const std::string image = "data:image/jpeg;base64," + std::string(3000, 'Q') + "+/=";
  const Json cases[] = {
      Json::object(),
      Json::array(),
      Json(nullptr),
      Json{{"model", "gemma"}, {"temperature", 0.1}, {"max_tokens", 4096}, {"stream", false}},
      Json{{"n", {-0.0, 1e300, 0.30000000000000004, 18446744073709551615ULL, -9223372036854775807LL - 1}}},
      Json{{"quote\"key", "a \"quoted\" \\ back/slash"}, {"ctl", std::string("tab\tnl\ncr\rnul\x00\x01", 15)}},
      Json{{"del", "\x7f"}, {"utf8", "caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x8e\xae"}, {"bad", "ok\xff\xfe then \xc3"}},
      Json{{"messages",
            {{{"role", "system"}, {"content", "You are"}},
             {{"role", "user"},
              {"content", {{{"type", "image_url"}, {"image_url", {{"url", image}}}}, {{"type", "text"}, {"text", "x"}}}}}}},
           {"nested", {{{"a", Json::array()}, {"b", Json::object()}}}}},
  };
  for (const Json& value : cases) {
    const std::string expected = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    // Shortened because one case carries an image text of over 3000 characters.
    SCOPED_TRACE(expected.substr(0, 120));
    EXPECT_EQ(request_body_text(value), expected);
  }
}

TEST(LlmRequestRules, BodyTextEscapesEachByteTheLibraryEscapesWhereverItStands) {
  // Every byte near the edges of the printable range, at each place of a text
  // that is read eight bytes at a time and then byte by byte.
  const char edges[] = {'\0', '\x1f', ' ', '!', '"', '#', '[', '\\', ']', '~', '\x7f', '\x80', '\xc3', '\xff'};
  // The list pairs bytes that need escaping with their neighbours: 0x1f and the space, the quote
  // between ! and #, the backslash between [ and ]. The bytes from 0x80 up are invalid UTF-8 when
  // they stand alone.
  for (const char edge : edges) {
    // 19 bytes make two blocks of eight and three single bytes, so each edge byte visits every
    // place in a block and in the rest. 0xc3 in the last place is also a sequence cut off by the
    // end of the text.
    for (std::size_t at = 0; at < 19; ++at) {
      std::string text(19, 'Q');
      text[at] = edge;
      // Goes through unsigned char because plain char may be signed, and 0xff would then print as
      // -1.
      SCOPED_TRACE(testing::Message() << "byte " << static_cast<int>(static_cast<unsigned char>(edge)) << " at " << at);
      const Json value{{"url", text}};
      EXPECT_EQ(request_body_text(value), value.dump(-1, ' ', false, Json::error_handler_t::replace));
    }
  }
}

TEST(LlmRequestRules, EndpointLabelsCapsAndDelays) {
  // The label is what the log shows as the endpoint, so user, password, path and query must be
  // gone. The host is put in lower case and a port is left out when it is the scheme's default,
  // such as 443 for https. Text without a scheme is invalid, while mailto:x parses but has no
  // host.
  const std::pair<const char*, const char*> labels[] = {
      {"http://127.0.0.1:8179/v1", "http://127.0.0.1:8179"},
      {"https://user:pw@Api.Example.com/v1?key=x", "https://api.example.com"},
      {"https://api.example.com:443/v1", "https://api.example.com"},
      {"http://api.example.com:8443", "http://api.example.com:8443"},
      {"localhost/v1", "invalid-url"},
      {"", "invalid-url"},
      {"mailto:x", "mailto://unknown-host"},
  };
  for (const auto& [endpoint, label] : labels) {
    SCOPED_TRACE(endpoint);
    EXPECT_EQ(llm_endpoint_label(endpoint), label);
  }
  // The cap grows with the argument but stops at 30: doubling 65536 adds nothing. The 15 for 8192
  // is also the number of images kept in the body test.
  EXPECT_EQ(llm_request_image_cap(8192), 15u);
  EXPECT_EQ(llm_request_image_cap(49152), 22u);
  EXPECT_EQ(llm_request_image_cap(65536), 30u);
  EXPECT_EQ(llm_request_image_cap(131072), 30u);
  // The delay starts at 5 s and doubles up to a limit of 60, so the fifth is 60 instead of 80.
  // Attempts count from 1, hence i + 1.
  const std::uint64_t delays[] = {5, 10, 20, 40, 60, 60};
  for (std::uint32_t i = 0; i < 6; ++i) EXPECT_EQ(llm_retry_delay_secs(i + 1), delays[i]);
}

}  // namespace
}  // namespace qv::smart_clip
