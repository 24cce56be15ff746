/*
 * Turns the effect command of a pattern cell into changes of channel state and calls on the sound
 * device. pt_row_effect carries out the one-off commands and pt_tick_effect those that depend on
 * the tick; each ignores the other's commands, except that both handle arpeggio. They share
 * Channels, Player and WaveformTable, whose second and fourth rows stay zero until build_waveforms
 * has run. The device calls name no channel, so the caller must have the right voice selected
 * first. Slides change the stored period or volume, while arpeggio, vibrato and tremolo only alter
 * what the device hears.
 */
#include "music/effects.h"

#include <cstdlib>

#include "music/mod_loader.h"
#include "music/period_table.h"
#include "music/player_state.h"
#include "sound/sound_device.h"

// Each row is one cycle of 64 steps, picked by the low two bits of a waveform command: a sine, a
// ramp, a stepped wave and noise. Values stay within -256..255.
int16_t WaveformTable[4][64] = {
    {0,    24,   49,   74,   97,   120,  141,  161,  180,  197,  212,  224,  235,  244,  250,  253,
     255,  253,  250,  244,  235,  224,  212,  197,  180,  161,  141,  120,  97,   74,   49,   24,
     0,    -24,  -49,  -74,  -97,  -120, -141, -161, -180, -197, -212, -224, -235, -244, -250, -253,
     -255, -253, -250, -244, -235, -224, -212, -197, -180, -161, -141, -120, -97,  -74,  -49,  -24},
    {},
    {0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
     255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
     0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
     -256, -256, -256, -256, -256, -256, -256, -256, -256, -256, -256, -256, -256, -256, -256, -256},
    {},
};

// Row 1 falls from 255 to -249 in steps of 8; row 3 gets values in -256..254. The noise depends on
// the state of std::rand and advances it by 64 draws.
void build_waveforms() {
  for (int32_t i = 0; i < 64; ++i) {
    WaveformTable[1][i] = static_cast<int16_t>(255 - 8 * i);
    WaveformTable[3][i] = static_cast<int16_t>(std::rand() % 511 - 256);
  }
}

namespace {

constexpr size_t LastTableEntry = PeriodRows * PeriodRowLength - 1;

// A note index past the end of its row reads on into the next finetune row, as the flat
// table does; only a read past the whole table's end is held at its last entry.
int32_t note_period(const ChannelState& channel, int32_t note) {
  // A sum below zero becomes a huge size_t, so the check below holds it at the last entry too.
  size_t index = static_cast<size_t>(channel.finetune * PeriodRowLength + note);
  if (index > LastTableEntry) index = LastTableEntry;
  return PeriodTable[index];
}

int32_t limit(int32_t value, int32_t lowest, int32_t highest) {
  return value < lowest ? lowest : value > highest ? highest : value;
}

void set_row(int32_t row) {
  Player.row = row;
  publish_position();
}

// ECx and EDx act on tick x, or on the row's last tick when x is past it.
bool is_effect_tick(int32_t x) {
  const int32_t tick = static_cast<int32_t>(Player.tick);
  // Signed values matter here: a speed of 0 makes speed - 1 equal -1, which no ordinary tick
  // matches. With speed 6, x = 3 acts on tick 3 and x = 9 on tick 5.
  const int32_t speed = static_cast<int32_t>(Player.speed);
  return tick == x || (tick == speed - 1 && x >= speed);
}

// A non-zero upper digit wins and the lower one is then ignored: A25 raises the volume by 2, A05
// lowers it by 5.
void volume_slide(ChannelState& channel, uint32_t param) {
  if (param > 15) {
    channel.volume += static_cast<int32_t>(param >> 4);
  } else {
    channel.volume -= static_cast<int32_t>(param & 0x0F);
  }
  channel.volume = limit(channel.volume, 0, 64);
  SoundDevice.snd_set_volume(channel.volume);
}

// A step that would pass the target lands on it: from 430 towards 428 at speed 5 the result is
// 428, not 425. Without this the period would swing around the target.
void porta_slide(ChannelState& channel) {
  if (channel.period < channel.porta_target) {
    channel.period += channel.porta_speed;
    if (channel.period > channel.porta_target) channel.period = channel.porta_target;
  } else if (channel.period > channel.porta_target) {
    channel.period -= channel.porta_speed;
    if (channel.period < channel.porta_target) channel.period = channel.porta_target;
  }
}

// The device gets the smallest period of the channel's row that is not below the sliding
// period; the channel keeps the exact value to go on sliding from.
void glissando_output(const ChannelState& channel) {
  if (channel.glissando == 0) {
    SoundDevice.snd_set_period(channel.period);
    return;
  }
  const uint16_t* row = &PeriodTable[static_cast<size_t>(channel.finetune * PeriodRowLength)];
  // Periods shrink as the index grows, so the search starts at the high end and walks back to
  // larger ones. A period above the whole row ends at entry 0.
  int32_t n = NoNote;
  while (row[n] < channel.period && n > 0) --n;
  SoundDevice.snd_set_period(row[n]);
}

void vibrato_step(ChannelState& channel) {
  const int32_t wave = Player.vibrato_waveform[channel.vibrato_position];
  // The stored period is left alone, so the swing never accumulates. At depth 4 a wave value of
  // 255 shifts the period by 1020 / 127 = 8.
  SoundDevice.snd_set_period(channel.period + wave * channel.vibrato_depth / 127);
  // The mask wraps the position within the 64 steps: 60 + 8 becomes 4.
  channel.vibrato_position = (channel.vibrato_position + channel.vibrato_speed) & 63;
}

void tremolo_step(ChannelState& channel) {
  const int32_t wave = Player.tremolo_waveform[channel.tremolo_position];
  const int32_t volume = channel.volume + wave * channel.tremolo_depth / 127;
  channel.tremolo_position = (channel.tremolo_position + channel.tremolo_speed) & 63;
  // Only the output is limited; channel.volume keeps the level the tremolo swings around.
  SoundDevice.snd_set_volume(limit(volume, 0, 64));
}

// Starts the cell's note again from the sample's beginning (retrigger, note delay).
void restart_note(ChannelState& channel, int32_t note) {
  // Replaces the result of any earlier slide. Sending the stored volume as well makes the note
  // audible again after a cut.
  channel.period = note_period(channel, note);
  SoundDevice.snd_set_volume(channel.volume);
  SoundDevice.snd_set_period(channel.period);
  SoundDevice.snd_set_offset(0);
}

}  // namespace

