/*
 * Sends one chat-completions request to a local or custom language model and returns the JSON
 * value found in its answer. The call reads the settings once, thins the images, compresses the
 * text until the estimated tokens fit the context, and then sends with growing delays between
 * failures. Transport failures, 429 and 5xx are retried with the same body, a context overflow
 * with trimmed text, and other error statuses end the call. The user parts are shrunk in place by
 * both the compression ladder and the overflow branch, so the body must be rebuilt from them after
 * each trim.
 */
#include "local_smart_clip/base/llm_request.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "local_ai_runtime/hardware_profile.h"
#include "local_ai_runtime/local_ai_runtime.h"
#include "local_smart_clip/base/evidence_compression.h"
#include "local_smart_clip/base/llm_settings.h"
#include "local_smart_clip/base/request_sizing.h"
#include "logger.h"
#include "quorvane/http_client.h"
#include "quorvane/record_json.h"
#include "quorvane/text.h"

namespace qv::smart_clip {
namespace {

using Clock = std::chrono::steady_clock;

// Shared by the whole process, so that the log lines of calls running side by side can be told
// apart.
std::atomic<std::uint64_t> g_next_request_id{1};

constexpr std::string_view kRequestTarget = log_target::llm_request;
constexpr std::string_view kBudgetTarget = log_target::local_ai_budget;

// Stops at the 32-bit maximum instead of wrapping, so a huge retries setting cannot turn into a
// limit of a few attempts: 4294967295 + 4 stays 4294967295.
std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
  return a > std::numeric_limits<std::uint32_t>::max() - b ? std::numeric_limits<std::uint32_t>::max() : a + b;
}

// Stops at 0; an answer reserve larger than the context would otherwise wrap round to an enormous
// budget.
std::uint64_t sub_floor(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// The local AI runtime's profile of the model (the Gemma context follows the
// hardware profile the server is started with).
LlmModelProfile local_model_profile(std::string_view model_id) {
  const app::LocalLlmModelProfile profile = app::local_llm_model_profile(model_id);
  return {profile.model_id, profile.context_tokens, profile.safety_margin_tokens, profile.image_tokens};
}

const char* flag(bool value) { return value ? "true" : "false"; }

std::string ms_since(Clock::time_point start, Clock::time_point now) {
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
}

// Takes any JSON value: a part that is no object, or whose type is absent or not a string, simply
// does not count as an image.
bool is_image_part(const Json& part) {
  if (!part.is_object()) return false;
  const auto type = part.find("type");
  return type != part.end() && type->is_string() && *type == "image_url";
}

// Keeps the image parts at the spread positions when there are more than `cap`.
void apply_image_cap(Json& parts, std::uint64_t cap) {
  // Positions among all parts, not among the images: text, image, image gives {1, 2}.
  std::vector<std::size_t> image_positions;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (is_image_part(parts[i])) image_positions.push_back(i);
  }
  if (image_positions.size() <= cap) return;
  std::vector<bool> keep_image(image_positions.size(), false);
  // spread_indices answers numbers within the image list, so the flags are kept by image number
  // and not by part position.
  for (std::size_t k : spread_indices(image_positions.size(), cap)) keep_image[k] = true;
  Json kept = Json::array();
  std::size_t image_number = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // The order of the two tests matters: image_number moves on only for image parts. Were the
    // flag read first, each text part would use one up and the wrong images would be dropped.
    if (is_image_part(parts[i]) && !keep_image[image_number++]) continue;
    kept.push_back(std::move(parts[i]));
  }
  parts = std::move(kept);
}

// The index of the longest "text" string (the later one on a tie) and its
// length in characters.
std::optional<std::pair<std::size_t, std::size_t>> longest_text_part(const Json& parts) {
  std::optional<std::pair<std::size_t, std::size_t>> best;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (!parts[i].is_object()) continue;
    const auto text = parts[i].find("text");
    if (text == parts[i].end() || !text->is_string()) continue;
    const std::size_t chars = utf8_char_count(text->get_ref<const std::string&>());
    if (!best || chars >= best->second) best = std::make_pair(i, chars);
  }
  return best;
}

// Recognises an overflow by its wording: status 400 or 413, with a body that names context or
// token and also holds a word of excess. "maximum context length" passes through "context" and
// "maximum"; a plain "invalid token" does not, so it is treated as an ordinary rejection.
bool is_context_overflow(int status, std::string_view body) {
  if (status != 400 && status != 413) return false;
  const std::string lowered = ascii_lower(body);
  const auto has = [&](std::string_view word) { return lowered.find(word) != std::string::npos; };
  if (!has("context") && !has("token")) return false;
  for (std::string_view word :
       {"exceed", "too long", "too large", "maximum", "max context", "context_length_exceeded", "exceed_context_size"}) {
    if (has(word)) return true;
  }
  return false;
}

