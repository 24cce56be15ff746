/*
 * Turns a MOD image in memory into the song that the replayer plays. pt_takemod reads the header
 * through one shared read position into local copies, refuses a bad size, magic or order entry,
 * and only then fills LoadedSong and SampleInfoTable, converts the patterns and defines the
 * samples on the device. The pattern pointers lead into the image itself, so it must outlive the
 * song. Read position and error text are plain globals, so two loads must not overlap.
 */
#include "music/mod_loader.h"

#include <cstring>

#include "music/period_table.h"
#include "music/replayer.h"
#include "sound/sound_device.h"

const ModMagic ModMagicTable[22] = {
    {"2CHN", 2},  {"4CHN", 4},  {"M.K.", 4},  {"M!K!", 4},  {"FLT4", 4},  {"FLT8", 8},
    {"OCTA", 8},  {"6CHN", 6},  {"8CHN", 8},  {"10CH", 10}, {"12CH", 12}, {"14CH", 14},
    {"16CH", 16}, {"18CH", 18}, {"20CH", 20}, {"22CH", 22}, {"24CH", 24}, {"26CH", 26},
    {"28CH", 28}, {"30CH", 30}, {"32CH", 32}, {"STOP", 0},
};

Song LoadedSong;
SampleInfo SampleInfoTable[MaxSamples];

namespace {

const char* LastError = nullptr;

// The loader's read position over the image; the header readers never pass ModHeaderSize,
// which pt_takemod checks against the image length before the first read.
const uint8_t* ImageStart = nullptr;
size_t ReadPosition = 0;

uint32_t read_byte() { return ImageStart[ReadPosition++]; }

// Header words are big-endian: the bytes 0x12 0x34 give 0x1234.
uint32_t read_word() {
  uint32_t word = static_cast<uint32_t>(ImageStart[ReadPosition]) << 8 | ImageStart[ReadPosition + 1];
  ReadPosition += 2;
  return word;
}

void skip(size_t count) { ReadPosition += count; }

// Compares exactly four bytes, so the magic needs no terminator. The closing row ends the search
// with 0, which pt_takemod takes as an unknown type.
uint32_t find_channel_count(const char magic[4]) {
  const ModMagic* row = ModMagicTable;
  while (row->channels != 0 && std::memcmp(row->magic, magic, 4) != 0) ++row;
  return row->channels;
}

// Players clamp a loop that runs past the sample's end rather than refuse the module.
void clamp_loop(SampleInfo& sample) {
  // The start is cut first so that the subtraction below cannot wrap. With length 100, start 80
  // and loop length 40, the loop shrinks to 20.
  if (sample.loop_start > sample.length) sample.loop_start = sample.length;
  if (sample.loop_length > sample.length - sample.loop_start)
    sample.loop_length = sample.length - sample.loop_start;
}

// Keeps the pointer, not a copy, so the text has to last as a string literal does. An accepted
// load does not clear it.
int refuse(const char* error) {
  LastError = error;
  return 0;
}

}  // namespace

const char* pt_last_error() { return LastError != nullptr ? LastError : ""; }

