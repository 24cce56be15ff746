#include "effects/animation.h"

#include <cmath>

#include "assets/assets.h"
#include "effects/canvas.h"

namespace {

static_assert(AnimationFrameBytes * 8 == CanvasSize, "one frame bit per canvas byte");

// Records in AnimationFrames order; each block starts where the one before it ends.
constexpr int32_t FrameCounts[10] = {63, 35, 10, 20, 45, 80, 80, 80, 80, 80};

constexpr int32_t first_frame(int32_t record) {
  int32_t first = 0;
  for (int32_t i = 0; i < record; ++i) first += FrameCounts[i];
  return first;
}

constexpr int32_t block_start(int32_t record) { return first_frame(record) * AnimationFrameBytes; }

int32_t LastTimeMs = 0;
float AnimationSpeed = 1.0f;
float AnimationDirection = 1.0f;

// 256 entries of 8 canvas bytes, one per bit of the frame byte: lit pixels give 254, not 255.
// A fixed 2048-byte table, filled on the first call.
uint8_t BitExpandTable[256][8];
bool BitExpandBuilt = false;

// Rebuilt on every call from the fractional phase: the share of intensity i that the earlier
// frame keeps and that the later frame gets.
uint8_t FadeOutWeights[256];
uint8_t FadeInWeights[256];

void build_bit_expand_table() {
  for (int32_t b = 0; b < 256; ++b)
    for (int32_t k = 0; k < 8; ++k) BitExpandTable[b][k] = (b >> k) & 1 ? 254 : 0;
  BitExpandBuilt = true;
}

// Steps below zero are lifted by 1000 cycles of the animation, as often as it takes.
float lift_phase(float phase, int32_t frameCount) {
  const double lift = static_cast<double>(frameCount) * 1000.0;
  if (phase < 0.0f) phase = static_cast<float>(static_cast<double>(phase) + lift);
  // A step of more than 1000 cycles: the remaining lifts in one go, since repeated float
  // additions would stall once the phase is far below the lift's precision.
  if (phase < 0.0f) phase = static_cast<float>(std::fmod(static_cast<double>(phase), lift) + lift);
  return phase;
}

}  // namespace

int32_t fold_frame_index(double value, int32_t frameCount) {
  const double m = std::fmod(value, static_cast<double>(frameCount));
  const double d = 2.0 * m;
  const double index = static_cast<float>(frameCount) > d ? d : 2.0 * frameCount - d - 1.0;
  return static_cast<int32_t>(index);
}

Animation AnimationTable[10] = {
    {0.0f, "", AnimationFrames + block_start(0), FrameCounts[0]},
    {0.0f, "", AnimationFrames + block_start(1), FrameCounts[1]},
    {0.0f, "", AnimationFrames + block_start(2), FrameCounts[2]},
    {0.0f, "", AnimationFrames + block_start(3), FrameCounts[3]},
    {0.0f, "", AnimationFrames + block_start(4), FrameCounts[4]},
    {0.0f, "", AnimationFrames + block_start(5), FrameCounts[5]},
    {0.0f, "", AnimationFrames + block_start(6), FrameCounts[6]},
    {0.0f, "", AnimationFrames + block_start(7), FrameCounts[7]},
    {0.0f, "", AnimationFrames + block_start(8), FrameCounts[8]},
    {0.0f, "", AnimationFrames + block_start(9), FrameCounts[9]},
};
static_assert(static_cast<size_t>(first_frame(10)) * AnimationFrameBytes == AnimationFramesSize,
              "the ten blocks fill AnimationFrames");
const int32_t AnimationCount = 10;

void fx_animation(uint8_t* canvas, Animation& animation, int32_t timeMs, int32_t mode) {
  if (!BitExpandBuilt) build_bit_expand_table();

  // Wrapping subtraction: a clock jump across the int32 range must not overflow.
  const int32_t deltaMs =
      static_cast<int32_t>(static_cast<uint32_t>(timeMs) - static_cast<uint32_t>(LastTimeMs));
  LastTimeMs = timeMs;
  if (animation.frames == nullptr || animation.frameCount <= 0) return;

  // delta goes through single precision first; the products and the sum are double and are
  // rounded to single once.
  const double step = static_cast<double>(static_cast<float>(deltaMs)) *
                      static_cast<double>(AnimationSpeed) *
                      static_cast<double>(AnimationDirection) * 0.025;
  float phase = static_cast<float>(step + static_cast<double>(animation.phase));
  // Only an infinite or NaN speed makes a phase that is no number of frames: start over.
  if (!std::isfinite(phase)) phase = 0.0f;
  phase = lift_phase(phase, animation.frameCount);
  animation.phase = phase;

  const double lo = std::floor(static_cast<double>(phase));
  const double hi = std::ceil(static_cast<double>(phase));
  const float f = static_cast<float>(static_cast<double>(phase) - lo);
  const uint8_t* frameA =
      animation.frames + fold_frame_index(lo, animation.frameCount) * AnimationFrameBytes;
  const uint8_t* frameB =
      animation.frames + fold_frame_index(hi, animation.frameCount) * AnimationFrameBytes;

  // The earlier frame's share in double precision, the later frame's in single.
  for (int32_t i = 0; i < 256; ++i) {
    FadeOutWeights[i] =
        static_cast<uint8_t>(static_cast<int32_t>((1.0 - static_cast<double>(f)) * i));
    FadeInWeights[i] = static_cast<uint8_t>(static_cast<int32_t>(static_cast<float>(i) * f));
  }

  uint8_t* out = canvas;
  if (mode != 0) {
    for (int32_t p = 0; p < AnimationFrameBytes; ++p, out += 8) {
      const uint8_t* a = BitExpandTable[frameA[p]];
      const uint8_t* b = BitExpandTable[frameB[p]];
      for (int32_t k = 0; k < 8; ++k)
        out[k] = static_cast<uint8_t>(FadeOutWeights[a[k]] + FadeInWeights[b[k]]);
    }
  } else {
    for (int32_t p = 0; p < AnimationFrameBytes; ++p, out += 8) {
      const uint8_t* a = BitExpandTable[frameA[p]];
      const uint8_t* b = BitExpandTable[frameB[p]];
      for (int32_t k = 0; k < 8; ++k) {
        const int32_t sum = out[k] + FadeOutWeights[a[k]] + FadeInWeights[b[k]];
        out[k] = static_cast<uint8_t>(sum > 255 ? 255 : sum);
      }
    }
  }
}

void set_animation_speed(float speed) { AnimationSpeed = speed; }

void toggle_animation_direction() { AnimationDirection = -AnimationDirection; }

void reset_animation_phase(Animation& animation) { animation.phase = 0.0f; }

float animation_speed() { return AnimationSpeed; }
float animation_direction() { return AnimationDirection; }
int32_t animation_last_time() { return LastTimeMs; }

void reset_animation_player() {
  AnimationSpeed = 1.0f;
  AnimationDirection = 1.0f;
  LastTimeMs = 0;
}