// The error_kind word of the log lines; the wording for the user comes from
// transport_failure_words.
std::string_view transport_kind(http::ErrorKind kind) {
  switch (kind) {
    case http::ErrorKind::timeout:
      return "timeout";
    case http::ErrorKind::connect:
      return "connect";
    case http::ErrorKind::send:
      return "request";
    case http::ErrorKind::body:
      return "body";
    default:
      return "unknown";
  }
}

// Holds just what a label may show; user info, path and query have no field here.
struct ParsedEndpoint {
  std::string scheme;
  std::string host;  // empty: none
  std::string port;  // only a port that is not the scheme's default
};

// Splits a URL as far as llm_endpoint_label needs. The result is empty for a missing or malformed
// scheme and for a bad port; without "//" after the scheme it holds the scheme alone, with an
// empty host.
std::optional<ParsedEndpoint> parse_endpoint(std::string_view url) {
  const std::size_t colon = url.find(':');
  if (colon == 0 || colon == std::string_view::npos || !std::isalpha(static_cast<unsigned char>(url[0]))) {
    return std::nullopt;
  }
  for (std::size_t i = 1; i < colon; ++i) {
    const char c = url[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  ParsedEndpoint out{ascii_lower(url.substr(0, colon)), {}, {}};
  std::string_view rest = url.substr(colon + 1);
  if (!rest.starts_with("//")) return out;
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // Cuts off the user info, so a name or password written into the URL does not show up in the log
  // or in the user's text.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  std::string_view port;
  const std::size_t bracket = authority.rfind(']');
  const std::size_t port_colon = authority.rfind(':');
  // A colon inside the brackets of an IPv6 host separates no port. With a bracketed host alone the
  // last colon lies before ']'; with ":8080" after it, the last colon lies behind.
  if (port_colon != std::string_view::npos && (bracket == std::string_view::npos || port_colon > bracket)) {
    host = authority.substr(0, port_colon);
    port = authority.substr(port_colon + 1);
    if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    // The length is tested before std::stoul runs, so the conversion cannot overflow, here or
    // further down. An empty port, as in "host:", is accepted and counts as none.
    if (port.size() > 5 || (!port.empty() && std::stoul(std::string(port)) > 65535)) return std::nullopt;
  }
  out.host = ascii_lower(host);
  if (!port.empty()) {
    const unsigned long number = std::stoul(std::string(port));
    const bool default_port = ((out.scheme == "http" || out.scheme == "ws") && number == 80) ||
                              ((out.scheme == "https" || out.scheme == "wss") && number == 443) ||
                              (out.scheme == "ftp" && number == 21);
    if (!default_port) out.port = std::to_string(number);
  }
  return out;
}

// One call's identity and counters, shared by its log lines.
struct Call {
  std::string task_id;
  std::string request_id;
  std::string node;
  // Kept as text for the log lines; the send loop compares against the number itself.
  std::string attempt_limit;
  [[nodiscard]] std::string ids() const { return "task_id=" + task_id + " request_id=" + request_id + " node=" + node; }
};

// Counts the steps run in each stage of the ladder, for the log line about the compressed request.
struct LadderResult {
  int levels = 0;
  int text_passes = 0;
  int context_retries = 0;
};

// Shrinks the parts in place in three stages: up to six levels of JSON compaction, up to eight
// cuts of the longest text, then up to three trims by trim_text_parts. Each step is followed by a
// new estimate, and the ladder stops once that fits the budget, so no more is lost than the
// estimate asks for. On return estimate matches parts but may still be over budget; the caller
// must test it again.
LadderResult run_compression_ladder(const Call& call, std::string_view system_prompt, Json& parts,
                                    const Json& schema, const LlmModelProfile& profile, std::uint64_t budget,
                                    std::uint64_t& estimate) {
  LadderResult done;
  const auto re_estimate = [&] {
    estimate = estimate_request_tokens(system_prompt, parts, schema, profile.image_token_cost);
  };
  // The levels build on each other: level 2 gets the text that level 1 left, not the original.
  for (int level = 1; level <= 6 && estimate > budget; ++level) {
    for (auto& part : parts) {
      if (!part.is_object()) continue;
      const auto text = part.find("text");
      if (text != part.end() && text->is_string()) *text = compact_embedded_json(text->get_ref<const std::string&>(), level);
    }
    ++done.levels;
    re_estimate();
  }
  for (int pass = 0; pass < 8 && estimate > budget; ++pass) {
    const auto longest = longest_text_part(parts);
    // Once the longest text has 512 characters or fewer, so have all the others, and further
    // passes have nothing to cut.
    if (!longest || longest->second <= 512) break;
    auto& text = parts[longest->first]["text"];
    // The target is three quarters of the length but at least 512: 1000 characters give 750, while
    // 600 give 512 instead of 450.
    text = cut_text_middle(text.get_ref<const std::string&>(), std::max<std::size_t>(3 * longest->second / 4, 512));
    ++done.text_passes;
    re_estimate();
  }
  for (int retry = 0; retry < 3 && estimate > budget; ++retry) {
    // A false answer ends the stage without counting a retry or estimating again.
    if (!trim_text_parts(parts)) break;
    // These retries come before anything is sent; overflows reported by the provider are counted
    // apart, in overflow_retries of request_llm_json.
    ++done.context_retries;
    const std::uint64_t before = estimate;
    re_estimate();
    write_log(log_level::warn, kBudgetTarget,
              "context overflow retry " + call.ids() + " retry=" + std::to_string(done.context_retries) +
                  "/3 reduction_percent=20 estimated_tokens=" + std::to_string(before) + "=>" +
                  std::to_string(estimate) + " input_budget=" + std::to_string(budget));
  }
  return done;
}

// Builds the body for either kind of provider. Only the local server gets the schema, as a field
// beside "json_object" that llama-server understands; with a key set, the provider is asked for
// some JSON object and the schema stays out. The order of the messages, system then user, is
// relied on by the overflow branch, which replaces the content of the second one.
Json request_body(const std::string& model, std::string_view system_prompt, double temperature, const Json& parts,
                  const Json& schema, std::uint64_t max_tokens, bool authenticated, std::string_view node) {
  Json response_format = {{"type", "json_object"}};
  if (!authenticated) response_format["schema"] = schema;
  Json body = {{"model", model},
               {"messages", Json::array({{{"role", "system"}, {"content", std::string(system_prompt)}},
                                         {{"role", "user"}, {"content", parts}}})},
               {"temperature", temperature},
               {"max_tokens", max_tokens},
               {"response_format", std::move(response_format)},
               {"chat_template_kwargs", {{"enable_thinking", false}}}};
  // Set for this one node on the local server; the "started" log line reads it back from the body
  // and prints "default" when it is absent.
  if (!authenticated && node == "game_detection") body["thinking_budget_tokens"] = 0;
  return body;
}

// Whether `text` is printable ASCII without '"' and '\\', which the library
// writes as it is. Bodies carry megabytes of base64 images, so eight bytes are
// tested at a time: a byte of 0x80 or more shows in its top bit; once there is
// none, no byte borrows or carries into the next, so the top bit of each byte
// of (x - 0x20...) & ~x flags one below 0x20, of x + 0x01... one of 0x7F,
// and zero bytes of x ^ 0x22... and x ^ 0x5C... the two characters.
bool is_plain_text(std::string_view text) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kTops = 0x8080808080808080ULL;
  const auto has_zero_byte = [](std::uint64_t x) { return ((x - kOnes) & ~x & kTops) != 0; };
  std::size_t i = 0;
  // Whole words of eight bytes; the last 0 to 7 bytes are left to the all_of below.
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t x = 0;
    // memcpy because the address need not be aligned for a 64-bit read. The byte order does not
    // matter, since each byte is put to the same tests.
    std::memcpy(&x, text.data() + i, 8);
    if ((x & kTops) != 0) return false;
    // For a single byte: 0x1F - 0x20 gives 0xFF, and with ~0x1F the top bit stays set, while 0x20
    // gives 0. On the upper side 0x7F + 0x01 reaches 0x80, but 0x7E ends at 0x7F with the top bit
    // clear.
    if ((((x - 0x20 * kOnes) & ~x) | (x + kOnes)) & kTops) return false;
    if (has_zero_byte(x ^ ('"' * kOnes)) || has_zero_byte(x ^ ('\\' * kOnes))) return false;
  }
  return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(i), text.end(),
                     [](char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; });
}

