// modplay: plays 31-sample MOD files through the demo's own loader, replayer and mixer, to the
// sound card or to a WAV file, one after another.
#include <SDL.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "music/mod_loader.h"
#include "music/replayer.h"
#include "sound/audio_output.h"
#include "sound/sound_device.h"
#include "tools/capture/media_output.h"
#include "tools/modplay/module_file.h"
#include "tools/modplay/song_stream.h"
#include "tools/modplay/song_watch.h"
#include "tools/modplay/terminal.h"

#ifndef MODPLAY_VERSION
#define MODPLAY_VERSION "unknown"
#endif

namespace {

const char Usage[] =
    "Usage: modplay [OPTION]... MODULE...\n"
    "\n"
    "Plays 31-sample MOD modules (2 to 32 channels: M.K., M!K!, 4CHN, FLT4, 2CHN, 6CHN, 8CHN,\n"
    "FLT8, OCTA, 10CH to 32CH) one after another through the demo's own loader, replayer and\n"
    "mixer. Each plays once: it ends where the song would start over (past the last order\n"
    "entry, or on a jump back to a row already played) or on the tempo command F00. MODULE '-'\n"
    "reads the module from standard input. Title and channels, then the time played and the\n"
    "song's length, speed, tempo, order, pattern and row are shown on standard error.\n"
    "\n"
    "  -o, --output FILE   writes a 16-bit mono 44100 Hz WAV instead of playing ('-': standard\n"
    "                      output); several modules go into it one after another. It never\n"
    "                      replaces a MODULE, nor an existing file without --force\n"
    "  -f, --force         lets -o replace an existing file\n"
    "  -v, --volume N      loudness in percent, 0 to 400 (default 100, which keeps four\n"
    "                      full-volume channels below full scale; 200 is the demo's level)\n"
    "  -l, --loop          plays each song again and again where it would start over\n"
    "  --seconds N         plays exactly N seconds, going on past the song's end if need be\n"
    "  --ticks N           N ticks a second, whatever the module's tempo commands say;\n"
    "                      --ticks 41 -v 200 plays like the demo. Without it: 50 ticks a\n"
    "                      second, as the classic tracker, and Fxx with xx >= 32 sets\n"
    "                      2 x xx / 5\n"
    "  -q, --quiet         shows nothing while it plays\n"
    "  -h, --help          this text\n"
    "  --version           the version\n"
    "\n"
    "Keys while it plays: q or Escape quits, Space pauses and resumes, n goes on to the next\n"
    "module. Ctrl-C stops it too; the terminal is left as it was.\n";

constexpr size_t RenderChunk = 4096;
constexpr int32_t PercentMax = 400;

struct Options {
  std::vector<std::string> modules;
  std::string output;
  bool force = false;
  int32_t volume = 100;
  bool loop = false;
  double seconds = -1;
  int32_t ticks = 0;
  bool quiet = false;
};

int usage_error(const std::string& message) {
  std::fprintf(stderr, "modplay: %s\n(modplay --help shows the options)\n", message.c_str());
  return 2;
}

void say(const std::string& message) { std::fprintf(stderr, "modplay: %s\n", message.c_str()); }

enum class Parsed { Run, Help, Version, Wrong };

bool whole_number(const char* text, long low, long high, int32_t& value) {
  char* end = nullptr;
  const long n = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || n < low || n > high) return false;
  value = static_cast<int32_t>(n);
  return true;
}

