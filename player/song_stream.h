// The loaded module as one stream of 16-bit frames, mono or stereo: a replayer tick, then that
// tick's frames from the mixer, again and again. Mono at nearest is the demo's own mixer; every
// other choice is the stereo render (mono takes its left channel at separation 0). The tick rate is either fixed (41 plays like
// the demo) or the classic tracker's: 50 a second, changed by the tempo command Fxx, xx >= 32.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "music/rules.h"
#include "sound/amiga_output.h"
#include "sound/sound_device.h"
#include "sound/stereo_mixer.h"


struct StreamSettings {
  int32_t ticks_per_second;  // 0: the tracker's tempo, else a fixed rate (Fxx >= 32 ignored)
  int64_t sample_limit;      // < 0: until the song would start over, else exactly this many frames
  bool loop;                 // where the song would start over it plays on (F00: from the top)
  int32_t rate = ShowRate;
  int32_t channels = 1;      // 1 or 2
  int32_t separation = 0;    // percent, for stereo
  Interpolation interpolation = Interpolation::Nearest;
  AmigaModel amiga_model = AmigaModel::A500;  // for Interpolation::Amiga
};
// Where a song's length is not measured further: a day of samples.
constexpr int64_t LongestSong = int64_t{86400} * ShowRate;

// The master volume for a song of `channels` channels at `percent` of the players' level. At
// 100 percent four voices at full volume sum to at most full scale (4 x 128 x 64 = 32768, a
// master volume of 32; the demo itself sets 64); above four channels the level falls with the
// square root of the count, as the loudness of independent voices grows.
int32_t stream_master_level(uint32_t channels, int32_t percent);

// Loads a module's image (converted in place: it must stay alive while it plays) as a player
// loads every module of its list, from the program's start state, so that nothing one module
// set reaches the next: the offline mixer afresh at the settings' rate, the channels placed in
// stereo when the settings have two, the rules, and the master volume for the song's channel
// count at `percent`. 1 on success, 0 with pt_last_error() set.
int stream_load(uint8_t* image, size_t length, const StreamSettings& settings, ReplayRules rules, int32_t percent);

// After the module has been loaded; the mixer device must be installed.
void stream_start(const StreamSettings& settings);

// Places the channels as players of MOD files do in stereo: 1 and 4 left, 2 and 3 right,
// repeating, with E8x and 8xx moving them from there. The replayer gives pan nibbles x 16 (its
// start pans and E8x), so its hardest right is 240 where 8xx reaches 255: above the centre the
// pans are stretched so that 240 is hard right, as hard as 0 is left. After pt_new_song and the
// device's installation, before pt_init.
void stream_place_channels_in_stereo();

// Writes up to `count` frames (count x channels samples); fewer only once the stream has ended.
size_t stream_render(int16_t* out, size_t count);

// Renders and drops frames, as a silent play, until `frames` have been rendered in all or the
// song starts order `order` (when >= 0), whichever comes first; false if the stream ended first.
bool stream_skip(int64_t frames, int32_t order);

// From the next frame on the stream is written as `settings` says in channels, separation,
// interpolation and Amiga model (its other fields are left alone); a change to the Amiga
// output starts it from silence. Every render steps the voices alike, so a
// silent play can run at the cheapest (one channel, nearest) and the sound go on as chosen.
void stream_set_output(const StreamSettings& settings);

// Where the Amiga output reads whether the LED filter is on, asked after every tick: the
// replayer's own state (ProTracker's rules switch it by E0x, the show's leave it off) unless a
// test gives a function of its own; nullptr gives the replayer's back.
using LedFilterSource = bool (*)();
void stream_set_led_filter_source(LedFilterSource source);

// These may be read from another thread while the stream renders.
bool stream_ended();
struct StreamPlace {
  int32_t order;
  int32_t row;
  int32_t speed;  // ticks a row
  int32_t tempo;  // 32 to 255
  int64_t samples;  // frames rendered so far
  int64_t pass_samples;  // of them since the song last started over (looping), else all
};
StreamPlace stream_place();
// One character a channel for its loudness as last rendered: ' ' silent, then . : - = + * #
// up to full volume; MutedMark for a muted channel.
std::string stream_levels();
constexpr char MutedMark = 'x';

// The channels left out of the sound from the next render on: bit c mutes channel c + 1 (the
// replayer's channel c plays on voice c). A muted channel plays on in silence, its voice stepped
// as if it sounded, so that unmuting it gives what an unbroken play gives there; the other
// channels, the timing and the levels stay as they are. Nothing else sets it: it holds across
// stream_start (a seek). May be called from another thread while the stream renders.
void stream_set_muted(uint32_t channels);
uint32_t stream_muted();

// From here on the stream ends after `frames` more frames.
void stream_limit_from_here(int64_t frames);

int32_t stream_samples_per_tick();

// The frames, at `rate`, of one pass through the song (to where it would start over), found by running
// its ticks without mixing; `cap` bounds the count. It moves the replayer on: load the module
// again before playing it.
int64_t stream_song_samples(int32_t ticks_per_second, int64_t cap, int32_t rate = ShowRate);

// Frames a tick at `rate`: rate / ticks_per_second, or rate x 5 / (2 x tempo) rounded down.
int32_t stream_tick_frames(int32_t rate, int32_t ticks_per_second, int32_t tempo);
