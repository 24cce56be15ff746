// The loaded module as one stream of 44100 Hz 16-bit mono samples: a replayer tick, then that
// tick's samples from the mixer, again and again. The tick rate is either fixed (41 plays like
// the demo) or the classic tracker's: 50 a second, changed by the tempo command Fxx, xx >= 32.
#pragma once
#include <cstddef>
#include <cstdint>

struct StreamSettings {
  int32_t ticks_per_second;  // 0: the tracker's tempo, else a fixed rate (Fxx >= 32 ignored)
  int64_t sample_limit;      // < 0: until the song would start over, else exactly this many
  bool loop;                 // where the song would start over it plays on (F00: from the top)
};

// The stream's rate: 44100 Hz, 16-bit mono.
constexpr int32_t StreamRate = 44100;
// Where a song's length is not measured further: a day of samples.
constexpr int64_t LongestSong = int64_t{86400} * StreamRate;

// The master volume for a song of `channels` channels at `percent` of the players' level. At
// 100 percent four voices at full volume sum to at most full scale (4 x 128 x 64 = 32768, a
// master volume of 32; the demo itself sets 64); above four channels the level falls with the
// square root of the count, as the loudness of independent voices grows.
int32_t stream_master_level(uint32_t channels, int32_t percent);

// After the module has been loaded; the mixer device must be installed.
void stream_start(const StreamSettings& settings);

// Writes up to `count` samples; fewer only once the stream has ended.
size_t stream_render(int16_t* out, size_t count);

// These may be read from another thread while the stream renders.
bool stream_ended();
struct StreamPlace {
  int32_t order;
  int32_t row;
  int32_t speed;  // ticks a row
  int32_t tempo;  // 32 to 255
  int64_t samples;  // rendered so far
};
StreamPlace stream_place();

int32_t stream_samples_per_tick();

// The samples of one pass through the song (to where it would start over), found by running
// its ticks without mixing; `cap` bounds the count. It moves the replayer on: load the module
// again before playing it.
int64_t stream_song_samples(int32_t ticks_per_second, int64_t cap);
