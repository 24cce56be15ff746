#include "sound/amiga_output.h"

#include <cmath>
#include <complex>
#include <cstring>

#include "sound/mixer.h"
#include "sound/stereo_mixer.h"
#include "sound/voice_step.h"

namespace {

constexpr double Pi = 3.14159265358979323846;

// A step is placed to 1/128 of an output sample: the age of a step within its output sample,
// fraction / step, is rounded down to this grid.
constexpr int32_t Phases = 128;
// The longest step table, in output samples: at rates above 48 kHz the LED filter rings for
// more output samples than the 32 that suffice up to there.
constexpr int32_t MaxTaps = 64;
constexpr int32_t StepPoints = MaxTaps * Phases;

// The band-limiting filter before the machine's own: a Kaiser-windowed sinc 24 output samples
// long at 0.45 of the output rate (beta 8, about 80 dB down in its stopband, which begins near
// the output's Nyquist frequency), made minimum-phase so that a step begins where it happens and
// nothing of it comes before. It is the same at every rate (its cut-off is a share of the rate).
constexpr int32_t DesignSamples = 24;
constexpr int32_t DesignPoints = DesignSamples * Phases;
constexpr double BandLimit = 0.45;
constexpr double KaiserBeta = 8.0;
// Four times the filter's length and more, so that the cepstrum's folding wraps nothing back.
constexpr int32_t FftSize = 16384;

// The machines' filters, as recordings of the machines are fitted: the Amiga 500's fixed RC
// low-pass at 4.9 kHz (its parts, 360 ohm and 0.1 uF, would give 4.42 kHz); the Amiga 1200's
// at 34.4 kHz (680 ohm and 6800 pF); the LED filter of both a two-pole low-pass at 3275 Hz, a
// Butterworth's shape damped by 0.7 dB (Q 0.652). Its parts, a Sallen-Key stage of 10 kohm,
// 10 kohm, 6800 pF and 3900 pF, would give 3090 Hz at Q 0.660: a little darker than the
// recordings.
constexpr double A500LowPassHz = 4900.0;
constexpr double A1200LowPassHz = 1.0 / (2 * Pi * 680.0 * 6.8e-9);
constexpr double LedHz = 3275.0;
const double LedQ = 1 / (std::sqrt(2.0) * std::pow(10.0, 0.7 / 20));

// The residual tables, in 1/65536 of a step, [model][LED on][phase][tap]: tap k of phase p is
// the filtered band-limited step at age k + p/128 output samples, less 1. Added to the held
// level, they turn the held step into the filtered one.
int32_t Residual[2][2][Phases][MaxTaps];
int32_t Taps = 32;
int32_t BuiltRate = 0;

double MinimumPhase[StepPoints];  // the band-limiting impulse response on the 1/128 grid
bool MinimumPhaseBuilt = false;
std::complex<double> Spectrum[FftSize];
double Response[StepPoints];

AmigaModel Model = AmigaModel::A500;
bool LedOn = false;

// The render's running state. A piece's steps are summed per channel and output sample: the
// held level's changes in Changes, the residuals in Pending, which runs Taps samples past the
// piece; Pending[0 .. Taps) carries what earlier renders left for the samples to come.
constexpr int32_t PieceFrames = 4096;
int64_t ChangesLeft[PieceFrames], ChangesRight[PieceFrames];
int64_t PendingLeft[PieceFrames + MaxTaps], PendingRight[PieceFrames + MaxTaps];
int64_t HeldLeft = 0, HeldRight = 0;  // the sum of the voices' levels as last heard
int32_t LevelLeft[MixerVoices], LevelRight[MixerVoices];

void fft(std::complex<double>* x, int32_t size, bool inverse) {
  for (int32_t i = 1, j = 0; i < size; ++i) {
    int32_t bit = size >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(x[i], x[j]);
  }
  for (int32_t length = 2; length <= size; length <<= 1) {
    const double angle = (inverse ? 2 : -2) * Pi / length;
    for (int32_t k = 0; k < length / 2; ++k) {
      const std::complex<double> w = std::polar(1.0, angle * k);
      for (int32_t i = k; i < size; i += length) {
        const std::complex<double> a = x[i], b = x[i + length / 2] * w;
        x[i] = a + b;
        x[i + length / 2] = a - b;
      }
    }
  }
  if (inverse)
    for (int32_t i = 0; i < size; ++i) x[i] /= size;
}

double bessel_i0(double x) {
  double sum = 1, term = 1;
  for (int32_t k = 1; k < 64; ++k) {
    term *= (x / (2 * k)) * (x / (2 * k));
    sum += term;
    if (term < sum * 1e-17) break;
  }
  return sum;
}

// The windowed sinc, then its minimum-phase twin by the real cepstrum: the log magnitude's
// anticausal half folded onto its causal half keeps the magnitude and moves the energy to the
// front.
void build_minimum_phase() {
  const double width = 2 * BandLimit / Phases;  // the pass band, both sides, in cycles per point
  const double centre = (DesignPoints - 1) / 2.0;
  for (int32_t i = 0; i < FftSize; ++i) Spectrum[i] = 0;
  double sum = 0;
  for (int32_t i = 0; i < DesignPoints; ++i) {
    const double x = i - centre;
    const double sinc = x == 0 ? 1 : std::sin(Pi * width * x) / (Pi * width * x);
    const double r = x / centre;
    const double window = bessel_i0(KaiserBeta * std::sqrt(std::fmax(0.0, 1 - r * r))) / bessel_i0(KaiserBeta);
    Spectrum[i] = sinc * window;
    sum += sinc * window;
  }
  for (int32_t i = 0; i < DesignPoints; ++i) Spectrum[i] /= sum;
  fft(Spectrum, FftSize, false);
  for (int32_t i = 0; i < FftSize; ++i) Spectrum[i] = std::log(std::fmax(std::abs(Spectrum[i]), 1e-12));
  fft(Spectrum, FftSize, true);
  for (int32_t i = 1; i < FftSize / 2; ++i) {
    Spectrum[i] = 2.0 * Spectrum[i].real();
    Spectrum[i + FftSize / 2] = 0;
  }
  Spectrum[0] = Spectrum[0].real();
  Spectrum[FftSize / 2] = Spectrum[FftSize / 2].real();
  fft(Spectrum, FftSize, false);
  for (int32_t i = 0; i < FftSize; ++i) Spectrum[i] = std::exp(Spectrum[i]);
  fft(Spectrum, FftSize, true);
  sum = 0;
  for (int32_t i = 0; i < StepPoints; ++i) sum += Spectrum[i].real();
  for (int32_t i = 0; i < StepPoints; ++i) MinimumPhase[i] = Spectrum[i].real() / sum;
  MinimumPhaseBuilt = true;
}

// One table: the band-limiting impulse through the model's RC low-pass (impulse-invariant) and
// the LED filter (bilinear, prewarped), both run on the 1/128 grid, whose rate is far above
// anything they shape; then summed into a step, less 1, and quantised. Its last quarter is
// faded to 0, so that a step ends exactly at its full height.
void build_table(int32_t rate, int32_t model_index, bool led) {
  const double grid_rate = static_cast<double>(rate) * Phases;
  const double low_pass = model_index == 0 ? A500LowPassHz : A1200LowPassHz;
  const double pole = 1 - std::exp(-2 * Pi * low_pass / grid_rate);
  const double k = std::tan(Pi * LedHz / grid_rate);
  const double norm = 1 / (1 + k / LedQ + k * k);
  const double b0 = k * k * norm, b1 = 2 * b0, b2 = b0;
  const double a1 = 2 * (k * k - 1) * norm, a2 = (1 - k / LedQ + k * k) * norm;
  double y = 0, x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  for (int32_t i = 0; i < StepPoints; ++i) {
    y += pole * (MinimumPhase[i] - y);
    double out = y;
    if (led) {
      out = b0 * y + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
      x2 = x1;
      x1 = y;
      y2 = y1;
      y1 = out;
    }
    Response[i] = out;
  }
  const int32_t points = Taps * Phases;
  const int32_t fade_from = points - points / 4;
  double step = 0;
  for (int32_t i = 0; i < points; ++i) {
    step += Response[i];
    double residual = step - 1;
    if (i >= fade_from) residual *= 0.5 + 0.5 * std::cos(Pi * (i - fade_from + 1) / (points - fade_from));
    Residual[model_index][led][i % Phases][i / Phases] = static_cast<int32_t>(std::lround(residual * 65536));
  }
}

int32_t model_index(AmigaModel model) { return model == AmigaModel::A1200 ? 1 : 0; }

// A sounding voice while a render steps it, by the mixer's rules: advance first, then the wrap
// to loop start + 1 or the end of a one-shot voice, then the read.
struct Runner {
  Voice* voice;
  int32_t index;
  uint64_t position, step;
  uint64_t reciprocal;  // 128 x 2^32 / step: the age of a step from the fraction past its byte
  uint32_t whole;       // the byte it stands on
  bool ended;
  int32_t gain_left, gain_right;
};

template <int32_t T>
inline void add_residual(int64_t* pending, const int32_t* residual, int64_t delta) {
  for (int32_t k = 0; k < T; ++k) pending[k] += delta * residual[k];
}

// The voice's level becomes byte x gain from output sample n on, its step `phase`/128 of an
// output sample old there.
inline void change_level(const int32_t (*table)[MaxTaps], int32_t index, int32_t n, int32_t phase, int32_t left,
                         int32_t right) {
  const int32_t* residual = table[phase];
  const int64_t delta_left = static_cast<int64_t>(left) - LevelLeft[index];
  const int64_t delta_right = static_cast<int64_t>(right) - LevelRight[index];
  if (delta_left != 0) {
    ChangesLeft[n] += delta_left;
    if (Taps == 32) add_residual<32>(PendingLeft + n, residual, delta_left);
    else add_residual<MaxTaps>(PendingLeft + n, residual, delta_left);
    LevelLeft[index] = left;
  }
  if (delta_right != 0) {
    ChangesRight[n] += delta_right;
    if (Taps == 32) add_residual<32>(PendingRight + n, residual, delta_right);
    else add_residual<MaxTaps>(PendingRight + n, residual, delta_right);
    LevelRight[index] = right;
  }
}

// One step of the runner by the mixer's rules, checked in full; true when it moved to another
// byte (before any wrap). `fraction` is its fraction past the byte it passed, `step` the step
// it took.
inline bool step_checked(Runner& runner, uint32_t& fraction, uint64_t& step) {
  const Voice& voice = *runner.voice;
  step = runner.step;
  runner.position += runner.step;
  const bool crossed = whole_part(runner.position) != runner.whole;
  fraction = static_cast<uint32_t>(runner.position);
  wrap_or_end(voice, runner.position, runner.step, runner.ended);
  runner.whole = whole_part(runner.position);
  return crossed;
}

inline int32_t phase_of(const Runner& runner, uint32_t fraction) {
  const uint64_t phase = (static_cast<uint64_t>(fraction) * runner.reciprocal) >> 32;
  return phase < Phases ? static_cast<int32_t>(phase) : Phases - 1;
}

// Output samples [begin, end) of a piece for one runner. Between two bytes a voice's level
// stands still: only the samples where it reaches another byte are looked at further (a voice
// inside its bounds stays inside them until it moves on).
void run_voice(Runner& runner, const int32_t (*table)[MaxTaps], int32_t begin, int32_t end) {
  const int8_t* data = runner.voice->data;
  for (int32_t n = begin; n < end; ++n) {
    runner.position += runner.step;
    if (whole_part(runner.position) == runner.whole) continue;
    runner.position -= runner.step;
    uint32_t fraction;
    uint64_t step;
    step_checked(runner, fraction, step);
    const int32_t byte = data[runner.whole];
    change_level(table, runner.index, n, phase_of(runner, fraction), byte * runner.gain_left,
                 byte * runner.gain_right);
  }
}

int32_t clamp_16(int64_t value) {
  return value < -32768 ? -32768 : (value > 32767 ? 32767 : static_cast<int32_t>(value));
}

}  // namespace

