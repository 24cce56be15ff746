// The instruments. Drums are rendered in time at the rate of the note they are written with
// in the score (their native note); tonal samples are built from partials that each make a
// whole number of cycles in the loop, so the loop joins without a click.
#include "assets/module/synth.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

#include "music/period_table.h"
#include "sound/sound_device.h"

namespace {

constexpr double Pi = 3.14159265358979323846;
// The score's C-1 is the replayer's note 24, the first of the tracker's three octaves.
constexpr int32_t ScoreFirstNote = 24;
constexpr int32_t NoteC2 = 12, NoteA2 = 21, NoteC3 = 24, NoteA3 = 33, NoteB3 = 35;

// Sample bytes a second of a note played on finetune 0.
double note_rate(int32_t note) { return static_cast<double>(PeriodClock) / note_period(note); }

// xorshift32 from a fixed seed: the same noise on every build.
struct Noise {
  uint32_t state;
  explicit Noise(uint32_t seed) : state(seed) {}
  double next() {  // -1 to 1
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return static_cast<double>(state) / 2147483648.0 - 1.0;
  }
};

// Direct-form biquad after the usual cookbook formulas.
struct Biquad {
  double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0, x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  enum Kind { LowPass, HighPass, BandPass };
  Biquad(Kind kind, double freq, double q, double rate) {
    double w = 2 * Pi * freq / rate, c = std::cos(w), alpha = std::sin(w) / (2 * q);
    double a0 = 1 + alpha;
    if (kind == LowPass) { b0 = (1 - c) / 2; b1 = 1 - c; b2 = (1 - c) / 2; }
    if (kind == HighPass) { b0 = (1 + c) / 2; b1 = -(1 + c); b2 = (1 + c) / 2; }
    if (kind == BandPass) { b0 = alpha; b1 = 0; b2 = -alpha; }
    b0 /= a0; b1 /= a0; b2 /= a0;
    a1 = -2 * c / a0;
    a2 = (1 - alpha) / a0;
  }
  double run(double x) {
    double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1; x1 = x; y2 = y1; y1 = y;
    return y;
  }
};

// Every sample peaks a little under full scale: where the kick, the bass, the lead and a
// crash start together at their loudest, the mix at the demo's level stays inside 16 bits.
constexpr double Headroom = 0.82;

// Scales the signal so its peak is `level` of the headroom and rounds it to bytes.
std::vector<int8_t> to_bytes(const std::vector<double>& signal, double level) {
  double peak = 1e-9;
  for (double v : signal) peak = std::max(peak, std::fabs(v));
  double scale = 127.0 * Headroom * level / peak;
  std::vector<int8_t> bytes(signal.size());
  for (size_t i = 0; i < signal.size(); ++i) {
    long v = std::lround(signal[i] * scale);
    bytes[i] = static_cast<int8_t>(std::clamp(v, -127L, 127L));
  }
  return bytes;
}

// A one-shot sample: two zero bytes, the signal, an even length; the tail is faded out so
// the voice ends on silence.
void one_shot(SynthSample& out, std::vector<double> signal, double level, double fade = 0.1) {
  size_t fade_bytes = static_cast<size_t>(signal.size() * fade);
  for (size_t i = 0; i < fade_bytes; ++i) {
    double f = static_cast<double>(i) / fade_bytes;
    signal[signal.size() - 1 - i] *= f * f;
  }
  signal.insert(signal.begin(), 2, 0.0);
  if (signal.size() % 2) signal.push_back(0.0);
  out.data = to_bytes(signal, level);
  out.loop_start = 0;
  out.loop_length = 0;
}

// A looped sample from a signal of loop_start + loop_length values whose last loop_length
// values are one period. Two more bytes repeat the loop's first two: the mixer reads the byte
// at the loop end, so that byte must continue the period.
void looped(SynthSample& out, const std::vector<double>& signal, uint32_t loop_start, double level) {
  out.data = to_bytes(signal, level);
  out.data[0] = out.data[1] = 0;
  out.data.push_back(out.data[loop_start]);
  out.data.push_back(out.data[loop_start + 1]);
  out.loop_start = loop_start;
  out.loop_length = static_cast<uint32_t>(signal.size()) - loop_start;
}

// A band-limited sawtooth of `cycles` whole cycles per `loop` bytes, harmonics weighted by
// 1/h and by a gentle low-pass of corner harmonic `corner`.
double saw(double i, int cycles, int loop, double corner, int max_harmonic = 64) {
  double v = 0, w = 2 * Pi * cycles * i / loop;
  for (int h = 1; h <= max_harmonic && h * cycles * 2 < loop; ++h)
    v += std::sin(w * h) / h / (1 + (h / corner) * (h / corner));
  return v;
}

// Attack envelope: a short ramp from silence, then 1.
double ramp(double i, double bytes) { return i >= bytes ? 1.0 : std::sin(0.5 * Pi * i / bytes); }

// ---- drums --------------------------------------------------------------------------------
//
// The drums are written at A-3 and B-3, 27928 and 31388 bytes a second: steps of 0.63 and 0.71
// at the mixer's 44100 Hz. The mixer repeats each byte, so every part of a sample's spectrum
// also sounds mirrored about the sample's rate and its multiples, the louder the nearer it
// lies to the sample's Nyquist; most of these images fall above 8 kHz. So the noise of the
// snare and the metal stop at 6.5 to 8.5 kHz on four-pole low passes, after any saturation.

// The kick is short (it has died before the next eighth's hat cuts it) and its body settles
// at 55 Hz, so it punches without filling the lowest octave.
std::vector<double> kick_signal(double rate) {
  size_t n = static_cast<size_t>(0.27 * rate);
  std::vector<double> s(n);
  Noise noise(0x1234567);
  Biquad click(Biquad::LowPass, 3000, 0.7, rate);
  double phase = 0;
  for (size_t i = 0; i < n; ++i) {
    double t = i / rate;
    double freq = 55 + 110 * std::exp(-t / 0.025) + 260 * std::exp(-t / 0.004);
    phase += 2 * Pi * freq / rate;
    double body = std::sin(phase) * (1 - std::exp(-t / 0.001)) * std::exp(-t / 0.09);
    double snap = click.run(noise.next()) * std::exp(-t / 0.003) * 0.5;
    s[i] = std::tanh(1.8 * (body + snap));
  }
  return s;
}

std::vector<double> snare_signal(double rate) {
  size_t n = static_cast<size_t>(0.28 * rate);
  std::vector<double> s(n);
  Noise noise(0xBEEF01);
  Biquad high(Biquad::HighPass, 1200, 0.7, rate), low(Biquad::LowPass, 6500, 0.7, rate);
  Biquad top(Biquad::LowPass, 6500, 0.7, rate), top2(Biquad::LowPass, 6500, 0.7, rate);
  double phase1 = 0, phase2 = 0;
  for (size_t i = 0; i < n; ++i) {
    double t = i / rate;
    phase1 += 2 * Pi * (180 + 40 * std::exp(-t / 0.01)) / rate;
    phase2 += 2 * Pi * (330 + 60 * std::exp(-t / 0.01)) / rate;
    double tone = (std::sin(phase1) + 0.5 * std::sin(phase2)) * std::exp(-t / 0.04);
    double rattle = low.run(high.run(noise.next())) * std::exp(-t / 0.075);
    s[i] = top2.run(top.run(std::tanh(1.5 * (0.6 * tone + 1.1 * rattle) * (1 - std::exp(-t / 0.0007)))));
  }
  return s;
}

void kick(SynthSample& out) { one_shot(out, kick_signal(note_rate(NoteC3)), 1.0, 0.25); }

void snare(SynthSample& out) { one_shot(out, snare_signal(note_rate(NoteA3)), 1.0, 0.3); }

void clap(SynthSample& out) {
  double rate = note_rate(NoteA3);
  size_t n = static_cast<size_t>(0.32 * rate);
  std::vector<double> s(n);
  Noise noise(0xC1A9);
  Biquad band(Biquad::BandPass, 1300, 1.2, rate), air(Biquad::HighPass, 600, 0.7, rate);
  for (size_t i = 0; i < n; ++i) {
    double t = i / rate, env = 0;
    for (int burst = 0; burst < 3; ++burst) {
      double b = t - burst * 0.011;
      if (b >= 0) env = std::max(env, std::exp(-b / 0.0035));
    }
    double tail = t - 0.022;
    if (tail >= 0) env = std::max(env, 0.8 * std::exp(-tail / 0.085));
    s[i] = band.run(air.run(noise.next())) * env;
  }
  one_shot(out, s, 1.0, 0.3);
}

// Six detuned square oscillators through a high pass at `corner` and a low pass at
// `top_corner`, both four-pole: the metallic hat of the old drum boxes.
std::vector<double> metal(double rate, size_t n, double decay, uint32_t seed, double corner, double top_corner) {
  static const double Freqs[6] = {205.3, 304.4, 369.6, 522.7, 540.0, 800.0};
  std::vector<double> s(n);
  Noise noise(seed);
  Biquad high(Biquad::HighPass, corner, 0.8, rate), high2(Biquad::HighPass, corner, 0.8, rate);
  Biquad top(Biquad::LowPass, top_corner, 0.7, rate), top2(Biquad::LowPass, top_corner, 0.7, rate);
  double phase[6] = {0.1, 0.4, 0.7, 0.2, 0.9, 0.5};
  for (size_t i = 0; i < n; ++i) {
    double t = i / rate, v = 0;
    for (int k = 0; k < 6; ++k) {
      phase[k] += Freqs[k] * 1.6 / rate;
      v += (std::fmod(phase[k], 1.0) < 0.5) ? 1.0 : -1.0;
    }
    v = v / 6 + 0.9 * noise.next();
    s[i] = top2.run(top.run(high2.run(high.run(v)))) * std::exp(-t / decay) * (1 - std::exp(-t / 0.0004));
  }
  return s;
}

std::vector<double> closed_hat_signal(double rate) {
  return metal(rate, static_cast<size_t>(0.09 * rate), 0.022, 0x4A7, 5500, 8500);
}

void closed_hat(SynthSample& out) {
  one_shot(out, closed_hat_signal(note_rate(NoteB3)), 1.0, 0.3);
}

// A drum with the closed hat struck with it: one channel keeps the hats going on every
// eighth, through the kicks and snares. `hat` is the hat's level against the drum's peak.
void with_hat(SynthSample& out, std::vector<double> drum, double rate, double hat) {
  std::vector<double> h = closed_hat_signal(rate);
  double drum_peak = 1e-9, hat_peak = 1e-9;
  for (double v : drum) drum_peak = std::max(drum_peak, std::fabs(v));
  for (double v : h) hat_peak = std::max(hat_peak, std::fabs(v));
  for (size_t i = 0; i < h.size() && i < drum.size(); ++i) drum[i] += h[i] * hat * drum_peak / hat_peak;
  one_shot(out, drum, 1.0, 0.25);
}

void kick_hat(SynthSample& out) {
  double rate = note_rate(NoteB3);
  with_hat(out, kick_signal(rate), rate, 0.55);
}

void snare_hat(SynthSample& out) {
  double rate = note_rate(NoteA3);
  with_hat(out, snare_signal(rate), rate, 0.4);
}

void open_hat(SynthSample& out) {
  double rate = note_rate(NoteB3);
  one_shot(out, metal(rate, static_cast<size_t>(0.5 * rate), 0.16, 0x0BE, 5000, 8500), 1.0, 0.35);
}

// Crash: a wash of metal and noise, most of it between 3 and 7 kHz, ringing for about two
// seconds; the kick under it is played on the drum channel. A low pass keeps it from adding
// to the top octaves, where the mixer's images of the sample's own highs land.
void crash(SynthSample& out) {
  double rate = note_rate(NoteB3);
  size_t n = static_cast<size_t>(2.0 * rate);
  std::vector<double> shimmer = metal(rate, n, 0.75, 0xC4A5, 3500, 7000);
  Noise noise(0xFACE);
  Biquad high(Biquad::HighPass, 3500, 0.7, rate), body(Biquad::BandPass, 2600, 0.8, rate);
  Biquad top(Biquad::LowPass, 7000, 0.7, rate), top2(Biquad::LowPass, 7000, 0.7, rate);
  for (size_t i = 0; i < n; ++i) {
    double t = i / rate;
    double hiss = noise.next();
    double wash = 0.6 * shimmer[i] +
                  (0.65 * high.run(hiss) * std::exp(-t / 0.6) + 0.35 * body.run(hiss) * std::exp(-t / 0.3)) *
                      (1 - std::exp(-t / 0.0015));
    shimmer[i] = top2.run(top.run(wash));
  }
  one_shot(out, shimmer, 1.0, 0.3);
}

void tom(SynthSample& out) {
  double rate = note_rate(NoteC3);
  size_t n = static_cast<size_t>(0.45 * rate);
  std::vector<double> s(n);
  Noise noise(0x70);
  Biquad low(Biquad::LowPass, 2500, 0.7, rate);
  double phase = 0;
  for (size_t i = 0; i < n; ++i) {
    double t = i / rate;
    phase += 2 * Pi * (110 + 80 * std::exp(-t / 0.04)) / rate;
    double body = std::sin(phase) * std::exp(-t / 0.16);
    s[i] = std::tanh(1.4 * (body + 0.25 * low.run(noise.next()) * std::exp(-t / 0.01))) *
           (1 - std::exp(-t / 0.001));
  }
  one_shot(out, s, 1.0, 0.3);
}

// Looped white noise: the source of sweeps and risers, pitched up and down with slides.
void noise_loop(SynthSample& out) {
  const uint32_t loop_start = 64, loop = 16384;
  std::vector<double> s(loop_start + loop);
  Noise noise(0x5EED);
  Biquad low(Biquad::LowPass, 5000, 0.6, note_rate(NoteC3));
  for (size_t i = 0; i < s.size(); ++i) s[i] = low.run(noise.next()) * ramp(i, loop_start);
  looped(out, s, loop_start, 0.9);
}

// ---- tones --------------------------------------------------------------------------------

// Bass: 128 bytes a cycle (C-1 sounds about 32 Hz), written mostly in octave 2. A bright pluck
// settles into a darker loop; a light sine keeps the fundamental round.
void bass(SynthSample& out) {
  const uint32_t cycle = 128, attack = 1280, loop = 256;
  std::vector<double> s(attack + loop);
  for (size_t i = 0; i < s.size(); ++i) {
    double left = i < attack ? 1.0 - static_cast<double>(i) / attack : 0.0;
    double corner = 7 + 18 * left * left;
    double level = 0.85 + 0.35 * left * left;
    double sub = 0.4 * std::sin(2 * Pi * i / cycle);
    s[i] = (saw(i, 1, cycle, corner) + sub) * level * ramp(i, 24);
  }
  looped(out, s, attack, 1.0);
}

// A lead voice: two saws a little either side of `cycles` cycles a loop over a square an
// octave down (harmonic h weighed 1 / h / (1 + (h / rolloff)^2)); the slow beat between the
// saws is one loop long, and the brightness falls from corner + attack_corner to corner over
// the attack.
void saw_pair_lead(SynthSample& out, int cycles, double corner_floor, double attack_corner,
                   double square_level, double rolloff) {
  const uint32_t attack = 512, loop = 4096;
  const int square_cycles = cycles / 2;
  std::vector<double> s(attack + loop);
  for (size_t i = 0; i < s.size(); ++i) {
    double left = i < attack ? 1.0 - static_cast<double>(i) / attack : 0.0;
    double corner = corner_floor + attack_corner * left;
    double square = 0;
    for (int h = 1; h * square_cycles * 2 < static_cast<int>(loop); h += 2)
      square += std::sin(2 * Pi * square_cycles * h * i / loop) / h / (1 + (h / rolloff) * (h / rolloff));
    s[i] = (saw(i, cycles - 1, loop, corner) + saw(i, cycles + 1, loop, corner) + square_level * square) *
           ramp(i, 40);
  }
  looped(out, s, attack, 1.0);
}

// Lead: 32 bytes a cycle (C-2 sounds about C4). Written mostly in octave 3, where its 15th
// harmonic lies at 13 kHz and the images of its lowest ones above 14 kHz: the harmonics roll
// off from the 10th.
void lead(SynthSample& out) { saw_pair_lead(out, 128, 10, 10, 0.3, 9.0); }

// High lead: the lead an octave up, 16 bytes a cycle (C-2 sounds about C5), with a
// softer square at the lead's own octave, for the finale's tune above everything. At 16 bytes
// a cycle only eight harmonics fit below half the sample rate.
void lead_high(SynthSample& out) { saw_pair_lead(out, 256, 5, 4, 0.35, 5.0); }

// Pad: a whole triad in one sample, each chord tone two slightly detuned saws. The root makes
// 256 cycles a loop (64 bytes a cycle: A-2 sounds about A3); the third and fifth are the
// nearest whole cycle counts to the equal-tempered intervals. A slow swell leads into the loop.
void pad(SynthSample& out, int third) {
  const uint32_t attack = 3000, loop = 16384;
  const int tones[4] = {256, third, 384, 512};
  const double weights[4] = {1.0, 0.8, 0.8, 0.35};
  std::vector<double> s(attack + loop);
  for (size_t i = 0; i < s.size(); ++i) {
    double v = 0;
    for (int k = 0; k < 4; ++k)
      v += weights[k] * (saw(i, tones[k] - 2, loop, 4.5, 24) + saw(i, tones[k] + 2, loop, 4.5, 24));
    double swell = i < attack ? std::pow(std::sin(0.5 * Pi * i / attack), 2) : 1.0;
    s[i] = v * swell;
  }
  looped(out, s, attack, 1.0);
}

// Chip: a 25 % pulse, 32 bytes a cycle, for the tracker's arpeggio chords. The loop starts
// on a cycle boundary after a few bytes that rise to the pulse's edge.
void chip(SynthSample& out) {
  const uint32_t attack = 8, loop = 128;
  std::vector<double> s(attack + loop);
  for (size_t i = 2; i < s.size(); ++i) {
    double v = 0;
    for (int h = 1; h <= 12; ++h)
      v += std::sin(Pi * h * 0.25) / h * std::cos(2 * Pi * 4 * h * i / loop);
    s[i] = v * (i < attack ? (i - 1) / 7.0 : 1.0);
  }
  looped(out, s, attack, 0.85);
}

// Pluck: 64 bytes a cycle, the high partials dying first, like a struck string.
void pluck(SynthSample& out) {
  double rate = note_rate(NoteC3);
  size_t n = static_cast<size_t>(0.9 * rate);
  std::vector<double> s(n);
  for (size_t i = 0; i < n; ++i) {
    double t = i / rate, v = 0;
    for (int h = 1; h <= 31; ++h) {
      double amp = std::exp(-t * (3.0 + 1.4 * h)) / h;
      v += amp * (std::sin(2 * Pi * h * i / 64.0) + 0.6 * std::sin(2 * Pi * h * i * 1.004 / 64.0 + h));
    }
    s[i] = v * ramp(i, 20);
  }
  one_shot(out, s, 1.0, 0.2);
}

// Bell: 32 bytes a cycle (C-3 sounds about C5), inharmonic partials that each fade at their
// own rate.
void bell(SynthSample& out) {
  double rate = note_rate(NoteC3);
  size_t n = static_cast<size_t>(1.8 * rate);
  struct Partial { double ratio, amp, decay; };
  static const Partial Partials[] = {{1.0, 1.0, 0.9},  {2.0, 0.45, 0.6},  {2.76, 0.5, 0.45},
                                     {4.07, 0.3, 0.3}, {5.43, 0.22, 0.2}, {6.8, 0.12, 0.12},
                                     {0.5, 0.15, 1.2}};
  std::vector<double> s(n);
  for (size_t i = 0; i < n; ++i) {
    double t = i / rate, v = 0;
    for (const Partial& p : Partials)
      v += p.amp * std::exp(-t / p.decay) * std::sin(2 * Pi * p.ratio * i / 32.0);
    s[i] = v * ramp(i, 12);
  }
  one_shot(out, s, 1.0, 0.15);
}

const std::map<std::string, std::function<void(SynthSample&)>>& recipes() {
  static const std::map<std::string, std::function<void(SynthSample&)>> table = {
      {"kick", kick},
      {"snare", snare},
      {"kick_hat", kick_hat},
      {"snare_hat", snare_hat},
      {"clap", clap},
      {"closed_hat", closed_hat},
      {"open_hat", open_hat},
      {"crash", crash},
      {"tom", tom},
      {"noise", noise_loop},
      {"bass", bass},
      {"lead", lead},
      {"lead_high", lead_high},
      {"pad_minor", [](SynthSample& out) { pad(out, 304); }},
      {"pad_major", [](SynthSample& out) { pad(out, 323); }},
      {"chip", chip},
      {"pluck", pluck},
      {"bell", bell},
  };
  return table;
}

}  // namespace

bool synth_sample(const std::string& recipe, SynthSample& out) {
  auto it = recipes().find(recipe);
  if (it == recipes().end()) return false;
  it->second(out);
  return true;
}

bool synth_has(const std::string& recipe) { return recipes().count(recipe) != 0; }

std::string synth_recipe_names() {
  std::string names;
  for (const auto& entry : recipes()) names += (names.empty() ? "" : ", ") + entry.first;
  return names;
}

int32_t note_period(int32_t note) { return PeriodTable[ScoreFirstNote + note]; }
