#include "sound/mixer.h"

#include <cstddef>
#include <cstring>

#include "sound/mixer_blocks.h"
#include "sound/sound_device.h"
#include "sound/voice_step.h"

Voice PendingBank[MixerVoices];
Voice ActiveBank[MixerVoices];
int32_t MixBuffer[MixBufferSamples];

int32_t MasterVolume = 63;
int32_t VoiceCount = 4;
int32_t MixRate = ShowRate;

namespace {

// 32 voices x 128 x this stays below 2^31, so the sums in MixBuffer cannot overflow even for
// volumes far outside the module's scale. Real settings give at most 2032 (volume 255, master 252).
constexpr uint32_t MaxMultiplier = 524287;

// Position and step are kept as one 64-bit word (fixed, whole_part) inside the loops: one add
// then gives the 32.32 addition with its carry out of the fraction.

// A voice's position and step as such words. Each fraction lies just before its whole part, so on
// a little-endian processor the pair is one 64-bit word in memory, loaded and stored as one.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
static_assert(offsetof(Voice, pos) == offsetof(Voice, pos_frac) + 4, "pos follows pos_frac");
static_assert(offsetof(Voice, step) == offsetof(Voice, step_frac) + 4, "step follows step_frac");
inline uint64_t position_of(const Voice& voice) {
  uint64_t value;
  std::memcpy(&value, &voice.pos_frac, sizeof value);
  return value;
}
inline uint64_t step_of(const Voice& voice) {
  uint64_t value;
  std::memcpy(&value, &voice.step_frac, sizeof value);
  return value;
}
inline void set_position(Voice& voice, uint64_t position) { std::memcpy(&voice.pos_frac, &position, sizeof position); }
inline void set_step(Voice& voice, uint64_t step) { std::memcpy(&voice.step_frac, &step, sizeof step); }
#else
inline uint64_t position_of(const Voice& voice) { return fixed(voice.pos, voice.pos_frac); }
inline uint64_t step_of(const Voice& voice) { return fixed(voice.step, voice.step_frac); }
inline void set_position(Voice& voice, uint64_t position) {
  voice.pos = whole_part(position);
  voice.pos_frac = static_cast<uint32_t>(position);
}
inline void set_step(Voice& voice, uint64_t step) {
  voice.step = whole_part(step);
  voice.step_frac = static_cast<uint32_t>(step);
}
#endif

void take_over(int32_t voices) {
  for (int32_t i = 0; i < voices; ++i) {
    Voice& active = ActiveBank[i];
    Voice& pending = PendingBank[i];
    const uint64_t position = position_of(active), step = step_of(active);
    active = pending;
    if (pending.pos_changed) {
      pending.pos_changed = 0;
    } else {
      set_position(active, position);
    }
    if (pending.step_changed) {
      pending.step_changed = 0;
    } else {
      set_step(active, step);
    }
  }
}

// A sounding voice's running state while one piece of a render is mixed. Inside a stretch in
// which no lane wraps or ends, every lane only adds its step and reads a byte, so the sample
// loop has no branch; the sample at which a lane wraps or ends is stepped by advance_exactly.
struct Lane {
  Voice* voice;
  const int8_t* data;
  uint64_t position;
  uint64_t step;
  // The highest position at which the voice neither wraps nor ends: loop end with every fraction
  // bit set for a looped voice, length - 1 with every fraction bit set for a one-shot voice.
  uint64_t last_safe;
  uint64_t restart;  // loop start + 1, fraction 0
  int32_t multiplier;
  int32_t looped;
  int32_t ended;
  int32_t run;  // output samples that can be mixed before the lane must be stepped exactly
};

void make_lane(Lane& lane, Voice& voice, int32_t multiplier) {
  lane.voice = &voice;
  lane.data = voice.data;
  lane.position = position_of(voice);
  lane.step = step_of(voice);
  lane.looped = voice.looped;
  lane.last_safe = voice.looped ? fixed(voice.loop_end, 0xFFFFFFFFu) : fixed(voice.length - 1, 0xFFFFFFFFu);
  lane.restart = fixed(voice.loop_start + 1, 0);
  lane.multiplier = multiplier;
  lane.ended = 0;
  lane.run = 0;
}

void store_lane(const Lane& lane) {
  Voice& voice = *lane.voice;
  set_position(voice, lane.position);
  if (lane.ended) {
    voice.step = 0;
    voice.step_frac = 0;
    voice.volume = 0;
  }
}

// One output sample of one lane by the rules themselves. The wrap lands on loop start + 1, not
// loop start, and the overshoot is dropped; at its end a one-shot voice sits on byte 0 with step
// 0 (the fraction stays) and goes on adding byte 0 at the multiplier it started the render with.
// Callers keep loop_end <= length and the byte at loop_end readable.
int32_t advance_exactly(Lane& lane) {
  lane.position += lane.step;
  if (lane.position > lane.last_safe) {
    if (lane.looped) {
      lane.position = lane.restart | static_cast<uint32_t>(lane.position);
    } else {
      lane.position = static_cast<uint32_t>(lane.position);
      lane.step = 0;
      lane.ended = 1;
    }
  }
  return lane.data[whole_part(lane.position)] * lane.multiplier;
}

// Samples, at most `cap`, that the lane can be mixed without a wrap or an end: positions up to
// last_safe cannot overflow, so the next `run` advances stay below it.
int32_t samples_before_event(const Lane& lane, int32_t cap) {
  if (lane.position > lane.last_safe) return 0;
  if (lane.step == 0) return cap;
  const uint64_t run = (lane.last_safe - lane.position) / lane.step;
  return run < static_cast<uint64_t>(cap) ? static_cast<int32_t>(run) : cap;
}

// Samples [begin, end) of a group's lanes summed in registers. The first group of a piece starts
// from `base` (the voices that stand still), the later ones from what MixBuffer holds.
template <int Lanes, bool First>
void mix_stretch(Lane* lanes, int32_t begin, int32_t end, int32_t base) {
  const int8_t* data[Lanes];
  uint64_t position[Lanes], step[Lanes];
  int32_t multiplier[Lanes];
  for (int k = 0; k < Lanes; ++k) {
    data[k] = lanes[k].data;
    position[k] = lanes[k].position;
    step[k] = lanes[k].step;
    multiplier[k] = lanes[k].multiplier;
  }
  for (int32_t n = begin; n < end; ++n) {
    int32_t sum = First ? base : MixBuffer[n];
    for (int k = 0; k < Lanes; ++k) {
      position[k] += step[k];
      sum += data[k][whole_part(position[k])] * multiplier[k];
    }
    MixBuffer[n] = sum;
  }
  for (int k = 0; k < Lanes; ++k) lanes[k].position = position[k];
}

// One group of lanes over a whole piece: branch-free stretches up to the next wrap or end of any
// of its lanes, and that one sample stepped exactly.
template <int Lanes, bool First>
void mix_group(Lane* lanes, int32_t piece, int32_t base) {
  for (int k = 0; k < Lanes; ++k) lanes[k].run = samples_before_event(lanes[k], piece);
  for (int32_t n = 0;;) {
    int32_t stretch = piece - n;
    for (int k = 0; k < Lanes; ++k)
      if (lanes[k].run < stretch) stretch = lanes[k].run;
    mix_stretch<Lanes, First>(lanes, n, n + stretch, base);
    n += stretch;
    if (n == piece) return;
    int32_t sum = First ? base : MixBuffer[n];
    for (int k = 0; k < Lanes; ++k) sum += advance_exactly(lanes[k]);
    MixBuffer[n] = sum;
    ++n;
    for (int k = 0; k < Lanes; ++k) {
      Lane& lane = lanes[k];
      lane.run -= stretch;
      lane.run = lane.run == 0 ? samples_before_event(lane, piece) : lane.run - 1;
    }
  }
}

// Output conversion in blocks: a first pass narrows every sum and notes whether any lies outside
// the output range; only a block that has one is converted again with clamping. Both passes are
// simple enough for the compiler to vectorise, and clamping is rare.
constexpr int32_t ConvertBlock = 256;

void convert_16(const int32_t* mix, uint8_t* out, int32_t count) {
  for (int32_t begin = 0; begin < count; begin += ConvertBlock) {
    const int32_t end = count - begin < ConvertBlock ? count : begin + ConvertBlock;
    uint32_t outside = 0;  // nonzero when a sum lies outside -32768..32767
    for (int32_t n = begin; n < end; ++n) {
      outside |= (static_cast<uint32_t>(mix[n]) + 32768u) >> 16;
      const int16_t sample = static_cast<int16_t>(mix[n]);
      std::memcpy(out + 2 * n, &sample, sizeof sample);
    }
    if (outside == 0) continue;
    for (int32_t n = begin; n < end; ++n) {
      int32_t value = mix[n];
      if (value < -32768) value = -32768;
      if (value > 32767) value = 32767;
      const int16_t sample = static_cast<int16_t>(value);
      std::memcpy(out + 2 * n, &sample, sizeof sample);
    }
  }
}

// Half the 16-bit level relative to full scale: >> 9, not >> 8.
void convert_8(const int32_t* mix, uint8_t* out, int32_t count) {
  for (int32_t begin = 0; begin < count; begin += ConvertBlock) {
    const int32_t end = count - begin < ConvertBlock ? count : begin + ConvertBlock;
    uint32_t outside = 0;  // nonzero when a sum >> 9 lies outside -128..127
    for (int32_t n = begin; n < end; ++n) {
      outside |= (static_cast<uint32_t>(mix[n]) + 65536u) >> 17;
      out[n] = static_cast<uint8_t>((mix[n] >> 9) + 128);
    }
    if (outside == 0) continue;
    for (int32_t n = begin; n < end; ++n) {
      int32_t value = mix[n] >> 9;
      if (value < -128) value = -128;
      if (value > 127) value = 127;
      out[n] = static_cast<uint8_t>(value + 128);
    }
  }
}

// A looped lane that wraps every few samples would cut its group's stretches short (each cut
// costs a division and a hard-to-predict branch); it is added on its own, sample by sample.
void add_short_loop(Lane& lane, int32_t piece) {
  const int8_t* data = lane.data;
  const uint64_t step = lane.step, last_safe = lane.last_safe, restart = lane.restart;
  const int32_t multiplier = lane.multiplier;
  uint64_t position = lane.position;
  for (int32_t n = 0; n < piece; ++n) {
    position += step;
    if (position > last_safe) position = restart | static_cast<uint32_t>(position);
    MixBuffer[n] += data[whole_part(position)] * multiplier;
  }
  lane.position = position;
}

// A looped voice whose loop its step crosses in fewer than this many output samples.
constexpr uint64_t ShortLoopSamples = 16;

bool wraps_often(const Lane& lane) {
  if (!lane.looped) return false;
  const Voice& voice = *lane.voice;
  if (voice.loop_start >= voice.loop_end) return true;
  return fixed(voice.loop_end - voice.loop_start, 0) / ShortLoopSamples < lane.step;
}

// Lanes are mixed in pairs: a loop over more lanes at once runs out of registers and is slower.
constexpr int32_t GroupLanes = 2;

template <bool First>
void mix_group(Lane* lanes, int32_t lane_count, int32_t piece, int32_t base) {
  if (lane_count == 2)
    mix_group<2, First>(lanes, piece, base);
  else
    mix_group<1, First>(lanes, piece, base);
}

// The most bytes that a looped lane's piece is read from in playing order (a piece of 4096
// samples at the largest step the kernels take, with a block's bytes to spare).
constexpr uint32_t PlayedBytes = 3904;

// What a block lane's constants are made from: the voice's sample and loop, its step and its
// multiplier.
struct LaneSource {
  const int8_t* data;
  uint64_t step;
  uint32_t length, loop_start, loop_end;
  int32_t looped, multiplier;
};

LaneSource source_of(const Voice& voice, int32_t multiplier) {
  return {voice.data, step_of(voice), voice.length, voice.loop_start, voice.loop_end, voice.looped,
          multiplier};
}

// The same sample, loop and multiplier: only the step may differ.
bool same_sample(const LaneSource& source, const Voice& voice, int32_t multiplier) {
  return source.data == voice.data && source.multiplier == multiplier && source.length == voice.length &&
         source.loop_start == voice.loop_start && source.loop_end == voice.loop_end && source.looped == voice.looped;
}

// A lane that the block kernels mix: its kernel view, its exact stepping for the samples around a
// wrap or an end, and the bounds of the block positions (the position before a block's first
// sample) at which the kernel can mix it. There is one per voice, kept from render to render:
// what follows from the voice's sample, loop, step and multiplier is made again only when one of
// them changes; the position, and the copies of the bytes that the lane reads near its loop end
// or its sample's end, are taken at every render. Only a looped lane's bytes in playing order from
// inside its loop are kept (they repeat with the loop), for as long as the voice plays the same
// sample and loop and the samples do not change (mixer_samples_changed).
struct BlockLane {
  KernelLane kernel;
  Lane exact;
  // Up to load_safe the 16 bytes from a block's first byte are readable in the sample itself.
  uint64_t load_safe;
  // Beyond load_safe a block reads from `last_bytes`, up to edge_safe: for a one-shot lane the
  // last block position at which the block does not end, for a looped lane the loop end itself.
  uint64_t edge_safe;
  // A looped lane's loop length (fraction 0), 0 for a one-shot lane. With a step below one byte a
  // wrap always comes from loop end + 1 to loop start + 1, so a block that crosses the loop end
  // reads on into the loop's first bytes and its position comes back by this much.
  uint64_t wrap_back;
  // The kernel's constants for the last few steps the lane took (a vibrato or an arpeggio comes
  // back to them), each with 1 + its step (0: none yet), and the slot that is made next.
  KernelConstants step_constants[4];
  uint64_t constants_for[4];
  int32_t next_constants;
  // (2^64 - 1) / block_step, which counts blocks without a division; made when a lane first needs
  // it for its block step, `reciprocal_for` (0: not yet).
  uint64_t step_reciprocal;
  uint64_t reciprocal_for;
  const int8_t* sample;    // the voice's data
  LaneSource source;       // what the lane was made from
  int32_t made;            // 0 until the lane is made, and again once it has ended (step 0)
  // The piece takes the lane neither past load_safe nor to a wrap or an end: every block reads the
  // sample itself, and the lane's runs and tail need no bound.
  int32_t clear;
  // The last 16 bytes that the lane may read (up to loop end, or length - 1), then for a looped
  // lane the 16 from loop start + 1 that follow them in playing order; for a one-shot lane 16
  // that the kernel loads but never uses.
  int8_t last_bytes[2 * BlockSamples];
  // A looped lane that would wrap within the piece reads instead from the bytes it plays in
  // order, the loop repeated as often as the piece needs: its kernel runs then go through every
  // wrap, and its position counts on past the loop end (`unwrapped`) until the blocks are done.
  int32_t unwrapped;
  uint64_t played_safe;  // the last block position whose 16 bytes lie inside `played`
  // While nonzero, `played` holds this many bytes of the loop in playing order from byte
  // played_from (inside the loop: loop start + 1 to loop end), kept for the renders that follow,
  // of the sample and loop that they were copied from.
  uint32_t played_kept;
  uint32_t played_from;
  const int8_t* played_sample;
  uint32_t played_loop_start, played_loop_end;
  int8_t played[PlayedBytes];
};

// One per voice, kept from render to render.
BlockLane BlockLanes[MixerVoices];
// Steps below 15/16 of a byte: 16 samples then read within the 16 bytes from the block's first.
constexpr uint64_t BlockStepLimit = 0xF0000000u;
// Loops shorter than this many bytes would leave too few whole blocks between two wraps.
constexpr uint32_t BlockLoopBytes = 64;
// One-shot samples shorter than this many bytes are left to the other paths.
constexpr uint32_t BlockSampleBytes = 32;

bool suits_blocks(const Lane& lane) {
  if (lane.step == 0 || lane.step >= BlockStepLimit || lane.multiplier > KernelMultiplierLimit) return false;
  const Voice& voice = *lane.voice;
  if (lane.looped) return voice.loop_end >= voice.loop_start && voice.loop_end - voice.loop_start >= BlockLoopBytes;
  return voice.length >= BlockSampleBytes;
}

// The kernel's constants for the lane's current step, made again when a one-shot lane ends and
// stands still.
void set_block_constants(BlockLane& block) {
  const uint64_t step = block.exact.step;  // the whole part is 0
  block.kernel.block_step = step * BlockSamples;
  // 16 steps are less than 15 bytes, so edge_safe lies beyond load_safe.
  block.edge_safe = block.exact.looped ? block.exact.last_safe : block.exact.last_safe - block.kernel.block_step;
  for (int32_t i = 0; i < 4; ++i) {
    if (block.constants_for[i] != step + 1) continue;
    block.kernel.constants = &block.step_constants[i];
    return;
  }
  KernelConstants& made = block.step_constants[block.next_constants];
  block.constants_for[block.next_constants] = step + 1;
  block.next_constants = (block.next_constants + 1) % 4;
  block.kernel.constants = &made;
  // (k + 1) x step + 2^32 - 1: its fraction is lo_k - 1 (all ones where lo_k is 0, which the
  // exclusive or makes 0x7FFFFFFF) and its whole part hi_k + 1 (hi_k where lo_k is 0).
  uint64_t reach = step + 0xFFFFFFFFu;
  for (int32_t k = 0; k < BlockSamples; ++k) {
    made.carry_bound[k] = static_cast<int32_t>(static_cast<uint32_t>(reach) ^ 0x80000000u);
    made.index_base[0][k] = 0x81810081u | (whole_part(reach) << 8);
    made.index_base[1][k] = 0x00818181u | (whole_part(reach) << 24);
    reach += step;
  }
}

// The bytes that a looped lane plays from its current byte on, in playing order, into `played`,
// when the piece takes it past the loop end and they fit; false otherwise.
bool copy_played_bytes(BlockLane& block, int32_t piece) {
  const Lane& lane = block.exact;
  const Voice& voice = *lane.voice;
  if (lane.position > lane.last_safe) return false;  // the next step jumps to loop start + 1
  const uint32_t first = whole_part(lane.position);
  const uint64_t reach = static_cast<uint64_t>(whole_part(lane.position + lane.step * static_cast<uint32_t>(piece)));
  if (reach <= whole_part(block.load_safe)) return false;  // the sample itself holds every block's bytes
  const uint64_t count = reach - first + BlockSamples + 1;
  if (count > PlayedBytes) return false;
  block.played_safe = fixed(first + static_cast<uint32_t>(count) - BlockSamples, 0xFFFFFFFFu);
  block.kernel.data = block.played;
  const uint32_t loop_length = voice.loop_end - voice.loop_start;
  const bool in_loop = first > voice.loop_start;
  const bool kept = block.played_kept != 0 && block.played_sample == lane.data &&
                    block.played_loop_start == voice.loop_start && block.played_loop_end == voice.loop_end;
  if (in_loop && kept) {
    // The kept bytes from played_from repeat with the loop: byte `first` is among their first
    // loop_length, at `skip`.
    const uint32_t skip = first >= block.played_from ? first - block.played_from : first + loop_length - block.played_from;
    if (skip + count <= block.played_kept) {
      block.kernel.origin = fixed(first, 0) - fixed(skip, 0);
      return true;
    }
  }
  // The second copy from inside the loop takes a whole loop more (where it fits), so that every
  // later render's first byte finds its bytes among the kept ones; the first takes only what this
  // render reads, as a voice that plays a note once or twice past its loop end needs no more.
  const bool again = in_loop && kept;
  const uint32_t made = again && count + loop_length <= PlayedBytes ? static_cast<uint32_t>(count) + loop_length
                                                                    : static_cast<uint32_t>(count);
  // Up to loop end the sample itself, then loop start + 1 to loop end again and again.
  uint32_t done = voice.loop_end - first + 1;
  // The library's copy: a memcpy of this size, unknown here, becomes an inline string move that is
  // slower to start for the few hundred bytes of a render.
  std::memmove(block.played, lane.data + first, done < made ? done : made);
  for (; done < made; done += loop_length) {
    const uint32_t rest = made - done;
    std::memcpy(block.played + done, lane.data + voice.loop_start + 1, rest < loop_length ? rest : loop_length);
  }
  block.played_kept = in_loop ? made : 0;
  block.played_from = first;
  block.played_sample = lane.data;
  block.played_loop_start = voice.loop_start;
  block.played_loop_end = voice.loop_end;
  block.kernel.origin = fixed(first, 0);
  return true;
}

// The lane's constants, from block.exact as make_lane made it for the voice.
void make_block_lane(BlockLane& block, const LaneSource& source) {
  const Lane& lane = block.exact;
  block.sample = lane.data;
  block.kernel.multiplier = lane.multiplier;
  const uint32_t last = whole_part(lane.last_safe);  // at least 31: the lane suits the kernels
  block.load_safe = fixed(last - (BlockSamples - 1), 0xFFFFFFFFu);
  set_block_constants(block);
  // The loop is at least BlockLoopBytes long when the lane suits the kernels.
  block.wrap_back = lane.looped ? fixed(lane.voice->loop_end - lane.voice->loop_start, 0) : 0;
  block.source = source;
  block.made = 1;
}

// The lane from the voice's position on, for a piece of `piece` samples: where the piece takes it
// near its loop end or its sample's end, the bytes it reads there are copied. True when one kernel
// run can take the lane over the whole piece (it is clear, or it reads its played bytes).
bool start_block_lane(BlockLane& block, const Voice& voice, int32_t piece) {
  Lane& lane = block.exact;
  lane.position = position_of(voice);
  lane.ended = 0;
  block.unwrapped = 0;
  // 16 steps are less than 15 bytes and a piece at most MixBufferSamples: the product fits.
  block.clear = lane.position <= block.load_safe && lane.step * static_cast<uint32_t>(piece) <= block.load_safe - lane.position;
  if (block.clear) {
    block.kernel.data = block.sample;
    block.kernel.origin = 0;
    return true;
  }
  const uint32_t last = whole_part(lane.last_safe);
  if (lane.looped) {
    block.unwrapped = copy_played_bytes(block, piece);
    if (block.unwrapped) return true;
    std::memcpy(block.last_bytes, lane.data + last - (BlockSamples - 1), BlockSamples);
    std::memcpy(block.last_bytes + BlockSamples, lane.data + voice.loop_start + 1, BlockSamples);
  } else {
    std::memcpy(block.last_bytes, lane.data + last - (BlockSamples - 1), BlockSamples);
    std::memset(block.last_bytes + BlockSamples, 0, BlockSamples);
  }
  return false;
}

// distance / divisor from the reciprocal (2^64 - 1) / divisor: the high half of the product lies
// at most 2 below the quotient, and the remainder then says by how much.
inline uint64_t quotient(uint64_t distance, uint64_t divisor, uint64_t reciprocal) {
  uint64_t result = static_cast<uint64_t>((static_cast<unsigned __int128>(distance) * reciprocal) >> 64);
  uint64_t rest = distance - result * divisor;
  while (rest >= divisor) {
    rest -= divisor;
    ++result;
  }
  return result;
}

// Whole blocks, at most `cap`, that the kernel can mix from the lane's position with the same
// source of bytes, which it points the kernel's data at: the sample, or near the last byte the
// copy of the last bytes, with the sample's index of its first byte as the kernel's origin.
int32_t blocks_ahead(BlockLane& block, int32_t cap) {
  if (block.clear) return cap;  // data and origin were set with the start
  const uint64_t position = block.exact.position;
  uint64_t bound = block.load_safe;
  if (block.unwrapped) {
    bound = block.played_safe;  // data and origin were set with the copy
  } else if (position <= bound) {
    block.kernel.data = block.sample;
    block.kernel.origin = 0;
  } else if (position <= block.edge_safe) {
    bound = block.edge_safe;
    block.kernel.data = block.last_bytes;
    block.kernel.origin = fixed(whole_part(block.load_safe), 0);  // the copy's first byte in the sample
  } else {
    return 0;
  }
  if (block.kernel.block_step == 0) return cap;
  if (block.reciprocal_for != block.kernel.block_step) {
    block.reciprocal_for = block.kernel.block_step;
    block.step_reciprocal = ~uint64_t{0} / block.kernel.block_step;
  }
  const uint64_t blocks = quotient(bound - position, block.kernel.block_step, block.step_reciprocal) + 1;
  return blocks < static_cast<uint64_t>(cap) ? static_cast<int32_t>(blocks) : cap;
}

// Samples [0, count) of mix for one block lane, stepped exactly.
template <bool First>
void mix_exactly(BlockLane& block, int32_t* mix, int32_t count, int32_t base) {
  Lane& lane = block.exact;
  for (int32_t n = 0; n < count; ++n) mix[n] = (First ? base : mix[n]) + advance_exactly(lane);
  // A one-shot lane that has ended stands still from now on; its voice is made again when it
  // sounds again.
  if (lane.ended && block.kernel.block_step != 0) {
    set_block_constants(block);
    block.made = 0;
  }
}

// The last samples of a piece (fewer than a block) of lanes that meet no wrap or end in them.
void mix_clear_tail(BlockLane* const* group, int32_t lanes, int32_t* mix, int32_t count, bool first, int32_t base) {
  for (int32_t n = 0; n < count; ++n) {
    int32_t sum = first ? base : mix[n];
    for (int32_t i = 0; i < lanes; ++i) {
      Lane& lane = group[i]->exact;
      lane.position += lane.step;
      sum += lane.data[whole_part(lane.position)] * lane.multiplier;
    }
    mix[n] = sum;
  }
}

void mix_exactly(BlockLane& block, int32_t* mix, int32_t count, bool first, int32_t base) {
  if (first)
    mix_exactly<true>(block, mix, count, base);
  else
    mix_exactly<false>(block, mix, count, base);
}

// Up to KernelLanes block lanes over a whole piece. The kernel mixes the runs of whole blocks in
// which no lane ends (a looped lane reads on through its wrap); a lane that must be stepped
// exactly in a block is left out of the kernel for that block and added on its own, and the last
// partial block is stepped exactly, unless one kernel run takes the whole piece, that block too.
// With `out` (16-bit output, the last pass over the sums) the kernel's runs also go straight out
// as samples, and the other blocks are converted as they are finished.
//
// Lanes that the piece takes nowhere near a wrap or an end, and lanes that read their played bytes
// through every wrap, are mixed in one kernel run over the whole piece (`one_run`: every lane of
// the group is such a lane): every byte it reads, the last partial block's too, lies in the sample
// before its last safe block or in the played bytes.
void mix_block_group(const BlockKernels& kernels, BlockLane* const* group, int32_t lanes, int32_t piece, bool first,
                     int32_t base, uint8_t* out, bool one_run) {
  const int32_t blocks = piece / BlockSamples, tail = piece - BlockSamples * blocks;
  if (one_run) {
    KernelLane* ready[KernelLanes];
    for (int32_t i = 0; i < lanes; ++i) {
      group[i]->kernel.position = group[i]->exact.position;
      ready[i] = &group[i]->kernel;
    }
    if (out != nullptr)
      (first ? kernels.first_16 : kernels.add_16)[lanes - 1](ready, MixBuffer, out, blocks, tail, base);
    else
      (first ? kernels.first : kernels.add)[lanes - 1](ready, MixBuffer, blocks, tail, base);
    for (int32_t i = 0; i < lanes; ++i) {
      Lane& lane = group[i]->exact;
      lane.position = group[i]->kernel.position;
      // The lanes that read their played bytes come back inside the loop, as their wraps left them.
      if (group[i]->unwrapped)
        while (lane.position > lane.last_safe) lane.position -= group[i]->wrap_back;
    }
    return;
  }
  int32_t ahead[KernelLanes] = {};  // 0: to be found (again) before the next block
  for (int32_t block = 0; block < blocks;) {
    int32_t* mix = MixBuffer + BlockSamples * block;
    KernelLane* ready[KernelLanes];
    int32_t ready_count = 0, run = blocks - block;
    for (int32_t i = 0; i < lanes; ++i) {
      if (ahead[i] == 0) ahead[i] = blocks_ahead(*group[i], blocks - block);
      if (ahead[i] == 0) continue;
      group[i]->kernel.position = group[i]->exact.position;
      ready[ready_count++] = &group[i]->kernel;
      if (ahead[i] < run) run = ahead[i];
    }
    if (ready_count < lanes) run = 1;
    bool written = !first;
    if (out != nullptr && ready_count == lanes) {
      (written ? kernels.add_16 : kernels.first_16)[lanes - 1](ready, mix, out + 2 * BlockSamples * block, run, 0, base);
    } else if (ready_count > 0) {
      (written ? kernels.add : kernels.first)[ready_count - 1](ready, mix, run, 0, base);
      written = true;
    }
    block += run;
    for (int32_t i = 0; i < lanes; ++i) {
      if (ahead[i] > 0) {
        group[i]->exact.position = group[i]->kernel.position;
        // Only a looped lane's last block of a run can pass its last safe position: it wrapped.
        if (!group[i]->unwrapped && group[i]->exact.position > group[i]->exact.last_safe)
          group[i]->exact.position -= group[i]->wrap_back;
        ahead[i] -= run;
        continue;
      }
      mix_exactly(*group[i], mix, BlockSamples, !written, base);
      written = true;
    }
    if (out != nullptr && ready_count < lanes) kernels.convert_16(mix, out + 2 * BlockSamples * (block - 1), BlockSamples);
  }
  // The lanes that read their played bytes come back inside the loop, as their wraps left them.
  for (int32_t i = 0; i < lanes; ++i) {
    Lane& lane = group[i]->exact;
    if (group[i]->unwrapped)
      while (lane.position > lane.last_safe) lane.position -= group[i]->wrap_back;
  }
  for (int32_t i = 0; i < lanes; ++i) {
    // After its wraps a lane may again be clear of the next one for the tail.
    const Lane& lane = group[i]->exact;
    if (lane.position <= lane.last_safe && lane.step * static_cast<uint32_t>(tail) <= lane.last_safe - lane.position)
      mix_clear_tail(group + i, 1, MixBuffer + BlockSamples * blocks, tail, first && i == 0, base);
    else
      mix_exactly(*group[i], MixBuffer + BlockSamples * blocks, tail, first && i == 0, base);
  }
  if (out != nullptr)
    kernels.convert_16(MixBuffer + BlockSamples * blocks, out + 2 * BlockSamples * blocks, tail);
}

// One piece of at most MixBufferSamples samples. A voice that stands still (step 0, no wrap or
// end due) adds the same byte to every sample, so it is summed once into the base. With a block
// kernel, the voices that suit it are mixed by it, up to four in one pass over the sums, and the
// others as without one.
void mix_piece(const BlockKernels* kernels, const int32_t* sounding, const int32_t* multiplier, int32_t sounding_count,
               int32_t piece, int32_t sixteen_bit, uint8_t* out) {
  // Lanes mixed in stretches first, then the short loops; the rest sum into the base.
  Lane lanes[MixerVoices];
  BlockLane* block_lanes[MixerVoices];
  int32_t lane_count = 0, short_loops = MixerVoices, block_count = 0;
  int32_t base = 0;
  uint32_t stepped = 0;  // bit k: block lane k needs more than one kernel run over the piece
  for (int32_t k = 0; k < sounding_count; ++k) {
    Voice& voice = ActiveBank[sounding[k]];
    BlockLane& block = BlockLanes[sounding[k]];
    const uint64_t step = step_of(voice);
    const bool kept = kernels != nullptr && block.made && same_sample(block.source, voice, multiplier[k]);
    if (kept && step != block.source.step && step != 0 && step < BlockStepLimit) {
      // A new step alone (a slide, a vibrato, an arpeggio): only what follows from it is made again.
      block.exact.step = step;
      block.source.step = step;
      set_block_constants(block);
    } else if (!kept || step != block.source.step) {
      Lane lane;
      make_lane(lane, voice, multiplier[k]);
      if (lane.step == 0 && lane.position <= lane.last_safe) {
        base += lane.data[whole_part(lane.position)] * lane.multiplier;
        continue;
      }
      if (kernels == nullptr || !suits_blocks(lane)) {
        if (wraps_often(lane))
          lanes[--short_loops] = lane;
        else
          lanes[lane_count++] = lane;
        continue;
      }
      block.exact = lane;
      make_block_lane(block, source_of(voice, multiplier[k]));
    }
    if (!start_block_lane(block, voice, piece)) stepped |= 1u << block_count;
    block_lanes[block_count++] = &block;
  }
  for (int32_t first = 0; first < lane_count; first += GroupLanes) {
    const int32_t group = lane_count - first < GroupLanes ? lane_count - first : GroupLanes;
    if (first == 0)
      mix_group<true>(lanes + first, group, piece, base);
    else
      mix_group<false>(lanes + first, group, piece, base);
  }
  // 16-bit output is written by the last block group when nothing is added after it.
  const bool folded = sixteen_bit && block_count > 0 && short_loops == MixerVoices;
  for (int32_t first = 0; first < block_count; first += KernelLanes) {
    const int32_t group = block_count - first < KernelLanes ? block_count - first : KernelLanes;
    uint8_t* group_out = folded && first + group == block_count ? out : nullptr;
    const bool one_run = ((stepped >> first) & ((1u << group) - 1)) == 0;
    mix_block_group(*kernels, block_lanes + first, group, piece, lane_count == 0 && first == 0, base, group_out, one_run);
  }
  if (lane_count == 0 && block_count == 0) {
    for (int32_t n = 0; n < piece; ++n) MixBuffer[n] = base;
  }
  for (int32_t k = short_loops; k < MixerVoices; ++k) add_short_loop(lanes[k], piece);
  for (int32_t k = 0; k < lane_count; ++k) store_lane(lanes[k]);
  for (int32_t k = short_loops; k < MixerVoices; ++k) store_lane(lanes[k]);
  for (int32_t k = 0; k < block_count; ++k) store_lane(block_lanes[k]->exact);
  if (folded) return;
  if (kernels != nullptr)
    (sixteen_bit ? kernels->convert_16 : kernels->convert_8)(MixBuffer, out, piece);
  else if (sixteen_bit)
    convert_16(MixBuffer, out, piece);
  else
    convert_8(MixBuffer, out, piece);
}

// A voice's last volume and master volume, and the multiplier they give.
struct VolumeMultiplier {
  int32_t volume, master, multiplier;
};
VolumeMultiplier KnownVolume[MixerVoices];

// The kernel in use, chosen from the processor's features at the first reset or render.
int32_t KernelInUse = -1;

const BlockKernels* block_kernels() {
  if (KernelInUse < 0) KernelInUse = static_cast<int32_t>(mixer_best_kernel());
  switch (static_cast<MixerKernel>(KernelInUse)) {
#if defined(__x86_64__) || defined(__i386__)
    case MixerKernel::Avx2: return &Avx2Blocks;
    case MixerKernel::Avx512Vnni: return &Avx512VnniBlocks;
    case MixerKernel::Ssse3: return &Ssse3Blocks;
#endif
#if defined(__wasm_simd128__)
    case MixerKernel::WasmSimd: return &WasmSimdBlocks;
#endif
    default: return nullptr;
  }
}

}  // namespace

