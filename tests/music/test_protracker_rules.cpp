// ProTracker's rules beside openmpt123, which plays MOD files as ProTracker 2.3 does: a table of
// one-effect modules, each rendered by the stream under ProTracker's rules and by openmpt123,
// mono at 44100 Hz without interpolation, and read back tick by tick from the audio. Every test
// module plays a sawtooth sample (byte i is i - 128): at nearest the output is a staircase whose
// step height is the voice's volume (both renders put one byte step at volume 64 as 64) and
// whose steps come at the voice's rate, so pitch and level are read from the sound itself.
#include <gtest/gtest.h>

#ifndef DEMO_NO_LIBXMP
#include <xmp.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "music/mod_loader.h"
#include "music/protracker_replayer.h"
#include "music/replayer.h"
#include "music/rules.h"
#include "player/song_stream.h"
#include "sound/sound_device.h"
#include "support/module_builder.h"
#include "support/tool_process.h"

namespace {

using modbuild::cell;
using modbuild::Cell;
using modbuild::effect;
using modbuild::ModuleBuilder;
using modbuild::SampleHeader;

constexpr int32_t TickFrames = 882;  // 44100 Hz at tempo 125
constexpr double OpenmptClock = 3546895.0;
const char* const Openmpt = "/usr/bin/openmpt123";
constexpr double LibxmpClock = 3546895.0;

// The sawtooth: `ramps` times 256 bytes.
std::vector<int8_t> sawtooth(int ramps) {
  std::vector<int8_t> bytes(static_cast<size_t>(ramps) * 256);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<int8_t>(static_cast<int>(i % 256) - 128);
  return bytes;
}

// A ramp that rises one step every second byte: `bytes` of them, from -64.
std::vector<int8_t> slow_ramp(size_t bytes) {
  std::vector<int8_t> ramp(bytes);
  for (size_t i = 0; i < bytes; ++i) ramp[i] = static_cast<int8_t>(static_cast<int>(i / 2) - 64);
  return ramp;
}

constexpr int8_t ConstantByte = -64;

// Samples every case can use: 1 looped sawtooth at 64; 2 the same at volume 32; 3 a one-shot of
// four ramps (1024 bytes); 4 looped on finetune +3; 5 looped on finetune -1; 6 looped from
// byte 512 of 1024; 7 a looped ramp at volume 48; 8 a looped ramp of 256 bytes that steps every
// second byte (it reads as twice the period); 9 a looped constant (a swap to it is heard as the
// frame where the sound stops moving). 8 ends on the byte 9 starts with: the voice reads the
// byte after a loop that closes at its sample's end, as the mixer does.
ModuleBuilder with_samples() {
  ModuleBuilder b(4);
  b.sample(1, SampleHeader{128, 0, 64, 0, 128}, sawtooth(1))
      .sample(2, SampleHeader{128, 0, 32, 0, 128}, sawtooth(1))
      .sample(3, SampleHeader{512, 0, 64, 0, 1}, sawtooth(4))
      .sample(4, SampleHeader{128, 3, 64, 0, 128}, sawtooth(1))
      .sample(5, SampleHeader{128, 15, 64, 0, 128}, sawtooth(1))
      .sample(6, SampleHeader{512, 0, 64, 256, 256}, sawtooth(4))
      .sample(7, SampleHeader{128, 0, 48, 0, 128}, sawtooth(1))
      .sample(8, SampleHeader{128, 0, 64, 0, 128}, slow_ramp(256))
      .sample(9, SampleHeader{64, 0, 64, 0, 64}, std::vector<int8_t>(128, ConstantByte));
  return b;
}

struct Put {
  int row, channel;
  const char* note;
  int sample;
  const char* effect;
};

struct Case {
  const char* name;
  std::vector<Put> cells;  // pattern 0, the only order
};

std::vector<uint8_t> module_of(const Case& c) {
  ModuleBuilder b = with_samples();
  b.orders({0});
  for (const Put& p : c.cells) b.cell(0, p.row, p.channel, cell(p.note, p.sample, p.effect));
  return b.build();
}

struct Reading {
  double period;  // 0: the voice did not move (silent or still)
  int volume;
};

// Pitch and level of each whole tick of a render of one sounding channel.
std::vector<Reading> read_ticks(const std::vector<int16_t>& audio, double clock) {
  std::vector<Reading> ticks;
  for (size_t start = 0; start + TickFrames <= audio.size(); start += TickFrames) {
    // openmpt123 moves a tick's volume change across the tick: the level is read at its end,
    // and the pitch only from the byte steps, not from the small steps of a changing level on
    // one byte. The first frames are left out of the pitch: a voice that starts on the tick adds
    // a step of its own there.
    std::vector<int> rises;
    std::vector<double> at;
    for (size_t n = start + 1; n < start + TickFrames; ++n) {
      const int d = audio[n] - audio[n - 1];
      if (d > 0 && n >= start + TickFrames - 20) rises.push_back(d);
      if (d < 8 && d > -8) continue;
      if (n >= start + 24) at.push_back(static_cast<double>(n));
    }
    Reading r{0, 0};
    if (!rises.empty()) {
      std::sort(rises.begin(), rises.end());
      r.volume = rises[rises.size() / 2];
    }
    if (at.size() >= 4) {
      // The byte advances once at every change: its rate is the slope of changes over time.
      const double count = static_cast<double>(at.size());
      double sx = 0, sy = 0, sxx = 0, sxy = 0;
      for (size_t k = 0; k < at.size(); ++k) {
        sx += at[k];
        sy += static_cast<double>(k);
        sxx += at[k] * at[k];
        sxy += at[k] * static_cast<double>(k);
      }
      const double slope = (count * sxy - sx * sy) / (count * sxx - sx * sx);
      if (slope > 0) r.period = clock / (slope * 44100.0);
    }
    ticks.push_back(r);
  }
  return ticks;
}

std::vector<uint8_t> Image;

void load(const std::vector<uint8_t>& module, ReplayRules rules) {
  Image = module;
  ASSERT_EQ(stream_load(Image.data(), Image.size(), StreamSettings{}, rules, 100), 1) << pt_last_error();
}

std::vector<int16_t> render_here(const std::vector<uint8_t>& module, ReplayRules rules) {
  load(module, rules);
  stream_start(StreamSettings{0, -1, false});
  std::vector<int16_t> audio;
  int16_t chunk[4096];
  for (size_t n; (n = stream_render(chunk, 4096)) > 0;) audio.insert(audio.end(), chunk, chunk + n);
  return audio;
}

double song_seconds_here(const std::vector<uint8_t>& module, ReplayRules rules) {
  load(module, rules);
  return static_cast<double>(stream_song_samples(0, LongestSong)) / 44100.0;
}

std::vector<int16_t> render_openmpt(const std::vector<uint8_t>& module) {
  toolrun::ScratchDir dir;
  toolrun::write_file(dir / "case.mod", module);
  const toolrun::ProcessResult run =
      toolrun::run_process({Openmpt, "--quiet", "--render", "--samplerate", "44100", "--channels", "1", "--no-float",
                            "--filter", "1", "--ramping", "0", "--dither", "0", "--output-type", "wav", dir / "case.mod"});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string wav = toolrun::read_file(dir / "case.mod.wav");
  // The chunks after the 12-byte RIFF header, up to the samples' "data" chunk.
  std::vector<int16_t> audio;
  for (size_t at = 12; at + 8 <= wav.size();) {
    uint32_t size = 0;
    std::memcpy(&size, wav.data() + at + 4, 4);
    if (wav.compare(at, 4, "data") == 0) {
      const size_t bytes = std::min<size_t>(size, wav.size() - at - 8);
      audio.resize(bytes / 2);
      std::memcpy(audio.data(), wav.data() + at + 8, audio.size() * 2);
      break;
    }
    at += 8 + size + (size & 1);
  }
  return audio;
}

// The first subsong's length: without --subsong openmpt123 adds up every subsong, counting the
// orders the song never reaches as songs of their own.
double song_seconds_openmpt(const std::vector<uint8_t>& module) {
  toolrun::ScratchDir dir;
  toolrun::write_file(dir / "case.mod", module);
  const toolrun::ProcessResult run = toolrun::run_process({Openmpt, "--subsong", "0", "--info", dir / "case.mod"});
  const size_t at = run.out.find("Duration...: ");
  if (at == std::string::npos) return -1;
  int minutes = 0;
  double seconds = 0;
  std::sscanf(run.out.c_str() + at + 13, "%d:%lf", &minutes, &seconds);
  return minutes * 60 + seconds;
}

#ifndef DEMO_NO_LIBXMP
// libxmp's render in its ProTracker mode, mono at 44100 Hz without interpolation, until the
// song would start over. One byte step at volume 64 is 64 there too.
std::vector<int16_t> render_libxmp(std::vector<uint8_t> module) {
  std::vector<int16_t> audio;
  xmp_context context = xmp_create_context();
  if (xmp_load_module_from_memory(context, module.data(), static_cast<long>(module.size())) != 0) {
    xmp_free_context(context);
    return audio;
  }
  xmp_start_player(context, 44100, XMP_FORMAT_MONO);
  xmp_set_player(context, XMP_PLAYER_MODE, XMP_MODE_PROTRACKER);
  xmp_set_player(context, XMP_PLAYER_INTERP, XMP_INTERP_NEAREST);
  xmp_frame_info info;
  while (audio.size() < 44100 * 600 && xmp_play_frame(context) == 0) {
    xmp_get_frame_info(context, &info);
    if (info.loop_count > 0) break;
    const int16_t* frames = static_cast<const int16_t*>(info.buffer);
    audio.insert(audio.end(), frames, frames + info.buffer_size / 2);
  }
  xmp_end_player(context);
  xmp_release_module(context);
  xmp_free_context(context);
  return audio;
}
#endif

bool have_openmpt() { return access(Openmpt, X_OK) == 0; }

std::string show(const std::vector<Reading>& r, size_t from, size_t to) {
  std::string text;
  char item[48];
  for (size_t i = from; i < to && i < r.size(); ++i) {
    std::snprintf(item, sizeof item, " %zu:%.1f/%d", i, r[i].period, r[i].volume);
    text += item;
  }
  return text;
}

// Both renders agree tick by tick: the same level, and the same period to within 0.8 where the
// voice moved. openmpt123 adds vibrato in quarter periods where the tracker truncates the offset
// to whole periods, which puts them up to 0.75 apart; every other period is within 0.3.
void expect_same_ticks(const Case& c) {
  const std::vector<uint8_t> module = module_of(c);
  const std::vector<Reading> ours = read_ticks(render_here(module, ReplayRules::ProTracker), PeriodClock);
  const std::vector<Reading> theirs = read_ticks(render_openmpt(module), OpenmptClock);
  const double seconds = song_seconds_openmpt(module);
  const size_t ticks = static_cast<size_t>(std::lround(seconds * 44100.0 / TickFrames));
  if (std::getenv("PT_DUMP")) {
    std::printf("%s\n ours  %s\n theirs%s\n", c.name, show(ours, 0, ticks).c_str(), show(theirs, 0, ticks).c_str());
  }
  ASSERT_GE(ours.size(), ticks) << c.name;
  ASSERT_GE(theirs.size(), ticks) << c.name;
  // openmpt123 fades a voice that ends out over a few ticks, a level of 1, where the mixer stops
  // at once: the tick in which a sample ends and those after it count as silent there.
  auto silent = [](const Reading& r) { return r.volume <= 1; };
  const bool tremolo = std::string(c.name).compare(0, 3, "7xy") == 0;
  int differences = 0;
  for (size_t t = 0; t < ticks && differences < 5; ++t) {
    if (silent(ours[t]) && silent(theirs[t])) continue;
    if (t + 1 < ticks && silent(ours[t + 1]) && silent(theirs[t + 1]) && ours[t].volume == theirs[t].volume) continue;
    const bool both_still = ours[t].period == 0 && theirs[t].period == 0;
    // A tick whose level moves is ramped across by openmpt123, which blurs its pitch reading and
    // may leave its level up to 2 short at the tick's end; its tremolo also keeps fractions of a
    // volume step where the tracker truncates them.
    const bool level_moves = t > 0 && std::abs(theirs[t].volume - theirs[t - 1].volume) > 2;
    const int slack = level_moves ? 2 : tremolo ? 1 : 0;
    const bool same_volume = std::abs(ours[t].volume - theirs[t].volume) <= slack;
    const bool same_period = both_still || level_moves || std::fabs(ours[t].period - theirs[t].period) < 0.8;
    if (same_volume && (same_period || ours[t].volume == 0)) continue;
    ++differences;
    ADD_FAILURE() << c.name << ": tick " << t << " ours " << ours[t].period << "/" << ours[t].volume << ", openmpt123 "
                  << theirs[t].period << "/" << theirs[t].volume << "\n ours  " << show(ours, t < 3 ? 0 : t - 3, t + 4)
                  << "\n theirs" << show(theirs, t < 3 ? 0 : t - 3, t + 4);
  }
}

// Ends every one-effect module after row `rows` - 1: a break to the next order, the song's end.
std::vector<Put> ending(std::vector<Put> cells, int rows) {
  cells.push_back({rows - 1, 3, "---", 0, "D00"});
  return cells;
}

const std::vector<Case>& effect_cases() {
  static const std::vector<Case> cases = {
      {"plain note", ending({{0, 0, "C-3", 1, ""}}, 2)},
      {"finetune table +3 and -1", ending({{0, 0, "C-3", 4, ""}, {1, 0, "G-2", 5, ""}, {2, 0, "A#1", 4, ""}}, 3)},
      {"E1x fine slide up by x", ending({{0, 0, "C-3", 1, ""}, {1, 0, "---", 0, "E14"}, {2, 0, "---", 0, "E1F"}}, 3)},
      {"E2x fine slide down by x", ending({{0, 0, "C-3", 1, ""}, {1, 0, "---", 0, "E23"}, {2, 0, "---", 0, "E2F"}}, 3)},
      {"EAx EBx fine volume by x", ending({{0, 0, "C-3", 2, ""}, {1, 0, "---", 0, "EA4"}, {2, 0, "---", 0, "EB9"},
                                          {3, 0, "---", 0, "EAF"}, {4, 0, "---", 0, "EAF"}}, 5)},
      {"1xx 2xx slides stop at 113 and 856",
       ending({{0, 0, "D-3", 1, "140"}, {1, 0, "---", 0, "140"}, {2, 0, "C-1", 1, "240"}, {3, 0, "---", 0, "240"}}, 4)},
      {"E1x E2x stop at 113 and 856", ending({{0, 0, "B-3", 1, "E1F"}, {1, 0, "C-1", 1, "E2F"}}, 2)},
      {"4xy vibrato: the note's own period on tick 0",
       ending({{0, 0, "C-3", 1, "448"}, {1, 0, "---", 0, "400"}, {2, 0, "---", 0, "4C4"}}, 4)},
      {"4xy vibrato ramp and square", ending({{0, 0, "C-3", 1, "E41"}, {1, 0, "---", 0, "46F"}, {2, 0, "---", 0, "400"},
                                              {3, 0, "---", 0, "E42"}, {4, 0, "C-3", 1, "468"}, {5, 0, "---", 0, "400"}},
                                             7)},
      {"6xy vibrato with volume slide", ending({{0, 0, "C-3", 1, "448"}, {1, 0, "---", 0, "602"}, {2, 0, "---", 0, "620"}}, 3)},
      {"7xy tremolo: tick 0", ending({{0, 0, "C-3", 2, "748"}, {1, 0, "---", 0, "700"}, {2, 0, "---", 0, "000"},
                                      {3, 0, "---", 0, "7C4"}}, 5)},
      {"7xy tremolo square", ending({{0, 0, "C-3", 2, "E72"}, {1, 0, "---", 0, "768"}}, 2)},
      {"0xy arpeggio", ending({{0, 0, "C-2", 1, "037"}, {1, 0, "---", 0, "0C1"}}, 2)},
      {"0xy arpeggio past B-3", ending({{0, 0, "A-3", 1, "023"}, {1, 0, "B-3", 1, "01F"}, {2, 0, "B-3", 5, "012"}}, 3)},
      {"3xx tone portamento and its target", ending({{0, 0, "C-2", 1, ""}, {1, 0, "C-3", 1, "308"}, {2, 0, "---", 0, "300"},
                                                     {3, 0, "A-2", 1, ""}, {4, 0, "---", 0, "304"}, {5, 0, "---", 0, "300"}}, 8)},
      {"3xx reached target stays reached", ending({{0, 0, "C-2", 1, ""}, {1, 0, "D-2", 1, "3FF"}, {2, 0, "C-2", 1, ""},
                                                   {3, 0, "---", 0, "310"}}, 4)},
      {"E3x glissando rounding", ending({{0, 0, "C-2", 1, "E31"}, {1, 0, "C-3", 1, "305"}, {2, 0, "---", 0, "300"},
                                         {3, 0, "---", 0, "E30"}}, 5)},
      {"5xy tone portamento with volume slide", ending({{0, 0, "C-2", 1, ""}, {1, 0, "C-3", 1, "502"}, {2, 0, "---", 0, "540"}}, 3)},
      {"Cxx clamped to 64", ending({{0, 0, "C-3", 2, "C80"}, {1, 0, "---", 0, "CFF"}, {2, 0, "---", 0, "C10"}}, 3)},
      {"Axy volume slide, the upper nibble wins", ending({{0, 0, "C-3", 2, "A04"}, {1, 0, "---", 0, "A44"}, {2, 0, "---", 0, "AF0"}}, 3)},
      {"ECx note cut, EC0 at once", ending({{0, 0, "C-3", 1, "EC3"}, {1, 0, "C-3", 1, "EC0"}, {2, 0, "C-3", 1, "EC9"}}, 3)},
      {"EDx note delay, ED0 plays the note", ending({{0, 0, "C-2", 1, ""}, {1, 0, "C-3", 1, "ED3"}, {2, 0, "G-2", 1, "ED0"},
                                                     {3, 0, "C-3", 1, "ED9"}}, 4)},
      {"E9x retrigger", ending({{0, 0, "C-3", 3, "E92"}, {1, 0, "---", 0, "E93"}, {2, 0, "C-3", 3, "E90"}}, 3)},
      {"E5x on the note's row", ending({{0, 0, "C-3", 1, "E53"}, {1, 0, "C-3", 1, ""}, {2, 0, "---", 0, "E5F"}, {3, 0, "C-3", 0, ""}}, 4)},
      {"9xx offset, memory and past the end", ending({{0, 0, "C-2", 3, "902"}, {1, 0, "C-2", 3, "900"}, {2, 0, "C-2", 3, "904"},
                                                      {3, 0, "C-2", 6, "908"}, {5, 0, "C-2", 6, "900"}}, 7)},
      {"sample number without a note", ending({{0, 0, "C-3", 3, ""}, {2, 0, "---", 7, ""}, {4, 0, "C-3", 1, ""},
                                               {5, 0, "---", 2, ""}}, 8)},
      {"one-shot sample ends in silence", ending({{0, 0, "C-3", 3, ""}}, 6)},
      // The tracker swaps the sample where the sound playing passes its loop end or its end.
      {"sample swap at the loop end", ending({{0, 0, "C-3", 1, ""}, {1, 0, "---", 8, ""}}, 4)},
      {"sample swap at a one-shot's end", ending({{0, 0, "C-1", 3, ""}, {1, 0, "---", 1, ""}}, 4)},
      {"sample swap to one without a loop: silence", ending({{0, 0, "C-3", 1, ""}, {1, 0, "---", 3, ""}}, 4)},
      {"sample swap: the same sample again keeps the sound", ending({{0, 0, "C-3", 8, ""}, {1, 0, "---", 8, ""}}, 4)},
      {"sample swap: a second number before the swap wins", ending({{0, 0, "C-1", 6, "F02"}, {1, 0, "---", 3, ""},
                                                                    {2, 0, "---", 1, ""}}, 10)},
      {"Fxx speed", ending({{0, 0, "C-3", 1, "F03"}, {1, 0, "---", 0, "A04"}, {2, 0, "---", 0, "F01"}, {3, 0, "---", 0, "A04"}}, 5)},
      {"EFx funk repeat", ending({{0, 0, "C-3", 1, "EFF"}, {1, 0, "---", 0, "EF8"}}, 4)},
      {"EEx pattern delay repeats fine slides", ending({{0, 0, "C-3", 2, ""}, {1, 0, "---", 0, "EA2"}, {1, 1, "---", 0, "EE2"},
                                                        {2, 0, "---", 0, "E12"}, {2, 1, "---", 0, "EE1"}}, 3)},
  };
  return cases;
}

// The frame a swap to sample 9 (or to silence) lands on: the one after the render's last
// byte step (a change of 40 or more; openmpt123 fades a stopped voice out in smaller ones).
long last_step(const std::vector<int16_t>& audio) {
  for (size_t n = audio.size(); n-- > 1;)
    if (std::abs(audio[n] - audio[n - 1]) >= 40) return static_cast<long>(n);
  return -1;
}

// The frame a swap to silence lands on: the first frame of the stretch that ends the render in
// which the output only moves towards 0 (the mixer stops the voice at once, openmpt123 fades it
// out from there), where it moves there.
long fading_from(const std::vector<int16_t>& audio) {
  auto away = [&](size_t n) { return std::abs(audio[n]) > std::abs(audio[n - 1]); };
  size_t n = audio.size() - 1;
  while (n > 1 && !away(n - 1)) --n;
  while (n + 1 < audio.size() && audio[n] == audio[n - 1]) ++n;
  return static_cast<long>(n);
}

struct SwapCase {
  const char* name;
  std::vector<Put> cells;
  bool to_silence;
};

// The frame a swap lands on, against openmpt123's audio: from a loop at a low and a high pitch,
// from a one-shot sample before its end, and to a sample without a loop (silence).
TEST(ProTrackerSwap, TheSwapLandsOnTheFrameOpenmpt123Plays) {
  if (!have_openmpt()) GTEST_SKIP() << "openmpt123 is not installed";
  const SwapCase cases[] = {
      {"a loop at C-3", {{0, 0, "C-3", 1, ""}, {1, 0, "---", 9, ""}}, false},
      {"a loop at C-1", {{0, 0, "C-1", 1, ""}, {1, 0, "---", 9, ""}}, false},
      {"a loop at A-3, the swap on row 2", {{0, 0, "A-3", 8, ""}, {2, 0, "---", 9, ""}}, false},
      {"a loop at E-2 on finetune -1", {{0, 0, "E-2", 5, ""}, {1, 0, "---", 9, ""}}, false},
      {"a one-shot's end", {{0, 0, "C-1", 3, ""}, {1, 0, "---", 9, ""}}, false},
      {"a loop to silence", {{0, 0, "D-2", 7, ""}, {1, 0, "---", 3, ""}}, true},
  };
  for (const SwapCase& c : cases) {
    const std::vector<uint8_t> module = module_of(Case{c.name, ending(c.cells, 4)});
    const auto frame = c.to_silence ? fading_from : last_step;
    const long ours = frame(render_here(module, ReplayRules::ProTracker));
    const long theirs = frame(render_openmpt(module));
    if (std::getenv("PT_DUMP")) std::printf("%s: ours %ld, openmpt123 %ld\n", c.name, ours, theirs);
    ASSERT_GT(theirs, 6 * TickFrames) << c.name;
    EXPECT_NEAR(ours, theirs, 2) << c.name;
  }
}

// The swap splits a tick's render in two; the frames are those of a render in any pieces, for
// each output: the stream rendered in buffers of 4096 and of 97 frames gives the same bytes.
TEST(ProTrackerSwap, ARenderSplitAtTheSwapGivesTheSameFramesInAnyPieces) {
  const std::vector<uint8_t> module = module_of(Case{"swaps", ending({{0, 0, "C-3", 1, ""}, {0, 1, "C-2", 6, ""},
                                                                      {1, 0, "---", 8, ""}, {1, 1, "---", 3, ""},
                                                                      {2, 0, "---", 9, ""}, {3, 1, "A-2", 7, ""},
                                                                      {4, 1, "---", 1, ""}}, 8)});
  struct Output {
    int32_t channels;
    Interpolation interpolation;
  };
  const Output outputs[] = {{1, Interpolation::Nearest}, {2, Interpolation::Linear}, {2, Interpolation::Amiga}};
  for (const Output& o : outputs) {
    std::vector<int16_t> renders[2];
    const size_t buffers[2] = {4096, 97};
    for (int r = 0; r < 2; ++r) {
      load(module, ReplayRules::ProTracker);
      StreamSettings settings{0, -1, false};
      settings.channels = o.channels;
      settings.separation = 100;
      settings.interpolation = o.interpolation;
      stream_start(settings);
      std::vector<int16_t> chunk(buffers[r] * 2);
      for (size_t n; (n = stream_render(chunk.data(), buffers[r])) > 0;)
        renders[r].insert(renders[r].end(), chunk.begin(), chunk.begin() + static_cast<long>(n) * o.channels);
    }
    EXPECT_EQ(renders[0].size(), size_t{8} * 6 * TickFrames * static_cast<size_t>(o.channels));
    EXPECT_TRUE(renders[0] == renders[1])
        << o.channels << " channels, interpolation " << static_cast<int>(o.interpolation);
  }
}

// Songs of several orders whose length turns on how jumps, breaks, loops and delays combine.
// `seconds` < 0: as long as openmpt123 finds it; else ProTracker 2.3's length where openmpt123
// departs from the tracker (the reason beside each).
//
// openmpt123 takes an M.K. module that uses no command past NoiseTracker's (no 7xx to 9xx, no
// E2x or higher, no Fxx of 32 or more, at most one Dxx a pattern) for a NoiseTracker module,
// whose Dxx breaks to row 0 whatever its row; the cases with a Dxx row carry an E30 (glissando
// off, the start state) to be read as the ProTracker modules they are.
struct SongCase {
  const char* name;
  std::function<void(ModuleBuilder&)> build;
  double seconds = -1;
  double libxmp_seconds = -1;  // < 0: libxmp's ProTracker mode finds the same length
};

ModuleBuilder& protracker_mark(ModuleBuilder& b) { return b.cell(0, 0, 3, effect("E30")); }

const std::vector<SongCase>& song_cases() {
  static const std::vector<SongCase> cases = {
      {"B back to an earlier order ends the song", [](ModuleBuilder& b) {
         b.orders({0, 1});
         b.cell(0, 0, 0, cell("C-3", 1)).cell(1, 3, 0, effect("B00"));
       }},
      {"EEx with Dxx: one row further", [](ModuleBuilder& b) {
         b.orders({0, 1});
         b.cell(0, 0, 0, cell("C-3", 1)).cell(0, 2, 0, effect("EE2")).cell(0, 2, 1, effect("D05"));
         b.cell(1, 5, 0, effect("F01")).cell(1, 7, 0, effect("D00"));
       }},
      {"two channels' pattern delays: the last channel's", [](ModuleBuilder& b) {
         b.orders({0});
         b.cell(0, 0, 0, cell("C-3", 1)).cell(0, 1, 0, effect("EE5")).cell(0, 1, 1, effect("EE1"));
         b.cell(0, 3, 0, effect("D00"));
       }},
      {"E6x loop", [](ModuleBuilder& b) {
         b.orders({0});
         b.cell(0, 0, 0, cell("C-3", 1)).cell(0, 1, 0, effect("E60")).cell(0, 3, 0, effect("E62")).cell(0, 4, 0, effect("D00"));
       }},
      {"Dxx past row 63 goes to row 0", [](ModuleBuilder& b) {
         b.orders({0, 1});
         b.cell(0, 0, 0, cell("C-3", 1)).cell(0, 1, 0, effect("D70")).cell(1, 2, 0, effect("D00"));
       }},
      {"Fxx tempo", [](ModuleBuilder& b) {
         b.orders({0});
         b.cell(0, 0, 0, cell("C-3", 1, "F40")).cell(0, 4, 0, effect("FA0")).cell(0, 8, 0, effect("D00"));
       }},
      {"Bxx then Dxx on one row: the D row of the B order", [](ModuleBuilder& b) {
         b.orders({0, 1, 2});
         protracker_mark(b).cell(0, 0, 0, cell("C-3", 1)).cell(0, 1, 1, effect("B02")).cell(0, 1, 2, effect("D10"));
       }},
      {"Dxx then Bxx on one row: the B clears the row", [](ModuleBuilder& b) {
         b.orders({0, 1, 2});
         protracker_mark(b).cell(0, 0, 0, cell("C-3", 1)).cell(0, 1, 1, effect("D10")).cell(0, 1, 2, effect("B02"));
       }},
      {"B00 and Dxx: order 0 again from the D row", [](ModuleBuilder& b) {
         b.orders({0, 1});
         protracker_mark(b).cell(0, 0, 0, cell("C-3", 1)).cell(0, 1, 1, effect("B00")).cell(0, 1, 2, effect("D10"));
       }},
      // The delay's held rows run the row's E62 again on their first tick: the count is used up
      // within the delay and the loop row is never played again; the loop end's next pass sets it
      // anew, so rows 2 and 3 repeat for ever. The song ends at the first repeat, where
      // openmpt123's own render ends (0.72 s); its --info counts 1.80 s. libxmp plays the loop out
// with the delay on each pass (2.04 s).
      {"E6x loop with EEx on its last row", [](ModuleBuilder& b) {
         b.orders({0});
         b.cell(0, 0, 0, cell("C-3", 1)).cell(0, 1, 1, effect("E60")).cell(0, 3, 1, effect("E62"));
         b.cell(0, 3, 2, effect("EE2")).cell(0, 4, 1, effect("D00"));
       }, 0.72, 2.04},
      // The loop's jump sets the next row and the Dxx's then starts the next order from the row
      // the jump left: row 0. openmpt123 plays the loop out and then the break to row 5 (1.56 s);
// libxmp breaks to row 5 at once and then loops back within the next order (1.92 s).
      {"E6x loop with Dxx on its last row: the next order from row 0", [](ModuleBuilder& b) {
         b.orders({0, 1});
         b.cell(0, 0, 0, cell("C-3", 1)).cell(0, 1, 1, effect("E60")).cell(0, 3, 1, effect("E62"));
         b.cell(0, 3, 2, effect("D05")).cell(1, 7, 1, effect("D00"));
       }, 1.44, 1.92},
      // As with Dxx: the B order from row 0 at once; openmpt123 plays the loop out first (2.16 s).
      {"E6x loop with Bxx on its last row: the B order at once", [](ModuleBuilder& b) {
         b.orders({0, 1});
         b.cell(0, 0, 0, cell("C-3", 1)).cell(0, 1, 1, effect("E60")).cell(0, 3, 1, effect("E62"));
         b.cell(0, 3, 2, effect("B01")).cell(1, 7, 1, effect("D00"));
       }, 1.44},
      // F00 stops the tracker after the row's first tick; openmpt123 (and libxmp) take no speed
      // change from it and play on (0.60 s).
      {"F00 stops the song", [](ModuleBuilder& b) {
         b.orders({0});
         b.cell(0, 0, 0, cell("C-3", 1)).cell(0, 2, 1, effect("F00")).cell(0, 4, 1, effect("D00"));
       }, 0.26, 0.60},
  };
  return cases;
}

class ProTrackerSongs : public ::testing::TestWithParam<size_t> {};

TEST_P(ProTrackerSongs, TheSongLastsAsLongAsProTrackerPlaysIt) {
  const SongCase& c = song_cases()[GetParam()];
  if (c.seconds < 0 && !have_openmpt()) GTEST_SKIP() << "openmpt123 is not installed";
  ModuleBuilder b = with_samples();
  c.build(b);
  const std::vector<uint8_t> module = b.build();
  const double expected = c.seconds >= 0 ? c.seconds : song_seconds_openmpt(module);
  EXPECT_NEAR(song_seconds_here(module, ReplayRules::ProTracker), expected, 0.0015) << c.name;
#ifndef DEMO_NO_LIBXMP
  const double libxmp = static_cast<double>(render_libxmp(module).size()) / 44100.0;
  EXPECT_NEAR(libxmp, c.libxmp_seconds >= 0 ? c.libxmp_seconds : expected, 0.0015) << c.name << ": libxmp";
#endif
}

std::string song_case_name(const ::testing::TestParamInfo<size_t>& info) {
  std::string name;
  for (const char* c = song_cases()[info.param].name; *c; ++c)
    name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Songs, ProTrackerSongs, ::testing::Range<size_t>(0, song_cases().size()), song_case_name);

class ProTrackerRules : public ::testing::TestWithParam<size_t> {};

TEST_P(ProTrackerRules, EveryTickSoundsAsOpenmpt123PlaysIt) {
  if (!have_openmpt()) GTEST_SKIP() << "openmpt123 is not installed";
  expect_same_ticks(effect_cases()[GetParam()]);
}

TEST_P(ProTrackerRules, TheSongLastsAsLongAsOpenmpt123PlaysIt) {
  if (!have_openmpt()) GTEST_SKIP() << "openmpt123 is not installed";
  const std::vector<uint8_t> module = module_of(effect_cases()[GetParam()]);
  EXPECT_NEAR(song_seconds_here(module, ReplayRules::ProTracker), song_seconds_openmpt(module), 0.0015);
}

#ifndef DEMO_NO_LIBXMP
// The first tick where two readings part, -1 where they agree through `ticks`: the same level to
// within 1 (2 where openmpt123 ramps it), and, where the voice sounds, the same period to within
// 1.5 (libxmp derives its periods from the equal-tempered formula, up to 1.41 off the table).
long first_difference(const std::vector<Reading>& a, const std::vector<Reading>& b, size_t ticks) {
  for (size_t t = 0; t < ticks; ++t) {
    if (t >= a.size() || t >= b.size()) return static_cast<long>(t);
    const bool silent_a = a[t].volume <= 1, silent_b = b[t].volume <= 1;
    if (silent_a && silent_b) continue;
    const bool level_moves = t > 0 && (std::abs(a[t].volume - a[t - 1].volume) > 2 || std::abs(b[t].volume - b[t - 1].volume) > 2);
    if (std::abs(a[t].volume - b[t].volume) > (level_moves ? 2 : 1)) return static_cast<long>(t);
    const bool still = a[t].period == 0 || b[t].period == 0;
    if (!still && !level_moves && std::fabs(a[t].period - b[t].period) > 1.5) return static_cast<long>(t);
  }
  return -1;
}

// Where libxmp, in its ProTracker mode, plays a one-effect module otherwise than openmpt123 and
// these rules (which agree there with each other and with the tracker's replayer).
struct LibxmpDeparture {
  const char* name;
  const char* reason;
};
const LibxmpDeparture LibxmpDepartures[] = {
    {"4xy vibrato ramp and square", "its ramp falls where the tracker's rises (and the square follows it)"},
    {"E3x glissando rounding", "it rounds the slide to the nearest note, the tracker to the note at or above it"},
    {"E9x retrigger", "E9x without a note does not retrigger on the row's first tick"},
    {"EEx pattern delay repeats fine slides", "a held row's first tick does not repeat E1x"},
    {"sample swap at the loop end", "a sample number without a note never swaps the sample playing"},
    {"sample swap at a one-shot's end", "a sample number without a note never swaps the sample playing"},
    {"sample swap to one without a loop: silence", "a sample number without a note never swaps the sample playing"},
};

const char* libxmp_departure(const char* name) {
  for (const LibxmpDeparture& d : LibxmpDepartures)
    if (std::strcmp(d.name, name) == 0) return d.reason;
  return nullptr;
}

TEST_P(ProTrackerRules, EveryTickSoundsAsLibxmpPlaysItButWhereItDeparts) {
  if (!have_openmpt()) GTEST_SKIP() << "openmpt123 is not installed";
  const Case& c = effect_cases()[GetParam()];
  const std::vector<uint8_t> module = module_of(c);
  const std::vector<Reading> ours = read_ticks(render_here(module, ReplayRules::ProTracker), PeriodClock);
  const std::vector<int16_t> audio = render_libxmp(module);
  const std::vector<Reading> xmp = read_ticks(audio, LibxmpClock);
  const size_t ticks = static_cast<size_t>(std::lround(song_seconds_openmpt(module) * 44100.0 / TickFrames));
  const long differs = first_difference(ours, xmp, ticks);
  if (std::getenv("PT_DUMP")) {
    const std::vector<Reading> theirs = read_ticks(render_openmpt(module), OpenmptClock);
    const std::vector<Reading> show_rules = read_ticks(render_here(module, ReplayRules::Show), PeriodClock);
    std::printf("%s: libxmp %zu ticks, from ours at %ld, from openmpt123 at %ld; the show's rules from openmpt123 at %ld\n"
                " ours  %s\n libxmp%s\n", c.name, audio.size() / TickFrames, differs, first_difference(theirs, xmp, ticks),
                first_difference(theirs, show_rules, ticks), show(ours, 0, ticks).c_str(), show(xmp, 0, ticks).c_str());
  }
  // Its song lasts as long wherever its ticks sound alike.
  EXPECT_EQ(audio.size() / TickFrames, ticks) << c.name;
  if (const char* reason = libxmp_departure(c.name)) {
    EXPECT_GE(differs, 0) << c.name << ": libxmp now plays it as the tracker does (" << reason << ")";
    return;
  }
  EXPECT_EQ(differs, -1) << c.name << "\n ours  " << show(ours, 0, ticks) << "\n libxmp" << show(xmp, 0, ticks);
}
#endif

std::string case_name(const ::testing::TestParamInfo<size_t>& info) {
  std::string name;
  for (const char* c = effect_cases()[info.param].name; *c; ++c)
    name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Effects, ProTrackerRules, ::testing::Range<size_t>(0, effect_cases().size()), case_name);

}  // namespace
