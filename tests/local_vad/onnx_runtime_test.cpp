/*
 * Checks the ONNX Runtime wrapper twice over: against the real loaded runtime, and against a
 * hand-built function table that can be made to misbehave. The first tests load the runtime, move
 * a tensor and read it back, and feed a session bytes that are no model. The last one fills a
 * table with fake functions and hands it to `self_test`. Those fakes take their behaviour from two
 * globals, which have to be set before each `self_test` call.
 */
#include "onnx_runtime.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "onnx_runtime_api.h"

#include <gtest/gtest.h>

namespace qv::onnx {
namespace {

TEST(OnnxRuntime, LoadsThePinnedRuntimeWithTheCpuProviderOnly) {
  auto rt = runtime();
  ASSERT_TRUE(rt) << rt.error();
  EXPECT_EQ((*rt)->version, "1.27.0");
  // A second call hands out the same process-wide environment.
  EXPECT_EQ(*runtime(), *rt);
  auto providers = available_providers();
  ASSERT_TRUE(providers) << providers.error();
  EXPECT_NE(std::ranges::find(*providers, "CPUExecutionProvider"), providers->end());
  // The GPU path of the game-scene classifier relies on this being absent on Linux.
  EXPECT_EQ(std::ranges::find(*providers, "DmlExecutionProvider"), providers->end());
}

TEST(OnnxRuntime, TensorsCheckTheirShapeAndReadBack) {
  auto wrong = Tensor::from_floats({1.0F, 2.0F, 3.0F}, {2, 2});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "tensor holds 3 values but its shape needs 4");

  auto tensor = Tensor::from_floats({1.5F, -2.0F}, {1, 2});
  ASSERT_TRUE(tensor) << tensor.error();
  // Reading goes through the moved-to tensor, so this also shows that the values survive a move.
  Tensor moved = std::move(*tensor);
  auto data = moved.float_data();
  ASSERT_TRUE(data) << data.error();
  EXPECT_EQ(std::vector<float>(data->begin(), data->end()), (std::vector<float>{1.5F, -2.0F}));

  // An empty shape is a scalar: the product of no dimensions is 1, which matches the single value
  // given.
  auto scalar = Tensor::from_int64s({16000}, {});
  ASSERT_TRUE(scalar) << scalar.error();
  auto as_floats = scalar->float_data();
  ASSERT_FALSE(as_floats);
  EXPECT_EQ(as_floats.error(), "value is not a float32 tensor");
}

TEST(OnnxRuntime, BadModelBytesGiveTheRuntimesText) {
  auto options = SessionOptions::create();
  ASSERT_TRUE(options) << options.error();
  const std::uint8_t junk[] = {1, 2, 3, 4};
  auto session = Session::create(*options, junk);
  ASSERT_FALSE(session);
  // The wording belongs to the runtime, so the test asks only that some text came through.
  EXPECT_FALSE(session.error().empty());
}

// A fake function table: statuses are heap strings whose first byte is the
// code; the providers list is fixed per test.
struct FakeStatus {
  int code;
  std::string message;
};
// Added to the code on every read, not when the status is made. With 3, a status created with code
// 2 reads back as 5, which is the number in the expected error.
int g_code_offset = 0;
std::vector<std::string> g_providers;

OrtStatus* fake_create_status(int code, const char* message) {
  return reinterpret_cast<OrtStatus*>(new FakeStatus{code, message});
}
int fake_code(const OrtStatus* s) { return reinterpret_cast<const FakeStatus*>(s)->code + g_code_offset; }
const char* fake_message(const OrtStatus* s) { return reinterpret_cast<const FakeStatus*>(s)->message.c_str(); }
void fake_release(OrtStatus* s) { delete reinterpret_cast<FakeStatus*>(s); }
// The array comes from `new[]` and each name from `strdup`, so the release function must pair them
// with `delete[]` and `free`.
OrtStatus* fake_providers(char*** out, int* count) {
  *out = new char*[g_providers.size()];
  for (std::size_t i = 0; i < g_providers.size(); ++i) (*out)[i] = strdup(g_providers[i].c_str());
  *count = static_cast<int>(g_providers.size());
  return nullptr;
}
OrtStatus* fake_release_providers(char** names, int count) {
  for (int i = 0; i < count; ++i) free(names[i]);
  delete[] names;
  return nullptr;
}

TEST(OnnxRuntime, SelfTestCatchesATableThatDoesNotAnswerAsExpected) {
  // Slots that are not filled below stay null, so `self_test` can call only the six set here; a
  // call through another one would crash the test.
  std::array<void*, 200> table{};
  using abi::Slot;
  table[static_cast<std::size_t>(Slot::CreateStatus)] = reinterpret_cast<void*>(&fake_create_status);
  table[static_cast<std::size_t>(Slot::GetErrorCode)] = reinterpret_cast<void*>(&fake_code);
  table[static_cast<std::size_t>(Slot::GetErrorMessage)] = reinterpret_cast<void*>(&fake_message);
  table[static_cast<std::size_t>(Slot::ReleaseStatus)] = reinterpret_cast<void*>(&fake_release);
  table[static_cast<std::size_t>(Slot::GetAvailableProviders)] = reinterpret_cast<void*>(&fake_providers);
  table[static_cast<std::size_t>(Slot::ReleaseAvailableProviders)] = reinterpret_cast<void*>(&fake_release_providers);
  // The table is read as a struct of consecutive function pointers, so a slot's number is its
  // index in the array.
  const auto* api = reinterpret_cast<const OrtApi*>(table.data());
  struct Case {
    const char* name;
    int code_offset;
    std::vector<std::string> providers;
    const char* error;
  };
  const Case cases[] = {
      {"sound table", 0, {"CPUExecutionProvider"}, nullptr},
      {"status code read from the wrong slot", 3, {"CPUExecutionProvider"},
       "ONNX Runtime self-test failed: status round trip gave code 5 and \"quorvane self-test status\""},
      {"no CPU provider", 0, {"XnnpackExecutionProvider"},
       "ONNX Runtime self-test failed: the CPU execution provider is missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fakes read both globals at call time, so they must be in place before `self_test` runs.
    g_code_offset = c.code_offset;
    g_providers = c.providers;
    auto r = self_test(api);
    if (c.error == nullptr) {
      EXPECT_TRUE(r) << r.error();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    }
  }
  // The real runtime passed the same test when it was loaded.
  auto rt = runtime();
  ASSERT_TRUE(rt) << rt.error();
  EXPECT_TRUE(self_test((*rt)->api));
}

}  // namespace
}  // namespace qv::onnx