Parsed parse(int argc, char** argv, Options& options, std::string& error) {
  bool options_end = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (options_end || arg == "-" || arg.empty() || arg[0] != '-') {
      options.modules.push_back(arg);
    } else if (arg == "--") {
      options_end = true;
    } else if (arg == "--help" || arg == "-h") {
      return Parsed::Help;
    } else if (arg == "--version") {
      return Parsed::Version;
    } else if (arg == "--quiet" || arg == "-q") {
      options.quiet = true;
    } else if (arg == "--force" || arg == "-f") {
      options.force = true;
    } else if (arg == "--loop" || arg == "-l") {
      options.loop = true;
    } else if (arg == "-o" || arg == "--output") {
      if (!value) return error = arg + " needs a FILE", Parsed::Wrong;
      options.output = argv[++i];
    } else if (arg == "-v" || arg == "--volume") {
      if (!value || !whole_number(value, 0, PercentMax, options.volume))
        return error = arg + " needs a whole number of percent from 0 to " + std::to_string(PercentMax),
               Parsed::Wrong;
      ++i;
    } else if (arg == "--seconds") {
      char* end = nullptr;
      options.seconds = value ? std::strtod(value, &end) : -1;
      if (!end || *end != '\0' || !(options.seconds >= 0) || options.seconds > 86400)
        return error = "--seconds needs a number of seconds (0 to 86400)", Parsed::Wrong;
      ++i;
    } else if (arg == "--ticks") {
      if (!value || !whole_number(value, 1, 1000, options.ticks))
        return error = "--ticks needs a whole number from 1 to 1000", Parsed::Wrong;
      ++i;
    } else {
      return error = "unknown option \"" + arg + "\"", Parsed::Wrong;
    }
  }
  int from_stdin = 0;
  for (const std::string& module : options.modules) from_stdin += module == "-";
  if (options.modules.empty()) return error = "no MODULE given", Parsed::Wrong;
  if (from_stdin > 1) return error = "standard input ('-') holds one module; it is named twice", Parsed::Wrong;
  if (from_stdin && isatty(STDIN_FILENO))
    return error = "'-' reads the module from standard input, which is a terminal here; give it with < FILE or a pipe",
           Parsed::Wrong;
  if (options.loop && !options.output.empty() && options.seconds < 0)
    return error = "--loop with -o would write for ever; give --seconds too", Parsed::Wrong;
  return Parsed::Run;
}

std::string plural(uint32_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string title_or_none(const std::string& title) { return title.empty() ? "(no title)" : "\"" + title + "\""; }

std::string clock_text(int64_t samples) {
  const int64_t seconds = samples / WavRate;
  char text[32];
  if (seconds >= 3600)
    std::snprintf(text, sizeof text, "%d:%02d:%02d", static_cast<int>(seconds / 3600),
                  static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
  else
    std::snprintf(text, sizeof text, "%02d:%02d", static_cast<int>(seconds / 60), static_cast<int>(seconds % 60));
  return text;
}

// The status line: redrawn in place on a terminal, written once when the song ends elsewhere
// (a log is not filled with redraws). The last one ends with a line end.
class Display {
 public:
  Display(bool quiet, int32_t ticks) : quiet_(quiet), ticks_(ticks), redraw_(isatty(STDERR_FILENO)) {}

  void begin(int64_t total) {
    total_ = total;
    shown_ = {};
  }

  void show(bool final, bool paused = false) {
    if (quiet_ || (!final && !redraw_)) return;
    const auto now = std::chrono::steady_clock::now();
    if (!final && now - shown_ < std::chrono::milliseconds(50)) return;
    shown_ = now;
    const StreamPlace place = stream_place();
    char rate[32];
    if (ticks_)
      std::snprintf(rate, sizeof rate, "%d ticks/s", static_cast<int>(ticks_));
    else
      std::snprintf(rate, sizeof rate, "tempo %3d", static_cast<int>(place.tempo));
    std::fprintf(stderr, "%s%s / %s  speed %2d  %s  order %3d/%d  pattern %3d  row %2d%s%s", redraw_ ? "\r" : "",
                 clock_text(place.samples).c_str(), clock_text(total_).c_str(), static_cast<int>(place.speed), rate,
                 static_cast<int>(place.order), static_cast<int>(LoadedSong.length),
                 static_cast<int>(LoadedSong.orders[place.order & 127]), static_cast<int>(place.row),
                 paused ? "  (paused)" : "", redraw_ ? "\033[K" : "");
    if (final) std::fputc('\n', stderr);
    std::fflush(stderr);
  }

 private:
  bool quiet_;
  int32_t ticks_;
  bool redraw_;
  int64_t total_ = 0;
  std::chrono::steady_clock::time_point shown_;
};

// Why a song stopped early.
enum class Stop { None, Next, Quit };

Stop stop_for_key(Key key) {
  if (key == Key::Quit) return Stop::Quit;
  if (key == Key::Next) return Stop::Next;
  return Stop::None;
}

// The sound card: opened at the first song, closed at the end. The callback renders the
// current song while one is set, else silence.
std::atomic<bool> SongActive{false};

void sound_card_callback(void*, uint8_t* stream, int length) {
  int16_t* samples = reinterpret_cast<int16_t*>(stream);
  const size_t count = static_cast<size_t>(length) / 2;
  const size_t n = SongActive.load(std::memory_order_acquire) ? stream_render(samples, count) : 0;
  std::memset(samples + n, 0, (count - n) * 2);
}

// Threads take their creator's signal mask. Held while SDL starts its audio thread, the quit and
// stop signals always reach the main thread, whose handlers restore the terminal and take the
// player through Ctrl-Z and fg.
class SignalsHeldFromThreads {
 public:
  SignalsHeldFromThreads() {
    sigset_t held;
    sigemptyset(&held);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGTSTP}) sigaddset(&held, signal_number);
    pthread_sigmask(SIG_BLOCK, &held, &saved_);
  }
  ~SignalsHeldFromThreads() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

 private:
  sigset_t saved_;
};

