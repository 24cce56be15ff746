/*
 * Plays the loaded song one tick at a time. pt_tick counts ticks, enters a new row when the count
 * reaches the speed, and then visits each channel: tick 0 starts the cell's sample and note and
 * its row effect, later ticks run the tick effect. Player and Channels are shared with the effect
 * commands, which steer the next row start by changing order, row and break_row. pt_init has to
 * succeed before ticks are run.
 */
#include "music/replayer.h"

#include <cstdlib>
#include <cstring>

#include "music/effects.h"
#include "music/mod_loader.h"
#include "music/period_table.h"
#include "music/player_state.h"
#include "sound/sound_device.h"

// Only position is atomic; the other fields are plain and belong to the thread that runs the
// ticks.
PlayerState Player;
ChannelState Channels[MaxChannels];

namespace {
constexpr uint8_t StartPanTable[MaxChannels] = {
    7, 9, 9, 7, 7, 9, 9, 7, 7, 9, 9, 7, 7, 9, 9, 7,
    7, 9, 9, 7, 7, 9, 9, 7, 7, 9, 9, 7, 7, 9, 9, 7,
};
// The C library's generator starts as if seeded with 1.
constexpr unsigned StartSeed = 1;
}  // namespace

uint8_t DefaultPanTable[MaxChannels] = {
    7, 9, 9, 7, 7, 9, 9, 7, 7, 9, 9, 7, 7, 9, 9, 7,
    7, 9, 9, 7, 7, 9, 9, 7, 7, 9, 9, 7, 7, 9, 9, 7,
};

// Has to run before pt_init, whose pt_reset draws the random waveform from the generator seeded
// here.
void pt_new_song() {
  for (ChannelState& channel : Channels) {
    channel.panning = 0;
    channel.glissando = 0;
  }
  std::memcpy(DefaultPanTable, StartPanTable, sizeof DefaultPanTable);
  std::srand(StartSeed);
}

int pt_init(uint8_t* image, size_t length) {
  Player.order = 0;
  Player.row = 0;
  publish_position();
  // A refused image skips the reset, so the channels and the song loaded before stay as they were,
  // but order and row are already 0.
  if (!pt_takemod(image, length)) return 0;
  pt_reset();
  return 1;
}

void pt_reset() {
  for (ChannelState& channel : Channels) {
    const int32_t panning = channel.panning;
    const int32_t glissando = channel.glissando;
    channel = ChannelState{};
    channel.panning = panning;
    channel.glissando = glissando;
  }
  Player.order = -1;
  Player.break_row = 0;
  Player.speed = 6;
  // One short of a full row, so the first pt_tick wraps to tick 0. Row 63 of order -1 then steps
  // to row 0 of order 0.
  Player.tick = Player.speed - 1;
  Player.pattern = 0;
  Player.rows_started = 0;
  Player.song_restarts = 0;
  Player.started_order = 0;
  Player.started_row = 0;
  Player.row = 63;
  publish_position();
  Player.vibrato_waveform = WaveformTable[0];
  Player.tremolo_waveform = WaveformTable[0];
  build_waveforms();
}

namespace {

// Pattern delay: any channel still counting holds the row, and its first tick does nothing.
bool row_is_held() {
  bool held = false;
  for (uint32_t ch = 0; ch < LoadedSong.channel_count; ++ch) {
    // Every channel counts down in the same pass, so delays overlap instead of adding up: 2 and 3
    // hold the row three times.
    if (Channels[ch].delay > 0) {
      --Channels[ch].delay;
      held = true;
    }
  }
  return held;
}

// With length 3 and restart 1, order 2 is followed by 1. Order -1, left by a jump to 0, gives 0.
int32_t next_order(int32_t order) {
  order += 1;
  if (static_cast<uint32_t>(order) < LoadedSong.length) return order;
  Player.song_restarts += 1;
  return static_cast<int32_t>(LoadedSong.restart);
}

void advance_row() {
  int32_t row = Player.row + 1;
  int32_t order = Player.order;
  // Row 63 ends the pattern, be it reached by playing or set by a command; a break_row of 16 then
  // enters the next order at row 16. Row -1, from a loop to row 0, becomes 0 and keeps the order.
  if (static_cast<uint32_t>(row) > 63) {
    row = Player.break_row;
    Player.break_row = 0;
    order = next_order(order);
  } else if (static_cast<uint32_t>(order) >= MaxPatterns) {
    // A position jump (order xx - 1) whose row a pattern loop on the same row set back: the
    // jump still moves on, so that the order table is never read outside its 128 entries.
    order = next_order(order);
  }
  Player.row = row;
  Player.order = order;
  publish_position();
  Player.rows_started += 1;
  Player.started_order = order;
  Player.started_row = row;
  Player.pattern = LoadedSong.orders[order];
  Player.row_cells = LoadedSong.pattern_starts[Player.pattern] +
                     static_cast<uint32_t>(row) * LoadedSong.channel_count * CellSize;
}

// A sample without a note still resets volume and panning, while a note without a sample uses the
// channel's last one. Device calls are left out where the row effect at the end supplies the
// value.
void play_row_cell(int32_t ch, const uint8_t* cell, uint32_t key) {
  ChannelState& channel = Channels[ch];
  const uint32_t command = cell[CellCommand];
  const int32_t sample = cell[CellSample];
  if (sample != 0) {
    channel.sample = sample;
    // Widens the pan nibble: 7 becomes 112 and 9 becomes 144.
    channel.panning = DefaultPanTable[ch] * 16;
    channel.volume = SampleInfoTable[sample].volume;
    if (command != SetVolume) SoundDevice.snd_set_volume(channel.volume);
    if (command != SetPanning) SoundDevice.snd_set_panning(channel.panning);
    SoundDevice.snd_play_sample(sample);
  }
  const int32_t note = cell[CellNote];
  if (note <= LastNote) {
    channel.finetune = SampleInfoTable[channel.sample].finetune;
    channel.porta_target = PeriodTable[static_cast<size_t>(channel.finetune * PeriodRowLength + note)];
    // Tone portamento only aims at the note, and a delayed note starts on a later tick.
    if (command != TonePortamento && command != TonePortamentoVolumeSlide && key != NoteDelay) {
      channel.period = channel.porta_target;
      SoundDevice.snd_set_period(channel.period);
      // With 9xx the note starts at the effect's offset instead.
      if (command != SampleOffset) SoundDevice.snd_set_offset(0);
      channel.note = note;
    }
  }
  pt_row_effect(ch, cell);
}

}  // namespace

void pt_tick() {
  // At speed 0 the tick stands still, but the cells below still run on each call, by the branch
  // for that tick.
  if (Player.speed != 0) {
    Player.tick += 1;
    if (Player.tick >= Player.speed) {
      Player.tick = 0;
      if (row_is_held()) return;
      advance_row();
    }
  }
  for (uint32_t ch = 0; ch < LoadedSong.channel_count; ++ch) {
    const uint8_t* cell = Player.row_cells + ch * CellSize;
    const uint32_t key = effect_key(cell[CellCommand], cell[CellParam]);
    // The device calls in both branches act on the selected voice, so this must come first.
    SoundDevice.snd_select_voice(static_cast<int32_t>(ch));
    if (Player.tick != 0) {
      pt_tick_effect(static_cast<int32_t>(ch), cell);
    } else {
      play_row_cell(static_cast<int32_t>(ch), cell, key);
    }
  }
}

int32_t pt_position() { return Player.position.load(std::memory_order_acquire); }
