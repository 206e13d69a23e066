#include "onnx_runtime.h"

#include <algorithm>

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
  Tensor moved = std::move(*tensor);
  auto data = moved.float_data();
  ASSERT_TRUE(data) << data.error();
  EXPECT_EQ(std::vector<float>(data->begin(), data->end()), (std::vector<float>{1.5F, -2.0F}));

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
  EXPECT_FALSE(session.error().empty());
}

}  // namespace
}  // namespace qv::onnx
