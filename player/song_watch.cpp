#include "player/song_watch.h"

#include <cstring>

#include "music/effects.h"
#include "music/mod_loader.h"
#include "music/player_state.h"
#include "music/replayer.h"
#include "music/rules.h"

namespace {

bool Played[MaxPatterns][RowsPerPattern];  // by order entry and row
bool AnyRowPlayed = false;

// The row starts seen while a pattern loop was repeating rows: order, row and every channel's
// loop count and loop row, as one 64-bit hash in an open-addressed table. A loop that never
// ends (loops that set each other going again, a loop whose jump another command overrode)
// comes back to a start it has seen; from there the song repeats for ever, so it starts over
// there. 32768 entries (256 KiB): a song's loops seldom pass more than a few thousand rows; a
// full table finds no further repeats and the song runs to its cap.
constexpr uint32_t LoopStateSlots = 32768;
constexpr uint32_t LoopStateLimit = LoopStateSlots / 4 * 3;  // kept below 3/4 full
uint64_t LoopStates[LoopStateSlots];  // 0: free
uint32_t LoopStatesUsed = 0;
int32_t Tempo = DefaultTempo;
uint32_t RowsStarted = 0;   // the replayer's counts at the last look
uint32_t SongRestarts = 0;

bool any_channel(int32_t ChannelState::*field) {
  for (uint32_t ch = 0; ch < LoadedSong.channel_count && ch < MaxChannels; ++ch)
    if (Channels[ch].*field > 0) return true;
  return false;
}

// FNV-1a, 64 bits, over 32-bit words.
constexpr uint64_t HashStart = 14695981039346656037ull;
uint64_t hash_word(uint64_t hash, uint32_t value) {
  for (int32_t byte = 0; byte < 4; ++byte, value >>= 8) hash = (hash ^ (value & 0xFF)) * 1099511628211ull;
  return hash;
}

// Every channel's loop count and loop row, as they stand before a row's own E6x runs.
uint64_t hash_loop_state() {
  uint64_t hash = HashStart;
  for (uint32_t ch = 0; ch < LoadedSong.channel_count && ch < MaxChannels; ++ch)
    hash = hash_word(hash, static_cast<uint32_t>(Channels[ch].loop_count) << 8 |
                               static_cast<uint32_t>(Channels[ch].loop_row & 0xFF));
  return hash;
}

// True if the state was seen before; otherwise it is kept (while there is room).
bool seen_loop_state(uint64_t hash) {
  uint32_t slot = static_cast<uint32_t>(hash) & (LoopStateSlots - 1);
  while (LoopStates[slot] != 0) {
    if (LoopStates[slot] == hash) return true;
    slot = (slot + 1) & (LoopStateSlots - 1);
  }
  if (LoopStatesUsed < LoopStateLimit) {
    LoopStates[slot] = hash;
    ++LoopStatesUsed;
  }
  return false;
}

void forget_rows() {
  std::memset(Played, 0, sizeof Played);
  if (LoopStatesUsed != 0) std::memset(LoopStates, 0, sizeof LoopStates);
  LoopStatesUsed = 0;
}

}  // namespace

void watch_reset() {
  forget_rows();
  AnyRowPlayed = false;
  Tempo = DefaultTempo;
  RowsStarted = Player.rows_started;
  SongRestarts = Player.song_restarts;
}

TickSeen watch_tick() {
  // A pattern loop that is repeating rows is seen before the tick: the row's own E6x may end it.
  const bool looping = any_channel(&ChannelState::loop_count);
  const uint64_t loop_state = looping ? hash_loop_state() : 0;
  replay_tick();
  TickSeen seen{false, 0, 0, false};
  if (Player.rows_started == RowsStarted) return seen;
  RowsStarted = Player.rows_started;
  seen.starts_row = true;
  seen.order = Player.started_order;
  seen.row = Player.started_row;
  const bool passed_end = Player.song_restarts != SongRestarts;
  SongRestarts = Player.song_restarts;
  // The first row of all starts the song; it does not start it over.
  if (AnyRowPlayed) {
    bool repeated = Played[seen.order][seen.row] && !looping;
    if (looping) {
      uint64_t state = hash_word(loop_state, static_cast<uint32_t>(seen.order) << 8 | static_cast<uint32_t>(seen.row));
      repeated = seen_loop_state(state == 0 ? 1 : state);
    }
    seen.starts_over = passed_end || repeated;
  }
  // A song played on where it starts over begins a new pass: its rows count from here.
  if (seen.starts_over) forget_rows();
  Played[seen.order][seen.row] = true;
  AnyRowPlayed = true;
  const uint8_t* cell = Player.row_cells;
  for (uint32_t ch = 0; ch < LoadedSong.channel_count; ++ch, cell += CellSize)
    if (cell[CellCommand] == SetSpeed && cell[CellParam] >= LowestTempo) Tempo = cell[CellParam];
  return seen;
}

int32_t watch_tempo() { return Tempo; }
