// What the tests of modplay share: the real executable run on generated modules written to
// files, the WAVs it writes read back, and Debian's xmp, where it is installed, rendering the
// same modules as an outside reference. Most modules run at speed 1 (one tick a row), so the
// length of a render counts the rows that were played, and the samples per tick show the tempo.
#pragma once
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "support/media_files.h"
#include "support/module_builder.h"
#include "support/tool_process.h"

namespace modplay_run {

using modbuild::cell;
using modbuild::effect;
using modbuild::ModuleBuilder;
using modbuild::SampleHeader;

inline const std::string Modplay = toolrun::binary_dir() + "/modplay";
// The demo's own mixer (mono, no interpolation): the tests of song structure count its samples.
inline const std::vector<std::string> DemoMixer = {"--stereo", "0", "--interpolation", "nearest"};
inline const std::string DemoMixerWords = " --stereo 0 --interpolation nearest ";
inline constexpr size_t TrackerTick = 882;  // 44100 / 50

// Four channels, one looped square-wave sample started on row 0 of order 0, and F01 so that
// every row is one tick.
inline ModuleBuilder one_tick_rows(std::vector<uint8_t> orders) {
  ModuleBuilder b(4);
  b.sample(1, SampleHeader{256, 0, 64, 0, 256});
  b.cell(orders.empty() ? 0 : orders[0], 0, 0, cell("C-2", 1));
  b.cell(orders.empty() ? 0 : orders[0], 0, 3, effect("F01"));
  b.orders(orders);
  return b;
}

struct Render {
  toolrun::ProcessResult run;
  media::Wav wav;
};

// modplay -o WAV_NAME (in dir) with these options on `module` (written as song.mod), read back.
inline Render render_into(const toolrun::ScratchDir& dir, const std::vector<uint8_t>& module,
                   const std::vector<std::string>& options, const std::string& wav_name) {
  const std::string module_path = dir / "song.mod";
  const std::string wav_path = dir / wav_name;
  ::unlink(wav_path.c_str());
  toolrun::write_file(module_path, module);
  std::vector<std::string> argv = {Modplay, "-o", wav_path};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(module_path);
  Render r;
  r.run = toolrun::run_process(argv);
  r.wav = media::read_wav(wav_path);
  return r;
}

inline Render render(const toolrun::ScratchDir& dir, const std::vector<uint8_t>& module,
              const std::vector<std::string>& options = {}) {
  std::vector<std::string> all = DemoMixer;
  all.insert(all.end(), options.begin(), options.end());
  return render_into(dir, module, all, "song.wav");
}

inline bool have_xmp() { return ::access("/usr/bin/xmp", X_OK) == 0; }

// xmp's own idea of the song's length, in samples at 44100 Hz.
inline long xmp_samples(const toolrun::ScratchDir& dir) {
  const std::string out = dir / "xmp.wav";
  toolrun::run_process({"/usr/bin/xmp", "--norc", "--nocmd", "-q", "-d", "wav", "-o", out, "-f", "44100", "-m",
                        dir / "song.mod"});
  const media::Wav wav = media::read_wav(out);
  return wav.ok ? static_cast<long>(wav.samples.size()) : -1;
}

// Runs modplay through the shell, for a standard input from a file.
inline toolrun::ProcessResult run_shell(const std::string& command) {
  return toolrun::run_process({"/bin/sh", "-c", command});
}

inline std::string quoted(const std::string& text) { return "'" + text + "'"; }

// Renders `module` with exactly these options (no defaults added), read back.
inline Render render_as_is(const toolrun::ScratchDir& dir, const std::vector<uint8_t>& module,
                    const std::vector<std::string>& options) {
  std::vector<std::string> all = {"-q"};
  all.insert(all.end(), options.begin(), options.end());
  return render_into(dir, module, all, "as_is.wav");
}

// 4 or 8 channels, each playing its own tone from row 0 to the end: one looped 32-byte sine
// at notes five semitones apart, channel 1 lowest (130 Hz, C-1) and up by about a third each.
inline std::vector<uint8_t> a_tone_a_channel(int channels, uint8_t volume = 64) {
  static const char* const Notes[8] = {"C-1", "F-1", "A#1", "D#2", "G#2", "C#3", "F#3", "B-3"};
  ModuleBuilder b(channels, channels == 4 ? "M.K." : "8CHN");
  std::vector<int8_t> sine(32);
  for (size_t i = 0; i < sine.size(); ++i) sine[i] = static_cast<int8_t>(std::lround(120 * std::sin(i * M_PI / 16)));
  b.sample(1, SampleHeader{16, 0, volume, 0, 16}, sine);
  for (int ch = 0; ch < channels; ++ch) b.cell(0, 0, ch, cell(Notes[ch % 8], 1));
  b.cell(0, 0, 0, cell(Notes[0], 1, "F03"));
  b.orders({0});
  return b.build();
}

}  // namespace modplay_run