// Copies plain text straight between quotes; anything else goes through the library's dump, which
// escapes it and replaces invalid UTF-8 instead of throwing. If is_plain_text is ever changed, it
// may err only towards false: a wrong false costs time, a wrong true writes broken JSON.
void append_string(std::string& out, const std::string& text) {
  if (!is_plain_text(text)) {
    out += Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
    return;
  }
  out += '"';
  out += text;
  out += '"';
}

// Walks objects and arrays itself so that each string, keys included, reaches the fast path of
// append_string; numbers, booleans and null are left to dump. There are no blanks or line breaks
// between the tokens. It calls itself once per nesting level, so the stack use grows with the
// depth of the value.
void append_compact(std::string& out, const Json& value) {
  if (value.is_string()) {
    append_string(out, value.get_ref<const std::string&>());
  } else if (value.is_object()) {
    out += '{';
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (it != value.begin()) out += ',';
      append_string(out, it.key());
      out += ':';
      append_compact(out, it.value());
    }
    out += '}';
  } else if (value.is_array()) {
    out += '[';
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (it != value.begin()) out += ',';
      append_compact(out, *it);
    }
    out += ']';
  } else {
    out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
}

}  // namespace

// Texts that came from outside may hold invalid UTF-8; it is replaced, never fatal.
std::string request_body_text(const Json& body) {
  std::string out;
  append_compact(out, body);
  return out;
}

