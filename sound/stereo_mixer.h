// The stereo render: the mixer's voices into interleaved left,right signed 16-bit frames, each
// voice placed by its pan and read with or without interpolation between its sample bytes. It
// steps the voices exactly as mixer_render does, so the two renders can take turns.
#pragma once
#include <cstdint>

#include "sound/mixer.h"

// Amiga is the Amiga-like render of sound/amiga_output.h (each byte held, its steps band-limited
// and filtered as the machine's output is); the stereo render below reads it as Nearest.
enum class Interpolation : int32_t { Nearest = 0, Linear = 1, Cubic = 2, Amiga = 3 };

// Takes over the PendingBank exactly as mixer_render does and steps the same ActiveBank voices
// the same way (positions after a render equal mixer_render's for the same count), then writes
// `count` frames of interleaved left,right native-order signed 16-bit samples. Each voice is
// placed by Voice::pan (0 hard left, 255 hard right, 128 centre), narrowed toward the centre by
// separation_percent (0: both channels equal, 100: pans as they are). Master volume and clipping
// as mixer_render's. With Nearest and separation 0 both channels equal mixer_render's 16-bit
// output byte for byte.
//
// The formula, which every kernel follows to the bit:
//   pan offset  d = pan - 128 (pan clamped to 0..255, and 255 counted as 256 so that hard right
//               is as hard as hard left), narrowed to d x separation / 100 (separation clamped to
//               0..100, the division truncating toward zero);
//   gains       left = 128 - max(d, 0), right = 128 + min(d, 0), in 1/128;
//   multipliers m as mixer_render's, then m_left = (m x left) >> 7, m_right = (m x right) >> 7;
//   value       v, the voice's sample value at its position in 8.8 fixed point (256 is one step
//               of the 8-bit sample), see stereo_sample_value;
//   output      each channel sums floor(v x m_channel / 256) over the voices (the product taken
//               in 64 bits, shifted right arithmetically by 8) and clamps the sum to
//               -32768..32767. With Nearest, v = 256 x byte, so each term is byte x m exactly.
void mixer_render_stereo(int16_t* out, int32_t count, int32_t separation_percent, Interpolation interpolation);

// A voice's channel multipliers for a mono multiplier m (the formula above).
struct StereoGains {
  int32_t left, right;
};
StereoGains stereo_multipliers(int32_t multiplier, int32_t pan, int32_t separation_percent);

// The sample value v at byte index `index` and position fraction `fraction` (1/2^32 byte), in
// 8.8 fixed point, for a voice whose loop and length are as given. With s(j) the byte at
// j as the voice plays on (see stereo_neighbour):
//   Nearest  256 x s(i)
//   Linear   256 x s(i) + (s(i + 1) - s(i)) x w, w = fraction >> 24 (the top 8 bits, truncated)
//   Cubic    a Catmull-Rom spline through s(i - 1) .. s(i + 2): with x = fraction >> 19 (13 bits),
//            a = (x x x) >> 13 and b = (a x x) >> 13, the weights in 1/16384 are
//            w0 = 2a - x - b, w1 = 3b - 5a + 16384, w2 = 4a + x - 3b, w3 = b - a (their sum is
//            16384 exactly, so a constant sample stays constant); v = (sum of w_k s(i - 1 + k))
//            >> 6 (floor), clamped to -32768..32767 (the spline overshoots near full scale).
int32_t stereo_sample_value(const Voice& voice, uint32_t index, uint32_t fraction, Interpolation interpolation);

// The byte that a voice plays at index j relative to the bytes it may read: the sample's byte up
// to the last one (loop end for a looped voice, length - 1 for a one-shot), beyond it the loop
// over again from loop start + 1 (where the mixer's wrap lands) or silence for a one-shot voice
// or an empty loop, and silence before byte 0.
int32_t stereo_neighbour(const Voice& voice, int64_t j);

// The render above one output frame and one voice at a time, straight from the formula: the
// reference that every kernel must equal byte for byte (tests and the fuzzer use it).
void mixer_render_stereo_reference(int16_t* out, int32_t count, int32_t separation_percent,
                                   Interpolation interpolation);