bool mixer_kernel_supported(MixerKernel kernel) {
  switch (kernel) {
    case MixerKernel::Scalar: return true;
#if defined(__x86_64__) || defined(__i386__)
    case MixerKernel::Ssse3: __builtin_cpu_init(); return __builtin_cpu_supports("ssse3");
    case MixerKernel::Avx2: __builtin_cpu_init(); return __builtin_cpu_supports("avx2");
    case MixerKernel::Avx512Vnni:
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512vl") &&
             __builtin_cpu_supports("avx512vnni");
#endif
#if defined(__wasm_simd128__)
    case MixerKernel::WasmSimd: return true;
#endif
    default: return false;
  }
}

MixerKernel mixer_best_kernel() {
  if (mixer_kernel_supported(MixerKernel::WasmSimd)) return MixerKernel::WasmSimd;
  if (mixer_kernel_supported(MixerKernel::Avx512Vnni)) return MixerKernel::Avx512Vnni;
  if (mixer_kernel_supported(MixerKernel::Avx2)) return MixerKernel::Avx2;
  if (mixer_kernel_supported(MixerKernel::Ssse3)) return MixerKernel::Ssse3;
  return MixerKernel::Scalar;
}

int32_t mixer_use_kernel(MixerKernel kernel) {
  if (!mixer_kernel_supported(kernel)) return 0;
  KernelInUse = static_cast<int32_t>(kernel);
  return 1;
}

