// modplay: plays 31-sample MOD files through the demo's own loader, replayer and mixer, to the
// sound card or to a WAV file, one after another.
#include <SDL.h>
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "music/mod_loader.h"
#include "music/player_state.h"
#include "music/replayer.h"
#include "sound/audio_output.h"
#include "sound/sound_device.h"
#include "sound/stereo_mixer.h"
#include "tools/media/media_output.h"
#include "player/module_file.h"
#include "player/song_stream.h"
#include "player/song_watch.h"
#include "tools/modplay/terminal.h"

#ifndef MODPLAY_VERSION
#define MODPLAY_VERSION "unknown"
#endif

namespace {

const char Usage[] =
    "Usage: modplay [OPTION]... MODULE...\n"
    "\n"
    "Plays MOD modules (31 samples and 2 to 32 channels: M.K., M!K!, 4CHN, FLT4, 2CHN, 6CHN,\n"
    "8CHN, FLT8, OCTA, 10CH to 32CH; and 15-sample Soundtracker modules) one after another\n"
    "through the demo's own loader, replayer and mixer. Each plays once: it ends where the song\n"
    "would start over (past the last order entry, or on a jump back to a row already played) or\n"
    "on the tempo command F00. MODULE '-' reads the module from standard input. Title and\n"
    "channels, then the time played and the song's length, speed, tempo, order, pattern, row and\n"
    "the channels' levels are shown on standard error, as far as the terminal is wide.\n"
    "\n"
    "  -o, --output FILE   writes a WAV instead of playing ('-': standard output); several\n"
    "                      modules go into it one after another. It never replaces a MODULE,\n"
    "                      nor an existing file without --force\n"
    "  -f, --force         lets -o replace an existing file\n"
    "  -v, --volume N      loudness in percent, 0 to 400 (default 100, which keeps four\n"
    "                      full-volume channels below full scale; 200 is the demo's level)\n"
    "  -s, --stereo N      stereo separation in percent, 0 to 100 (default 70): channels play\n"
    "                      left, right, right, left as on the Amiga, and 8xx / E8x pan them\n"
    "  -m, --mono          one channel (a mono WAV)\n"
    "  -i, --interpolation nearest|linear|cubic\n"
    "                      how the samples are read between their bytes (default cubic, a\n"
    "                      4-point spline); nearest repeats each byte, as the demo's mixer does\n"
    "  -r, --rate HZ       output rate, 8000 to 96000 (default 44100)\n"
    "  -b, --bits N        8 or 16 bits a sample in the WAV (default 16)\n"
    "  -S, --start WHEN    starts each module at a time ([MIN:]SEC) or at an order (oN, from 0)\n"
    "  -M, --mute LIST     mutes channels, numbered from 1: commas and ranges, as 2,4-6; a\n"
    "                      number past a module's channels is left out for it. A muted\n"
    "                      channel plays on unheard; the others sound as they do without it\n"
    "  --solo LIST         plays only these channels (with -M, those of them it leaves)\n"
    "  -I, --info          lists each module's samples (number, name, length, loop, volume,\n"
    "                      finetune) and plays nothing\n"
    "  -l, --loop          plays each song again and again where it would start over\n"
    "  --seconds N         plays exactly N seconds, going on past the song's end if need be\n"
    "  --ticks N           N ticks a second, whatever the module's tempo commands say;\n"
    "                      --ticks 41 -v 200 --stereo 0 --interpolation nearest plays like the\n"
    "                      demo. Without it: 50 ticks a second, as the classic tracker, and Fxx\n"
    "                      with xx >= 32 sets 2 x xx / 5\n"
    "  -q, --quiet         shows nothing while it plays\n"
    "  -h, --help          this text\n"
    "  --version           the version\n"
    "\n"
    "Options may come anywhere, as --volume=50, -v50 or -v 50; short ones group (-qf); '--'\n"
    "ends them.\n"
    "\n"
    "Keys while it plays: q or Escape quits, Space pauses and resumes, Left and Right seek 10\n"
    "seconds back and ahead, n and p go to the next and the previous module, i lists the\n"
    "samples, 1 to 9 and 0 mute and unmute channels 1 to 10 (their meters show x, and 'muted'\n"
    "lists them), ! unmutes every channel; each module starts with the channels of -M and\n"
    "--solo muted. Ctrl-C stops it too; the terminal is left as it was.\n";

constexpr size_t RenderChunk = 16384;
constexpr int32_t PercentMax = 400;
constexpr int32_t DefaultSeparation = 70;
constexpr int32_t LowestRate = 8000;
constexpr int32_t HighestRate = 96000;
constexpr int32_t SeekSeconds = 10;

struct Options {
  std::vector<std::string> modules;
  std::string output;
  bool force = false;
  int32_t volume = 100;
  bool loop = false;
  double seconds = -1;
  int32_t ticks = 0;
  bool quiet = false;
  int32_t separation = DefaultSeparation;
  bool mono = false;
  Interpolation interpolation = Interpolation::Cubic;
  int32_t rate = StreamRate;
  int32_t bits = 16;
  double start_seconds = 0;
  int32_t start_order = -1;
  bool info = false;
  uint32_t mute = 0;  // bit c: channel c + 1
  bool solo_given = false;
  uint32_t solo = 0;
};

int usage_error(const std::string& message) {
  std::fprintf(stderr, "modplay: %s\n(modplay --help shows the options)\n", message.c_str());
  return 2;
}

void say(const std::string& message) { std::fprintf(stderr, "modplay: %s\n", message.c_str()); }

enum class Parsed { Run, Help, Version, Wrong };

bool whole_number(const char* text, long low, long high, int32_t& value) {
  char* end = nullptr;
  errno = 0;
  const long n = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0 || n < low || n > high) return false;
  value = static_cast<int32_t>(n);
  return true;
}