class SoundCard {
 public:
  std::string open() {
    if (open_) return "";
    const SignalsHeldFromThreads held;
    // SDL would turn SIGINT and SIGTERM into a quit event that nobody reads here.
    setenv("SDL_NO_SIGNAL_HANDLERS", "1", 1);
    if (SDL_Init(SDL_INIT_AUDIO) < 0) return std::string("cannot start SDL audio: ") + SDL_GetError();
    SDL_AudioSpec wanted;
    std::memset(&wanted, 0, sizeof wanted);
    wanted.freq = WavRate;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = 1;
    wanted.samples = 2048;
    wanted.callback = sound_card_callback;
    audio_quieten_alsa();
    if (SDL_OpenAudio(&wanted, nullptr) < 0) {
      const std::string reason = SDL_GetError();
      SDL_Quit();
      return "cannot open the sound card (" + reason + "); -o FILE writes a WAV instead";
    }
    open_ = true;
    SDL_PauseAudio(0);
    return "";
  }
  // The callback is held while the next song is loaded into the replayer and the mixer;
  // released, it plays that song, or silence when none was loaded.
  void hold() {
    locked_ = open_;
    if (locked_) SDL_LockAudio();
    SongActive.store(false, std::memory_order_release);
  }
  void release(bool song_loaded) {
    SongActive.store(song_loaded, std::memory_order_release);
    if (locked_) SDL_UnlockAudio();
    locked_ = false;
  }
  void pause(bool paused) { SDL_PauseAudio(paused ? 1 : 0); }
  void close(bool drain) {
    if (!open_) return;
    // The last buffers are still in the sound card.
    if (drain) SDL_Delay(250);
    SDL_CloseAudio();
    SDL_Quit();
    open_ = false;
  }

 private:
  bool open_ = false;
  bool locked_ = false;
};

Stop play_to_card(SoundCard& card, Display& display) {
  bool paused = false;
  while (!stream_ended()) {
    if (signals_caught()) return Stop::Quit;
    const Key key = keys_read();
    if (key == Key::Pause) {
      paused = !paused;
      card.pause(paused);
      display.show(false, paused);
    }
    const Stop stop = stop_for_key(key);
    if (stop != Stop::None) {
      // The next module starts playing, not paused.
      if (paused) card.pause(false);
      return stop;
    }
    SDL_Delay(20);
    display.show(false, paused);
  }
  return Stop::None;
}

// One WAV for all the songs, begun at the first song that loads. When writing fails, the file
// goes again if this run created it as a new regular file; a device, a FIFO or a file that was
// there before is left as it is.
class WavOutput {
 public:
  explicit WavOutput(std::string path) : path_(std::move(path)) {}
  std::string begin() {
    if (open_) return "";
    struct stat before;
    const bool existed = path_ == "-" || ::stat(path_.c_str(), &before) == 0;
    const bool opened = wav_.open(path_);
    open_ = true;  // a failed open may still hold the file
    struct stat made;
    created_ = !existed && ::stat(path_.c_str(), &made) == 0 && S_ISREG(made.st_mode);
    if (created_) made_ = made;
    if (opened) return "";
    const std::string error = wav_.error();
    abandon();
    return error;
  }
  // "" or the one reason the WAV could not be finished.
  std::string close() {
    if (!open_) return "";
    open_ = false;
    if (wav_.close()) return "";
    abandon();
    return wav_.error();
  }
  // After a failed write: the file is closed and, if this run made it, removed; nothing more
  // is said about it.
  void abandon() {
    if (open_) wav_.close();
    open_ = false;
    struct stat now;
    if (created_ && ::stat(path_.c_str(), &now) == 0 && S_ISREG(now.st_mode) && now.st_dev == made_.st_dev &&
        now.st_ino == made_.st_ino)
      ::unlink(path_.c_str());
    created_ = false;
  }
  WavWriter& wav() { return wav_; }

 private:
  std::string path_;
  WavWriter wav_;
  bool open_ = false;
  bool created_ = false;
  struct stat made_ {};
};

