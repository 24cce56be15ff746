// Spectra of rendered sound for tests: the share of a signal's energy above a frequency, from a
// Hann-windowed FFT.
#pragma once
#include <cmath>
#include <complex>
#include <cstddef>
#include <utility>
#include <vector>

namespace spectrum {

// In place, forward; the size a power of two.
inline void fft(std::vector<std::complex<double>>& x) {
  const size_t size = x.size();
  for (size_t i = 1, j = 0; i < size; ++i) {  // bit reversal, then the butterflies
    size_t bit = size >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(x[i], x[j]);
  }
  for (size_t length = 2; length <= size; length <<= 1) {
    const std::complex<double> turn = std::polar(1.0, -2 * M_PI / length);
    for (size_t i = 0; i < size; i += length) {
      std::complex<double> w = 1;
      for (size_t k = 0; k < length / 2; ++k, w *= turn) {
        const std::complex<double> a = x[i + k], b = x[i + k + length / 2] * w;
        x[i + k] = a + b;
        x[i + k + length / 2] = a - b;
      }
    }
  }
}

// The share of the energy of signal[first .. first + 2^15) above `cutoff` Hz at `rate`, in dB
// (the DC bin left out).
inline double energy_above_db(const std::vector<double>& signal, double cutoff, double rate = 44100,
                              size_t first = 0) {
  constexpr size_t Size = 1u << 15;
  std::vector<std::complex<double>> x(Size);
  for (size_t n = 0; n < Size && first + n < signal.size(); ++n)
    x[n] = signal[first + n] * (0.5 - 0.5 * std::cos(2 * M_PI * n / Size));
  fft(x);
  double above = 0, total = 0;
  for (size_t k = 1; k < Size / 2; ++k) {
    const double energy = std::norm(x[k]);
    total += energy;
    if (k * rate / Size > cutoff) above += energy;
  }
  return 10 * std::log10(above / total);
}

}  // namespace spectrum
