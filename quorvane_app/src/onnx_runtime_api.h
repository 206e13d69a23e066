// Our own minimal declaration of the inference runtime's C function table.
//
// The runtime hands out one table of function pointers per API version; the
// table only ever grows at its end, so a slot keeps its position across
// releases. We declare the few types we use and name the slots we call; the
// table is read as an array of pointers and each slot is cast to its
// signature at the call site (onnx_runtime.cpp). The load-time self_test
// checks a status round trip and the CPU provider, so a wrong slot shows at
// load time rather than in the middle of a task.
//
// Only onnx_runtime.cpp (and its test, to build a fake table) includes this file.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

struct OrtStatus;
struct OrtEnv;
struct OrtSessionOptions;
struct OrtSession;
struct OrtValue;
struct OrtMemoryInfo;
struct OrtRunOptions;
struct OrtTensorTypeAndShapeInfo;
struct OrtAllocator;
// Opaque here: read as an array of function pointers through the slots below.
struct OrtApi;

struct OrtApiBase {
  const OrtApi* (*GetApi)(std::uint32_t version);
  const char* (*GetVersionString)();
};

using OrtGetApiBaseFn = const OrtApiBase* (*)();

}  // extern "C"

namespace qv::onnx::abi {

// Values of the runtime's enums that we pass or read.
inline constexpr int kErrorInvalidArgument = 2;      // OrtErrorCode ORT_INVALID_ARGUMENT
inline constexpr int kLoggingWarning = 2;            // OrtLoggingLevel ORT_LOGGING_LEVEL_WARNING
inline constexpr int kGraphOptimizationAll = 99;     // GraphOptimizationLevel ORT_ENABLE_ALL
inline constexpr int kExecutionSequential = 0;       // ExecutionMode ORT_SEQUENTIAL
inline constexpr int kElementFloat = 1;              // ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT
inline constexpr int kElementInt64 = 7;              // ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64
inline constexpr int kArenaAllocator = 1;            // OrtAllocatorType OrtArenaAllocator
inline constexpr int kMemTypeDefault = 0;            // OrtMemType OrtMemTypeDefault

// Positions of the functions we call in the table (0-based, fixed since the
// function was added).
enum class Slot : std::size_t {
  CreateStatus = 0,
  GetErrorCode = 1,
  GetErrorMessage = 2,
  CreateEnv = 3,
  CreateSessionFromArray = 8,
  Run = 9,
  CreateSessionOptions = 10,
  SetSessionExecutionMode = 13,
  DisableMemPattern = 17,
  SetSessionGraphOptimizationLevel = 23,
  SetIntraOpNumThreads = 24,
  SessionGetInputName = 36,
  SessionGetOutputName = 37,
  CreateTensorWithDataAsOrtValue = 49,
  IsTensor = 50,
  GetTensorMutableData = 51,
  GetTensorElementType = 60,
  GetTensorShapeElementCount = 64,
  GetTensorTypeAndShape = 65,
  CreateCpuMemoryInfo = 69,
  AllocatorFree = 76,
  GetAllocatorWithDefaultOptions = 78,
  ReleaseEnv = 92,
  ReleaseStatus = 93,
  ReleaseMemoryInfo = 94,
  ReleaseSession = 95,
  ReleaseValue = 96,
  ReleaseTensorTypeAndShapeInfo = 99,
  ReleaseSessionOptions = 100,
  GetAvailableProviders = 125,
  ReleaseAvailableProviders = 126,
};

// Signatures of the slots, as the runtime declares them.
using CreateStatusFn = OrtStatus* (*)(int code, const char* message);
using GetErrorCodeFn = int (*)(const OrtStatus* status);
using GetErrorMessageFn = const char* (*)(const OrtStatus* status);
using CreateEnvFn = OrtStatus* (*)(int log_level, const char* log_id, OrtEnv** out);
using CreateSessionFromArrayFn = OrtStatus* (*)(const OrtEnv* env, const void* model, std::size_t model_bytes,
                                                const OrtSessionOptions* options, OrtSession** out);
using RunFn = OrtStatus* (*)(OrtSession* session, const OrtRunOptions* run_options, const char* const* input_names,
                             const OrtValue* const* inputs, std::size_t input_count,
                             const char* const* output_names, std::size_t output_count, OrtValue** outputs);
using CreateSessionOptionsFn = OrtStatus* (*)(OrtSessionOptions** out);
using SetSessionExecutionModeFn = OrtStatus* (*)(OrtSessionOptions* options, int mode);
using DisableMemPatternFn = OrtStatus* (*)(OrtSessionOptions* options);
using SetSessionGraphOptimizationLevelFn = OrtStatus* (*)(OrtSessionOptions* options, int level);
using SetIntraOpNumThreadsFn = OrtStatus* (*)(OrtSessionOptions* options, int threads);
using SessionGetNameFn = OrtStatus* (*)(const OrtSession* session, std::size_t index, OrtAllocator* allocator,
                                        char** out);
using CreateTensorWithDataAsOrtValueFn = OrtStatus* (*)(const OrtMemoryInfo* info, void* data, std::size_t data_bytes,
                                                        const std::int64_t* shape, std::size_t shape_len,
                                                        int element_type, OrtValue** out);
using IsTensorFn = OrtStatus* (*)(const OrtValue* value, int* out);
using GetTensorMutableDataFn = OrtStatus* (*)(OrtValue* value, void** out);
using GetTensorElementTypeFn = OrtStatus* (*)(const OrtTensorTypeAndShapeInfo* info, int* out);
using GetTensorShapeElementCountFn = OrtStatus* (*)(const OrtTensorTypeAndShapeInfo* info, std::size_t* out);
using GetTensorTypeAndShapeFn = OrtStatus* (*)(const OrtValue* value, OrtTensorTypeAndShapeInfo** out);
using CreateCpuMemoryInfoFn = OrtStatus* (*)(int allocator_type, int mem_type, OrtMemoryInfo** out);
using AllocatorFreeFn = OrtStatus* (*)(OrtAllocator* allocator, void* pointer);
using GetAllocatorWithDefaultOptionsFn = OrtStatus* (*)(OrtAllocator** out);
using GetAvailableProvidersFn = OrtStatus* (*)(char*** out, int* count);
using ReleaseAvailableProvidersFn = OrtStatus* (*)(char** providers, int count);
template <typename T>
using ReleaseFn = void (*)(T* object);

// The function in `slot` of `api`, cast to its signature.
template <typename Fn>
Fn get(const OrtApi* api, Slot slot) {
  const auto* table = reinterpret_cast<void* const*>(api);
  return reinterpret_cast<Fn>(table[static_cast<std::size_t>(slot)]);
}

}  // namespace qv::onnx::abi
