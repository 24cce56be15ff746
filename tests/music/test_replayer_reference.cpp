// Plays generated modules with the replayer and with libxmp (an outside reference player)
// and compares order, row, tick and every channel's period, volume and note (re)starts
// tick for tick.
//
// The modules use only behaviour on which the classic tracker and this replayer agree.
// Where this replayer deliberately differs, the generator keeps the behaviour out:
// - vibrato and tremolo (4xy, 6xy, 7xy) divide by 127, and tremolo doubles its depth;
//   E4x/E7x restart the position only for x <= 3; glissando (E3x) is left out with them;
// - E1x, E2x, EAx and EBx always move by one whatever x is: only x = 1 is used;
// - slides stop at 27 and 3628 rather than the tracker's 113 and 856: periods stay inside;
// - Cxx keeps values above 64: only 0 to 64 are used;
// - ECx sends volume 0 but keeps the channel's volume, so a cut is always followed by a
//   cell with a sample number before any effect that reads the volume;
// - ECx and EDx with x >= speed act on the row's last tick, EC0 never cuts, E9x on a cell
//   without a note does nothing: x stays between 1 and speed - 1, E9x comes with a note;
// - 3xx, 4xy and 7xy store their parameters on ticks after the first only, so at speed 1
//   they store nothing (libxmp stores them on the row): modules that reach speed 1 keep
//   the portamento speed 0;
// - every cell with a note aims the portamento (the tracker aims only 3xx and 5xy notes and
//   forgets a target once reached): 3xx and 5xy without a note only follow a portamento
//   on the row above;
// - F00 stops the song and F20 and above are ignored rather than tempos: speeds 1 to 31;
// - pattern delay (EEx) sends nothing on a held row's first tick: left out;
// - arpeggio (0xy) reads past its finetune row, 9xx, 8xx and E8x are not compared;
// - Bxx at or past the song length goes to the restart position: jumps stay inside the
//   song and go forward only, so that the song ends once;
// - a jump keeps the break row of a pattern break on the same row whatever their channels
//   (the tracker's jump clears it when the break is on an earlier channel): B comes first;
// - a pattern break row above 63 is held at 63: break rows stay 0 to 63;
// - pt_position reads the row (and order) that a break, jump or loop points at during the
//   rest of the row: the comparison uses the row being played (taken at the row start).
// libxmp itself derives note periods from the equal-tempered formula rather than the
// tracker's table (they differ by up to 1.41): modules with notes on every finetune compare
// periods to within 1.5; modules with only C notes on finetune 0, where formula and table
// agree, compare them to the whole period.
#include <gtest/gtest.h>

#ifndef DEMO_NO_LIBXMP
#include <xmp.h>
#endif

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "music/player_state.h"
#include "music/replayer.h"
#include "support/module_builder.h"
#include "support/recording_device.h"

namespace {

using modbuild::Cell;
using modbuild::ModuleBuilder;
using modbuild::SampleHeader;
using recdev::RecordingDevice;

constexpr int Channels4 = 4;
constexpr int MaxFrames = 40000;

struct Frame {
  int32_t order, row, tick;
  int64_t period[Channels4];  // x 4096, -1 before the channel's first note
  int64_t volume[Channels4];
  bool restarted[Channels4];  // the sample (re)started from its first byte on this tick
};

struct Module {
  std::vector<uint8_t> image;
  bool exact_periods;
  std::string name;
};

// --- The generator ------------------------------------------------------------------------

class Generator {
 public:
  Generator(uint32_t seed, bool exact) : random_(seed), exact_(exact) {}

  Module generate(const std::string& name) {
    ModuleBuilder builder;
    for (int s = 1; s <= 16; ++s) {
      // Long looped samples: libxmp reports a finished voice as silent. The loop starts
      // past byte 0, so libxmp's position 0 means a note (re)started on that tick.
      const uint8_t finetune = exact_ ? 0 : static_cast<uint8_t>(s - 1);
      builder.sample(s, {2000, finetune, static_cast<uint8_t>(16 + 3 * s), 2, 1998});
    }
    song_length_ = pick(3, 6);
    const int patterns = pick(2, 4);
    std::vector<uint8_t> orders(static_cast<size_t>(song_length_));
    for (int i = 1; i < song_length_; ++i) orders[static_cast<size_t>(i)] = static_cast<uint8_t>(pick(0, patterns - 1));
    builder.orders(orders);
    for (int i = 0; i < song_length_; ++i) last_order_of_[orders[static_cast<size_t>(i)]] = i;

    min_speed_ = pick(1, 5);
    loops_.assign(static_cast<size_t>(patterns), Loop{});
    for (Loop& loop : loops_) {
      if (!chance(0.35)) continue;
      loop.first = pick(0, 50);
      loop.last = loop.first + pick(1, 8);
      loop.channel = pick(0, 3);
      loop.count = pick(1, 2);
    }
    // Rows that a pattern break may start at: never inside a loop, whose start it would skip.
    break_rows_ = {0};
    for (int i = 0; i < 3; ++i) {
      const int row = pick(1, 63);
      if (!inside_any_loop(row)) break_rows_.push_back(row);
    }
    for (int p = 0; p < patterns; ++p) generate_pattern(builder, p);
    return {builder.build(), exact_, name};
  }

