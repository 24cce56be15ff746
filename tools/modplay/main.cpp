// modplay: plays 31-sample MOD files through the demo's own loader, replayer and mixer, to the
// sound card or to a WAV file, one after another.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "music/mod_loader.h"
#include "music/player_state.h"
#include "music/replayer.h"
#include "player/module_file.h"
#include "player/song_stream.h"
#include "player/song_watch.h"
#include "tools/media/media_output.h"
#include "tools/modplay/display.h"
#include "tools/modplay/options.h"
#include "tools/modplay/sound_card.h"
#include "tools/modplay/terminal.h"
#include "tools/modplay/wav_output.h"

#ifndef MODPLAY_VERSION
#define MODPLAY_VERSION "unknown"
#endif

namespace {

constexpr size_t RenderChunk = 16384;
constexpr int32_t SeekSeconds = 10;

int usage_error(const std::string& message) {
  std::fprintf(stderr, "modplay: %s\n(modplay --help shows the options)\n", message.c_str());
  return 2;
}

void say(const std::string& message) { std::fprintf(stderr, "modplay: %s\n", message.c_str()); }

// Why a song stopped early.
enum class Stop { None, Next, Previous, Quit };

uint32_t channel_bits(uint32_t channel_count) { return channel_count >= 32 ? ~0u : (1u << channel_count) - 1; }

// The channels of the module that -M and --solo leave out.
uint32_t muted_by_options(const Options& options, uint32_t channel_count) {
  uint32_t muted = options.mute;
  if (options.solo_given) muted |= ~options.solo;
  return muted & channel_bits(channel_count);
}

// 1 to 9 and 0 toggle the module's channels 1 to 10 (a key past its channels does nothing),
// ! unmutes them all.
void mute_for_key(Key key) {
  const int channel = key_channel(key);
  if (key == Key::UnmuteAll)
    stream_set_muted(0);
  else if (channel >= 0 && static_cast<uint32_t>(channel) < LoadedSong.channel_count)
    stream_set_muted(stream_muted() ^ (1u << channel));
}

Stop stop_for_key(Key key) {
  if (key == Key::Quit) return Stop::Quit;
  if (key == Key::Next) return Stop::Next;
  if (key == Key::Previous) return Stop::Previous;
  return Stop::None;
}

// The loader converts the image in place and the replayer and the mixer point into it, so it
// lives until the next song replaces it; `Pristine` keeps the bytes as read (and made ready).
std::vector<uint8_t> Pristine;
std::vector<uint8_t> Image;
std::vector<uint8_t> StandardInput;  // read once: 'p' may come back to it
bool StandardInputRead = false;

struct Playing {
  const Options* options;
  StreamSettings stream;
  int64_t song_end = 0;  // the frame where the song starts over
  int64_t end_at = -1;   // -t: the frame where it ends at the latest; < 0: none
};

// -t: the stream ends at `end_at` unless the song, played once, ends first.
void keep_time_limit(const Playing& playing) {
  if (playing.end_at < 0 || playing.stream.sample_limit >= 0) return;
  if (!playing.stream.loop && playing.end_at >= playing.song_end) return;
  const int64_t now = stream_place().samples;
  stream_limit_from_here(playing.end_at > now ? playing.end_at - now : 0);
}

// Every load starts from the program's start state: nothing one module set reaches the next.
bool load(const Playing& playing, std::string& error) {
  Image = Pristine;
  if (!stream_load(Image.data(), Image.size(), playing.stream, playing.options->rules, playing.options->volume)) {
    error = refusal(Pristine, pt_last_error());
    return false;
  }
  return true;
}

// Loads the song afresh and plays it silently up to `frames` (or order `order`): a seek lands
// on exactly what an unbroken play gives there. False when the song ends before.
bool start_at(const Playing& playing, int64_t frames, int32_t order) {
  std::string error;
  load(playing, error);
  if (frames <= 0 && order < 0) {
    stream_start(playing.stream);
    return keep_time_limit(playing), true;
  }
  // The start lies within one pass of the song: the skip runs without the sample limit, which
  // counts from the start.
  StreamSettings skipping = playing.stream;
  skipping.sample_limit = -1;
  stream_start(skipping);
  const bool reached = stream_skip(frames > 0 ? frames : LongestSong, order);
  if (playing.stream.sample_limit >= 0) stream_limit_from_here(playing.stream.sample_limit);
  keep_time_limit(playing);
  return reached;
}

// Left and Right: the song reloaded and played silently to ten seconds back or ahead. False
// when ahead is past the song's end.
bool seek_for_key(Key key, SoundCard& card, const Playing& playing) {
  card.hold();
  const int64_t step = int64_t{SeekSeconds} * playing.stream.rate;
  const int64_t now = stream_place().samples;
  const int64_t target = key == Key::Back ? (now > step ? now - step : 0) : now + step;
  const bool reached = start_at(playing, target, -1);
  card.release(true);
  return reached;
}

// i and h: the samples or the keys, above the status line.
void show_above(Display& display, Key key) {
  display.clear();
  if (key == Key::Info)
    list_samples(Pristine);
  else
    std::fputs(KeysHelp, stderr);
  display.begin(display.total());
}

Stop play_to_card(SoundCard& card, Display& display, const Playing& playing) {
  bool paused = false;
  while (!stream_ended()) {
    if (signals_caught()) return Stop::Quit;
    const Key key = keys_read();
    mute_for_key(key);
    if (key == Key::Pause) {
      paused = !paused;
      card.pause(paused);
      display.show(false, paused);
    } else if (key == Key::Info || key == Key::Help) {
      show_above(display, key);
    } else if (key == Key::Back || key == Key::Ahead) {
      if (!seek_for_key(key, card, playing)) return Stop::Next;
      display.begin(display.total());
    }
    const Stop stop = stop_for_key(key);
    if (stop != Stop::None) {
      // The next module starts playing, not paused.
      if (paused) card.pause(false);
      return stop;
    }
    SoundCard::nap();
    display.show(false, paused);
  }
  return Stop::None;
}

Stop play_to_wav(WavWriter& wav, Display& display, int32_t channels, std::string& error) {
  static int16_t samples[2 * RenderChunk];
  while (!stream_ended()) {
    if (signals_caught()) return Stop::Quit;
    const Key key = keys_read();
    mute_for_key(key);
    if (key == Key::Info || key == Key::Help) show_above(display, key);
    const Stop stop = stop_for_key(key);
    if (stop != Stop::None) return stop;
    const size_t n = stream_render(samples, RenderChunk);
    if (!wav.write(samples, n * static_cast<size_t>(channels))) {
      error = wav.error();
      return Stop::Quit;
    }
    display.show(false);
  }
  return Stop::None;
}

// Reads a module, standard input only the first time.
std::string read_named(const std::string& name) {
  if (name != "-") return read_module(name, Pristine);
  if (!StandardInputRead) {
    const std::string error = read_module(name, StandardInput);
    StandardInputRead = true;
    if (!error.empty()) return error;
  }
  Pristine = StandardInput;
  return "";
}

StreamSettings stream_settings(const Options& options) {
  StreamSettings stream{};
  stream.ticks_per_second = options.ticks;
  stream.sample_limit = options.seconds >= 0 ? std::llround(options.seconds * options.rate) : -1;
  stream.loop = options.loop;
  stream.rate = options.rate;
  // Separation 0 puts the same in both channels: one is written.
  stream.channels = options.mono || options.separation == 0 ? 1 : 2;
  stream.separation = options.separation;
  stream.interpolation = options.interpolation;
  stream.amiga_model = options.amiga_model;
  return stream;
}

WavFormat wav_format(const Options& options, const StreamSettings& stream) {
  WavFormat format;
  format.rate = options.rate;
  format.channels = static_cast<uint16_t>(stream.channels);
  format.bits = static_cast<uint16_t>(options.bits);
  return format;
}

// Keys come from the terminal: standard input, or the controlling terminal when standard
// input carries a module.
bool start_keys(const Options& options) {
  bool stdin_module = false;
  for (const std::string& module : options.modules) stdin_module |= module == "-";
  int key_fd = STDIN_FILENO;
  if (stdin_module) key_fd = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
  return key_fd >= 0 && !options.info && keys_start(key_fd);
}

// -R: the list in a random order.
void shuffle_modules(std::vector<std::string>& modules) {
  std::random_device seed;
  std::mt19937 random(seed());
  std::shuffle(modules.begin(), modules.end(), random);
}

// The run over the list of modules: each read, loaded and played (or listed) in turn, to the
// one sound card or the one WAV.
class Run {
 public:
  Run(const Options& options, bool keys_read)
      : options_(options),
        hint_(keys_read && !options.quiet),
        playing_{&options, stream_settings(options)},
        to_wav_(!options.output.empty() && !options.info),
        display_(options.quiet, options.ticks, options.rate),
        wav_(options.output, wav_format(options, playing_.stream)) {}

