// The module player page: any 31-sample MOD file (2 to 32 channels) through the demo's loader,
// replayer and mixer, played as modplay plays it by default (50 ticks a second and the tempo
// commands, once through, at its loudness), to the browser's sound output.
#include <SDL.h>
#include <emscripten.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "music/mod_loader.h"
#include "music/replayer.h"
#include "sound/audio_output.h"
#include "sound/sound_device.h"
#include "tools/modplay/module_file.h"
#include "tools/modplay/song_stream.h"

extern "C" {
// web/browser_sdl.js
int web_audio_clock_install();
double web_audio_heard_sample();
void web_audio_suspend(int suspended);
void web_audio_close_context();
}

namespace {

constexpr uint16_t BufferSamples = 2048;

// The file as the page gave it, and the image that the loader converts in place and the
// replayer and the mixer keep pointing into; every play from the start loads it afresh.
std::vector<uint8_t> Pristine;
uint8_t Image[LargestModule];
std::string LoadError;
std::string Title;
int64_t SongLength = 0;  // samples of one pass through the song
bool Loaded = false;
bool Fresh = false;  // loaded and not yet played: the image is in its start state

enum class Output { Stopped, Playing, Paused };
Output State = Output::Stopped;

// Where the song was at the end of each of the latest buffers, by buffer number, so that the
// page shows the place being heard rather than the one being rendered.
constexpr int32_t HistoryBuffers = 256;
StreamPlace PlaceAfterBuffer[HistoryBuffers];
int32_t BuffersRendered = 0;
int64_t SongSamples = -1;  // once the stream has ended: the samples it had

void stream_callback(void*, uint8_t* stream, int length) {
  int16_t* samples = reinterpret_cast<int16_t*>(stream);
  const size_t count = static_cast<size_t>(length) / 2;
  // The browser's SDL_PauseAudio stops only one of the timers that call back for sound, and
  // throws away what a paused callback fills: the song must not go on unheard meanwhile.
  if (State != Output::Playing) {
    std::memset(samples, 0, count * 2);
    return;
  }
  const size_t n = stream_render(samples, count);
  std::memset(samples + n, 0, (count - n) * 2);
  PlaceAfterBuffer[BuffersRendered % HistoryBuffers] = stream_place();
  ++BuffersRendered;
  if (stream_ended() && SongSamples < 0) SongSamples = stream_place().samples;
}

bool open_output() {
  SDL_AudioSpec wanted;
  std::memset(&wanted, 0, sizeof wanted);
  wanted.freq = StreamRate;
  wanted.format = AUDIO_S16SYS;
  wanted.channels = 1;
  wanted.samples = BufferSamples;
  wanted.callback = stream_callback;
  if (SDL_OpenAudio(&wanted, nullptr) < 0) return false;
  web_audio_clock_install();
  return true;
}

void close_output() {
  SDL_PauseAudio(1);
  SDL_CloseAudio();
  // Buffers already queued would still sound; a new context drops them.
  web_audio_close_context();
}

// The mixer afresh (no voice left pointing into the old image) and the file loaded from its
// first byte, as modplay loads it.
bool load_image() {
  if (!Pristine.empty()) std::memcpy(Image, Pristine.data(), Pristine.size());
  audio_setup_offline();
  return pt_init(Image, Pristine.size()) != 0;
}

}  // namespace

