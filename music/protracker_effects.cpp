// ProTracker 2.3's effect commands. The tracker's own quirks are kept where they happen and
// said so: they are what its modules were written against.
#include <cstdint>

#include "music/player_state.h"
#include "music/protracker_state.h"
#include "sound/mixer.h"
#include "sound/sound_device.h"

namespace {

// The tracker's vibrato and tremolo sine: one half wave of 32 steps, the sign from the
// position's top bit.
constexpr uint8_t VibratoSine[32] = {0,   24,  49,  74,  97,  120, 141, 161, 180, 197, 212,
                                     224, 235, 244, 250, 253, 255, 253, 250, 244, 235, 224,
                                     212, 197, 180, 161, 141, 120, 97,  74,  49,  24};

// EFx: the funk counter's step for each speed; at 128 one byte of the loop is inverted.
constexpr uint8_t FunkTable[16] = {0, 5, 6, 7, 8, 10, 11, 13, 16, 19, 22, 26, 32, 43, 64, 128};

int32_t tick() { return static_cast<int32_t>(Player.tick); }

void set_period(int32_t period) { SoundDevice.snd_set_period(period); }
void set_volume(int32_t volume) { SoundDevice.snd_set_volume(volume); }

// The position as the tracker keeps it, one signed byte.
int32_t signed_byte(int32_t value) { return static_cast<int8_t>(static_cast<uint8_t>(value)); }

// One step of a waveform at `position` (a signed byte: its top bit is the negative half),
// 0 to 255. PT BUG, kept: the ramp's direction follows the vibrato's position also for the
// tremolo, so `sign_position` is the vibrato's.
int32_t wave_step(uint32_t waveform, int32_t position, int32_t sign_position) {
  const int32_t step = (position >> 2) & 0x1F;
  switch (waveform & 3) {
    case 0:
      return VibratoSine[step];
    case 1:
      return sign_position < 0 ? 255 - (step << 3) : step << 3;
    default:
      return 255;
  }
}

void update_funk(Pt2Channel& channel) {
  if (channel.funk_speed == 0) return;
  channel.funk_count += FunkTable[channel.funk_speed];
  if (channel.funk_count < 128) return;
  channel.funk_count = 0;
  if (channel.loop_length == 0 || channel.slot == 0) return;
  uint32_t at = channel.funk_position + 1;
  if (at >= channel.loop_start + channel.loop_length) at = channel.loop_start;
  channel.funk_position = at;
  // The loop's bytes are turned over in the sample itself, which the device plays from (the
  // module image, or the device's own copy of it); nothing else reads them back, but the mixer
  // keeps some loop bytes in playing order and must take them again.
  const SampleSlot& slot = SampleSlots[channel.slot];
  if (slot.data == nullptr || at >= slot.length) return;
  int8_t* bytes = const_cast<int8_t*>(slot.data);
  bytes[at] = static_cast<int8_t>(-1 - bytes[at]);
  mixer_samples_changed();
}

void slide_up(Pt2Channel& channel, int32_t amount) {
  channel.period -= amount;
  if (channel.period < Pt2LowestPeriod) channel.period = Pt2LowestPeriod;
  set_period(channel.period);
}

void slide_down(Pt2Channel& channel, int32_t amount) {
  channel.period += amount;
  if (channel.period > Pt2HighestPeriod) channel.period = Pt2HighestPeriod;
  set_period(channel.period);
}

void volume_up(Pt2Channel& channel, int32_t amount) {
  channel.volume += amount;
  if (channel.volume > 64) channel.volume = 64;
  set_volume(channel.volume);
}

void volume_down(Pt2Channel& channel, int32_t amount) {
  channel.volume -= amount;
  if (channel.volume < 0) channel.volume = 0;
  set_volume(channel.volume);
}

void volume_slide(Pt2Channel& channel) {
  const int32_t up = static_cast<int32_t>(channel.param >> 4);
  if (up != 0) {
    volume_up(channel, up);
  } else {
    volume_down(channel, static_cast<int32_t>(channel.param & 0x0F));
  }
}

// The first entry of the channel's finetune row at or below `period` (entry 35 if none).
int32_t row_index_at_or_below(const Pt2Channel& channel, int32_t period) {
  const int16_t* row = &Pt2PeriodTable[channel.finetune * Pt2RowLength];
  for (int32_t i = 0; i < Pt2RowLength; ++i)
    if (period >= row[i]) return i;
  return Pt2Notes - 1;
}

void tone_portamento(Pt2Channel& channel) {
  if (channel.wanted_period == 0) return;
  if (channel.porta_down) {
    channel.period -= channel.porta_speed;
    if (channel.period <= channel.wanted_period) {
      channel.period = channel.wanted_period;
      channel.wanted_period = 0;
    }
  } else {
    channel.period += channel.porta_speed;
    if (channel.period >= channel.wanted_period) {
      channel.period = channel.wanted_period;
      channel.wanted_period = 0;
    }
  }
  if (channel.glissando != 0) {
    // Glissando sounds the note at or above the sliding pitch.
    set_period(Pt2PeriodTable[channel.finetune * Pt2RowLength + row_index_at_or_below(channel, channel.period)]);
  } else {
    set_period(channel.period);
  }
}

void vibrato_step(Pt2Channel& channel) {
  const int32_t position = channel.vibrato_position;
  const int32_t wave = wave_step(channel.wave_control, position, position);
  const int32_t offset = (wave * static_cast<int32_t>(channel.vibrato_command & 0x0F)) >> 7;
  set_period(position < 0 ? channel.period - offset : channel.period + offset);
  channel.vibrato_position = signed_byte(position + static_cast<int32_t>((channel.vibrato_command >> 2) & 0x3C));
}

void take_nibbles(uint32_t& command, uint32_t param) {
  if ((param & 0x0F) != 0) command = (command & 0xF0) | (param & 0x0F);
  if ((param & 0xF0) != 0) command = (param & 0xF0) | (command & 0x0F);
}

void tremolo(Pt2Channel& channel) {
  take_nibbles(channel.tremolo_command, channel.param);
  const int32_t position = channel.tremolo_position;
  const int32_t wave = wave_step(channel.wave_control >> 4, position, channel.vibrato_position);
  const int32_t offset = (wave * static_cast<int32_t>(channel.tremolo_command & 0x0F)) >> 6;
  int32_t volume = position < 0 ? channel.volume - offset : channel.volume + offset;
  volume = volume < 0 ? 0 : volume > 64 ? 64 : volume;
  set_volume(volume);
  channel.tremolo_position = signed_byte(position + static_cast<int32_t>((channel.tremolo_command >> 2) & 0x3C));
}

void arpeggio(Pt2Channel& channel) {
  const int32_t step = tick() % 3;
  if (step == 0) {
    set_period(channel.period);
    return;
  }
  const int32_t offset = static_cast<int32_t>(step == 1 ? channel.param >> 4 : channel.param & 0x0F);
  // Past B-3 the read wraps within the finetune row, through its closing 0 (silence), as
  // openmpt123 plays it; the tracker itself read on into the next row.
  const int32_t base = channel.finetune * Pt2RowLength;
  const int32_t i = row_index_at_or_below(channel, channel.period);
  set_period(Pt2PeriodTable[base + (i + offset) % Pt2RowLength]);
}

void sample_offset(Pt2Channel& channel) {
  if (channel.param != 0) channel.sample_offset = channel.param;
  const uint32_t offset = channel.sample_offset << 8;
  if (offset < channel.length - channel.start && channel.start < channel.length) {
    channel.start += offset;
  } else {
    // Past the end: two bytes at the start, then the loop (or silence).
    channel.length = channel.start + 2;
    channel.past_end = true;
  }
}

void pattern_loop(Pt2Channel& channel, int32_t x) {
  if (tick() != 0) return;
  if (x == 0) {
    channel.loop_row = Pt2.next_row;
    return;
  }
  if (channel.loop_count == 0) {
    channel.loop_count = x;
  } else if (--channel.loop_count == 0) {
    return;
  }
  Pt2.break_row = channel.loop_row;
  Pt2.break_pending = true;
}

void retrigger(Pt2Channel& channel, int32_t x) {
  if (x == 0) return;
  if (tick() == 0 && channel.note >= 0) return;
  if (tick() % x != 0) return;
  pt2_trigger(channel);
}

void extended(Pt2Channel& channel) {
  const int32_t x = static_cast<int32_t>(channel.param & 0x0F);
  const bool first_tick = tick() == 0;
  switch (channel.param >> 4) {
    case 0x0:
      if (first_tick) Pt2.led_filter = (x & 1) == 0;
      break;
    case 0x1:
      if (first_tick) slide_up(channel, x);
      break;
    case 0x2:
      if (first_tick) slide_down(channel, x);
      break;
    case 0x3:
      if (first_tick) channel.glissando = x;
      break;
    case 0x4:
      if (first_tick) channel.wave_control = (channel.wave_control & 0xF0) | static_cast<uint32_t>(x);
      break;
    case 0x5:
      if (first_tick) channel.finetune = x;
      break;
    case 0x6:
      pattern_loop(channel, x);
      break;
    case 0x7:
      if (first_tick) channel.wave_control = (channel.wave_control & 0x0F) | static_cast<uint32_t>(x) << 4;
      break;
    case 0x8:
      // Not the tracker's: a coarse pan that players of MOD files follow, as 8xx.
      if (first_tick) SoundDevice.snd_set_panning(x * 16);
      break;
    case 0x9:
      retrigger(channel, x);
      break;
    case 0xA:
      if (first_tick) volume_up(channel, x);
      break;
    case 0xB:
      if (first_tick) volume_down(channel, x);
      break;
    case 0xC:
      if (tick() == x) {
        channel.volume = 0;
        set_volume(0);
      }
      break;
    case 0xD:
      if (tick() == x && channel.note >= 0) pt2_trigger(channel);
      break;
    case 0xE:
      if (first_tick && Pt2.delay_left == 0) Pt2.delay = x + 1;
      break;
    case 0xF:
      if (first_tick) {
        channel.funk_speed = x;
        update_funk(channel);
      }
      break;
    default:
      break;
  }
}

// The E commands sound the note's own period, but a delayed note's period waits for its start.
void keep_period(const Pt2Channel& channel) {
  if ((channel.param >> 4) != 0xD || channel.note < 0) set_period(channel.period);
}

}  // namespace