  // Plays the modules from the first; the program's status.
  int play_all() {
    int64_t played_before_round = 0;
    for (size_t m = 0; m < options_.modules.size() && stop_ != Stop::Quit;) {
      const bool went_on = play_module(options_.modules[m]);
      if (signals_caught()) break;
      if (!went_on) {
        any_failed_ = true;
        if (output_failed_) break;
      }
      if (stop_ == Stop::Previous) {
        if (m > 0) --m;
        stop_ = Stop::None;
      } else {
        if (stop_ == Stop::Next) stop_ = Stop::None;
        ++m;
      }
      // --loop-all: the list again from the top, unless none of it could be played.
      if (m == options_.modules.size() && options_.loop_all && songs_played_ > played_before_round) {
        m = 0;
        played_before_round = songs_played_;
      }
    }
    return finish();
  }

 private:
  // Reads, loads and plays one module; false when it failed (said on standard error).
  bool play_module(const std::string& name) {
    const std::string shown_name = name == "-" ? "standard input" : name;
    std::string error = read_named(name);
    if (signals_caught()) return true;
    std::string note;
    if (error.empty()) error = prepare_module(Pristine, note);
    if (!error.empty()) return say(shown_name + ": " + error), false;
    card_.hold();
    if (!load(playing_, error)) {
      card_.release(false);
      return say(shown_name + ": " + error), false;
    }
    if (!note.empty() && !options_.quiet) say(shown_name + ": " + note);
    if (options_.info) {
      std::fprintf(stderr, "%s: %s\n", shown_name.c_str(), song_words(false).c_str());
      list_samples(Pristine);
      card_.release(false);
      return true;
    }
    // Keys change the muted channels for the module playing; the next one starts from the options.
    stream_set_muted(muted_by_options(options_, LoadedSong.channel_count));
    // One pass through the song without mixing gives its length; then it is loaded afresh.
    const int64_t limit = playing_.stream.sample_limit;
    playing_.song_end = stream_song_samples(options_.ticks, LongestSong, options_.rate);
    playing_.end_at = -1;
    if (!start_at(playing_, std::llround(options_.start_seconds * options_.rate), options_.start_order)) {
      card_.release(false);
      return say(shown_name + ": --start is past the end of the song"), false;
    }
    // The status line shows the time within the pass over the pass's length when it loops.
    int64_t total = limit >= 0 && !options_.loop ? limit : playing_.song_end;
    if (options_.time_limit >= 0) {
      playing_.end_at = stream_place().samples + std::llround(options_.time_limit * options_.rate);
      keep_time_limit(playing_);
      if (limit < 0 && !options_.loop) total = std::min(total, playing_.end_at);
    }
    error = to_wav_ ? wav_.begin() : card_.open(options_.rate, playing_.stream.channels);
    // A stop signal while the output waits to open (a FIFO with no reader) is a stop.
    if (!error.empty() && signals_caught()) return card_.release(false), true;
    if (!error.empty()) {
      card_.release(false);
      output_failed_ = true;
      return say(error), false;
    }
    if (!options_.quiet) std::fprintf(stderr, "%s: %s\n", shown_name.c_str(), song_words(true).c_str());
    if (hint_) say("h shows the keys");
    hint_ = false;
    if (!options_.quiet && stream_muted() == channel_bits(LoadedSong.channel_count))
      say(shown_name + ": every one of its channels is muted");
    display_.begin(total);
    card_.release(true);
    ++songs_played_;
    return play_loaded();
  }

