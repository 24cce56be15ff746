// Arbitrary bytes through the module player's file layer, as modplay plays a file: the first
// four bytes are the options, the rest the file. The format check, the 15-sample conversion and
// the padding of missing sample bytes (prepare_module), the title and the refusal text, then
// the load under the rules the options choose, one pass measured without mixing, the load
// again, the seek that --start makes (a time and an order) and a short render, mono or stereo
// at one of four rates, with some channels muted. Every output is checked: lengths, the place
// in the song, the levels, and a stereo render at separation 0 whose two channels are equal.
// A check that fails aborts, and the input is a finding like a crash.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "music/mod_loader.h"
#include "music/replayer.h"
#include "music/rules.h"
#include "player/module_file.h"
#include "player/song_stream.h"
#include "sound/sound_device.h"
#include "sound/stereo_mixer.h"

namespace {

constexpr size_t OptionBytes = 4;
constexpr int32_t Rates[4] = {ShowRate, 22050, 48000, 8000};
constexpr int64_t MeasuredSeconds = 30;  // one pass measured up to this, as modplay's cap bounds it
constexpr size_t RenderedFrames = 4096;  // about four ticks at 41 a second

// The options the input's first bytes give.
struct Choice {
  StreamSettings stream{41, -1, false};
  ReplayRules rules = ReplayRules::Show;
  int32_t start_seconds = 0;
  int32_t start_order = -1;
  uint32_t muted = 0;
};

Choice choose(const uint8_t* bytes) {
  Choice choice;
  choice.stream.channels = bytes[0] & 1 ? 2 : 1;
  choice.stream.interpolation = static_cast<Interpolation>((bytes[0] >> 1 & 3) % 3);
  choice.stream.loop = (bytes[0] & 8) != 0;
  choice.stream.ticks_per_second = bytes[0] & 16 ? 0 : 41;
  choice.rules = bytes[0] & 32 ? ReplayRules::ProTracker : ReplayRules::Show;
  choice.stream.rate = Rates[bytes[0] >> 6];
  choice.start_seconds = bytes[1] & 15;
  choice.start_order = (bytes[1] >> 4) == 15 ? -1 : bytes[1] >> 4;
  choice.stream.separation = bytes[2] % 101;
  choice.muted = bytes[3] & 15;
  return choice;
}

[[noreturn]] void fault(const std::string& what) {
  std::fprintf(stderr, "fuzz_player: %s\n", what.c_str());
  std::abort();
}

// The file as modplay makes it ready: a second preparation changes nothing more.
void check_prepared(const std::vector<uint8_t>& prepared) {
  if (!other_format(prepared).empty()) return;
  std::vector<uint8_t> again = prepared;
  std::string note;
  if (!prepare_module(again, note).empty() || again != prepared || !note.empty())
    fault("a prepared module is changed by a second preparation (" + note + ")");
}

void check_title(const std::vector<uint8_t>& image) {
  const std::string title = module_title(image);
  if (title.size() > 20) fault("a title of " + std::to_string(title.size()) + " characters");
  for (char c : title)
    if (c < 32 || c > 126) fault("an unprintable character in the title");
}

// Loads `image` as modplay's load does, from the program's start state, into `loaded` (the
// loader converts it in place and the replayer points into it). False when it is refused.
bool load(const Choice& choice, const std::vector<uint8_t>& image, std::vector<uint8_t>& loaded) {
  loaded = image;
  return stream_load(loaded.data(), loaded.size(), choice.stream, choice.rules, 100) != 0;
}

void check_place(size_t rendered) {
  const StreamPlace place = stream_place();
  if (place.row < 0 || place.row > 63 || place.order < 0 || place.order > 127)
    fault("order " + std::to_string(place.order) + ", row " + std::to_string(place.row));
  if (place.tempo < 32 || place.tempo > 255) fault("tempo " + std::to_string(place.tempo));
  if (place.samples < static_cast<int64_t>(rendered) || place.pass_samples > place.samples)
    fault("the stream's count of frames is behind what it rendered");
  if (stream_levels().size() != LoadedSong.channel_count) fault("a level for each channel");
}

void check_render(const Choice& choice, const std::vector<int16_t>& frames, size_t rendered) {
  if (rendered > RenderedFrames) fault("more frames than were asked for");
  if (rendered < RenderedFrames && !stream_ended()) fault("fewer frames than asked for before the end");
  if (choice.stream.channels != 2 || choice.stream.separation != 0) return;
  for (size_t i = 0; i < rendered; ++i)
    if (frames[2 * i] != frames[2 * i + 1]) fault("stereo at separation 0 with two different channels");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < OptionBytes) return 0;
  const Choice choice = choose(data);
  std::vector<uint8_t> image(data + OptionBytes, data + size);
  std::string note;
  const std::string unplayable = prepare_module(image, note);
  other_format(image);
  if (!unplayable.empty()) return 0;
  check_prepared(image);
  check_title(image);

  std::vector<uint8_t> loaded;
  if (!load(choice, image, loaded)) {
    if (refusal(image, pt_last_error()).empty()) fault("a refused module without a reason");
    return 0;
  }
  stream_set_muted(choice.muted);
  const int64_t cap = MeasuredSeconds * choice.stream.rate;
  const int64_t pass = stream_song_samples(choice.stream.ticks_per_second, cap, choice.stream.rate);
  if (pass < 0 || pass > cap) fault("a pass of " + std::to_string(pass) + " frames");

  // The seek: loaded afresh, played silently to the start, then the sound as chosen.
  if (!load(choice, image, loaded)) fault("a module loaded once is refused the second time");
  StreamSettings skipping = choice.stream;
  skipping.channels = 1;
  skipping.interpolation = Interpolation::Nearest;
  stream_start(skipping);
  const int64_t start = int64_t{choice.start_seconds} * choice.stream.rate;
  if (start > 0 || choice.start_order >= 0) stream_skip(start > 0 ? start : cap, choice.start_order);
  stream_set_output(choice.stream);
  std::vector<int16_t> frames(RenderedFrames * static_cast<size_t>(choice.stream.channels));
  const size_t rendered = stream_ended() ? 0 : stream_render(frames.data(), RenderedFrames);
  check_render(choice, frames, rendered);
  check_place(rendered);
  return 0;
}