bool seconds_number(const char* text, double high, double& value) {
  char* end = nullptr;
  value = std::strtod(text, &end);
  return end != text && *end == '\0' && value >= 0 && value <= high;
}

// [MIN:]SEC, or oN for an order.
bool start_point(const char* text, double& seconds, int32_t& order) {
  if (text[0] == 'o' || text[0] == 'O') return whole_number(text + 1, 0, 127, order);
  const char* colon = std::strchr(text, ':');
  if (!colon) return seconds_number(text, 86400, seconds);
  int32_t minutes = 0;
  const std::string head(text, colon);
  double rest = 0;
  if (!whole_number(head.c_str(), 0, 1440, minutes) || !seconds_number(colon + 1, 59.999, rest)) return false;
  seconds = minutes * 60.0 + rest;
  return true;
}

// Channels listed from 1, as 2,4-6, into bits (bit c: channel c + 1); numbers above 32, which
// no module has, are taken and left out. "" or why the list is wrong, to follow the option's name.
std::string channel_list(const char* text, uint32_t& channels) {
  const std::string example = " (channels from 1, as 2,4-6)";
  channels = 0;
  if (!*text) return "needs a list of channels" + example;
  for (const char* entry = text;;) {
    const char* comma = std::strchr(entry, ',');
    const std::string item = comma ? std::string(entry, comma) : std::string(entry);
    if (item.empty()) return "has an empty entry in \"" + std::string(text) + "\"" + example;
    const size_t dash = item.find('-');
    const std::string ends[2] = {item.substr(0, dash), dash == std::string::npos ? item : item.substr(dash + 1)};
    long numbers[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
      const std::string& digits = ends[k];
      if (digits.empty() || digits.size() > 9 ||
          digits.find_first_not_of("0123456789") != std::string::npos)
        return "takes channel numbers, not \"" + item + "\"" + example;
      numbers[k] = std::strtol(digits.c_str(), nullptr, 10);
      if (numbers[k] == 0) return "counts channels from 1: \"" + item + "\" names channel 0";
    }
    if (numbers[0] > numbers[1])
      return "has the range \"" + item + "\" backwards (" + ends[1] + "-" + ends[0] + " is the way round)";
    for (long c = numbers[0]; c <= numbers[1] && c <= 32; ++c) channels |= 1u << (c - 1);
    if (!comma) return "";
    entry = comma + 1;
  }
}

