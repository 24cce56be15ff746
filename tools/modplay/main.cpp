// modplay: plays any 31-sample MOD file through the demo's own loader, replayer and mixer, to
// the sound card or to a WAV file.
#include <SDL.h>

#include <cerrno>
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
#include "tools/capture/media_output.h"
#include "tools/modplay/song_stream.h"

namespace {

const char Usage[] =
    "Usage: modplay [-o FILE] [--seconds N] [--ticks N] [--quiet] MODULE\n"
    "\n"
    "Plays a 31-sample MOD module (2 to 32 channels: M.K., M!K!, 4CHN, FLT4, 2CHN, 6CHN,\n"
    "8CHN, FLT8, OCTA, 10CH to 32CH) through the demo's own loader, replayer and mixer, once:\n"
    "it ends where the song would start over (past the last order entry, or on a jump back\n"
    "to a row already played) or on the tempo command F00. Title, channel count, order and\n"
    "row are shown on standard error while it plays.\n"
    "\n"
    "  -o, --output FILE  writes a 16-bit mono 44100 Hz WAV instead of playing ('-': stdout)\n"
    "  --seconds N        plays exactly N seconds, going on past the song's end if need be\n"
    "  --ticks N          N ticks a second, whatever the module's tempo commands say;\n"
    "                     --ticks 41 plays like the demo. Without it: 50 ticks a second, as\n"
    "                     the classic tracker, and Fxx with xx >= 32 sets 2 x xx / 5\n"
    "  --quiet            shows nothing while it plays\n"
    "  --help             this text\n";

// Larger than any 31-sample module can be: 128 patterns of 32 channels and 31 longest samples.
constexpr size_t LargestModule = 8 * 1024 * 1024;
constexpr size_t RenderChunk = 4096;

struct Options {
  std::string module;
  std::string output;
  double seconds = -1;
  int32_t ticks = 0;
  bool quiet = false;
};

int usage_error(const std::string& message) {
  std::fprintf(stderr, "modplay: %s\n(modplay --help shows the options)\n", message.c_str());
  return 2;
}

int failure(const std::string& message) {
  std::fprintf(stderr, "modplay: %s\n", message.c_str());
  return 1;
}

std::string parse(int argc, char** argv, Options& options, bool& help) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--help" || arg == "-h") {
      help = true;
      return "";
    } else if (arg == "--quiet" || arg == "-q") {
      options.quiet = true;
    } else if (arg == "-o" || arg == "--output") {
      if (!has_value) return arg + " needs a FILE";
      options.output = argv[++i];
    } else if (arg == "--seconds") {
      char* end = nullptr;
      options.seconds = has_value ? std::strtod(argv[++i], &end) : -1;
      if (!end || *end != '\0' || !(options.seconds >= 0) || options.seconds > 86400)
        return "--seconds needs a number of seconds (0 to 86400)";
    } else if (arg == "--ticks") {
      char* end = nullptr;
      const long ticks = has_value ? std::strtol(argv[++i], &end, 10) : 0;
      if (!end || *end != '\0' || ticks < 1 || ticks > 1000) return "--ticks needs a whole number from 1 to 1000";
      options.ticks = static_cast<int32_t>(ticks);
    } else if (arg.size() > 1 && arg[0] == '-') {
      return "unknown option \"" + arg + "\"";
    } else if (options.module.empty()) {
      options.module = arg;
    } else {
      return "one MODULE at a time (\"" + options.module + "\" and \"" + arg + "\")";
    }
  }
  if (options.module.empty()) return "no MODULE given";
  return "";
}

// Empty string on success, else the reason.
std::string read_module(const std::string& path, std::vector<uint8_t>& image) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return std::string("cannot read it: ") + std::strerror(errno);
  uint8_t chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
    image.insert(image.end(), chunk, chunk + n);
    if (image.size() > LargestModule) {
      std::fclose(file);
      return "too large for a MOD module (" + std::to_string(LargestModule / (1024 * 1024)) + " MiB at most)";
    }
  }
  const bool failed = std::ferror(file) != 0;
  const int error = errno;
  std::fclose(file);
  if (failed) return std::string("cannot read it: ") + std::strerror(error);
  return "";
}

