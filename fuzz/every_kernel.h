// Runs one piece of work once per mixer kernel that the processor has and aborts when two
// kernels' results differ in any byte: the kernels promise the same bytes, so a difference is a
// finding, as a crash is.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sound/mixer.h"

namespace fuzzkernels {

inline const std::vector<MixerKernel>& available() {
  static const std::vector<MixerKernel> kernels = [] {
    std::vector<MixerKernel> found;
    for (MixerKernel kernel : {MixerKernel::Scalar, MixerKernel::Ssse3, MixerKernel::Avx2, MixerKernel::WasmSimd,
                               MixerKernel::Avx512Vnni})
      if (mixer_kernel_supported(kernel)) found.push_back(kernel);
    return found;
  }();
  return kernels;
}

// `what` names the result; `expected` came from `first`, `actual` from `kernel`.
inline void require_same(const char* what, const std::vector<uint8_t>& expected, const char* first,
                         const std::vector<uint8_t>& actual, const char* kernel) {
  if (expected.size() == actual.size() &&
      (expected.empty() || std::memcmp(expected.data(), actual.data(), expected.size()) == 0))
    return;
  size_t at = 0;
  while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
  std::fprintf(stderr, "%s: %s and %s differ from byte %zu of %zu\n", what, first, kernel, at, expected.size());
  std::abort();
}

// Both voice banks as bytes, to compare what each kernel leaves behind.
inline std::vector<uint8_t> banks() {
  std::vector<uint8_t> bytes(sizeof PendingBank + sizeof ActiveBank);
  std::memcpy(bytes.data(), PendingBank, sizeof PendingBank);
  std::memcpy(bytes.data() + sizeof PendingBank, ActiveBank, sizeof ActiveBank);
  return bytes;
}

inline void restore_banks(const std::vector<uint8_t>& bytes) {
  std::memcpy(PendingBank, bytes.data(), sizeof PendingBank);
  std::memcpy(ActiveBank, bytes.data() + sizeof PendingBank, sizeof ActiveBank);
}

}  // namespace fuzzkernels