 private:
  struct Loop {
    int first = -1, last = -1, channel = 0, count = 0;
  };

  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(random_) < p; }

  uint16_t note_period(bool for_slide) {
    static const uint16_t CNotes[3] = {856, 428, 214};
    if (exact_) return for_slide ? CNotes[pick(1, 2)] : CNotes[pick(0, 2)];
    // Slides start between C-2 and B-2 so that 30 ticks of 3 stay inside 113 to 856.
    return modbuild::TrackerPeriods[for_slide ? pick(12, 23) : pick(0, 35)];
  }
  int speed() { return chance(0.8) ? pick(min_speed_, 8) : pick(min_speed_, 31); }
  bool in_loop(int pattern, int row) const {
    const Loop& loop = loops_[static_cast<size_t>(pattern)];
    return row >= loop.first && row <= loop.last;
  }
  bool inside_any_loop(int row) const {
    for (const Loop& loop : loops_)
      if (row > loop.first && row <= loop.last) return true;
    return false;
  }
  // A row whose previous played row may not be the one above it.
  bool entry_row(int pattern, int row) const {
    if (row == loops_[static_cast<size_t>(pattern)].first) return true;
    for (int target : break_rows_)
      if (row == target) return true;
    return false;
  }
  int break_param() {
    const int row = break_rows_[static_cast<size_t>(pick(0, static_cast<int>(break_rows_.size()) - 1))];
    return (row / 10) << 4 | row % 10;
  }
  static Cell fx(Cell c, int command, int param) {
    c.command = static_cast<uint8_t>(command);
    c.param = static_cast<uint8_t>(param);
    return c;
  }
  static bool is_porta(const Cell& c) { return c.command == 0x3 || c.command == 0x5; }