void pt_row_effect(int32_t ch, const uint8_t* cell) {
  ChannelState& channel = Channels[ch];
  const uint32_t command = cell[CellCommand];
  const uint32_t param = cell[CellParam];
  const uint32_t x = effect_argument(command, param);
  switch (effect_key(command, param)) {
    case Arpeggio:
      // Parameter 0 is an empty command and must not disturb the period that is sounding.
      if (param != 0) SoundDevice.snd_set_period(note_period(channel, channel.note));
      break;
    case SetPanning:
      channel.panning = static_cast<int32_t>(param);
      SoundDevice.snd_set_panning(channel.panning);
      break;
    case SampleOffset:
      SoundDevice.snd_set_offset(param * 256);
      break;
    case PositionJump:
      // Row 63 is the last, so the normal advance then moves to the next order; the order is
      // therefore stored one short, B05 as 4 and B00 as -1. Both fields are set before publishing,
      // so no half-changed position goes out.
      Player.row = 63;
      Player.order = static_cast<int32_t>(param) - 1;
      publish_position();
      break;
    case SetVolume:
      channel.volume = static_cast<int32_t>(param);
      SoundDevice.snd_set_volume(channel.volume);
      break;
    case PatternBreak: {
      set_row(63);
      // Two decimal digits reach 165; rows end at 63.
      const int32_t row = static_cast<int32_t>((param >> 4) * 10 + (param & 0x0F));
      // D25 gives 2 * 10 + 5 = 25; D99 gives 99, held at 63.
      Player.break_row = row > 63 ? 63 : row;
      break;
    }
    case FineSlideUp:
      if (channel.period > LowestPeriod) {
        channel.period -= 1;
        SoundDevice.snd_set_period(channel.period);
      }
      break;
    case FineSlideDown:
      if (channel.period < HighestPeriod) {
        channel.period += 1;
        SoundDevice.snd_set_period(channel.period);
      }
      break;
    case GlissandoControl:
      channel.glissando = static_cast<int32_t>(x);
      break;
    case VibratoWaveform:
      // Values 4 and up pick the same shapes without restarting the cycle: E46 selects row 2 and
      // goes on from the current position.
      if (x <= 3) channel.vibrato_position = 0;
      // The waveform belongs to Player, so this changes the vibrato shape of every channel, while
      // each keeps its own position.
      Player.vibrato_waveform = WaveformTable[x & 3];
      break;
    case SetFinetune:
      channel.finetune = static_cast<int32_t>(x);
      break;
    // With E60 on row 10 and E62 on row 12, the first pass sets the count to 2 and jumps back, the
    // second lowers it to 1 and jumps again, and the third reaches 0 and plays on: three passes in
    // all. The row is set one short because the normal advance adds one.
    case PatternLoop: {
      const int32_t row = Player.row;
      if (x == 0) {
        channel.loop_row = row;
      } else if (channel.loop_count == 0) {
        channel.loop_count = static_cast<int32_t>(x);
        set_row(channel.loop_row - 1);
      } else if (--channel.loop_count > 0) {
        set_row(channel.loop_row - 1);
      }
      break;
    }
    case TremoloWaveform:
      if (x <= 3) channel.tremolo_position = 0;
      Player.tremolo_waveform = WaveformTable[x & 3];
      break;
    case SetDefaultPanning:
      // The table keeps the single digit, while the device gets it scaled by 16: 15 becomes 240.
      DefaultPanTable[ch] = static_cast<uint8_t>(x);
      SoundDevice.snd_set_panning(static_cast<int32_t>(x) * 16);
      break;
    case FineVolumeUp:
      if (channel.volume <= 63) {
        channel.volume += 1;
        SoundDevice.snd_set_volume(channel.volume);
      }
      break;
    case FineVolumeDown:
      if (channel.volume > 0) {
        channel.volume -= 1;
        SoundDevice.snd_set_volume(channel.volume);
      }
      break;
    case PatternDelay:
      channel.delay = static_cast<int32_t>(x);
      break;
    case SetSpeed:
      // Faster tempos (32 and up) are not followed: the tick rate is fixed by the output.
      if (param <= 31) Player.speed = param;
      break;
    default:
      break;
  }
}