Stop play_to_wav(WavWriter& wav, Display& display, std::string& error) {
  static int16_t samples[RenderChunk];
  while (!stream_ended()) {
    if (signals_caught()) return Stop::Quit;
    const Stop stop = stop_for_key(keys_read());
    if (stop != Stop::None) return stop;
    const size_t n = stream_render(samples, RenderChunk);
    if (!wav.write(samples, n)) {
      error = wav.error();
      return Stop::Quit;
    }
    display.show(false);
  }
  return Stop::None;
}

// The loader converts the image in place and the replayer and the mixer point into it, so it
// lives until the next song replaces it; `pristine` keeps the bytes as read.
std::vector<uint8_t> Pristine;
std::vector<uint8_t> Image;

// Every load starts from the program's start state: nothing one module set reaches the next.
bool load(std::string& error) {
  Image = Pristine;
  audio_setup_offline();
  pt_new_song();
  if (pt_init(Image.data(), Image.size())) return true;
  error = refusal(Pristine, pt_last_error());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::string parse_error;
  switch (parse(argc, argv, options, parse_error)) {
    case Parsed::Help:
      std::fputs(Usage, stdout);
      return 0;
    case Parsed::Version:
      std::printf("modplay %s\n", MODPLAY_VERSION);
      return 0;
    case Parsed::Wrong:
      return usage_error(parse_error);
    case Parsed::Run:
      break;
  }
  const bool to_wav = !options.output.empty();
  if (to_wav) {
    const std::string refused = check_output(options.output, options.modules, options.force);
    if (!refused.empty()) {
      say(refused);
      return 1;
    }
  }

  // Keys come from the terminal: standard input, or the controlling terminal when standard
  // input carries a module.
  bool stdin_module = false;
  for (const std::string& module : options.modules) stdin_module |= module == "-";
  int key_fd = STDIN_FILENO;
  if (stdin_module) key_fd = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (key_fd >= 0) keys_start(key_fd);
  signals_catch();

  Display display(options.quiet, options.ticks);
  SoundCard card;
  WavOutput wav(options.output);
  bool any_failed = false;
  bool played_any = false;
  Stop stop = Stop::None;
  const int64_t limit = options.seconds >= 0 ? std::llround(options.seconds * WavRate) : -1;

  for (size_t m = 0; m < options.modules.size() && stop != Stop::Quit; ++m) {
    const std::string& name = options.modules[m];
    const std::string shown_name = name == "-" ? "standard input" : name;
    std::string error = read_module(name, Pristine);
    if (signals_caught()) break;
    std::string note;
    if (error.empty()) error = prepare_module(Pristine, note);
    if (!error.empty()) {
      say(shown_name + ": " + error);
      any_failed = true;
      continue;
    }
    card.hold();
    if (!load(error)) {
      card.release(false);
      say(shown_name + ": " + error);
      any_failed = true;
      continue;
    }
    // One pass through the song without mixing gives its length; then it is loaded afresh.
    const int64_t total = limit >= 0 ? limit : stream_song_samples(options.ticks, LongestSong);
    load(error);
    SoundDevice.snd_set_master_volume(stream_master_level(LoadedSong.channel_count, options.volume));
    stream_start(StreamSettings{options.ticks, limit, options.loop});
    error = to_wav ? wav.begin() : card.open();
    if (!error.empty()) {
      card.release(false);
      say(error);
      any_failed = true;
      break;
    }
    if (!note.empty()) say(shown_name + ": " + note);
    if (!options.quiet)
      std::fprintf(stderr, "%s: %s  %s, %s, %s\n", shown_name.c_str(), title_or_none(module_title(Pristine)).c_str(),
                   plural(LoadedSong.channel_count, "channel", "channels").c_str(),
                   plural(LoadedSong.length, "order", "orders").c_str(),
                   options.ticks ? (std::to_string(options.ticks) + " ticks a second").c_str()
                                 : "50 ticks a second and tempo commands");
    display.begin(total);
    card.release(true);
    played_any = true;
    std::string write_error;
    stop = to_wav ? play_to_wav(wav.wav(), display, write_error) : play_to_card(card, display);
    display.show(true);
    if (!write_error.empty()) {
      wav.abandon();
      say(write_error);
      any_failed = true;
    }
    if (stop == Stop::Next) stop = Stop::None;
  }

  card.hold();
  card.close(played_any && stop == Stop::None && !signals_caught());
  const std::string close_error = wav.close();
  if (!close_error.empty()) {
    say(close_error);
    any_failed = true;
  }
  keys_stop();
  if (signals_caught()) signals_die(signals_caught());
  return any_failed ? 1 : 0;
}
