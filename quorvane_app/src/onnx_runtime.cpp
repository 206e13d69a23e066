/*
 * Resolves ONNX Runtime's C functions from a table fetched at run time and wraps its options,
 * tensors and sessions in owning C++ objects. The first successful runtime() call publishes the
 * process-wide g_runtime, and calls made through api(), fn() and check() depend on it being set.
 * Code that runs before then takes the table as a parameter and uses check_with(). A typical run
 * creates options, builds a session from model bytes, wraps input vectors as tensors without
 * copying them, and adopts the runtime's outputs as tensors. Non-null statuses become error
 * Results, with the runtime's text copied out before the status is released.
 */
#include "onnx_runtime.h"

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "onnx_runtime_api.h"
#include "quorvane/platform/shared_library.h"
#include "quorvane/platform/user_dirs.h"

namespace qv::onnx {

namespace {

constexpr const char* kLibraryName = "libonnxruntime.so.1";

const Runtime* g_runtime = nullptr;  // set once, never freed: the environment lives as long as the process
// Held by runtime() while it tests and sets g_runtime. api() reads the pointer without it, relying
// on an earlier successful runtime() call.
std::mutex g_load_mutex;

// Dereferences g_runtime unchecked, so a runtime() call must have succeeded first. The wrappers
// meet this because their non-null handles come from calls made after loading.
const OrtApi* api() { return g_runtime->api; }

// The compiler cannot check that Fn matches the slot, since the table entry is cast blindly. A
// mismatched pair compiles and then calls a function with the wrong signature.
template <typename Fn>
Fn fn(abi::Slot slot) {
  return abi::get<Fn>(api(), slot);
}

// The status's message (the runtime's error text), releasing the status;
// success when there is none.
Result<void> check_with(const OrtApi* table, OrtStatus* status) {
  if (status == nullptr) return {};
  // Copied into a std::string because the returned text belongs to the status and is gone once the
  // next line releases it.
  std::string text = abi::get<abi::GetErrorMessageFn>(table, abi::Slot::GetErrorMessage)(status);
  abi::get<abi::ReleaseFn<OrtStatus>>(table, abi::Slot::ReleaseStatus)(status);
  return fail(std::move(text));
}

// Not usable inside load() or self_test(), because g_runtime is still null there; they pass their
// table to check_with() instead.
Result<void> check(OrtStatus* status) { return check_with(api(), status); }

// For a program at /opt/app/bin/prog this gives /opt/app/bin/libonnxruntime.so.1, then
// /opt/app/lib/libonnxruntime.so.1, then the bare name. If the program's path is unknown, only the
// bare name remains.
std::vector<std::filesystem::path> library_candidates() {
  std::vector<std::filesystem::path> out;
  if (auto exe = platform::executable_path()) {
    const auto dir = exe->parent_path();
    out.push_back(dir / kLibraryName);
    out.push_back(dir.parent_path() / "lib" / kLibraryName);
  }
  out.emplace_back(kLibraryName);
  return out;
}

Result<platform::SharedLibrary> open_library() {
  std::string first_error;
  for (const auto& candidate : library_candidates()) {
    // A candidate path that does not exist says nothing useful; the bare name's
    // loader text does.
    if (candidate.has_parent_path() && !std::filesystem::exists(candidate)) continue;
    auto library = platform::SharedLibrary::open(candidate);
    if (library) return library;
    // Keeps the earliest failure, so a library that exists next to the program but cannot be
    // opened is what gets reported, even when the bare name fails afterwards too.
    if (first_error.empty()) first_error = library.error();
  }
  return fail("Cannot load ONNX Runtime: " + first_error);
}

Result<std::vector<std::string>> providers_of(const OrtApi* table) {
  char** names = nullptr;
  int count = 0;
  QV_TRY(check_with(table, abi::get<abi::GetAvailableProvidersFn>(table, abi::Slot::GetAvailableProviders)(&names,
                                                                                                           &count)));
  // Copies the names into owned strings before the runtime's array is given back.
  std::vector<std::string> out(names, names + count);
  // Unlike the ReleaseFn slots, this release returns a status, so it can fail and is checked.
  QV_TRY(check_with(table, abi::get<abi::ReleaseAvailableProvidersFn>(table, abi::Slot::ReleaseAvailableProviders)(
                               names, count)));
  return out;
}

}  // namespace

// Takes the table as a parameter because load() runs it before g_runtime is set. It creates a
// status, reads it back and releases it, then exercises the provider list through providers_of().
Result<void> self_test(const OrtApi* table) {
  constexpr const char* kProbe = "quorvane self-test status";
  OrtStatus* status = abi::get<abi::CreateStatusFn>(table, abi::Slot::CreateStatus)(abi::kErrorInvalidArgument, kProbe);
  if (status == nullptr) return fail("ONNX Runtime self-test failed: no status was created");
  const int code = abi::get<abi::GetErrorCodeFn>(table, abi::Slot::GetErrorCode)(status);
  // A std::string copy, so the comparison below works on the text after the status has been
  // released.
  const std::string message = abi::get<abi::GetErrorMessageFn>(table, abi::Slot::GetErrorMessage)(status);
  abi::get<abi::ReleaseFn<OrtStatus>>(table, abi::Slot::ReleaseStatus)(status);
  if (code != abi::kErrorInvalidArgument || message != kProbe) {
    return fail("ONNX Runtime self-test failed: status round trip gave code " + std::to_string(code) + " and \"" +
                message + "\"");
  }
  auto providers = providers_of(table);
  if (!providers) return fail("ONNX Runtime self-test failed: " + providers.error());
  if (std::ranges::find(*providers, "CPUExecutionProvider") == providers->end()) {
    return fail("ONNX Runtime self-test failed: the CPU execution provider is missing");
  }
  return {};
}

namespace {

Result<const Runtime*> load() {
  QV_TRY_ASSIGN(auto library, open_library());
  // The only symbol looked up by name; every other runtime function is reached through the table
  // it leads to.
  QV_TRY_ASSIGN(void* entry, library.symbol("OrtGetApiBase"));
  const OrtApiBase* base = reinterpret_cast<OrtGetApiBaseFn>(entry)();
  const std::string version = base != nullptr && base->GetVersionString != nullptr ? base->GetVersionString() : "?";
  // GetApi returns null when the library is too old to know the requested version, which the next
  // check turns into an error naming the version found.
  const OrtApi* table = base != nullptr ? base->GetApi(kApiVersion) : nullptr;
  if (table == nullptr) {
    return fail("ONNX Runtime " + version + " does not offer API version " + std::to_string(kApiVersion));
  }
  // Runs before anything else is created through the table, so a bad table is reported before an
  // environment exists.
  QV_TRY(self_test(table));
  OrtEnv* env = nullptr;
  auto created = check_with(table, abi::get<abi::CreateEnvFn>(table, abi::Slot::CreateEnv)(abi::kLoggingWarning,
                                                                                          "quorvane", &env));
  if (!created) return fail("Cannot create ONNX Runtime environment: " + created.error());
  OrtMemoryInfo* cpu = nullptr;
  auto memory = check_with(table, abi::get<abi::CreateCpuMemoryInfoFn>(table, abi::Slot::CreateCpuMemoryInfo)(
                                      abi::kArenaAllocator, abi::kMemTypeDefault, &cpu));
  if (!memory) {
    // The environment is still a raw pointer here, with no wrapper to release it on this early
    // return.
    abi::get<abi::ReleaseFn<OrtEnv>>(table, abi::Slot::ReleaseEnv)(env);
    return fail("Cannot create ONNX Runtime environment: " + memory.error());
  }
  library.release();  // the environment and the table stay valid for the process's life
  return new Runtime{table, env, cpu, version};
}

}  // namespace

Result<const Runtime*> runtime() {
  // Held for the whole load, so threads racing on the first call wait and then find the finished
  // pointer instead of loading a second time.
  std::lock_guard lock(g_load_mutex);
  if (g_runtime == nullptr) {
    QV_TRY_ASSIGN(g_runtime, load());
  }
  return g_runtime;
}

Result<std::vector<std::string>> available_providers() {
  // Guarantees g_runtime is set before api() dereferences it.
  QV_TRY(runtime());
  return providers_of(api());
}

// SessionOptions ------------------------------------------------------------

Result<SessionOptions> SessionOptions::create() {
  QV_TRY(runtime());
  OrtSessionOptions* handle = nullptr;
  QV_TRY(check(fn<abi::CreateSessionOptionsFn>(abi::Slot::CreateSessionOptions)(&handle)));
  return SessionOptions(handle);
}

SessionOptions& SessionOptions::operator=(SessionOptions&& other) noexcept {
  // Without this test a self-move would release the handle and then keep the released pointer.
  if (this != &other) {
    if (handle_ != nullptr) fn<abi::ReleaseFn<OrtSessionOptions>>(abi::Slot::ReleaseSessionOptions)(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

SessionOptions::~SessionOptions() {
  // A moved-from object holds null, so it releases nothing and never touches the function table.
  if (handle_ != nullptr) fn<abi::ReleaseFn<OrtSessionOptions>>(abi::Slot::ReleaseSessionOptions)(handle_);
}

Result<void> SessionOptions::set_graph_optimization_all() {
  return check(fn<abi::SetSessionGraphOptimizationLevelFn>(abi::Slot::SetSessionGraphOptimizationLevel)(
      handle_, abi::kGraphOptimizationAll));
}

// Zero leaves the choice of thread count to the runtime.
Result<void> SessionOptions::set_intra_op_threads(int threads) {
  return check(fn<abi::SetIntraOpNumThreadsFn>(abi::Slot::SetIntraOpNumThreads)(handle_, threads));
}

Result<void> SessionOptions::set_sequential_execution() {
  return check(
      fn<abi::SetSessionExecutionModeFn>(abi::Slot::SetSessionExecutionMode)(handle_, abi::kExecutionSequential));
}

Result<void> SessionOptions::disable_mem_pattern() {
  return check(fn<abi::DisableMemPatternFn>(abi::Slot::DisableMemPattern)(handle_));
}

// Tensor --------------------------------------------------------------------

namespace {

// The product of the dimensions: {1, 576} gives 576, and an empty shape gives 1, the single value
// of a scalar. A negative dimension counts as 0, so {2, -1} gives 0 and does not wrap to a huge
// unsigned number.
std::size_t element_count(const std::vector<std::int64_t>& shape) {
  std::size_t count = 1;
  for (auto d : shape) count *= d < 0 ? 0 : static_cast<std::size_t>(d);
  return count;
}

// Creates a runtime value that points at `data` without copying it, so the buffer must stay in
// place until the value is released. The size is in bytes, not elements: 576 floats are 2304
// bytes.
Result<OrtValue*> wrap(void* data, std::size_t bytes, const std::vector<std::int64_t>& shape, int element_type) {
  QV_TRY_ASSIGN(const Runtime* rt, runtime());
  OrtValue* value = nullptr;
  QV_TRY(check(fn<abi::CreateTensorWithDataAsOrtValueFn>(abi::Slot::CreateTensorWithDataAsOrtValue)(
      rt->cpu_memory, data, bytes, shape.data(), shape.size(), element_type, &value)));
  return value;
}

}  // namespace

Result<Tensor> Tensor::from_floats(std::vector<float> values, std::vector<std::int64_t> shape) {
  if (values.size() != element_count(shape)) {
    return fail("tensor holds " + std::to_string(values.size()) + " values but its shape needs " +
                std::to_string(element_count(shape)));
  }
  Tensor tensor(nullptr);
  // The vector moves into the tensor before wrap() takes its address, so the runtime points at the
  // buffer the tensor will own. If wrap() fails, the handle is still null and the destructor
  // releases nothing.
  tensor.floats_ = std::move(values);
  QV_TRY_ASSIGN(tensor.handle_,
                wrap(tensor.floats_.data(), tensor.floats_.size() * sizeof(float), shape, abi::kElementFloat));
  return tensor;
}

Result<Tensor> Tensor::from_int64s(std::vector<std::int64_t> values, std::vector<std::int64_t> shape) {
  if (values.size() != element_count(shape)) {
    return fail("tensor holds " + std::to_string(values.size()) + " values but its shape needs " +
                std::to_string(element_count(shape)));
  }
  Tensor tensor(nullptr);
  // Same order as in from_floats: ownership first, then the address.
  tensor.int64s_ = std::move(values);
  QV_TRY_ASSIGN(tensor.handle_, wrap(tensor.int64s_.data(), tensor.int64s_.size() * sizeof(std::int64_t), shape,
                                     abi::kElementInt64));
  return tensor;
}

// Moving a std::vector keeps its heap buffer, so the runtime's pointer into it
// stays valid.
Tensor::Tensor(Tensor&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      floats_(std::move(other.floats_)),
      int64s_(std::move(other.int64s_)) {}

Tensor& Tensor::operator=(Tensor&& other) noexcept {
  if (this != &other) {
    // The old value goes before the vectors are replaced, because it may point into the buffer
    // that the assignments below discard.
    if (handle_ != nullptr) fn<abi::ReleaseFn<OrtValue>>(abi::Slot::ReleaseValue)(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
    floats_ = std::move(other.floats_);
    int64s_ = std::move(other.int64s_);
  }
  return *this;
}

Tensor::~Tensor() {
  // Runs before the member vectors are destroyed, so the runtime value never outlives the buffer
  // it refers to.
  if (handle_ != nullptr) fn<abi::ReleaseFn<OrtValue>>(abi::Slot::ReleaseValue)(handle_);
}

Result<std::span<const float>> Tensor::float_data() const {
  if (handle_ == nullptr) return fail("value is not a float32 tensor");
  int is_tensor = 0;
  QV_TRY(check(fn<abi::IsTensorFn>(abi::Slot::IsTensor)(handle_, &is_tensor)));
  // A runtime value can also be a sequence or a map, which has no element type or data pointer to
  // read.
  if (is_tensor == 0) return fail("value is not a float32 tensor");
  OrtTensorTypeAndShapeInfo* info = nullptr;
  QV_TRY(check(fn<abi::GetTensorTypeAndShapeFn>(abi::Slot::GetTensorTypeAndShape)(handle_, &info)));
  int element_type = 0;
  std::size_t count = 0;
  auto read = check(fn<abi::GetTensorElementTypeFn>(abi::Slot::GetTensorElementType)(info, &element_type));
  if (read) read = check(fn<abi::GetTensorShapeElementCountFn>(abi::Slot::GetTensorShapeElementCount)(info, &count));
  // Released before `read` is examined, so the info object is freed whether or not the two queries
  // succeeded.
  fn<abi::ReleaseFn<OrtTensorTypeAndShapeInfo>>(abi::Slot::ReleaseTensorTypeAndShapeInfo)(info);
  QV_TRY(read);
  if (element_type != abi::kElementFloat) return fail("value is not a float32 tensor");
  // An empty tensor yields an empty span, without asking for its data pointer.
  if (count == 0) return std::span<const float>();
  void* data = nullptr;
  QV_TRY(check(fn<abi::GetTensorMutableDataFn>(abi::Slot::GetTensorMutableData)(handle_, &data)));
  return std::span<const float>(static_cast<const float*>(data), count);
}

// Session -------------------------------------------------------------------

Result<Session> Session::create(const SessionOptions& options, std::span<const std::uint8_t> model) {
  QV_TRY_ASSIGN(const Runtime* rt, runtime());
  OrtSession* handle = nullptr;
  QV_TRY(check(fn<abi::CreateSessionFromArrayFn>(abi::Slot::CreateSessionFromArray)(
      rt->env, model.data(), model.size(), options.handle(), &handle)));
  return Session(handle);
}

Session& Session::operator=(Session&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr) fn<abi::ReleaseFn<OrtSession>>(abi::Slot::ReleaseSession)(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

Session::~Session() {
  if (handle_ != nullptr) fn<abi::ReleaseFn<OrtSession>>(abi::Slot::ReleaseSession)(handle_);
}

namespace {

// Shared by input and output names, whose slots have the same signature; `slot` must be one of
// those two. The runtime allocates the name with its default allocator, so the text is copied and
// then handed back to that same allocator. The allocator itself belongs to the runtime and is not
// released.
Result<std::string> session_name(const OrtSession* session, std::size_t index, abi::Slot slot) {
  OrtAllocator* allocator = nullptr;
  QV_TRY(check(fn<abi::GetAllocatorWithDefaultOptionsFn>(abi::Slot::GetAllocatorWithDefaultOptions)(&allocator)));
  char* name = nullptr;
  QV_TRY(check(fn<abi::SessionGetNameFn>(slot)(session, index, allocator, &name)));
  std::string out = name;
  QV_TRY(check(fn<abi::AllocatorFreeFn>(abi::Slot::AllocatorFree)(allocator, name)));
  return out;
}

}  // namespace

Result<std::string> Session::input_name(std::size_t index) const {
  return session_name(handle_, index, abi::Slot::SessionGetInputName);
}

Result<std::string> Session::output_name(std::size_t index) const {
  return session_name(handle_, index, abi::Slot::SessionGetOutputName);
}

Result<std::vector<Tensor>> Session::run(std::span<const NamedInput> inputs, std::span<const std::string> outputs) {
  std::vector<std::string> input_name_storage;
  // Needed for correctness: growing the vector would move the strings, and a short name such as
  // "input" can be stored inside the string object, leaving earlier c_str() pointers dangling.
  input_name_storage.reserve(inputs.size());
  std::vector<const char*> input_names;
  std::vector<const OrtValue*> input_values;
  for (const auto& input : inputs) {
    // A string_view need not end in a zero byte, which the C interface requires, so each name is
    // copied. The output names are already std::string and are used directly.
    input_name_storage.emplace_back(input.name);
    input_names.push_back(input_name_storage.back().c_str());
    // Every input must carry a non-null tensor, which has to stay alive until the run returns.
    input_values.push_back(input.tensor->handle());
  }
  std::vector<const char*> output_names;
  for (const auto& name : outputs) output_names.push_back(name.c_str());
  // Null entries ask the runtime to allocate the outputs itself.
  std::vector<OrtValue*> values(outputs.size(), nullptr);
  QV_TRY(check(fn<abi::RunFn>(abi::Slot::Run)(handle_, nullptr, input_names.data(), input_values.data(),
                                              input_values.size(), output_names.data(), output_names.size(),
                                              values.data())));
  std::vector<Tensor> out;
  out.reserve(values.size());
  // Each Tensor takes ownership of its value and leaves its own vectors empty, since the runtime
  // holds the output data.
  for (OrtValue* value : values) out.push_back(Tensor::adopt(value));
  return out;
}

}  // namespace qv::onnx
