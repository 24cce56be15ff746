#include "tools/modplay/song_watch.h"

#include <cstring>

#include "music/effects.h"
#include "music/mod_loader.h"
#include "music/player_state.h"

namespace {

bool Played[MaxPatterns][RowsPerPattern];  // by order entry and row
bool AnyRowPlayed = false;
int32_t Tempo = DefaultTempo;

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
}

// The replayer's row advance, read ahead: past row 63 the break row of the next order entry,
// past the last entry the restart position.
NextTick watch_next_tick() {
  NextTick next{false, 0, 0, false};
  const uint32_t speed = Player.speed;
  if (speed == 0 || Player.tick + 1 < speed || any_channel(&ChannelState::delay)) return next;

  next.starts_row = true;
  const int32_t order = load_relaxed(Player.order);
  const int32_t row = load_relaxed(Player.row) + 1;
  bool passes_end = false;
  if (static_cast<uint32_t>(row) > 63) {
    next.row = Player.break_row;
    next.order = order + 1;
    if (static_cast<uint32_t>(next.order) >= LoadedSong.length) {
      next.order = static_cast<int32_t>(LoadedSong.restart);
      passes_end = true;
    }
  } else {
    next.order = order;
    next.row = row;
  }
  if (next.order < 0 || next.order >= MaxPatterns || next.row < 0 || next.row >= RowsPerPattern) {
    next.starts_over = AnyRowPlayed;
    return next;
  }
  // The first row of all starts the song; it does not start it over.
  if (AnyRowPlayed) {
    const bool repeated = Played[next.order][next.row] && !any_channel(&ChannelState::loop_count);
    next.starts_over = passes_end || repeated;
  }
  return next;
}

void watch_ticked(const NextTick& tick) {
  if (!tick.starts_row) return;
  if (tick.order >= 0 && tick.order < MaxPatterns && tick.row >= 0 && tick.row < RowsPerPattern)
    Played[tick.order][tick.row] = true;
  AnyRowPlayed = true;
  const uint8_t* cell = Player.row_cells;
  if (cell == nullptr) return;
  for (uint32_t ch = 0; ch < LoadedSong.channel_count; ++ch, cell += CellSize)
    if (cell[CellCommand] == SetSpeed && cell[CellParam] >= LowestTempo) Tempo = cell[CellParam];
}

int32_t watch_tempo() { return Tempo; }
