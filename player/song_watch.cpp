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
int32_t Tempo = DefaultTempo;
uint32_t RowsStarted = 0;   // the replayer's counts at the last look
uint32_t SongRestarts = 0;

bool any_channel(int32_t ChannelState::*field) {
  for (uint32_t ch = 0; ch < LoadedSong.channel_count && ch < MaxChannels; ++ch)
    if (Channels[ch].*field > 0) return true;
  return false;
}

}  // namespace

void watch_reset() {
  std::memset(Played, 0, sizeof Played);
  AnyRowPlayed = false;
  Tempo = DefaultTempo;
  RowsStarted = Player.rows_started;
  SongRestarts = Player.song_restarts;
}

TickSeen watch_tick() {
  // A pattern loop that is repeating rows is seen before the tick: the row's own E6x may end it.
  const bool looping = any_channel(&ChannelState::loop_count);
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
    const bool repeated = Played[seen.order][seen.row] && !looping;
    seen.starts_over = passed_end || repeated;
  }
  // A song played on where it starts over begins a new pass: its rows count from here.
  if (seen.starts_over) std::memset(Played, 0, sizeof Played);
  Played[seen.order][seen.row] = true;
  AnyRowPlayed = true;
  const uint8_t* cell = Player.row_cells;
  for (uint32_t ch = 0; ch < LoadedSong.channel_count; ++ch, cell += CellSize)
    if (cell[CellCommand] == SetSpeed && cell[CellParam] >= LowestTempo) Tempo = cell[CellParam];
  return seen;
}

int32_t watch_tempo() { return Tempo; }
