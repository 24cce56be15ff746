// modplay's sound: the level at full scale and --volume, stereo separation and pans,
// interpolation, and muting and solo channels (against xmp's own).
#include "test_modplay_run.h"

namespace {

using namespace modplay_run;
using modbuild::cell;
using modbuild::effect;
using modbuild::ModuleBuilder;
using modbuild::SampleHeader;

// Four channels start the same full-scale sample (+127 and -127) at full volume on one row,
// so their sum is the loudest a 4-channel module can be.
std::vector<uint8_t> four_loud_voices() {
  ModuleBuilder b(4);
  std::vector<int8_t> square(512);
  for (size_t i = 0; i < square.size(); ++i) square[i] = (i / 16) % 2 ? 127 : -127;
  b.sample(1, SampleHeader{256, 0, 64, 0, 256}, square);
  for (int ch = 0; ch < 4; ++ch) b.cell(0, 0, ch, cell("C-2", 1));
  b.orders({0});
  return b.build();
}

TEST(Modplay, FourFullVolumeVoicesStayBelowFullScaleAndVolumeScalesThem) {
  struct Case {
    std::vector<std::string> options;
    int peak;  // largest |sample|
    bool full_scale_reached;
  };
  const Case cases[] = {
      // Master volume 32: each voice adds 127 x 64.
      {{}, 4 * 127 * 64, false},
      {{"-v", "100"}, 4 * 127 * 64, false},
      {{"--volume", "50"}, 4 * 127 * 32, false},
      {{"-v", "0"}, 0, false},
      // The demo's own level, twice this: the sum is cut at full scale.
      {{"-v", "200"}, 32768, true},
  };
  toolrun::ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.empty() ? "default" : c.options[0] + " " + c.options[1]);
    const Render r = render(dir, four_loud_voices(), c.options);
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    ASSERT_TRUE(r.wav.ok);
    int peak = 0;
    size_t at_full_scale = 0;
    for (int16_t v : r.wav.samples) {
      peak = std::max(peak, std::abs(static_cast<int>(v)));
      at_full_scale += v == 32767 || v == -32768;
    }
    EXPECT_EQ(peak, c.peak);
    EXPECT_EQ(at_full_scale > 0, c.full_scale_reached) << at_full_scale << " samples at full scale";
  }
}

// The sum of squares of one channel of an interleaved stereo render.
double channel_energy(const media::Wav& wav, size_t channel) {
  double sum = 0;
  for (size_t i = channel; i < wav.samples.size(); i += 2) sum += static_cast<double>(wav.samples[i]) * wav.samples[i];
  return sum;
}

