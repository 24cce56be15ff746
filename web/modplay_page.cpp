// The module player page: any MOD file (31 or 15 samples, 2 to 32 channels) through the demo's
// loader, replayer and voices, played as modplay plays it (50 ticks a second and the tempo
// commands, once through, at its loudness, by ProTracker's rules or the show's, in stereo and
// interpolated as chosen), to the
// browser's sound output. The page keeps the playlist; this side holds one song at a time,
// plays, pauses and seeks it (exactly: a seek loads the song afresh and renders it silently up
// to the frame asked for), mutes and solos channels as modplay does (a muted channel plays on in
// silence, so that unmuting it gives back the unbroken play), and remembers, for every short stretch it has rendered, where the
// song was and how loud each channel was, so that the page shows what is being heard rather
// than what is being rendered.
#include <SDL.h>
#include <emscripten.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "music/mod_loader.h"
#include "music/player_state.h"
#include "music/replayer.h"
#include "music/rules.h"
#include "sound/audio_output.h"
#include "sound/mixer.h"
#include "sound/sound_device.h"
#include "sound/stereo_mixer.h"
#include "player/module_file.h"
#include "player/song_stream.h"

extern "C" {
// web/browser_sdl.js
int web_audio_clock_install();
double web_audio_heard_sample();
void web_audio_suspend(int suspended);
void web_audio_close_context();
}

