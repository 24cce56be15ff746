#include "sound/stereo_mixer.h"

#include <cstring>

#include "sound/stereo_mixer_blocks.h"
#include "sound/voice_step.h"

// The kernels' tables are indexed by the interpolation.
static_assert(static_cast<int32_t>(Interpolation::Nearest) == StereoNearest &&
                  static_cast<int32_t>(Interpolation::Linear) == StereoLinear &&
                  static_cast<int32_t>(Interpolation::Cubic) == StereoCubic,
              "the stereo kernels' modes are the interpolations");

namespace {

// One piece of a render, per channel; the sums cannot overflow (see mixer_multiplier).
int32_t LeftMix[MixBufferSamples];
int32_t RightMix[MixBufferSamples];

int32_t clamp_16(int32_t value) { return value < -32768 ? -32768 : (value > 32767 ? 32767 : value); }

void interleave(const int32_t* left, const int32_t* right, int16_t* out, int32_t count) {
  for (int32_t n = 0; n < count; ++n) {
    out[2 * n] = static_cast<int16_t>(clamp_16(left[n]));
    out[2 * n + 1] = static_cast<int16_t>(clamp_16(right[n]));
  }
}

// floor(v x m / 256); the product needs 64 bits only for multipliers far outside the module's
// scale.
inline int32_t term(int32_t value, int32_t multiplier) {
  return static_cast<int32_t>((static_cast<int64_t>(value) * multiplier) >> 8);
}

// Which voices sound, and at which channel multipliers, settled once at the start of a render
// as mixer_render settles its multipliers.
struct Placed {
  Voice* voice;
  StereoGains multiplier;
};

int32_t place_voices(int32_t voices, int32_t separation_percent, Placed* placed) {
  int32_t count = 0;
  for (int32_t i = 0; i < voices; ++i) {
    Voice& voice = ActiveBank[i];
    if (voice.length == 0 || voice.volume == 0) continue;
    placed[count].voice = &voice;
    placed[count].multiplier = stereo_multipliers(mixer_multiplier(voice.volume), voice.pan, separation_percent);
    ++count;
  }
  return count;
}

// A voice's running state, stepped exactly as mixer_render steps it: advance first, then the
// wrap to loop start + 1 or the end of a one-shot voice, then the read.
struct Stepper {
  uint64_t position, step;
  bool ended;
};

Stepper stepper_of(const Voice& voice) {
  return {fixed(voice.pos, voice.pos_frac), fixed(voice.step, voice.step_frac), false};
}

void store_stepper(Voice& voice, const Stepper& stepper) { store_voice_position(voice, stepper.position, stepper.ended); }

// One frame's step of a voice by the mixer's rules.
inline void step_once(const Voice& voice, uint64_t& position, uint64_t& step, bool& ended) {
  position += step;
  wrap_or_end(voice, position, step, ended);
}

void add_exactly(const Placed& placed, Stepper& stepper, int32_t* left, int32_t* right, int32_t count,
                 Interpolation interpolation) {
  const Voice& voice = *placed.voice;
  uint64_t position = stepper.position, step = stepper.step;
  for (int32_t n = 0; n < count; ++n) {
    step_once(voice, position, step, stepper.ended);
    const int32_t value =
        stereo_sample_value(voice, whole_part(position), static_cast<uint32_t>(position), interpolation);
    left[n] += term(value, placed.multiplier.left);
    right[n] += term(value, placed.multiplier.right);
  }
  stepper.position = position;
  stepper.step = step;
}

void clear_sums(int32_t piece) {
  std::memset(LeftMix, 0, sizeof(int32_t) * static_cast<size_t>(piece));
  std::memset(RightMix, 0, sizeof(int32_t) * static_cast<size_t>(piece));
}

void render_reference(int16_t* out, int32_t count, int32_t separation_percent, Interpolation interpolation) {
  const int32_t voices = mixer_take_over();
  if (count <= 0) return;
  Placed placed[MixerVoices];
  const int32_t sounding = place_voices(voices, separation_percent, placed);
  Stepper steppers[MixerVoices];
  for (int32_t k = 0; k < sounding; ++k) steppers[k] = stepper_of(*placed[k].voice);
  for (int32_t done = 0; done < count;) {
    const int32_t piece = count - done < MixBufferSamples ? count - done : MixBufferSamples;
    clear_sums(piece);
    for (int32_t k = 0; k < sounding; ++k)
      add_exactly(placed[k], steppers[k], LeftMix, RightMix, piece, interpolation);
    interleave(LeftMix, RightMix, out + 2 * static_cast<size_t>(done), piece);
    done += piece;
  }
  for (int32_t k = 0; k < sounding; ++k) store_stepper(*placed[k].voice, steppers[k]);
}

// The bytes a voice plays around its first and its last readable byte, as stereo_neighbour
// gives them, for the blocks whose 16 loaded bytes are not all inside the sample. Each is made
// when a block first needs it in a render (a sample's bytes may change between renders).
constexpr int64_t WindowBytes = 64;
constexpr int64_t FrontStart = -16;

struct Windows {
  uint64_t front_made, edge_made;  // the render that made each, 0: none
  int64_t edge_start;              // the index that edge[0] plays: 31 bytes before the last readable one
  int8_t front[WindowBytes];       // front[k] plays at FrontStart + k
  int8_t edge[WindowBytes];
};

uint64_t RenderSerial = 0;

// The WindowBytes bytes that stereo_neighbour gives from index `start` on, the loop's bytes
// past its end counted on rather than divided out byte by byte.
void fill_window(const Voice& voice, int64_t start, int8_t* window) {
  const int64_t last = voice.looped ? static_cast<int64_t>(voice.loop_end) : static_cast<int64_t>(voice.length) - 1;
  const int64_t cycle = voice.looped ? static_cast<int64_t>(voice.loop_end) - voice.loop_start : 0;
  int64_t k = 0;
  for (; k < WindowBytes && start + k <= last; ++k) window[k] = start + k < 0 ? 0 : voice.data[start + k];
  if (k == WindowBytes) return;
  if (cycle <= 0) {
    for (; k < WindowBytes; ++k) window[k] = 0;
    return;
  }
  int64_t at = (start + k - last - 1) % cycle;  // into the loop's bytes from loop start + 1
  for (; k < WindowBytes; ++k) {
    window[k] = voice.data[voice.loop_start + 1 + at];
    if (++at == cycle) at = 0;
  }
}

const int8_t* front_window(Windows& windows, const Voice& voice) {
  if (windows.front_made != RenderSerial) {
    windows.front_made = RenderSerial;
    fill_window(voice, FrontStart, windows.front);
  }
  return windows.front;
}

const int8_t* edge_window(Windows& windows, const Voice& voice) {
  if (windows.edge_made != RenderSerial) {
    windows.edge_made = RenderSerial;
    fill_window(voice, windows.edge_start, windows.edge);
  }
  return windows.edge;
}

// A voice that the block kernels mix, kept per voice from render to render so that its kernel
// constants are made again only when its step or the interpolation changes.
struct BlockVoice {
  StereoLane lane;
  Windows windows;
  uint64_t constants_for;  // 1 + the step the constants were made for; 0: none yet
  int32_t constants_mode;
};

BlockVoice BlockVoices[MixerVoices];

// Steps of 16 bytes a sample and more are stepped exactly: 16 of them would not fit the 32.32
// block step's whole part comfortably, and no note of a module comes near (period 113 at 8000 Hz
// steps 3.9 bytes).
constexpr uint64_t WideStepLimit = uint64_t{16} << 32;

void set_constants(BlockVoice& block, uint64_t step, Interpolation interpolation) {
  block.lane.block_step = step * StereoBlockFrames;
  const int32_t mode = static_cast<int32_t>(interpolation);
  if (block.constants_for == step + 1 && block.constants_mode == mode) return;
  block.constants_for = step + 1;
  block.constants_mode = mode;
  for (int32_t k = 0; k < StereoBlockFrames; ++k) {
    const uint64_t advance = step * static_cast<uint32_t>(k + 1);
    const uint32_t lo = static_cast<uint32_t>(advance), hi = static_cast<uint32_t>(advance >> 32);
    block.lane.carry_bound[k] = static_cast<int32_t>(lo ^ 0x7FFFFFFFu);
    block.lane.fraction_offset[k] = static_cast<int32_t>(lo);
    const uint8_t second_byte = interpolation == Interpolation::Nearest ? 0x80 : static_cast<uint8_t>(hi + 1);
    const uint8_t first[4] = {0x80, static_cast<uint8_t>(hi), 0x80, second_byte};
    const uint8_t second[4] = {0x80, static_cast<uint8_t>(hi + 2), 0x80, static_cast<uint8_t>(hi + 3)};
    std::memcpy(block.lane.first_pair + 4 * k, first, 4);
    std::memcpy(block.lane.second_pair + 4 * k, second, 4);
  }
}

// Whole blocks, at most `cap`, that a kernel can mix from the stepper's position with one source
// of bytes, which it points the lane at: none when the next block wraps or ends, or reads a
// byte that neither the sample nor a window holds in one piece.
int32_t blocks_ahead(BlockVoice& block, const Voice& voice, const Stepper& stepper, uint32_t last, int32_t before,
                     bool wide, int32_t cap) {
  const uint64_t last_safe = fixed(last, 0xFFFFFFFFu);
  const uint64_t block_step = block.lane.block_step;
  const uint64_t position = stepper.position;
  if (last_safe < block_step || position > last_safe - block_step) return 0;
  uint64_t bound = last_safe - block_step;  // the last block position without a wrap or an end
  const int64_t first = static_cast<int64_t>(whole_part(position)) - before;  // the first byte loaded
  if (wide) {
    // The scalar kernel at a step beyond the shuffle's reach reads up to 2 bytes past the last
    // position of a block, straight from the sample only.
    if (first < 0 || last < 2 || fixed(last - 2, 0xFFFFFFFFu) < block_step) return 0;
    const uint64_t direct = fixed(last - 2, 0xFFFFFFFFu) - block_step;
    if (position > direct) return 0;
    if (direct < bound) bound = direct;
    block.lane.bytes = voice.data;
    block.lane.origin = before;
  } else if (first >= 0 && first + 15 <= static_cast<int64_t>(last)) {
    block.lane.bytes = voice.data;
    block.lane.origin = before;
    const uint64_t direct = fixed(last - 15 + static_cast<uint32_t>(before), 0xFFFFFFFFu);
    if (direct < bound) bound = direct;
  } else if (first >= block.windows.edge_start) {
    // Up to the last byte, with at most 3 more loaded: inside the edge window.
    block.lane.bytes = edge_window(block.windows, voice);
    block.lane.origin = block.windows.edge_start + before;
  } else if (first + 15 < FrontStart + WindowBytes) {
    block.lane.bytes = front_window(block.windows, voice);
    block.lane.origin = FrontStart + before;
    const uint64_t front = fixed(static_cast<uint32_t>(FrontStart + WindowBytes - 16 + before), 0xFFFFFFFFu);
    if (front < bound) bound = front;
  } else {
    return 0;
  }
  block.lane.position = position;
  if (block_step == 0) return cap;
  const uint64_t blocks = (bound - position) / block_step + 1;
  return blocks < static_cast<uint64_t>(cap) ? static_cast<int32_t>(blocks) : cap;
}

// stereo_neighbour(voice, j) for a j at most 2 past `last` (or any j inside the sample), without
// its division where the loop is at least as long as the distance past its end.
inline int32_t neighbour_at(const Voice& voice, int64_t j, int64_t last) {
  if (j >= 0 && j <= last) return voice.data[j];
  if (j > last && voice.looped && j - last <= static_cast<int64_t>(voice.loop_end) - voice.loop_start)
    return voice.data[voice.loop_start + (j - last)];
  return stereo_neighbour(voice, j);
}

// add_exactly for the frames the kernels leave: the same steps and the same formula, with the
// interpolation fixed and the neighbours inside the sample read directly.
template <int32_t Mode>
void add_stepped(const Placed& placed, Stepper& stepper, int32_t* left, int32_t* right, int32_t count) {
  const Voice& voice = *placed.voice;
  const int64_t last = voice.looped ? static_cast<int64_t>(voice.loop_end) : static_cast<int64_t>(voice.length) - 1;
  uint64_t position = stepper.position, step = stepper.step;
  for (int32_t n = 0; n < count; ++n) {
    step_once(voice, position, step, stepper.ended);
    const int64_t i = whole_part(position);
    const uint32_t fraction = static_cast<uint32_t>(position);
    const int32_t here = voice.data[i];
    int32_t value;
    if (Mode == static_cast<int32_t>(Interpolation::Linear)) {
      const int32_t w = static_cast<int32_t>(fraction >> 24);
      value = 256 * here + (neighbour_at(voice, i + 1, last) - here) * w;
    } else if (Mode == static_cast<int32_t>(Interpolation::Cubic)) {
      const int32_t x = static_cast<int32_t>(fraction >> 19);
      const int32_t a = (x * x) >> 13;
      const int32_t b = (a * x) >> 13;
      const int32_t before = i >= 1 ? voice.data[i - 1] : 0;
      const int32_t after = neighbour_at(voice, i + 1, last);
      const int32_t second = neighbour_at(voice, i + 2, last);
      value = clamp_16(((2 * a - x - b) * before + (3 * b - 5 * a + 16384) * here + (4 * a + x - 3 * b) * after +
                        (b - a) * second) >>
                       6);
    } else {
      value = 256 * here;
    }
    left[n] += term(value, placed.multiplier.left);
    right[n] += term(value, placed.multiplier.right);
  }
  stepper.position = position;
  stepper.step = step;
}

using SteppedAdd = void (*)(const Placed&, Stepper&, int32_t*, int32_t*, int32_t);
constexpr SteppedAdd Stepped[3] = {add_stepped<0>, add_stepped<1>, add_stepped<2>};

// Steps from the stepper's position until the one that passes the last byte (wraps or ends the
// voice), that one included; at least 1.
uint64_t steps_to_edge(const Stepper& stepper, uint32_t last) {
  const uint64_t last_safe = fixed(last, 0xFFFFFFFFu);
  if (stepper.position > last_safe) return 1;
  if (stepper.step == 0) return ~uint64_t{0};
  return (last_safe - stepper.position) / stepper.step + 1;
}

// One voice over a piece: runs of whole blocks by the kernel, and by the exact steps the frames
// up to and including a wrap or an end, a block that cannot be read in one piece, and the
// piece's last frames short of a block. Blocks start at any frame.
void add_voice(const StereoKernels& kernels, const Placed& placed, int32_t index, Stepper& stepper, int32_t piece,
               Interpolation interpolation) {
  const Voice& voice = *placed.voice;
  const int32_t mode = static_cast<int32_t>(interpolation);
  const SteppedAdd stepped = Stepped[mode];
  if (placed.multiplier.left > 32767 || placed.multiplier.right > 32767 || stepper.step >= WideStepLimit) {
    stepped(placed, stepper, LeftMix, RightMix, piece);
    return;
  }
  BlockVoice& block = BlockVoices[index];
  const uint32_t last = voice.looped ? voice.loop_end : voice.length - 1;
  block.windows.edge_start = static_cast<int64_t>(last) - 31;
  set_constants(block, stepper.step, interpolation);
  block.lane.left = placed.multiplier.left;
  block.lane.right = placed.multiplier.right;
  const int32_t before = interpolation == Interpolation::Cubic ? 1 : 0;
  int32_t done = 0;
  while (piece - done >= StereoBlockFrames) {
    int32_t* left = LeftMix + done;
    int32_t* right = RightMix + done;
    // Steps beyond the shuffle's reach (high notes at low output rates) go to the scalar kernel.
    const bool wide = stepper.step >= StereoStepLimit[mode];
    const int32_t blocks = (piece - done) / StereoBlockFrames;
    const int32_t run = blocks_ahead(block, voice, stepper, last, before, wide, blocks);
    if (run > 0) {
      (wide ? ScalarStereoBlocks : kernels).blocks[mode](block.lane, left, right, run);
      stepper.position = block.lane.position;
      done += StereoBlockFrames * run;
      continue;
    }
    // Up to the wrap or the end when it comes within the block, else the whole block. The
    // frames before a wrap or an end come from a whole block mixed aside from the edge window,
    // which holds every byte such a block loads.
    const uint64_t edge = steps_to_edge(stepper, last);
    const int64_t first = static_cast<int64_t>(whole_part(stepper.position)) - before;
    if (!wide && edge >= 2 && edge <= StereoBlockFrames && first >= block.windows.edge_start &&
        first + 15 < block.windows.edge_start + WindowBytes) {
      const int32_t frames = static_cast<int32_t>(edge) - 1;
      alignas(32) int32_t aside_left[StereoBlockFrames] = {};
      alignas(32) int32_t aside_right[StereoBlockFrames] = {};
      block.lane.bytes = edge_window(block.windows, voice);
      block.lane.origin = block.windows.edge_start + before;
      block.lane.position = stepper.position;
      kernels.blocks[mode](block.lane, aside_left, aside_right, 1);
      for (int32_t k = 0; k < frames; ++k) {
        left[k] += aside_left[k];
        right[k] += aside_right[k];
      }
      stepper.position += stepper.step * static_cast<uint32_t>(frames);
      done += frames;
      continue;
    }
    const int32_t frames = edge < StereoBlockFrames ? static_cast<int32_t>(edge) : StereoBlockFrames;
    const uint64_t step = stepper.step;
    stepped(placed, stepper, left, right, frames);
    if (stepper.step != step) set_constants(block, stepper.step, interpolation);  // an ended voice stands still
    done += frames;
  }
  stepped(placed, stepper, LeftMix + done, RightMix + done, piece - done);
}

const StereoKernels& stereo_kernels() {
  switch (mixer_kernel()) {
#if defined(__x86_64__) || defined(__i386__)
    case MixerKernel::Avx2:
    case MixerKernel::Avx512Vnni: return Avx2StereoBlocks;  // it shifts each product before it sums them
    case MixerKernel::Ssse3: return Ssse3StereoBlocks;
#endif
#if defined(__wasm_simd128__)
    case MixerKernel::WasmSimd: return WasmSimdStereoBlocks;
#endif
    default: return ScalarStereoBlocks;
  }
}

void render(int16_t* out, int32_t count, int32_t separation_percent, Interpolation interpolation) {
  const int32_t voices = mixer_take_over();
  if (count <= 0) return;
  Placed placed[MixerVoices];
  const int32_t sounding = place_voices(voices, separation_percent, placed);
  Stepper steppers[MixerVoices];
  for (int32_t k = 0; k < sounding; ++k) steppers[k] = stepper_of(*placed[k].voice);
  const StereoKernels& kernels = stereo_kernels();
  ++RenderSerial;
  for (int32_t done = 0; done < count;) {
    const int32_t piece = count - done < MixBufferSamples ? count - done : MixBufferSamples;
    clear_sums(piece);
    for (int32_t k = 0; k < sounding; ++k)
      add_voice(kernels, placed[k], static_cast<int32_t>(placed[k].voice - ActiveBank), steppers[k], piece,
                interpolation);
    kernels.interleave(LeftMix, RightMix, out + 2 * static_cast<size_t>(done), piece);
    done += piece;
  }
  for (int32_t k = 0; k < sounding; ++k) store_stepper(*placed[k].voice, steppers[k]);
}

// The scalar kernel: the same blocks one frame at a time.
template <int32_t Mode>
void scalar_blocks(StereoLane& lane, int32_t* left, int32_t* right, int32_t blocks) {
  uint64_t position = lane.position;
  const uint64_t step = lane.block_step / StereoBlockFrames;
  const int32_t frames = StereoBlockFrames * blocks;
  for (int32_t n = 0; n < frames; ++n) {
    position += step;
    const int8_t* s = lane.bytes + (static_cast<int64_t>(whole_part(position)) - lane.origin);
    const uint32_t fraction = static_cast<uint32_t>(position);
    int32_t value;
    if (Mode == static_cast<int32_t>(Interpolation::Linear)) {
      const int32_t w = static_cast<int32_t>(fraction >> 24);
      value = 256 * s[0] + (s[1] - s[0]) * w;
    } else if (Mode == static_cast<int32_t>(Interpolation::Cubic)) {
      const int32_t x = static_cast<int32_t>(fraction >> 19);
      const int32_t a = (x * x) >> 13;
      const int32_t b = (a * x) >> 13;
      value = clamp_16(((2 * a - x - b) * s[0] + (3 * b - 5 * a + 16384) * s[1] + (4 * a + x - 3 * b) * s[2] +
                        (b - a) * s[3]) >>
                       6);
    } else {
      value = 256 * s[0];
    }
    left[n] += (value * lane.left) >> 8;
    right[n] += (value * lane.right) >> 8;
  }
  lane.position = position;
}

}  // namespace