// One channel of a 4-channel module plays a looped square wave; the pans come from the Amiga's
// channel order, the separation, and the module's own 8xx and E8x.
TEST(Modplay, StereoPlacesEachChannelBySeparationAndTheModulesPans) {
  toolrun::ScratchDir dir;
  struct Case {
    const char* name;
    int channel;
    const char* effect;  // on the note's cell, or ""
    std::vector<std::string> options;
    double left_share;  // of the energy, +- 0.02
  };
  const Case cases[] = {
      {"channel 1 hard left by default", 0, "", {"--stereo", "100"}, 1.0},
      {"channel 2 hard right", 1, "", {"--stereo", "100"}, 0.0},
      {"channel 3 hard right", 2, "", {"--stereo=100"}, 0.0},
      {"channel 4 hard left", 3, "", {"-s100"}, 1.0},
      // 50 %: gains 128 and 64 in 1/128, so 4/5 of the energy on the near side.
      {"half separation", 1, "", {"--stereo", "50"}, 0.2},
      {"the default separation, 70 %", 0, "", {}, (128.0 * 128) / (128.0 * 128 + 39.0 * 39)},
      {"8xx centre", 0, "880", {"--stereo", "100"}, 0.5},
      {"E8F puts a left channel right", 0, "E8F", {"--stereo", "100"}, 0.0},
      {"E80 puts a right channel left", 1, "E80", {"--stereo", "100"}, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModuleBuilder b(4);
    b.sample(1, SampleHeader{256, 0, 64, 0, 256});
    if (c.effect[0] == 'E') {
      b.cell(0, 0, c.channel, effect(c.effect));
      b.cell(0, 1, c.channel, cell("C-2", 1));
    } else {
      b.cell(0, 1, c.channel, cell("C-2", 1, c.effect));
    }
    b.cell(0, 0, c.channel == 3 ? 2 : 3, effect("F01"));
    b.orders({0});
    std::vector<std::string> options = c.options;
    options.push_back("-inearest");
    const Render r = render_as_is(dir, b.build(), options);
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    ASSERT_EQ(r.wav.channels, 2);
    const double left = channel_energy(r.wav, 0), right = channel_energy(r.wav, 1);
    ASSERT_GT(left + right, 0);
    EXPECT_NEAR(left / (left + right), c.left_share, 0.02) << "left " << left << ", right " << right;
  }
}

// The share of a 32-byte sine's energy above 12 kHz, played at B-3 through each interpolation
// (a plain DFT of a whole number of the note's periods).
TEST(Modplay, InterpolationKeepsTheSineBelow12kHz) {
  toolrun::ScratchDir dir;
  ModuleBuilder b(4);
  std::vector<int8_t> sine(64);
  for (size_t i = 0; i < sine.size(); ++i) sine[i] = static_cast<int8_t>(std::lround(100 * std::sin(i * M_PI / 16)));
  b.sample(1, SampleHeader{32, 0, 64, 0, 32}, sine);
  b.cell(0, 0, 0, cell("B-3", 1));
  b.orders({0});
  auto above_12k_db = [&](const char* interpolation) {
    const Render r = render_as_is(dir, b.build(), {"--mono", "--seconds", "0.5", "-i", interpolation});
    EXPECT_EQ(r.run.status, 0) << r.run.err;
    const size_t n = 8192;
    double total = 0, high = 0;
    for (size_t k = 1; k < n / 2; ++k) {
      double re = 0, im = 0;
      for (size_t t = 0; t < n; ++t) {
        const double a = 2 * M_PI * static_cast<double>(k * t % n) / n;
        const double w = 0.5 - 0.5 * std::cos(2 * M_PI * t / n);  // Hann
        re += w * r.wav.samples[4096 + t] * std::cos(a);
        im -= w * r.wav.samples[4096 + t] * std::sin(a);
      }
      const double power = re * re + im * im;
      total += power;
      if (k * 44100.0 / n > 12000) high += power;
    }
    return 10 * std::log10(high / total);
  };
  const double nearest = above_12k_db("nearest"), linear = above_12k_db("linear"), cubic = above_12k_db("cubic");
  std::printf("energy above 12 kHz: nearest %.1f dB, linear %.1f dB, cubic %.1f dB\n", nearest, linear, cubic);
  EXPECT_GT(nearest, -35);
  EXPECT_LT(linear, nearest - 20);
  EXPECT_LT(cubic, nearest - 20);
}

// The frequency of a_tone_a_channel's channel `channel` (from 0) at 44100 Hz.
double tone_of(int channel) {
  static const int Periods[8] = {856, 640, 480, 360, 269, 202, 151, 113};
  return 3546836.0 / Periods[channel % 8] / 32;
}

// The power of a mono render near `frequency`: the Goertzel filter over tenth-second frames,
// each under a Hann window, so that a tone a few hertz off (players tune periods differently)
// still counts and tones 40 Hz apart do not leak into each other.
double power_at(const std::vector<int16_t>& samples, double frequency, double rate = 44100) {
  const size_t frame = static_cast<size_t>(rate / 10);
  const double coefficient = 2 * std::cos(2 * M_PI * frequency / rate);
  double power = 0;
  size_t frames = 0;
  for (size_t start = 0; start + frame <= samples.size(); start += frame, ++frames) {
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < frame; ++i) {
      const double hann = 0.5 - 0.5 * std::cos(2 * M_PI * i / frame);
      const double s0 = hann * samples[start + i] + coefficient * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    power += s1 * s1 + s2 * s2 - coefficient * s1 * s2;
  }
  return frames ? power / frames : 0;
}

// The mixers add their voices' terms and clamp only the sum, and four channels at 100 percent
// cannot reach full scale: so a muted channel's part of the sum is gone exactly and nothing
// else changes. The renders of each channel alone add up to the whole, and a mute equals the
// others' solos added up, sample for sample, in every output and interpolation.
TEST(Modplay, MutingLeavesExactlyTheOtherChannelsSound) {
  toolrun::ScratchDir dir;
  const std::vector<uint8_t> module = a_tone_a_channel(4);
  const std::vector<std::vector<std::string>> outputs = {
      {"--stereo", "0", "-i", "nearest"},  // the demo's own mixer
      {"-m", "-i", "linear"},
      {"--stereo", "100", "-i", "cubic"},
      {"--stereo", "70", "-i", "nearest", "-r", "22050"},
  };
  for (const std::vector<std::string>& output : outputs) {
    std::string shown;
    for (const std::string& word : output) shown += word + " ";
    SCOPED_TRACE(shown);
    auto samples = [&](std::vector<std::string> options) {
      options.insert(options.end(), output.begin(), output.end());
      const Render r = render_as_is(dir, module, options);
      EXPECT_EQ(r.run.status, 0) << r.run.err;
      return r.wav.samples;
    };
    const std::vector<int16_t> whole = samples({});
    ASSERT_FALSE(whole.empty());
    std::vector<int16_t> solo[4];
    std::vector<int32_t> sum(whole.size()), others(whole.size());
    for (int ch = 0; ch < 4; ++ch) {
      solo[ch] = samples({"--solo", std::to_string(ch + 1)});
      ASSERT_EQ(solo[ch].size(), whole.size()) << "a solo lasts as long as the whole";
      EXPECT_TRUE(std::any_of(solo[ch].begin(), solo[ch].end(), [](int16_t v) { return v != 0; }))
          << "channel " << ch + 1 << " alone sounds";
      for (size_t i = 0; i < whole.size(); ++i) {
        sum[i] += solo[ch][i];
        if (ch != 1) others[i] += solo[ch][i];
      }
    }
    EXPECT_TRUE(std::equal(sum.begin(), sum.end(), whole.begin())) << "the solos add up to the whole";
    const std::vector<int16_t> muted = samples({"-M", "2"});
    ASSERT_EQ(muted.size(), whole.size());
    EXPECT_TRUE(std::equal(others.begin(), others.end(), muted.begin())) << "-M 2 is channels 1, 3 and 4";
    EXPECT_EQ(samples({"--solo", "1,3-4"}), muted);
    EXPECT_EQ(samples({"--mute=1", "--solo", "1-2", "-M", "3", "--solo=3"}), samples({"-M", "1,3-4"}))
        << "the lists add up, and -M takes channels out of --solo's";
    EXPECT_EQ(samples({"-M", "5,9-32"}), whole) << "numbers past the module's channels are left out";
  }
}

// The same lists as xmp's -M and -S (which count channels from 0) leave the same tones in an
// 8-channel module; and with every channel muted the song plays on in silence, saying so.
TEST(Modplay, MutesTheChannelsThatXmpMutesForTheSameList) {
  toolrun::ScratchDir dir;
  const std::vector<uint8_t> module = a_tone_a_channel(8, 24);
  toolrun::write_file(dir / "song.mod", module);
  struct Case {
    std::vector<std::string> ours, xmps;
    uint32_t heard;  // bit c: channel c + 1 sounds
  };
  const Case cases[] = {
      {{"-M", "2,4-6"}, {"-M", "1,3-5"}, 0b11000101},
      {{"--solo", "3,8"}, {"-S", "2,7"}, 0b10000100},
      {{"-M", "1-7"}, {"-M", "0-6"}, 0b10000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ours[0] + " " + c.ours[1]);
    std::vector<std::string> options = c.ours;
    options.push_back("-m");
    const Render ours = render_as_is(dir, module, options);
    ASSERT_EQ(ours.run.status, 0) << ours.run.err;
    std::vector<const media::Wav*> renders = {&ours.wav};
    media::Wav xmp;
    if (have_xmp()) {
      std::vector<std::string> argv = {"/usr/bin/xmp", "--norc", "--nocmd", "-q", "-d", "wav", "-o", dir / "xmp.wav",
                                       "-f", "44100", "-m"};
      argv.insert(argv.end(), c.xmps.begin(), c.xmps.end());
      argv.push_back(dir / "song.mod");
      toolrun::run_process(argv);
      xmp = media::read_wav(dir / "xmp.wav");
      ASSERT_TRUE(xmp.ok) << "xmp wrote no WAV";
      renders.push_back(&xmp);
    }
    for (const media::Wav* wav : renders) {
      const char* player = wav == &xmp ? "xmp" : "modplay";
      ASSERT_GT(wav->samples.size(), 44100u) << player;
      double loudest = 0;
      for (int ch = 0; ch < 8; ++ch) loudest = std::max(loudest, power_at(wav->samples, tone_of(ch)));
      for (int ch = 0; ch < 8; ++ch) {
        const double share = power_at(wav->samples, tone_of(ch)) / loudest;
        if (c.heard >> ch & 1)
          EXPECT_GT(share, 0.1) << player << ": channel " << ch + 1 << " sounds";
        else
          EXPECT_LT(share, 0.001) << player << ": channel " << ch + 1 << " is muted";
      }
    }
  }
  const Render none = render(dir, module, {"--solo", "9"});
  EXPECT_EQ(none.run.status, 0) << none.run.err;
  ASSERT_FALSE(none.wav.samples.empty());
  EXPECT_TRUE(std::all_of(none.wav.samples.begin(), none.wav.samples.end(), [](int16_t v) { return v == 0; }));
  EXPECT_NE(none.run.err.find("every one of its channels is muted"), std::string::npos) << none.run.err;
}

}  // namespace
