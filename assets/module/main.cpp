// gen_module SCORE OUT.mod: synthesizes the instruments and writes the score as a 31-sample,
// 4-channel "M.K." module.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "assets/module/score.h"
#include "assets/module/synth.h"

namespace {

// Emits exactly `width` bytes: longer text is cut, shorter text is padded with zeros, so the fixed
// offsets of the fields behind it hold.
void put_text(std::vector<uint8_t>& out, const std::string& text, size_t width) {
  for (size_t i = 0; i < width; ++i) out.push_back(i < text.size() ? static_cast<uint8_t>(text[i]) : 0);
}

// High byte first, as the MOD format stores its words. Bits above 16 are dropped, so callers must
// range-check.
void put_word(std::vector<uint8_t>& out, uint32_t value) {
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
}

bool write_module(const Score& score, std::vector<uint8_t>& out, std::string& error) {
  std::vector<SynthSample> samples(ScoreSampleSlots + 1);
  put_text(out, score.title, 20);
  for (int s = 1; s <= ScoreSampleSlots; ++s) {
    const ScoreSample& info = score.samples[s];
    SynthSample& sample = samples[s];
    // The result can be ignored because read_score has already refused unknown recipe names; an
    // unused slot keeps an empty sample.
    if (!info.recipe.empty()) synth_sample(info.recipe, sample);
    // The header counts length in 16-bit words of two bytes, so anything longer would wrap in
    // put_word.
    if (sample.data.size() > 2 * 65535u) {
      error = "sample " + std::to_string(s) + " is longer than 65535 words";
      return false;
    }
    put_text(out, info.recipe, 22);
    put_word(out, static_cast<uint32_t>(sample.data.size() / 2));
    out.push_back(static_cast<uint8_t>(info.finetune));
    // An unused slot still carries the default volume of 64, so it is written as 0 here.
    out.push_back(static_cast<uint8_t>(info.recipe.empty() ? 0 : info.volume));
    put_word(out, sample.loop_start / 2);
    put_word(out, sample.loop_length ? sample.loop_length / 2 : 1);  // 1 word: no loop
  }
  out.push_back(static_cast<uint8_t>(score.orders.size()));
  out.push_back(static_cast<uint8_t>(score.restart));
  // The position table is always 128 bytes; entries past the song's length are zero.
  for (size_t i = 0; i < 128; ++i) out.push_back(static_cast<uint8_t>(i < score.orders.size() ? score.orders[i] : 0));
  put_text(out, "M.K.", 4);
  for (const ScorePattern& pattern : score.patterns)
    for (const auto& row : pattern)
      for (const ScoreCell& c : row) {
        uint32_t period = c.note < 0 ? 0 : static_cast<uint32_t>(note_period(c.note));
        // The sample number is split around the 12-bit period: sample 17, period 0x1AC and effect
        // C30 give the bytes 11 AC 1C 30.
        out.push_back(static_cast<uint8_t>((c.sample & 0xF0) | (period >> 8)));
        out.push_back(static_cast<uint8_t>(period & 0xFF));
        out.push_back(static_cast<uint8_t>(((c.sample & 0x0F) << 4) | c.command));
        out.push_back(static_cast<uint8_t>(c.param));
      }
  // Sample data follows the patterns in slot order without any offsets, so a reader locates each
  // one by adding up the header lengths.
  for (int s = 1; s <= ScoreSampleSlots; ++s) out.insert(out.end(), samples[s].data.begin(), samples[s].data.end());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: gen_module SCORE OUT.mod\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "gen_module: cannot read %s\n", argv[1]);
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  Score score;
  std::string error;
  std::vector<uint8_t> module;
  if (!read_score(text.str(), score, error) || !write_module(score, module, error)) {
    std::fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
    return 1;
  }
  FILE* f = std::fopen(argv[2], "wb");
  // fclose is checked too, since buffered bytes may fail to reach the disk only at that point.
  if (!f || std::fwrite(module.data(), 1, module.size(), f) != module.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "gen_module: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