StereoGains stereo_multipliers(int32_t multiplier, int32_t pan, int32_t separation_percent) {
  const int32_t clamped_pan = pan < 0 ? 0 : (pan > 255 ? 255 : pan);
  const int32_t separation = separation_percent < 0 ? 0 : (separation_percent > 100 ? 100 : separation_percent);
  int32_t offset = clamped_pan == 255 ? 128 : clamped_pan - 128;
  offset = offset * separation / 100;
  const uint32_t left = static_cast<uint32_t>(offset > 0 ? 128 - offset : 128);
  const uint32_t right = static_cast<uint32_t>(offset < 0 ? 128 + offset : 128);
  const uint32_t m = static_cast<uint32_t>(multiplier);
  return {static_cast<int32_t>((m * left) >> 7), static_cast<int32_t>((m * right) >> 7)};
}

int32_t stereo_neighbour(const Voice& voice, int64_t j) {
  if (j < 0 || voice.length == 0) return 0;
  const int64_t last = voice.looped ? voice.loop_end : static_cast<int64_t>(voice.length) - 1;
  if (j <= last) return voice.data[j];
  if (!voice.looped || voice.loop_end <= voice.loop_start) return 0;
  const int64_t cycle = static_cast<int64_t>(voice.loop_end) - voice.loop_start;
  return voice.data[voice.loop_start + 1 + (j - voice.loop_end - 1) % cycle];
}

