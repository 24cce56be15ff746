// modplay's command line: the options a run takes, read from argv as getopt_long reads them,
// and the --help text. A new option is one field here, one row in the table of options.cpp and
// one case where its value is read.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "music/rules.h"
#include "player/song_stream.h"

constexpr int32_t PercentMax = 400;
constexpr int32_t DefaultSeparation = 70;
constexpr int32_t LowestRate = 8000;
constexpr int32_t HighestRate = 96000;

struct Options {
  std::vector<std::string> modules;
  std::string output;
  bool force = false;
  int32_t volume = 100;
  bool loop = false;
  double seconds = -1;
  int32_t ticks = 0;
  bool quiet = false;
  int32_t separation = DefaultSeparation;
  bool mono = false;
  Interpolation interpolation = Interpolation::Cubic;
  AmigaModel amiga_model = AmigaModel::A500;  // for Interpolation::Amiga
  int32_t rate = ShowRate;
  int32_t bits = 16;
  double start_seconds = 0;
  int32_t start_order = -1;
  bool info = false;
  uint32_t mute = 0;  // bit c: channel c + 1
  bool solo_given = false;
  uint32_t solo = 0;
  double time_limit = -1;  // seconds at most of each module; < 0: none
  std::vector<std::string> playlists;  // read into `modules` by parse_options
  bool random = false;
  bool loop_all = false;
  ReplayRules rules = ReplayRules::ProTracker;
};

// Wrong: the command line is wrong (usage_error). Failed: a playlist could not be read.
enum class Parsed { Run, Help, Version, Wrong, Failed };

// Reads the options and the modules, those of the playlists after those named; on Wrong or
// Failed, `error` says why.
Parsed parse_options(int argc, char** argv, Options& options, std::string& error);

// The --help text: Usage, then KeysHelp, which the h key shows while a song plays.
extern const char Usage[];
extern const char KeysHelp[];

// Bits of channels (bit c: channel c + 1) as a list that -M reads: 2,4-6.
std::string channel_list_text(uint32_t channels);
