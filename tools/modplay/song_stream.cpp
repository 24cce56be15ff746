/*
 * Renders a song as a run of samples, tick by tick. stream_start clears the counters, then
 * stream_render is called again and again: run_tick advances the song and sets OwedSamples, and
 * the mixer works that debt off across calls. The atomics let another thread read the place and
 * the end; each is stored on its own, so a reading may mix two ticks.
 */
#include "tools/modplay/song_stream.h"

#include <atomic>
#include <cmath>

#include "music/player_state.h"
#include "music/replayer.h"
#include "sound/mixer.h"
#include "tools/modplay/song_watch.h"

namespace {

StreamSettings Settings{0, -1, false};
int32_t OwedSamples = 0;  // of the current tick
int64_t Rendered = 0;
std::atomic<bool> Ended{false};
std::atomic<int32_t> PlaceOrder{0}, PlaceRow{0}, PlaceSpeed{0}, PlaceTempo{DefaultTempo};
std::atomic<int64_t> PlaceSamples{0};

// The division drops the fraction. ticks_per_second must not exceed StreamRate, or ticks would run
// without rendering a sample.
int32_t samples_per_tick(int32_t ticks_per_second) {
  return ticks_per_second > 0 ? StreamRate / ticks_per_second : samples_per_tick_at_tempo(watch_tempo());
}

// Runs the next tick; false when the stream ends before it: the song would start over (or has
// stopped on F00) and it plays once, in which case none of the tick's samples are rendered.
// Looping, F00 starts the song from the top; with a sample limit alone, it holds the song.
bool run_tick() {
  const bool once = Settings.sample_limit < 0 && !Settings.loop;
  if (Player.speed == 0) {
    if (once) return false;
    if (Settings.loop) {
      pt_reset();
      watch_reset();
    }
  }
  const TickSeen seen = watch_tick();
  if (once && seen.starts_over) return false;
  if (seen.starts_row) {
    PlaceOrder.store(seen.order, std::memory_order_relaxed);
    PlaceRow.store(seen.row, std::memory_order_relaxed);
  }
  PlaceSpeed.store(static_cast<int32_t>(Player.speed), std::memory_order_relaxed);
  PlaceTempo.store(watch_tempo(), std::memory_order_relaxed);
  // Read after watch_tick, so that the tick's length follows the tempo as it stands after that
  // tick.
  OwedSamples = samples_per_tick(Settings.ticks_per_second);
  return true;
}

}  // namespace

// Does not reset the player, which has to stand where the song is to begin.
void stream_start(const StreamSettings& settings) {
  Settings = settings;
  OwedSamples = 0;
  Rendered = 0;
  Ended = false;
  watch_reset();
  PlaceOrder.store(0, std::memory_order_relaxed);
  PlaceRow.store(0, std::memory_order_relaxed);
  PlaceSpeed.store(static_cast<int32_t>(Player.speed), std::memory_order_relaxed);
  PlaceTempo.store(DefaultTempo, std::memory_order_relaxed);
  PlaceSamples.store(0, std::memory_order_relaxed);
}

size_t stream_render(int16_t* out, size_t count) {
  size_t done = 0;
  while (done < count && !Ended) {
    if (Settings.sample_limit >= 0 && Rendered >= Settings.sample_limit) {
      Ended = true;
      break;
    }
    if (OwedSamples == 0 && !run_tick()) {
      Ended = true;
      break;
    }
    // Takes the smallest of the tick's rest, the room in out and the rest of the limit. With ticks
    // of 882 samples and a count of 2048 it renders 882, 882 and 284, and leaves 598 owed to the
    // next call.
    int64_t stretch = OwedSamples;
    if (stretch > static_cast<int64_t>(count - done)) stretch = static_cast<int64_t>(count - done);
    if (Settings.sample_limit >= 0 && stretch > Settings.sample_limit - Rendered) stretch = Settings.sample_limit - Rendered;
    mixer_render(reinterpret_cast<uint8_t*>(out + done), static_cast<int32_t>(stretch), 1);
    OwedSamples -= static_cast<int32_t>(stretch);
    done += static_cast<size_t>(stretch);
    Rendered += stretch;
  }
  PlaceSamples.store(Rendered, std::memory_order_relaxed);
  return done;
}

bool stream_ended() { return Ended; }

StreamPlace stream_place() {
  return StreamPlace{PlaceOrder.load(std::memory_order_relaxed), PlaceRow.load(std::memory_order_relaxed),
                     PlaceSpeed.load(std::memory_order_relaxed), PlaceTempo.load(std::memory_order_relaxed),
                     PlaceSamples.load(std::memory_order_relaxed)};
}

int32_t stream_samples_per_tick() { return samples_per_tick(Settings.ticks_per_second); }

// Runs the real player without the mixer, so it must not be used during rendering, and it leaves
// the player at the point it reached.
int64_t stream_song_samples(int32_t ticks_per_second, int64_t cap) {
  watch_reset();
  int64_t samples = 0;
  while (samples < cap && Player.speed != 0 && !watch_tick().starts_over)
    samples += samples_per_tick(ticks_per_second);
  return samples < cap ? samples : cap;
}

int32_t stream_master_level(uint32_t channels, int32_t percent) {
  constexpr int32_t FourChannelLevel = 32;
  // Above four channels the level falls with the square root of their number: at 100 percent, 4
  // channels give 32, 8 give 23 and 16 give 16.
  const double base = channels <= 4 ? FourChannelLevel : FourChannelLevel * std::sqrt(4.0 / channels);
  return static_cast<int32_t>(std::lround(base * percent / 100.0));
}