void pt_tick_effect(int32_t ch, const uint8_t* cell) {
  ChannelState& channel = Channels[ch];
  const uint32_t command = cell[CellCommand];
  const uint32_t param = cell[CellParam];
  const int32_t x = static_cast<int32_t>(effect_argument(command, param));
  const int32_t upper = static_cast<int32_t>(param >> 4);
  const int32_t lower = static_cast<int32_t>(param & 0x0F);
  switch (effect_key(command, param)) {
    case Arpeggio: {
      if (param == 0) break;
      const uint32_t m = Player.tick % 3;
      // Effect 037 cycles through the note, 3 semitones up and 7 up on ticks 0, 1 and 2.
      // channel.period is not touched.
      const int32_t offset = m == 0 ? 0 : m == 1 ? upper : lower;
      SoundDevice.snd_set_period(note_period(channel, channel.note + offset));
      break;
    }
    case SlideUp:
      // A smaller period is a higher pitch, so sliding up subtracts.
      channel.period -= static_cast<int32_t>(param);
      if (channel.period < LowestPeriod) channel.period = LowestPeriod;
      SoundDevice.snd_set_period(channel.period);
      break;
    case SlideDown:
      channel.period += static_cast<int32_t>(param);
      if (channel.period > HighestPeriod) channel.period = HighestPeriod;
      SoundDevice.snd_set_period(channel.period);
      break;
    case TonePortamento:
      // Parameter 0 keeps the last speed, so 300 continues an earlier slide.
      if (param != 0) channel.porta_speed = static_cast<int32_t>(param);
      porta_slide(channel);
      glissando_output(channel);
      break;
    case Vibrato:
      // A zero digit keeps the remembered depth or speed, so 400 carries on the previous vibrato.
      if (lower > 0) channel.vibrato_depth = lower;
      if (upper > 0) channel.vibrato_speed = upper;
      vibrato_step(channel);
      break;
    case TonePortamentoVolumeSlide:
      porta_slide(channel);
      SoundDevice.snd_set_period(channel.period);
      volume_slide(channel, param);
      break;
    case VibratoVolumeSlide:
      // The parameter belongs to the volume slide here; the vibrato runs on its remembered depth
      // and speed.
      vibrato_step(channel);
      volume_slide(channel, param);
      break;
    case Tremolo:
      // Depth is stored doubled: digit 4 becomes 8, a peak swing of 255 * 8 / 127 = 16.
      if (lower > 0) channel.tremolo_depth = 2 * lower;
      if (upper > 0) channel.tremolo_speed = upper;
      tremolo_step(channel);
      break;
    case VolumeSlide:
      volume_slide(channel, param);
      break;
    case Retrigger:
      // Testing x first prevents a division by zero. E93 at speed 6 restarts the cell's note on
      // ticks 0 and 3; a cell without a note restarts nothing.
      if (x > 0 && cell[CellNote] <= LastNote && Player.tick % static_cast<uint32_t>(x) == 0)
        restart_note(channel, cell[CellNote]);
      break;
    case NoteCut:
      // Silences the device only; channel.volume survives for later commands.
      if (is_effect_tick(x)) SoundDevice.snd_set_volume(0);
      break;
    case NoteDelay:
      if (cell[CellNote] <= LastNote && is_effect_tick(x)) {
        // The channel takes over the new note only when its tick comes.
        channel.note = cell[CellNote];
        restart_note(channel, channel.note);
      }
      break;
    default:
      break;
  }
}