extern "C" {

// A buffer of `length` bytes for the page to copy the file into; null when it is too large.
EMSCRIPTEN_KEEPALIVE uint8_t* web_player_buffer(int32_t length) {
  if (length < 0 || static_cast<size_t>(length) > LargestModule) return nullptr;
  if (State != Output::Stopped) close_output();
  State = Output::Stopped;
  Loaded = Fresh = false;
  Pristine.assign(static_cast<size_t>(length), 0);
  // An empty file has nothing to copy, but the page still needs somewhere to copy it to.
  return Pristine.empty() ? Image : Pristine.data();
}

// Loads the file in the buffer as modplay does before it plays: from the random generator's
// first state (the replayer's random waveform comes from rand), once to measure the song, and
// again to play it. 1 on success; 0 with the reason, in modplay's words.
EMSCRIPTEN_KEEPALIVE int web_player_load() {
  std::srand(1);
  Title = module_title(Pristine);
  if (!load_image()) {
    LoadError = refusal(Pristine, pt_last_error());
    Loaded = Fresh = false;
    return 0;
  }
  SongLength = stream_song_samples(0, LongestSong);
  load_image();
  SoundDevice.snd_set_master_volume(stream_master_level(LoadedSong.channel_count, 100));
  LoadError.clear();
  Loaded = Fresh = true;
  return 1;
}

EMSCRIPTEN_KEEPALIVE const char* web_player_error() { return LoadError.c_str(); }
EMSCRIPTEN_KEEPALIVE const char* web_player_title() { return Title.c_str(); }
EMSCRIPTEN_KEEPALIVE int32_t web_player_channels() { return Loaded ? static_cast<int32_t>(LoadedSong.channel_count) : 0; }
EMSCRIPTEN_KEEPALIVE int32_t web_player_orders() { return Loaded ? LoadedSong.length : 0; }

// Plays the module loaded last from its start (the page loads it afresh for every play from
// the start), or on from a pause. 0 when there is nothing to play or no sound output.
EMSCRIPTEN_KEEPALIVE int web_player_play() {
  if (State == Output::Playing) return 1;
  if (State == Output::Paused) {
    web_audio_suspend(0);
    SDL_PauseAudio(0);
    State = Output::Playing;
    return 1;
  }
  if (!Fresh) return 0;
  if (!open_output()) return 0;
  Fresh = false;  // the song is being played: a later play loads it again
  BuffersRendered = 0;
  SongSamples = -1;
  stream_start(StreamSettings{0, -1, false});
  SDL_PauseAudio(0);
  State = Output::Playing;
  return 1;
}

// Holds the sound where it is, queued buffers included.
EMSCRIPTEN_KEEPALIVE void web_player_pause() {
  if (State != Output::Playing) return;
  SDL_PauseAudio(1);
  web_audio_suspend(1);
  State = Output::Paused;
}

EMSCRIPTEN_KEEPALIVE void web_player_stop() {
  if (State == Output::Stopped) return;
  close_output();
  State = Output::Stopped;
}

// 0 stopped, 1 playing, 2 paused; a song heard to its end stops by itself.
EMSCRIPTEN_KEEPALIVE int web_player_state() {
  if (State == Output::Playing && SongSamples >= 0 && web_audio_heard_sample() >= static_cast<double>(SongSamples))
    web_player_stop();
  return static_cast<int>(State);
}

// The place being heard: order, pattern, row and the time in milliseconds.
EMSCRIPTEN_KEEPALIVE const int32_t* web_player_place() {
  static int32_t place_heard[4];
  place_heard[0] = place_heard[1] = place_heard[2] = place_heard[3] = 0;
  if (BuffersRendered == 0) return place_heard;
  const double heard = web_audio_heard_sample();
  int32_t buffer = heard < 0 ? 0 : static_cast<int32_t>(heard / BufferSamples);
  if (buffer >= BuffersRendered) buffer = BuffersRendered - 1;
  if (buffer < BuffersRendered - HistoryBuffers) buffer = BuffersRendered - HistoryBuffers;
  const StreamPlace& place = PlaceAfterBuffer[buffer % HistoryBuffers];
  place_heard[0] = place.order;
  place_heard[1] = LoadedSong.orders[place.order & 127];
  place_heard[2] = place.row;
  place_heard[3] = heard < 0 ? 0 : static_cast<int32_t>(heard * 1000 / StreamRate);
  return place_heard;
}

// The song's length in milliseconds.
EMSCRIPTEN_KEEPALIVE int32_t web_player_length_ms() { return static_cast<int32_t>(SongLength * 1000 / StreamRate); }

}

int main() {
  // Audio only; the page draws its own display.
  if (SDL_Init(SDL_INIT_AUDIO) < 0) return 1;
  return 0;
}