  void generate_pattern(ModuleBuilder& builder, int pattern) {
    bool needs_sample[Channels4] = {};
    Cell above[Channels4];
    bool flow_above = false;
    for (int row = 0; row < 64; ++row) {
      Cell cells[Channels4];
      const bool loop_row = in_loop(pattern, row);
      const Loop& loop = loops_[static_cast<size_t>(pattern)];
      // Flow: a break or a forward jump (with or without a break), never inside the loop.
      bool flow = false;
      if (!loop_row && row > 0 && chance(0.02)) {
        flow = true;
        const int ch = pick(0, 3);
        const auto last = last_order_of_.find(pattern);
        if (chance(0.3) && last != last_order_of_.end() && last->second + 1 < song_length_) {
          // The tracker's jump clears a break row set by an earlier channel: B comes first.
          const int jump = std::min(ch, 2);
          cells[jump] = fx(cells[jump], 0xB, pick(last->second + 1, song_length_ - 1));
          if (chance(0.4)) cells[jump + 1] = fx(cells[jump + 1], 0xD, break_param());
        } else {
          cells[ch] = fx(cells[ch], 0xD, break_param());
        }
      }
      if (row == loop.first) cells[loop.channel] = fx(cells[loop.channel], 0xE, 0x60);
      if (row == loop.last) cells[loop.channel] = fx(cells[loop.channel], 0xE, 0x60 | loop.count);
      if ((row == 0 && chance(0.8)) || chance(0.03)) {
        for (int ch = 3; ch >= 0; --ch) {
          if (cells[ch].command == 0 && cells[ch].param == 0) {
            cells[ch] = fx(cells[ch], 0xF, speed());
            break;
          }
        }
      }
      // Tone portamento without a note only goes on from a portamento on the row above:
      // the tracker forgets a reached target, and keeps an unreached one past other notes.
      const bool may_continue = row > 0 && !flow_above && !entry_row(pattern, row);
      for (int ch = 0; ch < Channels4; ++ch) {
        Cell& c = cells[ch];
        const bool has_effect = c.command != 0 || c.param != 0;
        const bool first_row = pattern == 0 && row == 0;
        if (needs_sample[ch] || first_row || chance(0.3)) {
          c.period = note_period(false);
          c.sample = static_cast<uint8_t>(needs_sample[ch] || first_row || chance(0.7) ? pick(1, 16) : 0);
        } else if (exact_ && chance(0.04)) {
          c.sample = static_cast<uint8_t>(pick(1, 16));  // a sample number alone
        }
        const bool forced_sample = needs_sample[ch];
        needs_sample[ch] = false;
        if (has_effect || first_row || !chance(0.55)) continue;
        const bool note = c.period != 0;
        const bool porta_goes_on = may_continue && is_porta(above[ch]);
        switch (pick(0, 13)) {
          case 0:
          case 1:
            // Slides start from a fresh note so that they stay inside the tracker's range.
            if (note) c = fx(c, pick(1, 2), pick(1, 3));
            if (note) c.period = note_period(true);
            break;
          case 2:
          case 3:
            // libxmp keeps the playing sample's finetune when a portamento names another.
            if ((note || porta_goes_on) && (exact_ || !forced_sample)) {
              // At speed 1 this replayer never stores a 3xx speed, libxmp does: no speed then.
              const int speed = min_speed_ == 1 || chance(0.3) ? 0 : pick(1, 40);
              c = pick(0, 1) ? fx(c, 0x3, speed) : fx(c, 0x5, pick(1, 255));
              if (!exact_) c.sample = 0;
            }
            break;
          case 4:
          case 5:
            c = fx(c, 0xA, pick(1, 255));
            break;
          case 6:
            c = fx(c, 0xC, pick(0, 64));
            break;
          case 7:
            if (note) c = fx(c, 0xE, chance(0.5) ? 0x11 : 0x21);
            if (note) c.period = note_period(true);
            break;
          case 8:
            c = fx(c, 0xE, chance(0.5) ? 0xA1 : 0xB1);
            break;
          case 9:
            // A cut needs a sample on the next row; not on a flow or loop row.
            if (min_speed_ > 1 && row < 63 && !flow && !loop_row && !in_loop(pattern, row + 1)) {
              c = fx(c, 0xE, 0xC0 | pick(1, min_speed_ - 1));
              needs_sample[ch] = true;
            }
            break;
          case 10:
            if (note) c = fx(c, 0xE, 0x90 | pick(1, 15));
            break;
          case 11:
            // The tracker also holds back a delayed note's sample volume: no sample number.
            // libxmp repeats a fine slide or fine volume of the row above on the delayed
            // note's first tick: the row above is left without an effect on this channel.
            if (note && min_speed_ > 1 && !forced_sample && may_continue &&
                above[ch].command == 0 && above[ch].param == 0) {
              c.sample = 0;
              c = fx(c, 0xE, 0xD0 | pick(1, min_speed_ - 1));
            }
            break;
          default:
            break;
        }
      }
      for (int ch = 0; ch < Channels4; ++ch) {
        builder.cell(pattern, row, ch, cells[ch]);
        above[ch] = cells[ch];
      }
      flow_above = flow || row == loop.last;
    }
  }

  std::mt19937 random_;
  bool exact_;
  int song_length_ = 0;
  int min_speed_ = 1;
  std::vector<Loop> loops_;
  std::vector<int> break_rows_;
  std::map<int, int> last_order_of_;
};

// --- The two players ----------------------------------------------------------------------

int32_t PlayedPosition = 0;

std::vector<Frame> play_with_replayer(std::vector<uint8_t> image, size_t frames) {
  RecordingDevice::install();
  if (!pt_init(image.data(), image.size())) return {};
  RecordingDevice::on_select = [](int32_t voice) {
    if (voice == 0 && Player.tick == 0) PlayedPosition = pt_position();
  };
  std::vector<Frame> played;
  for (size_t f = 0; f < frames; ++f) {
    pt_tick();
    Frame frame{PlayedPosition / 100, PlayedPosition % 100, static_cast<int32_t>(Player.tick), {}, {}, {}};
    for (const recdev::Event& event : RecordingDevice::events)
      if (event.op == recdev::Op::SetOffset && event.value == 0) frame.restarted[event.voice] = true;
    RecordingDevice::events.clear();
    for (int ch = 0; ch < Channels4; ++ch) {
      const recdev::VoiceState& voice = RecordingDevice::voices[ch];
      frame.period[ch] = voice.period < 0 ? -1 : voice.period * 4096;
      frame.volume[ch] = voice.volume;
    }
    played.push_back(frame);
  }
  RecordingDevice::on_select = nullptr;
  return played;
}