  // The title, channels and orders of the loaded song, and how its ticks are timed.
  std::string song_words(bool with_ticks) const {
    std::string words = title_or_none(module_title(Pristine)) + "  " +
                        plural(LoadedSong.channel_count, "channel", "channels") + ", " +
                        plural(LoadedSong.length, "order", "orders");
    if (with_ticks)
      words += ", " + (options_.ticks ? std::to_string(options_.ticks) + " ticks a second"
                                      : std::string("50 ticks a second and tempo commands"));
    return words;
  }

  // Plays the loaded song to its end or a key; false when the WAV could not be written.
  bool play_loaded() {
    std::string write_error;
    stop_ = to_wav_ ? play_to_wav(wav_.wav(), display_, playing_.stream.channels, write_error)
                    : play_to_card(card_, display_, playing_);
    display_.show(true);
    if (write_error.empty()) return true;
    // The WAV as long as a WAV can be: it stays, valid, cut where the line says.
    const WavWriter& wav = wav_.wav();
    if (wav.frames_written() >= wav_data_limit(wav.format())) return say(write_error), false;
    wav_.abandon();
    // A write that a stop signal cut short is the stop, not a fault of the output.
    if (!signals_caught()) say(write_error);
    return false;
  }

  int finish() {
    card_.hold();
    card_.close(songs_played_ > 0 && stop_ == Stop::None && !signals_caught());
    const std::string close_error = wav_.close();
    if (!close_error.empty()) {
      say(close_error);
      any_failed_ = true;
    }
    keys_stop();
    if (signals_caught()) signals_die(signals_caught());
    return any_failed_ ? 1 : 0;
  }

