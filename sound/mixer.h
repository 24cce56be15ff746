// The software mixer: up to 32 voices of signed 8-bit samples into one mono stream of
// unsigned 8-bit or signed 16-bit output samples.
#pragma once
#include <cstdint>

// One channel's state. Positions and steps are 32.32 fixed point in sample bytes.
struct Voice {
  const int8_t* data;   // first byte of the sample (signed 8-bit PCM)
  int32_t volume;       // 0-64 on the module's scale, larger values used as they are; 0 is silent
  uint32_t pos_frac;    // 1/2^32 byte
  uint32_t pos;         // index of the byte that is read
  uint32_t step_frac;
  uint32_t step;        // bytes per output sample
  uint32_t loop_start;
  uint32_t loop_end;    // the position wraps once it passes this byte
  int32_t looped;
  uint32_t length;      // 0 is silent
  int32_t pan;          // 0-255; the mono output does not use it
  int32_t step_changed;
  int32_t pos_changed;
};

constexpr int32_t MixerVoices = 32;
constexpr int32_t MixBufferSamples = 20480;

// Written by the device operations only; taken over at the start of every render.
extern Voice PendingBank[MixerVoices];
// Stepped and read by mixer_render only.
extern Voice ActiveBank[MixerVoices];
// The sums of the current piece. With 16-bit output the vector kernels' last pass sends them
// straight out, so after such a render only an 8-bit render's sums are certain to be there.
extern int32_t MixBuffer[MixBufferSamples];

extern int32_t MasterVolume;  // 63 at program start; the set-up sets 64
extern int32_t VoiceCount;    // 4 at program start; voices at or above it are left alone
extern int32_t MixRate;       // Hz, 44100 at program start; turns periods into steps

// MixRate = rate; every voice of both banks to pan 127, both change flags set, all else 0.
void mixer_reset(int32_t rate);

// To be called whenever the bytes of a sample that a voice may point at are written (a load, a
// copy): the mixer keeps some of them in playing order from render to render. mixer_reset does
// it too.
void mixer_samples_changed();

// Renders count samples into out: 2 x count bytes of native-order signed 16-bit samples when
// sixteen_bit is nonzero, else count unsigned 8-bit bytes. A count of 0 only takes over the
// PendingBank. A count above MixBufferSamples is rendered as one render in several pieces.
void mixer_render(uint8_t* out, int32_t count, int32_t sixteen_bit);

// Shared with the stereo render: the take-over of the PendingBank that starts every render
// (returns the number of voices taken over, VoiceCount clamped to 0..32), and a voice's
// multiplier, ((volume x MasterVolume x 255) >> 7) / 63 in unsigned 32 bits, capped at 524287 so
// that 32 voices' sums stay inside 32 bits.
int32_t mixer_take_over();
int32_t mixer_multiplier(int32_t volume);

// The code that mixes the voices: per sample everywhere, or 16 samples at a time with SSSE3,
// AVX2 or AVX2 with AVX-512 VNNI's multiply-add (x86, chosen at run time), or WebAssembly SIMD
// (a WebAssembly build with SIMD enabled),
// wherever a voice steps less than 15/16 of a byte per sample (every period of 113 or more at
// 44100 Hz). All give the same bytes. The fastest that the processor has is chosen at the first
// reset or render; tests and benchmarks may choose another.
enum class MixerKernel : int32_t { Scalar = 0, Ssse3 = 1, Avx2 = 2, WasmSimd = 3, Avx512Vnni = 4 };

bool mixer_kernel_supported(MixerKernel kernel);
MixerKernel mixer_best_kernel();  // the one the mixer picks by itself
// The renders from now on use `kernel`; 0 (and nothing changes) when the processor lacks it.
int32_t mixer_use_kernel(MixerKernel kernel);
MixerKernel mixer_kernel();
const char* mixer_kernel_name(MixerKernel kernel);