void amiga_set_model(AmigaModel model) { Model = model; }
AmigaModel amiga_model() { return Model; }
void amiga_set_led_filter(bool on) { LedOn = on; }
bool amiga_led_filter() { return LedOn; }

void amiga_output_prepare(int32_t rate) {
  if (rate == BuiltRate || rate <= 0) return;
  if (!MinimumPhaseBuilt) build_minimum_phase();
  const int32_t taps = rate <= 48000 ? 32 : MaxTaps;
  if (taps != Taps) {
    Taps = taps;
    amiga_output_reset();
  }
  for (int32_t model = 0; model < 2; ++model)
    for (int32_t led = 0; led < 2; ++led) build_table(rate, model, led != 0);
  BuiltRate = rate;
}

void amiga_output_reset() {
  std::memset(PendingLeft, 0, sizeof PendingLeft);
  std::memset(PendingRight, 0, sizeof PendingRight);
  std::memset(LevelLeft, 0, sizeof LevelLeft);
  std::memset(LevelRight, 0, sizeof LevelRight);
  HeldLeft = 0;
  HeldRight = 0;
}

int32_t amiga_step_taps() { return Taps; }

int32_t amiga_step_residual(AmigaModel model, bool led, double age) {
  amiga_output_prepare(MixRate);
  if (age < 0 || age >= Taps) return 0;
  const int32_t point = static_cast<int32_t>(age * Phases);
  return Residual[model_index(model)][led][point % Phases][point / Phases];
}