MixerKernel mixer_kernel() {
  block_kernels();
  return static_cast<MixerKernel>(KernelInUse);
}

const char* mixer_kernel_name(MixerKernel kernel) {
  switch (kernel) {
    case MixerKernel::Scalar: return "scalar";
    case MixerKernel::Ssse3: return "ssse3";
    case MixerKernel::Avx2: return "avx2";
    case MixerKernel::Avx512Vnni: return "avx512-vnni";
    case MixerKernel::WasmSimd: return "wasm-simd";
  }
  return "unknown";
}

void mixer_samples_changed() {
  for (BlockLane& block : BlockLanes) block.played_kept = 0;
}

void mixer_reset(int32_t rate) {
  block_kernels();
  mixer_samples_changed();
  MixRate = rate;
  Voice reset{};
  reset.pan = 127;
  reset.step_changed = 1;
  reset.pos_changed = 1;
  for (int32_t i = 0; i < MixerVoices; ++i) {
    PendingBank[i] = reset;
    ActiveBank[i] = reset;
  }
}

int32_t mixer_take_over() {
  const int32_t voices = VoiceCount < 0 ? 0 : (VoiceCount > MixerVoices ? MixerVoices : VoiceCount);
  take_over(voices);
  return voices;
}

int32_t mixer_multiplier(int32_t volume) {
  uint32_t m = ((static_cast<uint32_t>(volume) * static_cast<uint32_t>(MasterVolume) * 255u) >> 7) / 63u;
  if (m > MaxMultiplier) m = MaxMultiplier;
  return static_cast<int32_t>(m);
}