int32_t stereo_sample_value(const Voice& voice, uint32_t index, uint32_t fraction, Interpolation interpolation) {
  // The byte at the position itself is the one mixer_render reads.
  const int32_t here = voice.data[index];
  const int64_t i = index;
  switch (interpolation) {
    case Interpolation::Nearest:
    case Interpolation::Amiga: return 256 * here;
    case Interpolation::Linear: {
      const int32_t w = static_cast<int32_t>(fraction >> 24);
      return 256 * here + (stereo_neighbour(voice, i + 1) - here) * w;
    }
    case Interpolation::Cubic: {
      const int32_t x = static_cast<int32_t>(fraction >> 19);
      const int32_t a = (x * x) >> 13;
      const int32_t b = (a * x) >> 13;
      const int32_t sum = (2 * a - x - b) * stereo_neighbour(voice, i - 1) + (3 * b - 5 * a + 16384) * here +
                          (4 * a + x - 3 * b) * stereo_neighbour(voice, i + 1) + (b - a) * stereo_neighbour(voice, i + 2);
      return clamp_16(sum >> 6);
    }
  }
  return 256 * here;
}

namespace {
// The kernels know three readings; the Amiga render is a render of its own.
Interpolation kernel_reading(Interpolation interpolation) {
  return interpolation == Interpolation::Amiga ? Interpolation::Nearest : interpolation;
}
}  // namespace

void mixer_render_stereo_reference(int16_t* out, int32_t count, int32_t separation_percent,
                                   Interpolation interpolation) {
  render_reference(out, count, separation_percent, kernel_reading(interpolation));
}

void mixer_render_stereo(int16_t* out, int32_t count, int32_t separation_percent, Interpolation interpolation) {
  render(out, count, separation_percent, kernel_reading(interpolation));
}

const StereoKernels ScalarStereoBlocks = {{scalar_blocks<0>, scalar_blocks<1>, scalar_blocks<2>}, interleave};