#ifndef DEMO_NO_LIBXMP
// Frames until the song first wraps around (libxmp counts that as a loop).
std::vector<Frame> play_with_libxmp(const std::vector<uint8_t>& image) {
  std::vector<Frame> played;
  xmp_context context = xmp_create_context();
  std::vector<uint8_t> copy = image;
  if (xmp_load_module_from_memory(context, copy.data(), static_cast<long>(copy.size())) != 0) {
    xmp_free_context(context);
    return played;
  }
  xmp_start_player(context, 44100, 0);
  bool started[Channels4] = {};
  for (int f = 0; f < MaxFrames; ++f) {
    if (xmp_play_frame(context) != 0) break;
    xmp_frame_info info;
    xmp_get_frame_info(context, &info);
    if (info.loop_count > 0) break;
    Frame frame{info.pos, info.row, info.frame, {}, {}, {}};
    for (int ch = 0; ch < Channels4; ++ch) {
      const xmp_channel_info& channel = info.channel_info[ch];
      started[ch] = started[ch] || channel.period != 0;
      frame.period[ch] = started[ch] ? static_cast<int64_t>(channel.period) : -1;
      frame.volume[ch] = started[ch] ? channel.volume : -1;
      frame.restarted[ch] = started[ch] && channel.position == 0;
    }
    played.push_back(frame);
  }
  xmp_end_player(context);
  xmp_release_module(context);
  xmp_free_context(context);
  return played;
}
#endif

std::string describe(const Frame& f) {
  char text[200];
  std::snprintf(text, sizeof(text), "order %d row %d tick %d |", f.order, f.row, f.tick);
  std::string line = text;
  for (int ch = 0; ch < Channels4; ++ch) {
    std::snprintf(text, sizeof(text), " %8lld v%2lld%c", static_cast<long long>(f.period[ch]),
                  static_cast<long long>(f.volume[ch]), f.restarted[ch] ? '*' : ' ');
    line += text;
  }
  return line;
}

// The raw cells of a row in tracker notation, "C-2 01 A05 | ...".
std::string describe_row(const std::vector<uint8_t>& image, int order, int row) {
  if (order < 0 || order > 127 || row < 0 || row > 63) return "";
  const uint8_t* cells = image.data() + 1084 + image[952 + static_cast<size_t>(order)] * 1024 + row * 16;
  std::string line;
  for (int ch = 0; ch < Channels4; ++ch) {
    const uint8_t* raw = cells + ch * 4;
    const int period = (raw[0] & 0x0F) << 8 | raw[1];
    char text[32];
    std::snprintf(text, sizeof(text), "%4d %02d %X%02X | ", period, (raw[0] & 0xF0) | raw[2] >> 4,
                  raw[2] & 0x0F, raw[3]);
    line += text;
  }
  return line;
}

void compare(const Module& module) {
#ifdef DEMO_NO_LIBXMP
  GTEST_SKIP() << "libxmp not found";
#else
  const std::vector<Frame> reference = play_with_libxmp(module.image);
  ASSERT_FALSE(reference.empty()) << module.name << ": libxmp did not play it";
  const std::vector<Frame> ours = play_with_replayer(module.image, reference.size());
  ASSERT_EQ(ours.size(), reference.size()) << module.name;
  // libxmp reaches a slid period through a pitch bend, a few 1/4096 off the whole period;
  // its formula periods lie within 1.41 of the tracker's table.
  const int64_t tolerance = module.exact_periods ? 2047 : 6144;
  for (size_t f = 0; f < reference.size(); ++f) {
    const Frame& a = ours[f];
    const Frame& b = reference[f];
    bool same = a.order == b.order && a.row == b.row && a.tick == b.tick;
    for (int ch = 0; ch < Channels4 && same; ++ch) {
      if (b.period[ch] < 0) continue;  // not started in libxmp yet
      same = std::llabs(a.period[ch] - b.period[ch]) <= tolerance && a.volume[ch] == b.volume[ch] &&
             a.restarted[ch] == b.restarted[ch];
    }
    if (!same) {
      std::string context;
      for (size_t g = f >= 3 ? f - 3 : 0; g <= f; ++g)
        context += "\n  ours   " + describe(ours[g]) + "\n  libxmp " + describe(reference[g]) +
                   "\n  cells  " + describe_row(module.image, reference[g].order, reference[g].row);
      ADD_FAILURE() << module.name << ": frame " << f << " differs" << context;
      return;
    }
  }
#endif
}

TEST(ReplayerReference, ExactPeriodsWithCNotesOnFinetuneZero) {
  for (uint32_t seed = 1; seed <= 100; ++seed) {
    Generator generator(seed, true);
    compare(generator.generate("exact module " + std::to_string(seed)));
  }
}

TEST(ReplayerReference, NotesOnEveryFinetune) {
  for (uint32_t seed = 1001; seed <= 1100; ++seed) {
    Generator generator(seed, false);
    compare(generator.generate("finetune module " + std::to_string(seed)));
  }
}

}  // namespace