  const Options& options_;
  bool hint_;
  Playing playing_;
  bool to_wav_;
  Display display_;
  SoundCard card_;
  WavOutput wav_;
  bool any_failed_ = false;
  bool output_failed_ = false;
  int64_t songs_played_ = 0;
  Stop stop_ = Stop::None;
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::string parse_error;
  switch (parse_options(argc, argv, options, parse_error)) {
    case Parsed::Help:
      std::fputs(Usage, stdout);
      std::fputs(KeysHelp, stdout);
      return 0;
    case Parsed::Version:
      std::printf("modplay %s\n", MODPLAY_VERSION);
      return 0;
    case Parsed::Wrong:
      return usage_error(parse_error);
    case Parsed::Failed:
      say(parse_error);
      return 1;
    case Parsed::Run:
      break;
  }
  if (!options.output.empty() && !options.info) {
    const std::string refused = check_output(options.output, options.modules, options.force);
    if (!refused.empty()) {
      say(refused);
      return 1;
    }
  }
  // Past the file-size limit a write fails (EFBIG) and says so, instead of the signal ending
  // the program with a partial file. A named output whose reader goes away is a failed write
  // too; standard output keeps SIGPIPE's quiet end, as a pipeline's tools do.
  signal(SIGXFSZ, SIG_IGN);
  if (!options.output.empty() && options.output != "-") signal(SIGPIPE, SIG_IGN);
  if (options.random) shuffle_modules(options.modules);
  const bool keys_read = start_keys(options);
  signals_catch();
  // A module that never comes (a FIFO nobody writes) is waited for until a quit signal.
  read_module_with(wait_open, wait_read);
  Run run(options, keys_read);
  return run.play_all();
}
