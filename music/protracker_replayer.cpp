#include "music/protracker_replayer.h"

#include <cstring>
#include <vector>

#include "music/mod_loader.h"
#include "music/period_table.h"
#include "music/player_state.h"
#include "music/protracker_state.h"
#include "sound/sound_device.h"

Pt2Channel Pt2Channels[MaxChannels];
Pt2Song Pt2;
int16_t Pt2PeriodTable[Pt2TableSize];

namespace {

// The tracker's octaves 1 to 3 are entries 24 to 59 of each row of the extended table.
void build_period_table() {
  for (int32_t row = 0; row < PeriodRows; ++row) {
    for (int32_t n = 0; n < Pt2Notes; ++n)
      Pt2PeriodTable[row * Pt2RowLength + n] =
          static_cast<int16_t>(PeriodTable[static_cast<size_t>(row * PeriodRowLength + 24 + n)]);
    Pt2PeriodTable[row * Pt2RowLength + Pt2Notes] = 0;
  }
  for (int32_t i = PeriodRows * Pt2RowLength; i < Pt2TableSize; ++i) Pt2PeriodTable[i] = 0;
}

// A one-shot sample, once played, rests on zero bytes it loops over: silence, where the mixer
// would otherwise hold the sample's first byte. 66 of them: a loop of 64 bytes or more is one
// the mixer's block kernels take, where a two-byte loop wraps at every output sample and costs
// more than the whole replayer. The copies live as long as the song.
constexpr uint32_t SilentEndBytes = 66;
std::vector<int8_t> SilentEnds;

}  // namespace

void pt2_prepare_samples() {
  size_t bytes = 0;
  for (int32_t s = 1; s < MaxSamples; ++s) {
    const SampleInfo& info = SampleInfoTable[s];
    if (info.length != 0 && info.loop_length <= 2) bytes += info.length + SilentEndBytes;
  }
  SilentEnds.assign(bytes, 0);
  size_t at = 0;
  for (int32_t s = 1; s < MaxSamples; ++s) {
    const SampleInfo& info = SampleInfoTable[s];
    const SampleSlot& slot = SampleSlots[s];
    if (info.length == 0 || info.loop_length > 2 || slot.data == nullptr || slot.length != info.length) continue;
    std::memcpy(&SilentEnds[at], slot.data, info.length);
    SoundDevice.snd_define_sample(s, &SilentEnds[at], info.length + SilentEndBytes, info.length,
                                  info.length + SilentEndBytes - 1, 1);
    at += info.length + SilentEndBytes;
  }
}