// The services of a real call. They are passed in as a struct so that a caller can put others in
// their place, such as a sleep that returns at once or a clock of its own. The static is built
// once, on first use, and the reference stays valid until the program ends.
const LlmRequestServices& default_llm_request_services() {
  static const LlmRequestServices services{
      .model_profile = local_model_profile,
      .sleep = [](std::chrono::seconds delay) { std::this_thread::sleep_for(delay); },
      .now = [] { return Clock::now(); },
      .server_key = app::local_server_key_for,
      .restart_ended_server = app::restart_ended_local_server,
  };
  return services;
}

namespace {

// What went wrong with the last attempt, in words; the client's own text
// stays in the log.
std::string transport_failure_words(http::ErrorKind kind) {
  switch (kind) {
    case http::ErrorKind::timeout:
      return "it did not answer in time";
    case http::ErrorKind::connect:
      return "it could not be reached";
    default:
      return "the connection to it broke off";
  }
}

// The user's text once every attempt failed: which model, what went wrong
// and what to do.
std::string attempts_failed_text(bool custom, const std::string& label, std::uint32_t attempts,
                                 const std::string& what) {
  // One attempt reads "failed: it did not answer in time", three read "failed 3 times in a row:
  // ...".
  const std::string failed = attempts == 1 ? " failed: " : " failed " + std::to_string(attempts) + " times in a row: ";
  if (custom) {
    return "The custom language model at " + label + failed + what +
           ". Check its address and key in Settings, then choose Continue task.";
  }
  return "The local language model (llama-server)" + failed + what +
         ". Choose Continue task to try again; the session log has the details.";
}

}  // namespace

// The form of the endpoint used in log lines and in the user's text. It never fails: an endpoint
// that does not parse becomes "invalid-url", and an empty host is shown as "unknown-host".
std::string llm_endpoint_label(std::string_view endpoint) {
  const auto parsed = parse_endpoint(endpoint);
  if (!parsed) return "invalid-url";
  std::string label = parsed->scheme + "://" + (parsed->host.empty() ? "unknown-host" : parsed->host);
  if (!parsed->port.empty()) label += ":" + parsed->port;
  return label;
}

// 15 images per 32768 tokens, with the context first held between 32768 and 65536: 8192 still
// gives 15, 49152 gives 22 (22.5 rounded down), and 131072 gives 30. The multiplication must come
// before the division, or 49152 would give only 15.
std::uint64_t llm_request_image_cap(std::uint64_t context_tokens) {
  return std::clamp<std::uint64_t>(context_tokens, 32768, 65536) * 15 / 32768;
}

// Five seconds, doubled with each further failure: 5, 10, 20, 40, and 60 from the fifth on, where
// 5 << 4 = 80 is cut to 60. Holding the doublings to 4 keeps the shift in range however large the
// count grows; 0 failures are treated like 1.
std::uint64_t llm_retry_delay_secs(std::uint32_t failures) {
  const std::uint32_t doublings = std::min<std::uint32_t>(failures > 0 ? failures - 1 : 0, 4);
  return std::min<std::uint64_t>(5ull << doublings, 60);
}

// Tries the whole trimmed text first and only then looks for a value inside prose, where the first
// balanced span that parses wins: Result: {"a":1} done gives {"a":1}. No schema is checked here,
// so the caller must test the shape of what it gets.
std::optional<Json> extract_answer_json(std::string_view content) {
  const std::string_view trimmed = trim_unicode_white_space(content);
  if (auto whole = json::parse_text(trimmed)) return std::move(*whole);
  // Only values that stand in the prose count. A bracket span that does not
  // read as JSON (an out-of-range number, a cut-off answer) is skipped whole,
  // so a piece of it (the "[]" of a field, an empty object) is never taken
  // for the answer; an opener that never closes holds the rest of the text.
  // Balanced spans only: linear work on hostile text.
  const std::vector<std::size_t> ends = json_span_ends(trimmed);
  for (std::size_t i = 0; i < trimmed.size();) {
    if (trimmed[i] != '{' && trimmed[i] != '[') {
      ++i;
      continue;
    }
    if (ends[i] == std::string_view::npos) return std::nullopt;
    if (auto value = json::parse_text(trimmed.substr(i, ends[i] - i))) return std::move(*value);
    // The end lies one past the closing bracket, so this jump also passes over the openers nested
    // inside the span.
    i = ends[i];
  }
  return std::nullopt;
}