namespace {

constexpr uint16_t BufferSamples = 2048;
// The stretch that one record of the place heard covers: 5.8 ms.
constexpr size_t StretchSamples = 256;

// The current song's file as the page gave it, and the image that the loader converts in place
// and the replayer and the mixer keep pointing into; every load starts from the file again.
std::vector<uint8_t> Pristine;
uint8_t Image[LargestModule];
// A file the page offers: checked by the loader in a copy of its own, so that a file the loader
// refuses leaves the current song exactly as it was.
std::vector<uint8_t> Offered;
std::vector<uint8_t> OfferedCopy;
std::string LoadError;
std::string Title;
std::string OfferedNote, Note;  // what reading the file into the loader's layout changed, or ""
int64_t SongLength = 0;  // frames of one pass through the song
bool Loaded = false;

// How the song sounds: modplay's defaults until the page chooses otherwise. Separation 0 is one
// channel, as modplay writes it.
int32_t Separation = 70;
Interpolation Reading = Interpolation::Cubic;
AmigaModel Model = AmigaModel::A500;  // the machine that the Amiga reading sounds like
// The replayer's rules: ProTracker 2.3's, as modplay's default, or the show's own.
ReplayRules Rules = ReplayRules::ProTracker;
int32_t OutputChannels() { return Separation == 0 ? 1 : 2; }

StreamSettings stream_settings() {
  StreamSettings settings{0, -1, false};
  settings.channels = OutputChannels();
  settings.separation = Separation;
  settings.interpolation = Reading;
  settings.amiga_model = Model;
  return settings;
}

enum class Output { Stopped, Playing, Paused };
Output State = Output::Stopped;
bool OutputOpen = false;
bool Finished = false;    // the song was heard to its end (until the next play, load or seek)
int64_t OutputBase = 0;   // the stream frame that the open output's first buffer starts with
int64_t SongSamples = -1;  // once the stream has ended: the frames it had

// Where the song was and how loud its channels were at the end of each of the latest
// stretches, oldest first in a ring. Record k covers the stream frames after record k - 1's
// end up to its own; the first one after a seek or a start is where the stream starts.
struct Stretch {
  int64_t end;  // stream frames rendered at the end of the stretch
  int32_t order;
  int32_t row;
  uint8_t levels[MaxChannels];
};
constexpr int32_t HistoryStretches = 2048;  // 12 s: far more than the output ever queues
Stretch History[HistoryStretches];
int64_t StretchesKept = 0;

// How loud a voice is about to sound, 0 to 255: its volume times the largest byte among those
// it reads next. A voice that has ended (it stands at step 0) is silent.
uint8_t voice_level(const Voice& voice) {
  if (voice.length == 0 || voice.volume == 0 || (voice.step == 0 && voice.step_frac == 0)) return 0;
  const uint32_t limit = voice.looped ? voice.loop_end + 1 : voice.length;
  uint32_t peak = 0;
  for (uint32_t i = voice.pos, end = voice.pos + 64; i < end && i < limit; ++i) {
    const int32_t byte = voice.data[i];
    const uint32_t magnitude = static_cast<uint32_t>(byte < 0 ? -byte : byte);
    if (magnitude > peak) peak = magnitude;
  }
  const uint32_t volume = voice.volume > 64 ? 64 : static_cast<uint32_t>(voice.volume);
  const uint32_t level = peak * volume * 255 / (128 * 64);
  return static_cast<uint8_t>(level > 255 ? 255 : level);
}

void record_stretch() {
  Stretch& stretch = History[StretchesKept % HistoryStretches];
  const StreamPlace place = stream_place();
  stretch.end = place.samples;
  stretch.order = place.order;
  stretch.row = place.row;
  // A muted channel is silent in what was rendered: its meter shows nothing.
  const uint32_t muted = stream_muted();
  for (int32_t v = 0; v < MaxChannels; ++v)
    stretch.levels[v] = v < VoiceCount && !(muted >> v & 1) ? voice_level(ActiveBank[v]) : 0;
  ++StretchesKept;
}

// The record of the stretch that holds stream frame `sample`.
const Stretch& stretch_at(int64_t sample) {
  int64_t low = StretchesKept > HistoryStretches ? StretchesKept - HistoryStretches : 0;
  int64_t high = StretchesKept - 1;
  if (History[low % HistoryStretches].end >= sample) return History[low % HistoryStretches];
  // The first record whose end is at or past the sample (or the latest one).
  while (low < high) {
    const int64_t middle = low + (high - low) / 2;
    if (History[middle % HistoryStretches].end >= sample) high = middle;
    else low = middle + 1;
  }
  return History[low % HistoryStretches];
}

int32_t StreamChannels = 1;  // of the stream being rendered and the output open

void stream_callback(void*, uint8_t* stream, int length) {
  int16_t* samples = reinterpret_cast<int16_t*>(stream);
  const size_t count = static_cast<size_t>(length) / 2 / static_cast<size_t>(StreamChannels);
  // The browser's SDL_PauseAudio stops only one of the timers that call back for sound, and
  // throws away what a paused callback fills: the song must not go on unheard meanwhile.
  if (State != Output::Playing) {
    std::memset(samples, 0, static_cast<size_t>(length));
    return;
  }
  size_t done = 0;
  while (done < count && !stream_ended()) {
    const size_t want = count - done < StretchSamples ? count - done : StretchSamples;
    done += stream_render(samples + done * StreamChannels, want);
    record_stretch();
  }
  std::memset(samples + done * StreamChannels, 0, (count - done) * 2 * StreamChannels);
  if (stream_ended() && SongSamples < 0) SongSamples = stream_place().samples;
}

bool open_output() {
  SDL_AudioSpec wanted;
  std::memset(&wanted, 0, sizeof wanted);
  wanted.freq = ShowRate;
  wanted.format = AUDIO_S16SYS;
  wanted.channels = static_cast<uint8_t>(StreamChannels);
  wanted.samples = BufferSamples;
  wanted.callback = stream_callback;
  if (SDL_OpenAudio(&wanted, nullptr) < 0) return false;
  web_audio_clock_install();
  OutputOpen = true;
  return true;
}

void close_output() {
  if (!OutputOpen) return;
  SDL_PauseAudio(1);
  SDL_CloseAudio();
  // Buffers already queued would still sound; a new context drops them.
  web_audio_close_context();
  OutputOpen = false;
}

// The current file loaded from its first byte, from the program's start state, as modplay
// loads every file of its list: the mixer afresh (no voice left pointing into the old image)
// and nothing that another module set.
bool load_image() {
  if (!Pristine.empty()) std::memcpy(Image, Pristine.data(), Pristine.size());
  return stream_load(Image, Pristine.size(), stream_settings(), Rules, 100) != 0;
}

// The current song loaded afresh with its stream at sample `target`: rendered silently up to
// there, so that what follows is exactly what an unbroken play gives from that sample.
void position_stream(int64_t target) {
  load_image();
  StreamChannels = OutputChannels();
  // The frames before the target are not heard: rendered at the cheapest, one channel at
  // nearest, which steps the voices exactly as the stereo and interpolating render does.
  StreamSettings unheard = stream_settings();
  unheard.channels = 1;
  unheard.separation = 0;
  unheard.interpolation = Interpolation::Nearest;
  stream_start(unheard);
  if (target > 0) stream_skip(target, -1);
  stream_set_output(stream_settings());
  SongSamples = stream_ended() ? stream_place().samples : -1;
}

// The output starts afresh at stream sample `sample`: the records of what it played go.
void start_at(int64_t sample) {
  OutputBase = sample;
  StretchesKept = 0;
  record_stretch();
}

// The loader's verdict on the offered file, in a copy: a refused file changes nothing at all;
// an accepted one has defined its samples on the device.
bool offered_accepted() {
  // An old 15-sample module is read into the 31-sample layout first, as modplay reads it.
  std::string note;
  const std::string unplayable = prepare_module(Offered, note);
  if (!unplayable.empty()) {
    LoadError = unplayable;
    return false;
  }
  OfferedNote = note;
  if (!Loaded) audio_setup_offline();  // the loader defines samples through the device
  OfferedCopy = Offered;
  if (!pt_takemod(OfferedCopy.data(), OfferedCopy.size())) {
    LoadError = refusal(Offered, pt_last_error());
    return false;
  }
  LoadError.clear();
  return true;
}

// The stream sample heard now: the open output's, or where the stream stands without one.
int64_t heard_sample() {
  if (!OutputOpen) return OutputBase;
  const double heard = web_audio_heard_sample();
  return OutputBase + (heard < 0 ? 0 : static_cast<int64_t>(heard));
}

}  // namespace