namespace {

// The next order (the tracker's next position): the row the break left, then the order after
// the current one, wrapping to the restart position (0 when it lies outside the song).
void next_position() {
  Pt2.next_row = Pt2.break_row;
  Pt2.break_row = 0;
  Pt2.jump_pending = false;
  Player.order = (Player.order + 1) & 127;
  if (static_cast<uint32_t>(Player.order) >= LoadedSong.length) {
    Player.order = LoadedSong.restart < LoadedSong.length ? static_cast<int32_t>(LoadedSong.restart) : 0;
    Pt2.wrapped = true;
  }
}

void enter_row() {
  Player.row = Pt2.next_row;
  publish_position();
  Player.rows_started += 1;
  // The song starts over when the row that follows the wrap starts, as watchers count it.
  if (Pt2.wrapped) Player.song_restarts += 1;
  Pt2.wrapped = false;
  Player.started_order = Player.order;
  Player.started_row = Player.row;
  Player.pattern = LoadedSong.orders[Player.order];
  Player.row_cells = LoadedSong.pattern_starts[Player.pattern] +
                     static_cast<uint32_t>(Player.row) * LoadedSong.channel_count * CellSize;
}

// The tracker's note index of a converted cell: the 36 notes are entries 24 to 59 of the
// extended table; higher periods play as C-1, lower ones as the row's closing 0.
int32_t tracker_note(int32_t note) {
  if (note > LastNote) return -1;
  const int32_t index = note - 24;
  return index < 0 ? 0 : index > Pt2Notes ? Pt2Notes : index;
}

void take_sample(Pt2Channel& channel, int32_t number) {
  const SampleInfo& info = SampleInfoTable[number];
  channel.slot = number;
  channel.finetune = info.finetune;
  channel.volume = info.volume;
  channel.start = 0;
  channel.past_end = false;
  if (info.loop_length > 2) {
    channel.loop_start = info.loop_start;
    channel.loop_length = info.loop_length;
    channel.length = info.loop_start > 0 ? info.loop_start + info.loop_length : info.length;
  } else {
    channel.loop_start = 0;
    channel.loop_length = 0;
    channel.length = info.length;
  }
  channel.funk_position = channel.loop_start;
  SoundDevice.snd_set_volume(channel.volume);
}

// The tone portamento aims at the note's period on its own finetune row: the first entry at or
// below the note, one entry back on a negative finetune.
void aim_portamento(Pt2Channel& channel) {
  const int32_t wanted = pt2_note_period(0, channel.note);
  const int16_t* row = &Pt2PeriodTable[channel.finetune * Pt2RowLength];
  int32_t i = 0;
  while (i < Pt2RowLength && wanted < row[i]) ++i;
  if (i == Pt2RowLength) i = Pt2Notes - 1;
  if ((channel.finetune & 8) != 0 && i > 0) --i;
  channel.wanted_period = row[i];
  channel.porta_down = false;
  if (channel.wanted_period == channel.period) {
    channel.wanted_period = 0;
  } else if (channel.wanted_period < channel.period) {
    channel.porta_down = true;
  }
}

// A note: its period on the channel's finetune, the waveforms back to their start unless E4x
// or E7x keep them, and the sample started (a note delay starts it later).
void start_note(Pt2Channel& channel) {
  channel.period = pt2_note_period(channel.finetune, channel.note);
  if ((channel.command << 8 | (channel.param & 0xF0)) == 0xED0) return;
  if ((channel.wave_control & 0x04) == 0) channel.vibrato_position = 0;
  if ((channel.wave_control & 0x40) == 0) channel.tremolo_position = 0;
  pt2_trigger(channel);
}

// A sample number without a note: the sample the voice plays goes on to its loop end (or its
// end), then the new one's loop takes over; the same sample again leaves the sound as it is.
void queue_swap(Pt2Channel& channel) {
  channel.swap_to = channel.playing != 0 && channel.sample_number != channel.playing ? channel.sample_number : 0;
}

void play_cell(Pt2Channel& channel, const uint8_t* cell) {
  if (channel.cell_was_empty) SoundDevice.snd_set_period(channel.period);
  channel.note = tracker_note(cell[CellNote]);
  channel.sample_number = cell[CellSample];
  channel.command = cell[CellCommand];
  channel.param = cell[CellParam];
  channel.cell_was_empty = channel.note < 0 && channel.sample_number == 0 && channel.command == 0 && channel.param == 0;
  if (channel.sample_number != 0) take_sample(channel, channel.sample_number);
  if (channel.note < 0) {
    if (channel.sample_number != 0) queue_swap(channel);
    pt2_row_commands(channel);
    return;
  }
  const uint32_t command = channel.command;
  if (command == 0xE && (channel.param >> 4) == 0x5) {
    channel.finetune = static_cast<int32_t>(channel.param & 0x0F);
  } else if (command == 0x3 || command == 0x5) {
    aim_portamento(channel);
    pt2_row_commands(channel);
    return;
  } else if (command == 0x9) {
    // The offset moves the start before the note plays, and again after it (a later note
    // without a sample number starts further on), as the tracker does.
    pt2_row_commands(channel);
  }
  start_note(channel);
  pt2_row_commands(channel);
}

// The end of a row's first tick: the row moves on unless a pattern delay holds it, a pattern
// loop sets it back, and past row 63 the next order starts.
void end_row_start() {
  Pt2.next_row += 1;
  if (Pt2.delay != 0) {
    Pt2.delay_left = Pt2.delay;
    Pt2.delay = 0;
  }
  if (Pt2.delay_left != 0 && --Pt2.delay_left != 0) Pt2.next_row -= 1;
  if (Pt2.break_pending) {
    Pt2.break_pending = false;
    Pt2.next_row = Pt2.break_row;
    Pt2.break_row = 0;
  }
  if (Pt2.next_row >= RowsPerPattern) next_position();
}

void mirror_loop_counts() {
  for (uint32_t ch = 0; ch < LoadedSong.channel_count; ++ch) {
    Channels[ch].loop_count = Pt2Channels[ch].loop_count;
    Channels[ch].loop_row = Pt2Channels[ch].loop_row;
  }
}

}  // namespace

int32_t pt2_note_period(int32_t finetune, int32_t index) {
  return Pt2PeriodTable[finetune * Pt2RowLength + index];
}

namespace {
bool has_silent_end(int32_t slot) {
  const uint32_t length = SampleInfoTable[slot].length;
  return length != 0 && SampleSlots[slot].length == length + SilentEndBytes;
}
}  // namespace