void mixer_render(uint8_t* out, int32_t count, int32_t sixteen_bit) {
  const int32_t voices = mixer_take_over();
  if (count <= 0) return;

  // Which voices sound and how loud is settled once for the whole render, before any piece.
  int32_t sounding[MixerVoices];
  int32_t multiplier[MixerVoices];
  int32_t sounding_count = 0;
  for (int32_t i = 0; i < voices; ++i) {
    const Voice& voice = ActiveBank[i];
    if (voice.length == 0 || voice.volume == 0) continue;
    sounding[sounding_count] = i;
    // Kept per voice: most renders play at the volume and master volume of the one before.
    if (voice.volume != KnownVolume[i].volume || MasterVolume != KnownVolume[i].master)
      KnownVolume[i] = {voice.volume, MasterVolume, mixer_multiplier(voice.volume)};
    multiplier[sounding_count] = KnownVolume[i].multiplier;
    ++sounding_count;
  }

  const BlockKernels* kernels = block_kernels();
  const int32_t bytes_per_sample = sixteen_bit ? 2 : 1;
  for (int32_t done = 0; done < count;) {
    const int32_t piece = count - done < MixBufferSamples ? count - done : MixBufferSamples;
    mix_piece(kernels, sounding, multiplier, sounding_count, piece, sixteen_bit,
              out + static_cast<size_t>(done) * bytes_per_sample);
    done += piece;
  }
}
