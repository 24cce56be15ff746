// Mixer tests that run once per kernel: a kernel that the processor lacks is skipped, and the
// kernel in use before the test is put back after it. A suite derives from EveryKernel and is
// instantiated with EVERY_MIXER_KERNEL(Suite), its cases then named Kernels/Suite.Case/avx2.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "sound/mixer.h"

class EveryKernel : public testing::TestWithParam<MixerKernel> {
 protected:
  void SetUp() override {
    previous_ = mixer_kernel();
    if (!mixer_use_kernel(GetParam())) GTEST_SKIP() << mixer_kernel_name(GetParam()) << " is not available here";
  }
  void TearDown() override { mixer_use_kernel(previous_); }

 private:
  MixerKernel previous_ = MixerKernel::Scalar;
};

inline const MixerKernel EveryMixerKernel[] = {MixerKernel::Scalar, MixerKernel::Ssse3, MixerKernel::Avx2,
                                               MixerKernel::WasmSimd, MixerKernel::Avx512Vnni};

// The kernel's name without its hyphens, as a test name may hold it.
inline std::string kernel_test_name(const testing::TestParamInfo<MixerKernel>& info) {
  std::string name = mixer_kernel_name(info.param);
  name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
  return name;
}

#define EVERY_MIXER_KERNEL(suite) \
  INSTANTIATE_TEST_SUITE_P(Kernels, suite, testing::ValuesIn(EveryMixerKernel), kernel_test_name)
