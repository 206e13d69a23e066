// The inference runtime layer: the one place that loads the ONNX Runtime
// shared library and calls into it. The two built-in networks (game-scene
// classifier, voice activity detection) run through the small RAII types here.
//
// Owns: loading libonnxruntime.so.1 at run time (never linked), our own
// declaration of the runtime's versioned function table (onnx_runtime_api.h,
// slots by name), the load-time self-test, the one process-wide environment,
// and the runtime's error texts (an OrtStatus becomes the runtime's message).
// Does not own: models (callers hand in the bytes), what a network's inputs
// mean, the user-facing prefixes of its callers' errors ("Cannot initialize
// Silero VAD: " + the text returned here).
//
// Where the library is looked for, in order: beside the running program,
// <program folder>/../lib (installed layout), then the loader's search path.
//
// Usage sketch:
//   QV_TRY_ASSIGN(auto options, onnx::SessionOptions::create());
//   QV_TRY(options.set_graph_optimization_all());
//   QV_TRY_ASSIGN(auto session, onnx::Session::create(options, model_bytes));
//   QV_TRY_ASSIGN(auto input, onnx::Tensor::from_floats(std::move(values), {1, 576}));
//   QV_TRY_ASSIGN(auto outputs, session.run({{"input", &input}}, {"output"}));
//   QV_TRY_ASSIGN(std::span<const float> probs, outputs[0].float_data());
//
// Thread rules: runtime() may be called from any thread (the first call loads
// the library and creates the environment under a lock). A Session may run on
// one thread at a time; separate sessions run in parallel. Objects here are
// move-only and release their runtime object when they end.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvane/result.h"

struct OrtApi;
struct OrtEnv;
struct OrtSessionOptions;
struct OrtSession;
struct OrtValue;
struct OrtStatus;
struct OrtMemoryInfo;

namespace qv::onnx {

// The runtime's function-table version the application is written against.
inline constexpr std::uint32_t kApiVersion = 27;

// The loaded runtime: its function table, version text and environment. Lives
// until the process ends.
struct Runtime {
  const OrtApi* api = nullptr;
  OrtEnv* env = nullptr;
  OrtMemoryInfo* cpu_memory = nullptr;  // describes the buffers of Tensor::from_*
  std::string version;  // e.g. "1.27.0"
};

// The loaded runtime, loading it and running the self-test on first use.
// Errors: "Cannot load ONNX Runtime: <loader text>", "ONNX Runtime <v> does not
// offer API version 27", "ONNX Runtime self-test failed: <what>",
// "Cannot create ONNX Runtime environment: <runtime text>". A failed load is
// tried again on the next call.
[[nodiscard]] Result<const Runtime*> runtime();

// The load-time check of a function table: a status made through it comes
// back with the same code and message, and the CPU provider is listed. A wrong
// slot index shows here. Errors: "ONNX Runtime self-test failed: <what>".
[[nodiscard]] Result<void> self_test(const OrtApi* table);

// The names of the execution providers compiled into the runtime
// ("CPUExecutionProvider", ...). Errors are the runtime's text.
[[nodiscard]] Result<std::vector<std::string>> available_providers();

// Session options. Each setter returns the runtime's error text.
class SessionOptions {
 public:
  [[nodiscard]] static Result<SessionOptions> create();
  SessionOptions(SessionOptions&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  SessionOptions& operator=(SessionOptions&& other) noexcept;
  ~SessionOptions();

  [[nodiscard]] Result<void> set_graph_optimization_all();  // the runtime's level 99
  [[nodiscard]] Result<void> set_intra_op_threads(int threads);
  [[nodiscard]] Result<void> set_sequential_execution();
  [[nodiscard]] Result<void> disable_mem_pattern();

  [[nodiscard]] OrtSessionOptions* handle() const { return handle_; }

 private:
  explicit SessionOptions(OrtSessionOptions* handle) : handle_(handle) {}
  OrtSessionOptions* handle_ = nullptr;
};

// A tensor that owns its buffer (the runtime reads it in place), or an output
// value the runtime allocated.
class Tensor {
 public:
  // float32 tensor of `shape` over `values` (the element count must match).
  [[nodiscard]] static Result<Tensor> from_floats(std::vector<float> values, std::vector<std::int64_t> shape);
  // int64 tensor; an empty shape makes a scalar.
  [[nodiscard]] static Result<Tensor> from_int64s(std::vector<std::int64_t> values,
                                                  std::vector<std::int64_t> shape);

  Tensor(Tensor&& other) noexcept;
  Tensor& operator=(Tensor&& other) noexcept;
  ~Tensor();

  // The values of a float32 tensor (valid while this Tensor lives). Fails with
  // the runtime's text, or "value is not a float32 tensor".
  [[nodiscard]] Result<std::span<const float>> float_data() const;

  [[nodiscard]] OrtValue* handle() const { return handle_; }
  static Tensor adopt(OrtValue* value) { return Tensor(value); }

 private:
  explicit Tensor(OrtValue* value) : handle_(value) {}
  OrtValue* handle_ = nullptr;
  std::vector<float> floats_;
  std::vector<std::int64_t> int64s_;
};

struct NamedInput {
  std::string_view name;
  const Tensor* tensor = nullptr;
};

class Session {
 public:
  // A session over model bytes held in memory (nothing is written to disk).
  // The bytes need not outlive the session. Errors are the runtime's text.
  [[nodiscard]] static Result<Session> create(const SessionOptions& options, std::span<const std::uint8_t> model);

  Session(Session&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Session& operator=(Session&& other) noexcept;
  ~Session();

  // Name of the input or output at `index` (errors: the runtime's text).
  [[nodiscard]] Result<std::string> input_name(std::size_t index) const;
  [[nodiscard]] Result<std::string> output_name(std::size_t index) const;

  // One run: the outputs in the order of `outputs`. Errors: the runtime's text.
  [[nodiscard]] Result<std::vector<Tensor>> run(std::span<const NamedInput> inputs,
                                                std::span<const std::string> outputs);

 private:
  explicit Session(OrtSession* handle) : handle_(handle) {}
  OrtSession* handle_ = nullptr;
};

}  // namespace qv::onnx
