#include "tools/modplay/song_stream.h"

#include <atomic>

#include "music/player_state.h"
#include "sound/mixer.h"
#include "tools/modplay/song_watch.h"

namespace {

StreamSettings Settings{0, -1};
int32_t OwedSamples = 0;  // of the current tick
int64_t Rendered = 0;
std::atomic<bool> Ended{false};
std::atomic<int32_t> PlaceOrder{0}, PlaceRow{0};
std::atomic<int64_t> PlaceSamples{0};

int32_t samples_per_tick() {
  return Settings.ticks_per_second > 0 ? 44100 / Settings.ticks_per_second : samples_per_tick_at_tempo(watch_tempo());
}

// Runs the next tick; false when it started the song over (or the song has stopped on F00),
// in which case none of its samples are rendered.
bool run_tick() {
  const bool to_song_end = Settings.sample_limit < 0;
  if (to_song_end && Player.speed == 0) return false;
  const TickSeen seen = watch_tick();
  if (to_song_end && seen.starts_over) return false;
  if (seen.starts_row) {
    PlaceOrder.store(seen.order, std::memory_order_relaxed);
    PlaceRow.store(seen.row, std::memory_order_relaxed);
  }
  OwedSamples = samples_per_tick();
  return true;
}

}  // namespace

void stream_start(const StreamSettings& settings) {
  Settings = settings;
  OwedSamples = 0;
  Rendered = 0;
  Ended = false;
  watch_reset();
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
                     PlaceSamples.load(std::memory_order_relaxed)};
}

int32_t stream_samples_per_tick() { return samples_per_tick(); }