// The 20 title bytes, up to the first zero, with anything unprintable shown as '.'.
std::string module_title(const std::vector<uint8_t>& image) {
  std::string title;
  for (size_t i = 0; i < 20 && i < image.size() && image[i] != 0; ++i)
    title += image[i] >= 32 && image[i] < 127 ? static_cast<char>(image[i]) : '.';
  while (!title.empty() && title.back() == ' ') title.pop_back();
  return title;
}

class Display {
 public:
  explicit Display(bool quiet) : quiet_(quiet) {}

  void show(bool final) {
    if (quiet_) return;
    const auto now = std::chrono::steady_clock::now();
    if (!final && now - shown_ < std::chrono::milliseconds(50)) return;
    shown_ = now;
    const StreamPlace place = stream_place();
    const int64_t seconds = place.samples / WavRate;
    std::fprintf(stderr, "\rorder %3d/%-3d  pattern %3d  row %2d  %3d:%02d", static_cast<int>(place.order),
                 static_cast<int>(LoadedSong.length), static_cast<int>(LoadedSong.orders[place.order & 127]),
                 static_cast<int>(place.row), static_cast<int>(seconds / 60), static_cast<int>(seconds % 60));
    if (final) std::fputc('\n', stderr);
    std::fflush(stderr);
  }

 private:
  bool quiet_;
  std::chrono::steady_clock::time_point shown_;
};

int write_wav(const std::string& path, Display& display) {
  WavWriter wav;
  if (!wav.open(path)) return failure(wav.error());
  static int16_t samples[RenderChunk];
  while (!stream_ended()) {
    const size_t n = stream_render(samples, RenderChunk);
    if (!wav.write(samples, n)) return failure(wav.error());
    display.show(false);
  }
  display.show(true);
  if (!wav.close()) return failure(wav.error());
  return 0;
}

void sound_card_callback(void*, uint8_t* stream, int length) {
  int16_t* samples = reinterpret_cast<int16_t*>(stream);
  const size_t count = static_cast<size_t>(length) / 2;
  const size_t n = stream_render(samples, count);
  std::memset(samples + n, 0, (count - n) * 2);
}

int play(Display& display) {
  if (SDL_Init(SDL_INIT_AUDIO) < 0) return failure(std::string("cannot start SDL audio: ") + SDL_GetError());
  SDL_AudioSpec wanted;
  std::memset(&wanted, 0, sizeof wanted);
  wanted.freq = WavRate;
  wanted.format = AUDIO_S16SYS;
  wanted.channels = 1;
  wanted.samples = 2048;
  wanted.callback = sound_card_callback;
  if (SDL_OpenAudio(&wanted, nullptr) < 0) {
    const std::string reason = SDL_GetError();
    SDL_Quit();
    return failure("cannot open the sound card (" + reason + "); -o FILE writes a WAV instead");
  }
  SDL_PauseAudio(0);
  while (!stream_ended()) {
    SDL_Delay(20);
    display.show(false);
  }
  // The last buffers are still in the sound card.
  SDL_Delay(250);
  display.show(true);
  SDL_CloseAudio();
  SDL_Quit();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  bool help = false;
  const std::string parse_error = parse(argc, argv, options, help);
  if (help) {
    std::fputs(Usage, stdout);
    return 0;
  }
  if (!parse_error.empty()) return usage_error(parse_error);

  // The loader converts the image in place and the replayer and the mixer keep pointing into
  // it, so it lives until the program ends.
  static std::vector<uint8_t> image;
  const std::string read_error = read_module(options.module, image);
  if (!read_error.empty()) return failure(options.module + ": " + read_error);

  audio_setup_offline();
  const std::string title = module_title(image);
  if (!pt_init(image.data(), image.size()))
    return failure(options.module + ": refused by the loader: " + pt_last_error());

  if (!options.quiet)
    std::fprintf(stderr, "modplay: \"%s\"  %u channels, %u orders, %s\n", title.c_str(),
                 static_cast<unsigned>(LoadedSong.channel_count), static_cast<unsigned>(LoadedSong.length),
                 options.ticks ? (std::to_string(options.ticks) + " ticks a second").c_str()
                               : "50 ticks a second and tempo commands");

  const int64_t limit = options.seconds >= 0 ? std::llround(options.seconds * WavRate) : -1;
  stream_start(StreamSettings{options.ticks, limit});
  Display display(options.quiet);
  return options.output.empty() ? play(display) : write_wav(options.output, display);
}