// Runs one request on the calling thread, which it blocks through the sends and the retry delays.
// The settings are read once at the start, so changing them during the retries does not affect
// this call. user_parts is taken by value, so the trimming stays unseen by the caller unless it is
// built on references. A failure is returned as a text after its detail has been logged.
Result<Json> request_llm_json(std::string_view endpoint, std::string_view node, std::string_view system_prompt,
                              double temperature, Json user_parts, const Json& schema, std::uint64_t max_tokens,
                              const LlmRequestServices& services) {
  // 1. Identity.
  const LlmRequestSettings settings = snapshot_llm_settings();
  const std::string model = settings.model_id.value_or(kDefaultLlmModelId);
  LlmModelProfile profile = services.model_profile(model);
  // The user's context size must replace the profile's before the budget and the image cap are
  // worked out from it below.
  if (settings.context_tokens) profile.context_tokens = *settings.context_tokens;
  // From here on, having a key is what marks a custom provider: it decides whether the schema is
  // sent, whether an ended server may be started again, and how errors are worded.
  const bool authenticated = settings.api_key.has_value();
  const std::string provider = authenticated ? "Custom LLM" : "Local Gemma";
  // attempt_limit counts all sends, allowed_failures only transport failures, 429 and 5xx. With
  // retries = 2 they are 6 and 3; adding the two overflow retries allowed, a call makes at most 5
  // sends, so the failure count ends the loop before the attempt limit does.
  const std::uint32_t attempt_limit = saturating_add(settings.retries, 4);
  const std::uint32_t allowed_failures = saturating_add(settings.retries, 1);
  Call call{settings.task_id.value_or("unknown"), std::to_string(g_next_request_id.fetch_add(1)), std::string(node),
            std::to_string(attempt_limit)};
  const Clock::time_point call_start = services.now();
  const std::string label = llm_endpoint_label(endpoint);
  // The steps below index the parts as an array; any other value, even a string, is replaced by an
  // empty list and not sent.
  if (!user_parts.is_array()) user_parts = Json::array();

  // 2. Budget.
  const std::uint64_t reserve = std::max<std::uint64_t>(256, std::min(profile.context_tokens / 2, max_tokens));
  // The reserve for the answer is max_tokens, but at most half the context and at least 256. With
  // a context of 32768, max_tokens 4096 and a margin of 512, the input may take 32768 - 4096 - 512
  // = 28160 tokens. A tiny context gives a budget of 0.
  const std::uint64_t budget = sub_floor(sub_floor(profile.context_tokens, reserve), profile.safety_margin_tokens);

  // 3. Image cap; 4. first estimate; 5. compression ladder.
  apply_image_cap(user_parts, llm_request_image_cap(profile.context_tokens));
  std::uint64_t estimate = estimate_request_tokens(system_prompt, user_parts, schema, profile.image_token_cost);
  // The ladder overwrites estimate, so the starting value is kept to tell whether it saved
  // anything.
  const std::uint64_t first_estimate = estimate;
  if (estimate > budget) {
    const LadderResult ladder =
        run_compression_ladder(call, system_prompt, user_parts, schema, profile, budget, estimate);
    // Being over budget is no error here: the count is an estimate, the provider may still accept
    // the request, and if it reports an overflow the send loop trims further.
    if (estimate > budget) {
      write_log(log_level::warn, kBudgetTarget,
                "estimated request remains over input budget; sending to provider " + call.ids() +
                    " model=" + profile.model_id + " estimated_input_tokens=" + std::to_string(estimate) +
                    " input_budget=" + std::to_string(budget) + " context_tokens=" +
                    std::to_string(profile.context_tokens) + " output_reserve=" + std::to_string(reserve) +
                    " provider_attempts=3");
    }
    if (estimate < first_estimate) {
      write_log(log_level::info, kBudgetTarget,
                "compressed request " + call.ids() + " model=" + profile.model_id + " estimated_tokens=" +
                    std::to_string(first_estimate) + "=>" + std::to_string(estimate) + " input_budget=" +
                    std::to_string(budget) + " output_reserve=" + std::to_string(reserve) +
                    " levels=" + std::to_string(ladder.levels) + " text_passes=" + std::to_string(ladder.text_passes) +
                    " context_retries=" + std::to_string(ladder.context_retries));
    }
  }

  // 6. Counts; 7. body.
  std::size_t images = 0, text_items = 0, text_chars = 0;
  // Counted after the cap and the ladder, so that the log shows what is sent and not what the
  // caller passed in.
  for (const auto& part : user_parts) {
    if (!part.is_object()) continue;
    const auto type = part.find("type");
    if (type != part.end() && type->is_string()) {
      images += *type == "image_url" ? 1 : 0;
      text_items += *type == "text" ? 1 : 0;
    }
    const auto text = part.find("text");
    if (text != part.end() && text->is_string()) text_chars += text->get_ref<const std::string&>().size();
  }
  estimate = estimate_request_tokens(system_prompt, user_parts, schema, profile.image_token_cost);
  // The body holds its own copy of the parts. user_parts must stay intact beside it, as the
  // overflow branch trims it and puts it in again.
  Json body = request_body(model, system_prompt, temperature, user_parts, schema, max_tokens, authenticated, node);
  const auto thinking = body.find("thinking_budget_tokens");
  write_log(log_level::info, kRequestTarget,
            "started " + call.ids() + " model=" + model + " endpoint=" + label + " estimated_input_tokens=" +
                std::to_string(estimate) + " max_output_tokens=" + std::to_string(max_tokens) +
                " context_tokens=" + std::to_string(profile.context_tokens) + " images=" + std::to_string(images) +
                " text_items=" + std::to_string(text_items) + " text_chars=" + std::to_string(text_chars) +
                " schema_sent=" + flag(!authenticated) +
                " thinking_budget_tokens=" + (thinking != body.end() ? thinking->dump() : std::string("default")) +
                " auth_present=" + flag(authenticated));

  // 8. Client. A bearer key never travels in clear text to another machine.
  const std::uint64_t timeout_secs = std::clamp<std::uint64_t>(settings.timeout_secs, 10, 7200);
  // The same limit serves the connection and the whole request; a setting of 0 becomes 10 seconds
  // and one of 100000 becomes 7200. It applies to each send, so a call with retries can last
  // several times as long.
  auto client = http::Client::create({.proxy = http::ProxyMode::system,
                                      .connect_timeout = std::chrono::seconds(timeout_secs),
                                      .timeout = std::chrono::seconds(timeout_secs)});
  if (!client) {
    log_error_detail(kRequestTarget, "client build failed " + call.ids(), client.error().text);
    return std::unexpected(client.error().text);
  }
  // The host as the client reads it, the one it connects to.
  const auto target = http::parse_url(endpoint);
  // With a key from the settings, plain http is accepted only for a loopback host. The refusal
  // comes before the first send and is not retried, since the endpoint stays the same for the
  // whole call.
  if (authenticated && target && target->scheme == "http" && !http::is_loopback_host(target->host)) {
    const std::string refusal = provider + " pipeline stage failed: the API key is sent only over https (or plain http to this machine)";
    log_error_detail(kRequestTarget, "client build failed " + call.ids(), refusal);
    return std::unexpected(refusal);
  }
  // The path is appended as it stands, so endpoint must be the base of the API, without a trailing
  // slash.
  http::Request request{.method = "POST", .url = std::string(endpoint) + "/chat/completions"};
  request.headers.push_back({"Content-Type", "application/json"});
  // The key from the settings comes first. Without one, the local server's key is looked up by
  // endpoint, and if there is none either, the request goes out with no Authorization header.
  if (authenticated) {
    request.headers.push_back({"Authorization", "Bearer " + *settings.api_key});
  } else if (auto key = services.server_key ? services.server_key(endpoint) : std::nullopt) {
    request.headers.push_back({"Authorization", "Bearer " + *key});
  }
  request.max_body_bytes = services.max_body_bytes;
  // Written out once, as the body can be megabytes long; ordinary retries send the same text
  // again.
  request.body = request_body_text(body);
  int head_status = 0;
  // A failed send yields an error and no response, so the status is noted when the head arrives,
  // for the log line about a body that is too large. The lambda refers to a local variable, so
  // request must not outlive this function.
  request.on_head = [&head_status](const http::Response& head) {
    head_status = head.status;
    return true;
  };

  // 9. Send loop.
  std::uint32_t attempt = 0, failures = 0, overflow_retries = 0;
  std::string last_error;
  std::string last_failure_words;  // last_error for the user
  std::optional<Json> response;
  // Set once the server had ended and was started again; the user's text
  // while the failures stay transport failures.
  std::optional<std::string> stopped_text;
  // Tells whether stopped_text still fits at the end: if the last failure was an HTTP answer, the
  // server was running again, and a text about its having stopped would mislead the user.
  bool last_was_transport = false;
  // A round ends in one of four ways: a return when the call is given up, a break with the
  // response or at the last allowed failure, a continue after an overflow trim, or the delay at
  // the bottom before the next send.
  while (attempt < attempt_limit) {
    ++attempt;
    const std::string attempt_of = "attempt=" + std::to_string(attempt) + "/" + call.attempt_limit;
    const Clock::time_point attempt_start = services.now();
    // Without the reset, a send that fails before any head arrives would be logged with the status
    // of the attempt before it.
    head_status = 0;
    auto sent = (*client)->send(request);
    // Handled ahead of the other transport errors, so that an oversized answer neither counts as a
    // failure nor is asked for again.
    if (!sent && sent.error().kind == http::ErrorKind::too_large) {
      log_error_detail(kRequestTarget,
                       "response body failed " + call.ids() + " " + attempt_of + " status=" + http::status_text(head_status) + " elapsed_ms=" +
                           ms_since(attempt_start, services.now()),
                       sent.error().text);
      return std::unexpected("Invalid LLM response body: " + sent.error().text);
    }
    last_was_transport = !sent;
    if (!sent) {
      last_error = sent.error().text;
      last_failure_words = transport_failure_words(sent.error().kind);
      ++failures;
      write_log(log_level::warn, kRequestTarget,
                "attempt failed " + call.ids() + " " + attempt_of + " error_kind=" +
                    std::string(transport_kind(sent.error().kind)) + " elapsed_ms=" +
                    ms_since(attempt_start, services.now()) + " retry=" + flag(failures < allowed_failures) +
                    " detail=" + log_excerpt(last_error));
      // A server that died takes the request with it: the retry needs it running.
      if (!authenticated && failures < allowed_failures && services.restart_ended_server) {
        // There are three outcomes. An error ends the call, an empty optional changes nothing and
        // the normal retry follows, and a text means that the server was started again; it is kept
        // for the user in case the retries fail too.
        auto restarted = services.restart_ended_server(endpoint, last_error);
        if (!restarted) {
          log_error_detail(kRequestTarget, "server restart failed " + call.ids() + " " + attempt_of, restarted.error());
          return std::unexpected(restarted.error());
        }
        if (*restarted) {
          stopped_text = std::move(**restarted);
          // A new start has a new key.
          std::erase_if(request.headers, [](const http::Header& h) { return h.name == "Authorization"; });
          // Looked up again because the header erased above held the key of the ended server.
          // Without that erasure the request would carry two Authorization headers, the outdated
          // one first.
          if (auto key = services.server_key ? services.server_key(endpoint) : std::nullopt) {
            request.headers.push_back({"Authorization", "Bearer " + *key});
          }
          write_log(log_level::info, kRequestTarget, "server started again " + call.ids() + " " + attempt_of);
        }
      }
    } else if (sent->ok()) {
      const std::string status = http::status_text(sent->status);
      auto parsed = json::parse_text(sent->body);
      // A success status with an unreadable body ends the call; it is not counted as a failure and
      // not retried.
      if (!parsed) {
        log_error_detail(kRequestTarget,
                         "response JSON failed " + call.ids() + " " + attempt_of + " status=" + status +
                             " elapsed_ms=" + ms_since(attempt_start, services.now()) +
                             " body_bytes=" + std::to_string(sent->body.size()),
                         parsed.error());
        return std::unexpected("Invalid Gemma response: " + parsed.error());
      }
      write_log(log_level::info, kRequestTarget,
                "attempt succeeded " + call.ids() + " " + attempt_of + " status=" + status + " elapsed_ms=" +
                    ms_since(attempt_start, services.now()) + " body_bytes=" + std::to_string(sent->body.size()));
      response = std::move(*parsed);
      break;
    } else if (sent->status == 429 || (sent->status >= 500 && sent->status <= 599)) {
      // Too many requests and server errors often pass, so they share the failure count and the
      // delays of transport failures. No restart is tried, because an answer shows that something
      // is still serving the endpoint.
      const std::string status = http::status_text(sent->status);
      last_error = "HTTP " + status;
      last_failure_words = "it answered " + last_error;
      ++failures;
      write_log(log_level::warn, kRequestTarget,
                "attempt failed " + call.ids() + " " + attempt_of + " status=" + status + " elapsed_ms=" +
                    ms_since(attempt_start, services.now()) + " retry=" + flag(failures < allowed_failures) +
                    " provider_error=" + log_excerpt(sent->body));
    } else {
      const std::string status = http::status_text(sent->status);
      // At most two trims are made per call. A third overflow, or a trim that answers false, falls
      // through to the rejection below and ends the call with the provider's text.
      if (is_context_overflow(sent->status, sent->body) && overflow_retries < 2) {
        const std::uint64_t before =
            estimate_request_tokens(system_prompt, user_parts, schema, profile.image_token_cost);
        if (trim_text_parts(user_parts)) {
          ++overflow_retries;
          const std::uint64_t after =
              estimate_request_tokens(system_prompt, user_parts, schema, profile.image_token_cost);
          // Index 1 is the user message. Both steps are needed: the trim changed only user_parts,
          // while send reads the text in request.body.
          body["messages"][1]["content"] = user_parts;
          request.body = request_body_text(body);
          write_log(log_level::warn, kRequestTarget,
                    "provider context overflow retry " + call.ids() + " " + attempt_of + " retry=" +
                        std::to_string(overflow_retries) + "/2 reduction_percent=20 estimated_tokens=" +
                        std::to_string(before) + "=>" + std::to_string(after) + " status=" + status);
          // Skips the failure count and the delay, as the provider is answering and the request
          // itself has changed. The send still counts as an attempt.
          continue;
        }
      }
      // Other statuses, such as 401 or 404, would most likely come back the same, so they are not
      // retried and the provider's answer is passed on to the caller.
      log_error_detail(kRequestTarget,
                       "request rejected " + call.ids() + " " + attempt_of + " status=" + status +
                           " elapsed_ms=" + ms_since(attempt_start, services.now()),
                       "provider_error=" + log_excerpt(sent->body));
      return std::unexpected(provider + " pipeline stage failed: HTTP " + status + ": " +
                             std::string(trim_unicode_white_space(sent->body)));
    }
    // Retry step.
    if (failures >= allowed_failures) break;
    // Reached only after a transport failure, 429 or 5xx, so failures is at least 1 here. With
    // retries = 1 the first failure waits 5 seconds and the second leaves the loop without a wait.
    const std::uint64_t delay = llm_retry_delay_secs(failures);
    write_log(log_level::info, kRequestTarget,
              "retry scheduled " + call.ids() + " next_attempt=" + std::to_string(attempt + 1) + "/" +
                  call.attempt_limit + " delay_sec=" + std::to_string(delay));
    services.sleep(std::chrono::seconds(delay));
  }

  // 10. Final failure: the count of requests actually made, in the log and
  // the user's text alike.
  if (!response) {
    log_error_detail(kRequestTarget,
                     "failed " + call.ids() + " attempts=" + std::to_string(attempt) +
                         " total_elapsed_ms=" + ms_since(call_start, services.now()),
                     last_error);
    if (stopped_text && last_was_transport) return std::unexpected(*stopped_text);
    return std::unexpected(attempts_failed_text(authenticated, label, attempt, last_failure_words));
  }

  // 11. Answer.
  const Json* content = nullptr;
  try {
    // at() throws when a step of the path is absent or leads through a value of the wrong type;
    // the catch turns that into a null pointer, reported below like a content that is not a
    // string. The pointer refers into response, which must stay unchanged while text is in use.
    content = &response->at(Json::json_pointer("/choices/0/message/content"));
  } catch (const Json::exception&) {
    content = nullptr;
  }
  if (content == nullptr || !content->is_string()) {
    log_error_detail(kRequestTarget,
                     "missing content " + call.ids() + " total_elapsed_ms=" + ms_since(call_start, services.now()) +
                         " response_shape=" + json_shape(*response),
                     "choices[0].message.content was not a string");
    return std::unexpected(std::string("Gemma response did not contain message content"));
  }
  const auto& text = content->get_ref<const std::string&>();
  // An answer cut off at max_tokens is unreadable even where its text parses
  // (a number cut short, a value closed by chance).
  const bool cut_off = response->value(Json::json_pointer("/choices/0/finish_reason"), Json()) == "length";
  // A cut-off answer is not parsed at all. Neither case is sent again: the loop is over, and the
  // caller gets the error.
  auto answer = cut_off ? std::nullopt : extract_answer_json(text);
  if (!answer) {
    log_error_detail(kRequestTarget,
                     "content parse failed " + call.ids() + " total_elapsed_ms=" +
                         ms_since(call_start, services.now()) + " content_chars=" + std::to_string(text.size()),
                     cut_off ? "the answer ran to max_tokens (finish_reason length)"
                             : "Gemma response did not contain complete JSON");
    return std::unexpected(std::string("Gemma response did not contain complete JSON"));
  }
  // Only the length and the shape of the answer go into the log line, not the content string
  // itself.
  write_log(log_level::info, kRequestTarget,
            "completed " + call.ids() + " total_elapsed_ms=" + ms_since(call_start, services.now()) +
                " content_chars=" + std::to_string(text.size()) + " parsed_shape=" + json_shape(*answer));
  return std::move(*answer);
}

}  // namespace qv::smart_clip