void pt2_trigger(Pt2Channel& channel) {
  const uint32_t length = channel.slot != 0 ? SampleInfoTable[channel.slot].length : 0;
  channel.swap_to = 0;
  channel.playing = 0;
  if (length == 0 || (channel.past_end && channel.loop_length == 0 && !has_silent_end(channel.slot))) {
    SoundDevice.snd_play_sample(0);
    return;
  }
  channel.playing = channel.slot;
  SoundDevice.snd_play_sample(channel.slot);
  SoundDevice.snd_set_period(channel.period);
  if (!channel.past_end) {
    SoundDevice.snd_set_offset(channel.start);
  } else if (channel.loop_length != 0) {
    SoundDevice.snd_set_offset(channel.loop_start);
  } else {
    // Past the end of a one-shot sample only its silent rest is left.
    SoundDevice.snd_set_offset(length);
  }
}

void pt2_reset() {
  build_period_table();
  for (uint32_t ch = 0; ch < MaxChannels; ++ch) {
    Pt2Channels[ch] = Pt2Channel{};
    Pt2Channels[ch].channel = static_cast<int32_t>(ch);
    Pt2Channels[ch].note = -1;
    Channels[ch].loop_count = 0;
    Channels[ch].loop_row = 0;
  }
  Pt2 = Pt2Song{};
  Player.order = 0;
  Player.break_row = 0;
  Player.speed = 6;
  Player.tick = Player.speed - 1;
  Player.pattern = 0;
  Player.rows_started = 0;
  Player.song_restarts = 0;
  Player.started_order = 0;
  Player.started_row = 0;
  Player.row = 0;
  Player.position.store(-37, std::memory_order_release);
  for (uint32_t ch = 0; ch < LoadedSong.channel_count; ++ch) {
    SoundDevice.snd_select_voice(static_cast<int32_t>(ch));
    SoundDevice.snd_set_panning(DefaultPanTable[ch] * 16);
  }
}

namespace {
void run_tick_commands() {
  for (uint32_t ch = 0; ch < LoadedSong.channel_count; ++ch) {
    SoundDevice.snd_select_voice(static_cast<int32_t>(ch));
    pt2_tick_commands(Pt2Channels[ch]);
  }
}
}  // namespace

void pt2_tick() {
  if (Player.speed == 0) return;
  Player.tick += 1;
  if (Player.tick >= Player.speed) {
    Player.tick = 0;
    if (Pt2.delay_left == 0) {
      enter_row();
      for (uint32_t ch = 0; ch < LoadedSong.channel_count; ++ch) {
        SoundDevice.snd_select_voice(static_cast<int32_t>(ch));
        play_cell(Pt2Channels[ch], Player.row_cells + ch * CellSize);
      }
    } else {
      run_tick_commands();
    }
    end_row_start();
  } else {
    run_tick_commands();
  }
  if (Pt2.jump_pending) next_position();
  mirror_loop_counts();
}

bool pt2_led_filter_on() { return Pt2.led_filter; }

bool pt2_any_swap_queued() {
  for (uint32_t ch = 0; ch < LoadedSong.channel_count && ch < MaxChannels; ++ch)
    if (Pt2Channels[ch].swap_to != 0) return true;
  return false;
}

Pt2Swap pt2_queued_swap(int32_t voice) {
  const Pt2Channel& channel = Pt2Channels[voice];
  if (channel.swap_to == 0) return Pt2Swap{0, 0, false};
  const SampleInfo& info = SampleInfoTable[channel.playing];
  if (info.loop_length > 2) return Pt2Swap{channel.swap_to, SampleSlots[channel.playing].loop_end, true};
  // A one-shot sound ends where its silent rest begins; without one the voice just stops.
  if (!has_silent_end(channel.playing)) return Pt2Swap{0, 0, false};
  return Pt2Swap{channel.swap_to, info.length, false};
}

void pt2_make_swap(int32_t voice) {
  Pt2Channel& channel = Pt2Channels[voice];
  const int32_t slot = channel.swap_to;
  channel.swap_to = 0;
  if (slot == 0) return;
  const SampleInfo& info = SampleInfoTable[slot];
  SoundDevice.snd_select_voice(voice);
  channel.playing = slot;
  if (info.length != 0 && info.loop_length > 2) {
    SoundDevice.snd_play_sample(slot);
    SoundDevice.snd_set_offset(info.loop_start);
  } else if (has_silent_end(slot)) {
    SoundDevice.snd_play_sample(slot);
    SoundDevice.snd_set_offset(info.length);
  } else {
    channel.playing = 0;
    SoundDevice.snd_play_sample(0);
  }
}

void pt2_drop_swap(int32_t voice) { Pt2Channels[voice].swap_to = 0; }