void mixer_render_amiga(int16_t* out, int32_t count, int32_t separation_percent) {
  const int32_t voices = mixer_take_over();
  if (count <= 0) return;
  amiga_output_prepare(MixRate);
  const int32_t (*table)[MaxTaps] = Residual[model_index(Model)][LedOn];

  Runner runners[MixerVoices];
  int32_t running = 0;
  for (int32_t i = 0; i < MixerVoices; ++i) {
    Voice& voice = ActiveBank[i];
    if (i >= voices || voice.length == 0 || voice.volume == 0) continue;
    Runner& runner = runners[running++];
    runner.voice = &voice;
    runner.index = i;
    runner.position = fixed(voice.pos, voice.pos_frac);
    runner.step = fixed(voice.step, voice.step_frac);
    runner.reciprocal = runner.step == 0 ? 0 : (static_cast<uint64_t>(Phases) << 32) / runner.step;
    runner.whole = voice.pos;
    runner.ended = false;
    const StereoGains gains = stereo_multipliers(mixer_multiplier(voice.volume), voice.pan, separation_percent);
    runner.gain_left = gains.left;
    runner.gain_right = gains.right;
  }

  for (int32_t done = 0; done < count;) {
    const int32_t piece = count - done < PieceFrames ? count - done : PieceFrames;
    std::memset(ChangesLeft, 0, sizeof(int64_t) * static_cast<size_t>(piece));
    std::memset(ChangesRight, 0, sizeof(int64_t) * static_cast<size_t>(piece));
    if (done == 0) {
      // The first sample is checked in full for every voice: a voice may start the render
      // outside its bounds (an offset past its end), and its volume, pan or sample may have
      // changed; a voice that has fallen silent goes to 0 there.
      bool sounding[MixerVoices] = {};
      for (int32_t k = 0; k < running; ++k) {
        Runner& runner = runners[k];
        sounding[runner.index] = true;
        uint32_t fraction;
        uint64_t step;
        const bool crossed = step_checked(runner, fraction, step);
        const int32_t byte = runner.voice->data[runner.whole];
        change_level(table, runner.index, 0, crossed ? phase_of(runner, fraction) : 0, byte * runner.gain_left,
                     byte * runner.gain_right);
      }
      for (int32_t i = 0; i < MixerVoices; ++i)
        if (!sounding[i]) change_level(table, i, 0, 0, 0, 0);
    }
    for (int32_t k = 0; k < running; ++k) run_voice(runners[k], table, done == 0 ? 1 : 0, piece);

    int16_t* frames = out + 2 * static_cast<size_t>(done);
    for (int32_t n = 0; n < piece; ++n) {
      HeldLeft += ChangesLeft[n];
      HeldRight += ChangesRight[n];
      frames[2 * n] = static_cast<int16_t>(clamp_16(HeldLeft + ((PendingLeft[n] + 32768) >> 16)));
      frames[2 * n + 1] = static_cast<int16_t>(clamp_16(HeldRight + ((PendingRight[n] + 32768) >> 16)));
    }
    std::memmove(PendingLeft, PendingLeft + piece, sizeof(int64_t) * MaxTaps);
    std::memmove(PendingRight, PendingRight + piece, sizeof(int64_t) * MaxTaps);
    std::memset(PendingLeft + MaxTaps, 0, sizeof(int64_t) * static_cast<size_t>(piece));
    std::memset(PendingRight + MaxTaps, 0, sizeof(int64_t) * static_cast<size_t>(piece));
    done += piece;
  }

  for (int32_t k = 0; k < running; ++k) store_voice_position(*runners[k].voice, runners[k].position, runners[k].ended);
}