void pt2_row_commands(Pt2Channel& channel) {
  update_funk(channel);
  // Tick 0 sounds the note's own volume (a tremolo's offset ends with its row), as openmpt123
  // plays it; the tracker left the last tremolo volume standing.
  set_volume(channel.volume);
  switch (channel.command) {
    case 0x8:
      SoundDevice.snd_set_panning(static_cast<int32_t>(channel.param));
      set_period(channel.period);
      break;
    case 0x9:
      sample_offset(channel);
      break;
    case 0xB:
      Player.order = static_cast<int32_t>(channel.param) - 1;
      Pt2.break_row = 0;
      Pt2.jump_pending = true;
      break;
    case 0xC:
      channel.volume = channel.param > 64 ? 64 : static_cast<int32_t>(channel.param);
      set_volume(channel.volume);
      break;
    case 0xD: {
      const int32_t row = static_cast<int32_t>((channel.param >> 4) * 10 + (channel.param & 0x0F));
      Pt2.break_row = row > 63 ? 0 : row;
      Pt2.jump_pending = true;
      break;
    }
    case 0xE:
      keep_period(channel);
      extended(channel);
      break;
    case 0xF:
      if (channel.param == 0) {
        Player.speed = 0;
      } else if (channel.param < 32) {
        Player.speed = channel.param;
        Player.tick = 0;
      }
      break;
    default:
      set_period(channel.period);
      break;
  }
}