// Bits of channels as the list that channel_list reads: 2,4-6.
std::string channel_list_text(uint32_t channels) {
  std::string text;
  for (int c = 0; c < 32; ++c) {
    if (!(channels >> c & 1)) continue;
    int last = c;
    while (last < 31 && (channels >> (last + 1) & 1)) ++last;
    text += (text.empty() ? "" : ",") + std::to_string(c + 1);
    if (last > c) text += "-" + std::to_string(last + 1);
    c = last;
  }
  return text;
}

enum LongOnly { SecondsOption = 1000, TicksOption, VersionOption, SoloOption };

const option LongOptions[] = {
    {"output", required_argument, nullptr, 'o'},
    {"force", no_argument, nullptr, 'f'},
    {"volume", required_argument, nullptr, 'v'},
    {"stereo", required_argument, nullptr, 's'},
    {"mono", no_argument, nullptr, 'm'},
    {"interpolation", required_argument, nullptr, 'i'},
    {"rate", required_argument, nullptr, 'r'},
    {"bits", required_argument, nullptr, 'b'},
    {"start", required_argument, nullptr, 'S'},
    {"mute", required_argument, nullptr, 'M'},
    {"solo", required_argument, nullptr, SoloOption},
    {"info", no_argument, nullptr, 'I'},
    {"loop", no_argument, nullptr, 'l'},
    {"quiet", no_argument, nullptr, 'q'},
    {"help", no_argument, nullptr, 'h'},
    {"seconds", required_argument, nullptr, SecondsOption},
    {"ticks", required_argument, nullptr, TicksOption},
    {"version", no_argument, nullptr, VersionOption},
    {nullptr, 0, nullptr, 0},
};
const char ShortOptions[] = ":o:fv:s:mi:r:b:S:M:Ilqh";

// The option as the user wrote it, for messages.
std::string option_name(int code) {
  for (const option& o : LongOptions)
    if (o.name && o.val == code) return code < 256 ? "-" + std::string(1, static_cast<char>(code)) + "/--" + o.name
                                                    : std::string("--") + o.name;
  return "-" + std::string(1, static_cast<char>(code));
}

