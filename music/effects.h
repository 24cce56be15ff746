// The effect commands: a row effect on tick 0 of a row and a tick effect on every other tick.
#pragma once
#include <cstdint>

// A cell's command and parameter select one key: the command alone (0x0 to 0xF, the whole
// parameter as argument), or for command 14 the command with the parameter's upper nibble
// (0xE0 to 0xEF, the lower nibble as argument).
enum EffectKey : uint32_t {
  Arpeggio = 0x0,
  SlideUp = 0x1,
  SlideDown = 0x2,
  TonePortamento = 0x3,
  Vibrato = 0x4,
  TonePortamentoVolumeSlide = 0x5,
  VibratoVolumeSlide = 0x6,
  Tremolo = 0x7,
  SetPanning = 0x8,
  SampleOffset = 0x9,
  VolumeSlide = 0xA,
  PositionJump = 0xB,
  SetVolume = 0xC,
  PatternBreak = 0xD,
  SetSpeed = 0xF,
  FineSlideUp = 0xE1,
  FineSlideDown = 0xE2,
  GlissandoControl = 0xE3,
  VibratoWaveform = 0xE4,
  SetFinetune = 0xE5,
  PatternLoop = 0xE6,
  TremoloWaveform = 0xE7,
  SetDefaultPanning = 0xE8,
  Retrigger = 0xE9,
  FineVolumeUp = 0xEA,
  FineVolumeDown = 0xEB,
  NoteCut = 0xEC,
  NoteDelay = 0xED,
  PatternDelay = 0xEE,
};

constexpr uint32_t ExtendedCommand = 14;

inline uint32_t effect_key(uint32_t command, uint32_t param) {
  return command == ExtendedCommand ? 0xE0 | param >> 4 : command;
}
inline uint32_t effect_argument(uint32_t command, uint32_t param) {
  return command == ExtendedCommand ? param & 0x0F : param;
}

// Four 64-entry waveforms: 0 sine, 1 ramp, 2 square, 3 random.
extern int16_t WaveformTable[4][64];

// Rebuilds the ramp and the random waveform (the random one from std::rand).
void build_waveforms();

// Both act on channel `ch` of the cell at `cell`, whose voice the caller has just selected.
void pt_row_effect(int32_t ch, const uint8_t* cell);
void pt_tick_effect(int32_t ch, const uint8_t* cell);