int pt_takemod(uint8_t* image, size_t length) {
  ImageStart = image;
  ReadPosition = 0;
  if (length < ModHeaderSize)
    return refuse("pt_takemod error: module image shorter than its header declares!");
  skip(20);

  SampleInfo samples[MaxSamples] = {};
  for (int32_t s = 1; s < MaxSamples; ++s) {
    skip(22);
    // Lengths and loop points are stored in 2-byte words: 0x0800 means 4096 bytes.
    samples[s].length = read_word() * 2;
    samples[s].finetune = static_cast<uint8_t>(read_byte() & 0x0F);
    uint32_t volume = read_byte();
    samples[s].volume = static_cast<uint8_t>(volume > 64 ? 64 : volume);
    samples[s].loop_start = read_word() * 2;
    samples[s].loop_length = read_word() * 2;
    clamp_loop(samples[s]);
  }

  Song song = {};
  uint32_t song_length = read_byte();
  // The order table has 128 entries; a longer song would play bytes beyond it.
  song.length = static_cast<uint8_t>(song_length > MaxPatterns ? MaxPatterns : song_length);
  song.restart = read_byte();
  if (song.restart > 126) song.restart = 0;
  for (uint8_t& order : song.orders) order = static_cast<uint8_t>(read_byte());
  char magic[5] = {};
  for (int32_t i = 0; i < 4; ++i) magic[i] = static_cast<char>(read_byte());

  song.channel_count = find_channel_count(magic);
  if (song.channel_count == 0) return refuse("pt_takemod error: unknown module type!");

  // Entries past song.length count too, because the sample data begins after the highest pattern
  // named anywhere in the table.
  for (uint8_t order : song.orders) {
    if (order >= MaxPatterns)
      return refuse("pt_takemod error: order table names a pattern above 127!");
    if (order > song.highest_pattern) song.highest_pattern = order;
  }

  // With 4 channels a pattern takes 1024 bytes, so a highest pattern of 9 without samples needs
  // 1084 + 10240 = 11324 bytes.
  const size_t pattern_size = static_cast<size_t>(song.channel_count) * RowsPerPattern * CellSize;
  size_t declared = ModHeaderSize + (static_cast<size_t>(song.highest_pattern) + 1) * pattern_size;
  for (int32_t s = 1; s < MaxSamples; ++s) declared += samples[s].length;
  if (length < declared)
    return refuse("pt_takemod error: module image shorter than its header declares!");

  // Accepted: from here on the image is converted and the device told.
  for (int32_t p = 0; p <= song.highest_pattern; ++p) {
    song.pattern_starts[p] = image + ReadPosition;
    ReadPosition += pattern_size;
  }
  // Must come before the conversion, which takes the channel count from LoadedSong.
  LoadedSong = song;
  std::memcpy(SampleInfoTable, samples, sizeof(SampleInfoTable));
  // Goes by stored pattern, not by order entry: a pattern played twice must still be converted
  // once, as a second pass would misread the converted bytes.
  for (int32_t p = 0; p <= song.highest_pattern; ++p) pt_convert_pattern(LoadedSong.pattern_starts[p]);

  for (int32_t s = 1; s < MaxSamples; ++s) {
    const SampleInfo& sample = SampleInfoTable[s];
    if (sample.length == 0) continue;
    const uint32_t loop_end = sample.loop_start + sample.loop_length;
    SoundDevice.snd_define_sample(s, reinterpret_cast<const int8_t*>(image + ReadPosition),
                                  sample.length, sample.loop_start, loop_end,
                                  sample.loop_length > 2 ? 1 : 0);
    ReadPosition += sample.length;
  }
  SoundDevice.snd_set_voice_count(static_cast<int32_t>(LoadedSong.channel_count));
  return 1;
}

// Raw bytes 11 AC 2C 40 (hex) hold sample 0x12 = 18, period 0x1AC = 428, command 0xC and parameter
// 0x40. Sample and period are spread over bytes 0 to 2, so all are read before the first write;
// the parameter stays where it is.
void pt_convert_pattern(uint8_t* pattern) {
  const uint32_t cells = LoadedSong.channel_count * RowsPerPattern;
  for (uint32_t i = 0; i < cells; ++i) {
    uint8_t* cell = pattern + i * CellSize;
    const uint32_t period = (cell[0] & 0x0Fu) << 8 | cell[1];
    uint32_t sample = (cell[0] & 0xF0u) + (cell[2] >> 4);
    // The per-sample tables end at 31; a larger number plays as no sample.
    if (sample >= MaxSamples) sample = 0;
    // Finds the first note in the finetune 0 row whose period is not above the cell's. Period 0
    // runs through to 84, which is NoNote.
    int32_t note = 0;
    while (note <= LastNote && PeriodTable[static_cast<size_t>(note)] > period) ++note;
    cell[CellSample] = static_cast<uint8_t>(sample);
    cell[CellNote] = static_cast<uint8_t>(note);
    cell[CellCommand] = cell[2] & 0x0F;
  }
}