Parsed parse(int argc, char** argv, Options& options, std::string& error) {
  opterr = 0;
  optind = 1;
  int code;
  int long_index = -1;
  while ((code = getopt_long(argc, argv, ShortOptions, LongOptions, &long_index)) != -1) {
    const char* value = optarg;
    switch (code) {
      case 'h':
        return Parsed::Help;
      case VersionOption:
        return Parsed::Version;
      case 'q':
        options.quiet = true;
        break;
      case 'f':
        options.force = true;
        break;
      case 'l':
        options.loop = true;
        break;
      case 'm':
        options.mono = true;
        break;
      case 'I':
        options.info = true;
        break;
      case 'o':
        if (!*value) return error = option_name(code) + " needs a FILE", Parsed::Wrong;
        options.output = value;
        break;
      case 'v':
        if (!whole_number(value, 0, PercentMax, options.volume))
          return error = option_name(code) + " needs a whole number of percent from 0 to " +
                         std::to_string(PercentMax),
                 Parsed::Wrong;
        break;
      case 's':
        if (!whole_number(value, 0, 100, options.separation))
          return error = option_name(code) + " needs a separation in percent from 0 to 100", Parsed::Wrong;
        break;
      case 'i':
        if (std::strcmp(value, "nearest") == 0)
          options.interpolation = Interpolation::Nearest;
        else if (std::strcmp(value, "linear") == 0)
          options.interpolation = Interpolation::Linear;
        else if (std::strcmp(value, "cubic") == 0)
          options.interpolation = Interpolation::Cubic;
        else
          return error = option_name(code) + " is nearest, linear or cubic, not \"" + value + "\"", Parsed::Wrong;
        break;
      case 'r':
        if (!whole_number(value, LowestRate, HighestRate, options.rate))
          return error = option_name(code) + " needs a rate in Hz from 8000 to 96000", Parsed::Wrong;
        break;
      case 'b':
        if (!whole_number(value, 8, 16, options.bits) || (options.bits != 8 && options.bits != 16))
          return error = option_name(code) + " is 8 or 16", Parsed::Wrong;
        break;
      case 'S':
        if (!start_point(value, options.start_seconds, options.start_order))
          return error = option_name(code) + " needs a time ([MIN:]SEC) or an order (oN, 0 to 127)", Parsed::Wrong;
        break;
      case 'M':
      case SoloOption: {
        uint32_t channels = 0;
        const std::string wrong = channel_list(value, channels);
        if (!wrong.empty()) return error = option_name(code) + " " + wrong, Parsed::Wrong;
        // Given more than once, the lists add up.
        if (code == 'M') {
          options.mute |= channels;
        } else {
          options.solo |= channels;
          options.solo_given = true;
        }
        break;
      }
      case SecondsOption:
        if (!seconds_number(value, 86400, options.seconds))
          return error = "--seconds needs a number of seconds (0 to 86400)", Parsed::Wrong;
        break;
      case TicksOption:
        if (!whole_number(value, 1, 1000, options.ticks))
          return error = "--ticks needs a whole number from 1 to 1000", Parsed::Wrong;
        break;
      case ':':
        return error = (optopt ? option_name(optopt) : std::string(argv[optind - 1])) + " needs a value",
               Parsed::Wrong;
      default: {
        const std::string word = optopt && optopt < 256 ? "-" + std::string(1, static_cast<char>(optopt))
                                                       : std::string(argv[optind - 1]);
        return error = "unknown option \"" + word + "\"", Parsed::Wrong;
      }
    }
  }
  for (int i = optind; i < argc; ++i) options.modules.push_back(argv[i]);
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

std::string clock_text(int64_t frames, int32_t rate) {
  const int64_t seconds = frames / rate;
  char text[32];
  if (seconds >= 3600)
    std::snprintf(text, sizeof text, "%d:%02d:%02d", static_cast<int>(seconds / 3600),
                  static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
  else
    std::snprintf(text, sizeof text, "%02d:%02d", static_cast<int>(seconds / 60), static_cast<int>(seconds % 60));
  return text;
}

// The status line: redrawn in place on a terminal, written once when the song ends elsewhere
// (a log is not filled with redraws). It keeps to the terminal's width, leaving out the fields
// that matter least first, and is drawn again at once when the terminal changes its size. The
// last one ends with a line end.
class Display {
 public:
  Display(bool quiet, int32_t ticks, int32_t rate)
      : quiet_(quiet), ticks_(ticks), rate_(rate), redraw_(isatty(STDERR_FILENO)) {}

  void begin(int64_t total) {
    total_ = total;
    shown_ = {};
  }

  void show(bool final, bool paused = false) {
    if (quiet_ || (!final && !redraw_)) return;
    const bool resized = terminal_resized();
    const auto now = std::chrono::steady_clock::now();
    if (!final && !resized && now - shown_ < std::chrono::milliseconds(50)) return;
    shown_ = now;
    const int columns = redraw_ ? terminal_columns(STDERR_FILENO) : 0;
    const std::string line = status_line(stream_place(), redraw_ ? stream_levels() : "", paused, columns > 0 ? columns - 1 : 0);
    std::fprintf(stderr, "%s%s%s", redraw_ ? "\r" : "", line.c_str(), redraw_ ? "\033[K" : "");
    if (final) std::fputc('\n', stderr);
    std::fflush(stderr);
  }

  int64_t total() const { return total_; }

  // Clears the status line for lines of other text.
  void clear() {
    if (!quiet_ && redraw_) std::fputs("\r\033[K", stderr);
  }

 private:
  // The fields in the order shown, each with the rank at which it goes for lack of room
  // (1 goes first); `width` 0 keeps them all.
  std::string status_line(const StreamPlace& place, const std::string& levels, bool paused, int width) const {
    char text[64];
    struct Field {
      std::string text;
      int rank;
    };
    std::vector<Field> fields;
    fields.push_back({clock_text(place.samples, rate_) + " / " + clock_text(total_, rate_), 99});
    std::snprintf(text, sizeof text, "speed %2d", static_cast<int>(place.speed));
    fields.push_back({text, 3});
    if (ticks_)
      std::snprintf(text, sizeof text, "%d ticks/s", static_cast<int>(ticks_));
    else
      std::snprintf(text, sizeof text, "tempo %3d", static_cast<int>(place.tempo));
    fields.push_back({text, 4});
    std::snprintf(text, sizeof text, "order %3d/%d", static_cast<int>(place.order), static_cast<int>(LoadedSong.length));
    fields.push_back({text, 6});
    std::snprintf(text, sizeof text, "pattern %3d", static_cast<int>(LoadedSong.orders[place.order & 127]));
    fields.push_back({text, 2});
    std::snprintf(text, sizeof text, "row %2d", static_cast<int>(place.row));
    fields.push_back({text, 5});
    if (!levels.empty()) fields.push_back({"[" + levels + "]", 1});
    // What is muted stays after the place in the song has gone for lack of room.
    if (stream_muted()) fields.push_back({"muted " + channel_list_text(stream_muted()), 7});
    if (paused) fields.push_back({"(paused)", 98});
    for (int dropped = 0;; ++dropped) {
      std::string line;
      for (const Field& field : fields)
        if (field.rank > dropped) line += (line.empty() ? "" : "  ") + field.text;
      if (width <= 0 || static_cast<int>(line.size()) <= width || dropped > 100)
        return width > 0 && static_cast<int>(line.size()) > width ? line.substr(0, static_cast<size_t>(width)) : line;
    }
  }

  bool quiet_;
  int32_t ticks_;
  int32_t rate_;
  bool redraw_;
  int64_t total_ = 0;
  std::chrono::steady_clock::time_point shown_;
};

// The sample list of a module image in the 31-sample layout: number, name, length, loop,
// volume and finetune of every sample with a name or a sound (authors write messages there).
void list_samples(const std::vector<uint8_t>& image) {
  std::fprintf(stderr, "  #  %-22s  %6s  %-13s  %3s  %s\n", "name", "length", "loop", "vol", "finetune");
  for (int s = 1; s <= 31; ++s) {
    const uint8_t* h = image.data() + 20 + (s - 1) * 30;
    std::string name;
    for (int i = 0; i < 22 && h[i]; ++i) name += h[i] >= 32 && h[i] < 127 ? static_cast<char>(h[i]) : '.';
    const SampleInfo& info = SampleInfoTable[s];
    if (name.empty() && info.length == 0) continue;
    char loop[32] = "-";
    if (info.loop_length > 2)
      std::snprintf(loop, sizeof loop, "%u-%u", info.loop_start, info.loop_start + info.loop_length);
    const int finetune = info.finetune < 8 ? info.finetune : info.finetune - 16;
    std::fprintf(stderr, " %2d  %-22s  %6u  %-13s  %3u  %+d\n", s, name.c_str(), info.length, loop, info.volume,
                 finetune);
  }
}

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

// The sound card: opened at the first song, closed at the end. The callback renders the
// current song while one is set, else silence.
std::atomic<bool> SongActive{false};
int32_t CardChannels = 1;

void sound_card_callback(void*, uint8_t* stream, int length) {
  int16_t* samples = reinterpret_cast<int16_t*>(stream);
  const size_t frames = static_cast<size_t>(length) / 2 / static_cast<size_t>(CardChannels);
  const size_t n = SongActive.load(std::memory_order_acquire) ? stream_render(samples, frames) : 0;
  std::memset(samples + n * static_cast<size_t>(CardChannels), 0,
              (frames - n) * 2 * static_cast<size_t>(CardChannels));
}

// Threads take their creator's signal mask. Held while SDL starts its audio thread, the quit and
// stop signals always reach the main thread, whose handlers restore the terminal and take the
// player through Ctrl-Z and fg.
class SignalsHeldFromThreads {
 public:
  SignalsHeldFromThreads() {
    sigset_t held;
    sigemptyset(&held);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGTSTP, SIGCONT, SIGWINCH}) sigaddset(&held, signal_number);
    pthread_sigmask(SIG_BLOCK, &held, &saved_);
  }
  ~SignalsHeldFromThreads() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

 private:
  sigset_t saved_;
};