extern "C" {

// A buffer of `length` bytes for the page to copy a file into; null when it is too large.
// The current song is not touched.
EMSCRIPTEN_KEEPALIVE uint8_t* web_player_buffer(int32_t length) {
  if (length < 0 || static_cast<size_t>(length) > LargestModule) return nullptr;
  Offered.assign(static_cast<size_t>(length), 0);
  // An empty file has nothing to copy, but the page still needs somewhere to copy it to.
  return Offered.empty() ? Image : Offered.data();
}

// 1 when the loader takes the file in the buffer; 0 with the reason, in modplay's words. A
// refused file changes nothing; an accepted one has moved the replayer and the device on, so
// the current song, if any, is loaded again and brought back to the sample it had rendered.
EMSCRIPTEN_KEEPALIVE int web_player_check() {
  if (!offered_accepted()) return 0;
  // The records of what is queued stay as they were.
  if (Loaded) position_stream(stream_place().samples);
  else audio_setup_offline();  // no voice left pointing into the copy
  return 1;
}

// Makes the file in the buffer the current song, stopped at its start, as modplay loads it:
// once to measure the song, and again to play it. 1 on success; 0 with the reason (and the
// current song kept) when the loader refuses it.
EMSCRIPTEN_KEEPALIVE int web_player_load() {
  if (!offered_accepted()) return 0;
  close_output();
  State = Output::Stopped;
  Finished = false;
  Pristine.swap(Offered);
  Note = OfferedNote;
  Title = module_title(Pristine);
  // Each song starts with every channel sounding.
  stream_set_muted(0);
  load_image();
  SongLength = stream_song_samples(0, LongestSong);
  position_stream(0);
  start_at(0);
  Loaded = true;
  return 1;
}

EMSCRIPTEN_KEEPALIVE const char* web_player_error() { return LoadError.c_str(); }
EMSCRIPTEN_KEEPALIVE const char* web_player_title() { return Title.c_str(); }
EMSCRIPTEN_KEEPALIVE const char* web_player_note() { return Note.c_str(); }
EMSCRIPTEN_KEEPALIVE int32_t web_player_channels() { return Loaded ? static_cast<int32_t>(LoadedSong.channel_count) : 0; }
EMSCRIPTEN_KEEPALIVE int32_t web_player_orders() { return Loaded ? LoadedSong.length : 0; }

// Plays the current song from where it stands (its start after a load or a stop), or on from a
// pause. 0 when there is nothing to play or no sound output.
EMSCRIPTEN_KEEPALIVE int web_player_play() {
  if (!Loaded) return 0;
  if (State == Output::Playing) return 1;
  if (State == Output::Stopped && stream_ended()) {
    position_stream(0);
    start_at(0);
  }
  Finished = false;
  if (State == Output::Paused && OutputOpen) {
    web_audio_suspend(0);
    SDL_PauseAudio(0);
    State = Output::Playing;
    return 1;
  }
  if (!open_output()) return 0;
  SDL_PauseAudio(0);
  State = Output::Playing;
  return 1;
}

// Lets a sound output that the browser holds until a gesture start (from the page's Play).
EMSCRIPTEN_KEEPALIVE void web_player_resume() {
  if (State == Output::Playing && OutputOpen) web_audio_suspend(0);
}

// Holds the sound where it is, queued buffers included.
EMSCRIPTEN_KEEPALIVE void web_player_pause() {
  if (State != Output::Playing) return;
  SDL_PauseAudio(1);
  web_audio_suspend(1);
  State = Output::Paused;
}

// Stops and puts the song back at its start.
EMSCRIPTEN_KEEPALIVE void web_player_stop() {
  if (!Loaded) return;
  close_output();
  State = Output::Stopped;
  Finished = false;
  position_stream(0);
  start_at(0);
}

// Moves to stream sample `sample` (0 to the song's length): the song is loaded again and
// rendered silently up to there. Playing, it plays on from there; otherwise it waits there,
// paused. 0 when there is no song.
EMSCRIPTEN_KEEPALIVE int web_player_seek(double sample) {
  if (!Loaded) return 0;
  int64_t target = sample < 0 ? 0 : static_cast<int64_t>(sample);
  if (target > SongLength) target = SongLength;
  const bool playing = State == Output::Playing;
  close_output();
  Finished = false;
  position_stream(target);
  start_at(target);
  State = Output::Paused;
  if (playing && !web_player_play()) State = Output::Paused;
  return 1;
}

// How the song sounds from now on: stereo separation in percent (0, one channel, to 100),
// reading 0 nearest (the demo's mixer), 1 linear, 2 cubic, 3 as an Amiga, and the Amiga that
// reading sounds like (500 or 1200). A song under way goes on from the sample heard, as if it
// had played that way from its start (a seek to there; the Amiga's filters start from silence).
EMSCRIPTEN_KEEPALIVE void web_player_set_sound(int32_t separation, int32_t reading, int32_t model) {
  separation = separation < 0 ? 0 : separation > 100 ? 100 : separation;
  const Interpolation chosen = reading == 0   ? Interpolation::Nearest
                               : reading == 1 ? Interpolation::Linear
                               : reading == 3 ? Interpolation::Amiga
                                              : Interpolation::Cubic;
  const AmigaModel machine = model == 1200 ? AmigaModel::A1200 : AmigaModel::A500;
  if (separation == Separation && chosen == Reading && machine == Model) return;
  Separation = separation;
  Reading = chosen;
  Model = machine;
  if (!Loaded) return;
  if (State == Output::Stopped) {
    // Stopped at the start, or finished: the next play loads the song afresh either way.
    if (!Finished) {
      position_stream(0);
      start_at(0);
    }
    return;
  }
  web_player_seek(static_cast<double>(heard_sample()));
}

// The replayer's rules from now on: 1 ProTracker 2.3's, 0 the show's own. The song is measured
// again (its length may differ by the rules); one under way goes on from the sample heard, as
// if it had played by these rules from its start.
EMSCRIPTEN_KEEPALIVE void web_player_set_rules(int32_t rules) {
  const ReplayRules chosen = rules == 0 ? ReplayRules::Show : ReplayRules::ProTracker;
  if (chosen == Rules) return;
  Rules = chosen;
  if (!Loaded) return;
  load_image();
  SongLength = stream_song_samples(0, LongestSong);
  if (State == Output::Stopped) {
    position_stream(0);
    start_at(0);
    Finished = false;
    return;
  }
  const int64_t heard = heard_sample();
  web_player_seek(static_cast<double>(heard < SongLength ? heard : SongLength));
}

// The channels left out of the sound, bit c for channel c + 1 (bits past the song's channels
// are dropped), from the next buffer rendered on; the buffers already queued sound as they
// were rendered. It holds across pauses, seeks and changes of the sound until the next song.
EMSCRIPTEN_KEEPALIVE void web_player_set_muted(uint32_t channels) {
  const uint32_t count = Loaded ? LoadedSong.channel_count : 0;
  stream_set_muted(count >= 32 ? channels : channels & ((uint32_t{1} << count) - 1));
}
EMSCRIPTEN_KEEPALIVE uint32_t web_player_muted() { return stream_muted(); }

// 0 stopped, 1 playing, 2 paused; a song heard to its end stops by itself and is finished.
EMSCRIPTEN_KEEPALIVE int web_player_state() {
  if (State == Output::Playing && SongSamples >= 0 && heard_sample() >= SongSamples) {
    close_output();
    State = Output::Stopped;
    Finished = true;
    // The place stays at the end until the next play starts the song again.
    OutputBase = SongSamples;
  }
  return static_cast<int>(State);
}

EMSCRIPTEN_KEEPALIVE int web_player_finished() { return Finished ? 1 : 0; }
// 1 while an output is open and the browser holds its sound (no gesture yet).
EMSCRIPTEN_KEEPALIVE int web_player_output_open() { return OutputOpen ? 1 : 0; }

// The place being heard: order, pattern, row, the time in milliseconds and the stream sample,
// then one level a channel (0 to 255, as bytes after the five words).
EMSCRIPTEN_KEEPALIVE const int32_t* web_player_place() {
  static int32_t place_heard[5 + MaxChannels / 4];
  std::memset(place_heard, 0, sizeof place_heard);
  if (!Loaded) return place_heard;
  const int64_t heard = heard_sample();
  const Stretch& stretch = stretch_at(heard);
  place_heard[0] = stretch.order;
  place_heard[1] = LoadedSong.orders[stretch.order & 127];
  place_heard[2] = stretch.row;
  place_heard[3] = static_cast<int32_t>(heard * 1000 / ShowRate);
  place_heard[4] = static_cast<int32_t>(heard);
  if (State == Output::Playing) std::memcpy(&place_heard[5], stretch.levels, MaxChannels);
  return place_heard;
}

// The song's length in milliseconds and in samples.
EMSCRIPTEN_KEEPALIVE int32_t web_player_length_ms() { return static_cast<int32_t>(SongLength * 1000 / ShowRate); }
EMSCRIPTEN_KEEPALIVE double web_player_length_samples() { return static_cast<double>(SongLength); }

// The converted cells of pattern `pattern` (channels x 64 of them, 4 bytes each: sample, note
// index, effect command, parameter), or null.
EMSCRIPTEN_KEEPALIVE const uint8_t* web_player_pattern(int32_t pattern) {
  if (!Loaded || pattern < 0 || pattern > LoadedSong.highest_pattern) return nullptr;
  return LoadedSong.pattern_starts[pattern];
}

}

namespace {
// Nothing to draw: the main loop is there because the browser's SDL tops up the sound output's
// queue after every animation frame of a main loop, and only then keeps it as full as the
// show's while the page's thread is busy now and then.
void page_frame() {}
}  // namespace

int main() {
  // Audio only; the page draws its own display.
  if (SDL_Init(SDL_INIT_AUDIO) < 0) return 1;
  emscripten_set_main_loop(page_frame, 0, 0);
  return 0;
}
