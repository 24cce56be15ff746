// The song's instruments, synthesized from fixed formulas and fixed noise seeds, so every
// build writes the same bytes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct SynthSample {
  std::vector<int8_t> data;  // signed 8-bit, always beginning with two zero bytes
  uint32_t loop_start = 0;   // bytes; even
  uint32_t loop_length = 0;  // bytes; even; 0 for a one-shot sample
};

// Fills `out` with the instrument named `recipe` ("kick", "bass", ... see synth.cpp).
// False for an unknown name.
bool synth_sample(const std::string& recipe, SynthSample& out);

bool synth_has(const std::string& recipe);

// Every recipe name, for the score reader's error message.
std::string synth_recipe_names();

// Amiga period of a note on finetune 0, for note index 0 (C-1) to 35 (B-3).
int32_t note_period(int32_t note);