class SoundCard {
 public:
  std::string open(int32_t rate, int32_t channels) {
    if (open_) return "";
    const SignalsHeldFromThreads held;
    // SDL would turn SIGINT and SIGTERM into a quit event that nobody reads here.
    setenv("SDL_NO_SIGNAL_HANDLERS", "1", 1);
    if (SDL_Init(SDL_INIT_AUDIO) < 0) return std::string("cannot start SDL audio: ") + SDL_GetError();
    CardChannels = channels;
    if (!open_audio_output(rate, sound_card_callback, channels, 1)) {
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
  // After hold: the callback gives silence from now on, and is let go before the audio thread
  // is joined (which waits for it).
  void close(bool drain) {
    if (!open_) return;
    if (locked_) SDL_UnlockAudio();
    locked_ = false;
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

// One WAV for all the songs, begun at the first song that loads. When writing fails, the file
// goes again if this run created it as a new regular file (the output rule of media_output);
// a device, a FIFO or a file that was there before is left as it is.
class WavOutput {
 public:
  WavOutput(std::string path, const WavFormat& format) : path_(std::move(path)), format_(format) {}
  std::string begin() {
    if (open_) return "";
    open_ = true;  // a failed open may still hold the file
    if (wav_.open(path_, format_)) return "";
    const std::string error = wav_.error();
    abandon();
    return error;
  }
  // "" or the one reason the WAV could not be finished.
  std::string close() {
    if (!open_) return "";
    open_ = false;
    if (wav_.close()) return "";
    remove_created_output(path_);
    return wav_.error();
  }
  // After a failed write: the file is closed and, if this run made it, removed; nothing more
  // is said about it.
  void abandon() {
    if (open_) wav_.close();
    open_ = false;
    remove_created_output(path_);
  }
  WavWriter& wav() { return wav_; }

 private:
  std::string path_;
  WavFormat format_;
  WavWriter wav_;
  bool open_ = false;
};

// The loader converts the image in place and the replayer and the mixer point into it, so it
// lives until the next song replaces it; `Pristine` keeps the bytes as read (and made ready).
std::vector<uint8_t> Pristine;
std::vector<uint8_t> Image;
std::vector<uint8_t> StandardInput;  // read once: 'p' may come back to it
bool StandardInputRead = false;

struct Playing {
  const Options* options;
  StreamSettings stream;
};

// Every load starts from the program's start state: nothing one module set reaches the next.
bool load(const Playing& playing, std::string& error) {
  Image = Pristine;
  audio_setup_offline();
  if (playing.stream.rate != StreamRate) {
    install_offline_mixer_device(playing.stream.rate);
    SoundDevice.snd_open();
  }
  pt_new_song();
  if (playing.stream.channels == 2) stream_place_channels_in_stereo();
  if (!pt_init(Image.data(), Image.size())) {
    error = refusal(Pristine, pt_last_error());
    return false;
  }
  SoundDevice.snd_set_master_volume(stream_master_level(LoadedSong.channel_count, playing.options->volume));
  return true;
}

// Loads the song afresh and plays it silently up to `frames` (or order `order`): a seek lands
// on exactly what an unbroken play gives there. False when the song ends before.
bool start_at(const Playing& playing, int64_t frames, int32_t order) {
  std::string error;
  load(playing, error);
  stream_start(playing.stream);
  if (frames <= 0 && order < 0) return true;
  const bool reached = stream_skip(frames > 0 ? frames : LongestSong, order);
  if (playing.stream.sample_limit >= 0) stream_limit_from_here(playing.stream.sample_limit);
  return reached;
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
    } else if (key == Key::Info) {
      display.clear();
      list_samples(Pristine);
      display.begin(display.total());
    } else if (key == Key::Back || key == Key::Ahead) {
      card.hold();
      const int64_t step = int64_t{SeekSeconds} * playing.stream.rate;
      const int64_t now = stream_place().samples;
      const int64_t target = key == Key::Back ? (now > step ? now - step : 0) : now + step;
      const bool reached = start_at(playing, target, -1);
      card.release(true);
      if (!reached) return Stop::Next;
      display.begin(display.total());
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

Stop play_to_wav(WavWriter& wav, Display& display, int32_t channels, std::string& error) {
  static int16_t samples[2 * RenderChunk];
  while (!stream_ended()) {
    if (signals_caught()) return Stop::Quit;
    const Key key = keys_read();
    mute_for_key(key);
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
  const bool to_wav = !options.output.empty() && !options.info;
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
  if (key_fd >= 0 && !options.info) keys_start(key_fd);
  signals_catch();
  // A module that never comes (a FIFO nobody writes) is waited for until a quit signal.
  read_module_with(wait_open, wait_read);

  Playing playing{&options, StreamSettings{}};
  playing.stream.ticks_per_second = options.ticks;
  playing.stream.sample_limit = options.seconds >= 0 ? std::llround(options.seconds * options.rate) : -1;
  playing.stream.loop = options.loop;
  playing.stream.rate = options.rate;
  // Separation 0 puts the same in both channels: one is written.
  playing.stream.channels = options.mono || options.separation == 0 ? 1 : 2;
  playing.stream.separation = options.separation;
  playing.stream.interpolation = options.interpolation;
  Display display(options.quiet, options.ticks, options.rate);
  SoundCard card;
  WavFormat format;
  format.rate = options.rate;
  format.channels = static_cast<uint16_t>(playing.stream.channels);
  format.bits = static_cast<uint16_t>(options.bits);
  WavOutput wav(options.output, format);
  bool any_failed = false;
  bool played_any = false;
  Stop stop = Stop::None;

  for (size_t m = 0; m < options.modules.size() && stop != Stop::Quit;) {
    const std::string& name = options.modules[m];
    const std::string shown_name = name == "-" ? "standard input" : name;
    std::string error = read_named(name);
    if (signals_caught()) break;
    std::string note;
    if (error.empty()) error = prepare_module(Pristine, note);
    if (!error.empty()) {
      say(shown_name + ": " + error);
      any_failed = true;
      ++m;
      continue;
    }
    card.hold();
    if (!load(playing, error)) {
      card.release(false);
      say(shown_name + ": " + error);
      any_failed = true;
      ++m;
      continue;
    }
    if (!note.empty()) say(shown_name + ": " + note);
    if (options.info) {
      std::fprintf(stderr, "%s: %s  %s, %s\n", shown_name.c_str(), title_or_none(module_title(Pristine)).c_str(),
                   plural(LoadedSong.channel_count, "channel", "channels").c_str(),
                   plural(LoadedSong.length, "order", "orders").c_str());
      list_samples(Pristine);
      card.release(false);
      ++m;
      continue;
    }
    // Keys change the muted channels for the module playing; the next one starts from the options.
    stream_set_muted(muted_by_options(options, LoadedSong.channel_count));
    // One pass through the song without mixing gives its length; then it is loaded afresh.
    const int64_t limit = playing.stream.sample_limit;
    const int64_t total = limit >= 0 ? limit : stream_song_samples(options.ticks, LongestSong, options.rate);
    if (!start_at(playing, std::llround(options.start_seconds * options.rate), options.start_order)) {
      card.release(false);
      say(shown_name + ": --start is past the end of the song");
      any_failed = true;
      ++m;
      continue;
    }
    error = to_wav ? wav.begin() : card.open(options.rate, playing.stream.channels);
    if (!error.empty()) {
      card.release(false);
      say(error);
      any_failed = true;
      break;
    }
    if (!options.quiet)
      std::fprintf(stderr, "%s: %s  %s, %s, %s\n", shown_name.c_str(), title_or_none(module_title(Pristine)).c_str(),
                   plural(LoadedSong.channel_count, "channel", "channels").c_str(),
                   plural(LoadedSong.length, "order", "orders").c_str(),
                   options.ticks ? (std::to_string(options.ticks) + " ticks a second").c_str()
                                 : "50 ticks a second and tempo commands");
    if (!options.quiet && stream_muted() == channel_bits(LoadedSong.channel_count))
      say(shown_name + ": every one of its channels is muted");
    display.begin(total);
    card.release(true);
    played_any = true;
    std::string write_error;
    stop = to_wav ? play_to_wav(wav.wav(), display, playing.stream.channels, write_error)
                  : play_to_card(card, display, playing);
    display.show(true);
    if (!write_error.empty()) {
      wav.abandon();
      say(write_error);
      any_failed = true;
    }
    if (stop == Stop::Previous) {
      if (m > 0) --m;
      stop = Stop::None;
    } else {
      if (stop == Stop::Next) stop = Stop::None;
      ++m;
    }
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