void pt2_tick_commands(Pt2Channel& channel) {
  update_funk(channel);
  const uint32_t command = channel.command;
  if (command != 0 || channel.param != 0) {
    switch (command) {
      case 0x0:
        arpeggio(channel);
        break;
      case 0x1:
        slide_up(channel, static_cast<int32_t>(channel.param));
        break;
      case 0x2:
        slide_down(channel, static_cast<int32_t>(channel.param));
        break;
      case 0x3:
        if (channel.param != 0) {
          channel.porta_speed = static_cast<int32_t>(channel.param);
          channel.param = 0;
        }
        tone_portamento(channel);
        break;
      case 0x4:
        take_nibbles(channel.vibrato_command, channel.param);
        vibrato_step(channel);
        break;
      case 0x5:
        tone_portamento(channel);
        volume_slide(channel);
        break;
      case 0x6:
        vibrato_step(channel);
        volume_slide(channel);
        break;
      case 0x7:
        set_period(channel.period);
        tremolo(channel);
        break;
      case 0xA:
        set_period(channel.period);
        volume_slide(channel);
        break;
      case 0xE:
        keep_period(channel);
        extended(channel);
        break;
      default:
        set_period(channel.period);
        break;
    }
  }
  if (command != 0x7) set_volume(channel.volume);
}
