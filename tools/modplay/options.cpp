/*
 * Turns the command line into an Options and a verdict. parse_options lets getopt_long walk argv
 * and hands each code with its value to take_option, which checks the value and stores it. The
 * words that are no options become the modules, the playlists' entries follow them, and
 * check_modules judges the combination last. Errors travel as strings, empty for success, and the
 * first one ends the parsing. LongOptions, ShortOptions and the cases of take_option have to agree
 * on the codes.
 */
#include "tools/modplay/options.h"

#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The extern declaration in options.h gives this const array external linkage, so that header has
// to be included here. Ranges and defaults are written out by hand: a change to PercentMax or
// LowestRate needs one here as well. The text ends without a line break because KeysHelp goes on
// in the same line.
const char Usage[] =
    "Usage: modplay [OPTION]... MODULE...\n"
    "\n"
    "Plays MOD modules (31 samples and 2 to 32 channels: M.K., M!K!, 4CHN, FLT4, 2CHN, 6CHN,\n"
    "8CHN, FLT8, OCTA, 10CH to 32CH; and 15-sample Soundtracker modules) one after another\n"
    "through the demo's own loader and mixer, by ProTracker 2.3's rules (--rules). Each plays\n"
    "once: it ends where the song would start over (past the last order entry, or on a jump\n"
    "back to a row already played) or on the tempo command F00. MODULE '-' reads the module\n"
    "from standard input. Title and channels, then the time played and the song's length,\n"
    "speed, tempo, order, pattern, row and the channels' levels are shown on standard error,\n"
    "as far as the terminal is wide.\n"
    "\n"
    "  -o, --output FILE   writes a WAV instead of playing ('-': standard output); several\n"
    "                      modules go into it one after another. It never replaces a MODULE,\n"
    "                      nor an existing file without --force\n"
    "  -f, --force         lets -o replace an existing file\n"
    "  -v, --volume N      loudness in percent, 0 to 400 (default 100, which keeps four\n"
    "                      full-volume channels below full scale; 200 is the demo's level)\n"
    "  -s, --stereo N      stereo separation in percent, 0 to 100 (default 70): channels play\n"
    "                      left, right, right, left as on the Amiga, and 8xx / E8x pan them\n"
    "  -m, --mono          one channel (a mono WAV)\n"
    "  -i, --interpolation nearest|linear|cubic|amiga\n"
    "                      how the samples are read between their bytes (default cubic, a\n"
    "                      4-point spline, also called spline); nearest repeats each byte, as\n"
    "                      the demo's mixer does; amiga sounds as an Amiga does: each byte\n"
    "                      held as its sound chip holds it, through the machine's filters,\n"
    "                      with the LED filter switched by E0x (E00 on, E01 off; under\n"
    "                      --rules protracker)\n"
    "  --amiga-model 500|1200\n"
    "                      the machine that amiga sounds like (default 500): the A500's fixed\n"
    "                      low-pass at 4.9 kHz, or the A1200's at 34 kHz, which is brighter\n"
    "  -r, --rate HZ       output rate, 8000 to 96000 (default 44100)\n"
    "  -b, --bits N        8 or 16 bits a sample in the WAV (default 16)\n"
    "  -S, --start WHEN    starts each module at a time ([MIN:]SEC) or at an order (oN, from 0)\n"
    "  -M, --mute LIST     mutes channels, numbered from 1: commas and ranges, as 2,4-6; a\n"
    "                      number past a module's channels is left out for it. A muted\n"
    "                      channel plays on unheard; the others sound as they do without it\n"
    "  --solo LIST         plays only these channels (with -M, those of them it leaves)\n"
    "  -I, --info          lists each module's samples (number, name, length, loop, volume,\n"
    "                      finetune) and plays nothing\n"
    "  -l, --loop          plays each song again and again where it would start over\n"
    "  -t, --time N        plays at most N seconds of each module\n"
    "  --seconds N         plays exactly N seconds, going on past the song's end if need be\n"
    "  --ticks N           N ticks a second, whatever the module's tempo commands say;\n"
    "                      --rules show --ticks 41 -v 200 --stereo 0 --interpolation nearest\n"
    "                      plays like the demo. Without it: 50 ticks a second, as the classic\n"
    "                      tracker, and Fxx with xx >= 32 sets 2 x xx / 5\n"
    "  --rules protracker|show\n"
    "                      the replayer's rules (default protracker: the effects, the song's\n"
    "                      length and its end as ProTracker 2.3 plays them); show plays by the\n"
    "                      demo's own replayer, whose song is written for its rules\n"
    "  --playlist FILE     adds the modules FILE lists, one path a line, after those named\n"
    "                      (lines starting with '#' are comments, as in M3U; a relative path is\n"
    "                      taken from FILE's folder)\n"
    "  -R, --random        plays the modules in a random order\n"
    "  --loop-all          starts the list again after its last module (not with -o)\n"
    "  -q, --quiet         shows nothing while it plays, nor the notes on how a module was read\n"
    "  -h, --help          this text\n"
    "  --version           the version\n"
    "\n"
    "Options may come anywhere, as --volume=50, -v50 or -v 50; short ones group (-qf); '--'\n"
    "ends them. The words of xmp and openmpt123 that mean the same are taken too: -P/--pan\n"
    "and openmpt123's --stereo for -s, --frequency and --samplerate for -r, --output-file for\n"
    "-o, --seek for -S, --randomize for -R, --restart for --loop-all. Some letters mean other\n"
    "things than in xmp: -s is the separation here (xmp's -s is the start order: -S oN here),\n"
    "-S the start (xmp's -S is solo: --solo here), -f is --force (xmp's -f is the rate: -r\n"
    "here), -r the rate (xmp's -r reverses the channels), -v the volume (xmp's -v is verbose),\n"
    "-I is --info, and -M and --solo count channels from 1 (xmp counts from 0).\n"
    "\n"
    "Keys while it plays: ";

const char KeysHelp[] =
    "q or Escape quits, Space pauses and resumes, Left and Right seek 10\n"
    "seconds back and ahead, n and p go to the next and the previous module, i lists the\n"
    "samples, h or ? these keys, 1 to 9 and 0 mute and unmute channels 1 to 10 (their meters\n"
    "show x, and 'muted' lists them), ! unmutes every channel; each module starts with the\n"
    "channels of -M and --solo muted. Ctrl-C stops it too; the terminal is left as it was.\n";

namespace {

// Writes value only on success, so a refused text leaves the option as it was. low and high have
// to lie within int32_t, since the cast below does not check.
bool whole_number(const char* text, long low, long high, int32_t& value) {
  char* end = nullptr;
  // strtol reports an overflow through errno and does not clear it on success, so an older error
  // would otherwise refuse a good number.
  errno = 0;
  const long n = std::strtol(text, &end, 10);
  // end == text refuses "" and "abc"; *end refuses "12x".
  if (end == text || *end != '\0' || errno != 0 || n < low || n > high) return false;
  value = static_cast<int32_t>(n);
  return true;
}

bool seconds_number(const char* text, double high, double& value) {
  char* end = nullptr;
  value = std::strtod(text, &end);
  // strtod also reads "nan" and "inf": the first fails value >= 0 and the second value <= high.
  // Unlike in whole_number, value has been overwritten even when the text is refused.
  return end != text && *end == '\0' && value >= 0 && value <= high;
}

// [MIN:]SEC, or oN for an order.
bool start_point(const char* text, double& seconds, int32_t& order) {
  // Only one of the two results is written: "o12" sets order to 12 and leaves seconds as it was.
  if (text[0] == 'o' || text[0] == 'O') return whole_number(text + 1, 0, 127, order);
  const char* colon = std::strchr(text, ':');
  if (!colon) return seconds_number(text, 86400, seconds);
  int32_t minutes = 0;
  const std::string head(text, colon);
  double rest = 0;
  // "1:30" gives 1 * 60.0 + 30 = 90 seconds. Behind a colon the seconds stay below a minute, so
  // "1:75" is refused while "135" alone is taken. An empty part, as in "1:" or ":30", is refused
  // too.
  if (!whole_number(head.c_str(), 0, 1440, minutes) || !seconds_number(colon + 1, 59.999, rest)) return false;
  seconds = minutes * 60.0 + rest;
  return true;
}

// Channels listed from 1, as 2,4-6, into bits (bit c: channel c + 1); numbers above 32, which
// no module has, are taken and left out. "" or why the list is wrong, to follow the option's name.
std::string channel_list(const char* text, uint32_t& channels) {
  const std::string example = " (channels from 1, as 2,4-6)";
  // Entries ahead of a wrong one have already set their bits when the error is returned, so
  // channels counts only if the result is "".
  channels = 0;
  if (!*text) return "needs a list of channels" + example;
  // Each turn takes the text up to the next comma, and the entry without one is the last. Both
  // "2,,4" and "2," arrive at an empty item.
  for (const char* entry = text;;) {
    const char* comma = std::strchr(entry, ',');
    const std::string item = comma ? std::string(entry, comma) : std::string(entry);
    if (item.empty()) return "has an empty entry in \"" + std::string(text) + "\"" + example;
    const size_t dash = item.find('-');
    // A single number serves as both ends of its range, so "2" runs from 2 to 2. With "4-" the
    // second end is empty and with "1-2-3" it is "2-3"; the test of the digits refuses both.
    const std::string ends[2] = {item.substr(0, dash), dash == std::string::npos ? item : item.substr(dash + 1)};
    long numbers[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
      const std::string& digits = ends[k];
      // Nine digits at most keep strtol from overflowing even where long has 32 bits. Testing the
      // characters also keeps out the signs and spaces that strtol would accept.
      if (digits.empty() || digits.size() > 9 ||
          digits.find_first_not_of("0123456789") != std::string::npos)
        return "takes channel numbers, not \"" + item + "\"" + example;
      numbers[k] = std::strtol(digits.c_str(), nullptr, 10);
      if (numbers[k] == 0) return "counts channels from 1: \"" + item + "\" names channel 0";
    }
    if (numbers[0] > numbers[1])
      return "has the range \"" + item + "\" backwards (" + ends[1] + "-" + ends[0] + " is the way round)";
    // Stopping at 32 keeps the shift within the 32 bits of the mask: "30-40" sets bits 29 to 31.
    // For "2,4-6" the bits add up to 2 + 8 + 16 + 32 = 58.
    for (long c = numbers[0]; c <= numbers[1] && c <= 32; ++c) channels |= 1u << (c - 1);
    if (!comma) return "";
    entry = comma + 1;
  }
}

}  // namespace

// Bits of channels as the list that channel_list reads: 2,4-6.
std::string channel_list_text(uint32_t channels) {
  std::string text;
  for (int c = 0; c < 32; ++c) {
    if (!(channels >> c & 1)) continue;
    // A run of set bits becomes one range. For 58 (bits 1, 3, 4 and 5), c = 1 gives "2", then c =
    // 3 finds last = 5 and gives ",4-6".
    int last = c;
    while (last < 31 && (channels >> (last + 1) & 1)) ++last;
    text += (text.empty() ? "" : ",") + std::to_string(c + 1);
    if (last > c) text += "-" + std::to_string(last + 1);
    // The loop's ++c then steps past the run, so its channels are not listed again.
    c = last;
  }
  return text;
}

namespace {

enum LongOnly {
  // The values start above the character codes so that an option without a letter cannot be taken
  // for one; option_name tells the two kinds apart at 256.
  SecondsOption = 1000,
  TicksOption,
  VersionOption,
  SoloOption,
  PlaylistOption,
  LoopAllOption,
  RulesOption,
  AmigaModelOption
};

// Rows that share a code are aliases. option_name takes the first of them, so the spelling meant
// for messages has to stand above the others: --samplerate is reported as -r/--rate. The row of
// nulls marks the end for getopt_long.
const option LongOptions[] = {
    {"output", required_argument, nullptr, 'o'},
    {"force", no_argument, nullptr, 'f'},
    {"volume", required_argument, nullptr, 'v'},
    {"stereo", required_argument, nullptr, 's'},
    {"mono", no_argument, nullptr, 'm'},
    {"interpolation", required_argument, nullptr, 'i'},
    {"amiga-model", required_argument, nullptr, AmigaModelOption},
    {"rate", required_argument, nullptr, 'r'},
    {"bits", required_argument, nullptr, 'b'},
    {"start", required_argument, nullptr, 'S'},
    {"mute", required_argument, nullptr, 'M'},
    {"solo", required_argument, nullptr, SoloOption},
    {"info", no_argument, nullptr, 'I'},
    {"loop", no_argument, nullptr, 'l'},
    {"quiet", no_argument, nullptr, 'q'},
    {"help", no_argument, nullptr, 'h'},
    {"seconds", required_argument, nullptr, SecondsOption},
    {"ticks", required_argument, nullptr, TicksOption},
    {"rules", required_argument, nullptr, RulesOption},
    {"version", no_argument, nullptr, VersionOption},
    {"time", required_argument, nullptr, 't'},
    {"playlist", required_argument, nullptr, PlaylistOption},
    {"random", no_argument, nullptr, 'R'},
    {"loop-all", no_argument, nullptr, LoopAllOption},
    // The words of xmp and openmpt123 for the same things.
    {"pan", required_argument, nullptr, 'P'},
    {"frequency", required_argument, nullptr, 'r'},
    {"samplerate", required_argument, nullptr, 'r'},
    {"output-file", required_argument, nullptr, 'o'},
    {"seek", required_argument, nullptr, 'S'},
    {"randomize", no_argument, nullptr, 'R'},
    {"restart", no_argument, nullptr, LoopAllOption},
    {nullptr, 0, nullptr, 0},
};
// The leading colon makes getopt_long return ':' for a missing value instead of '?', and
// parse_options relies on that to tell it from an unknown option. A colon behind a letter means
// that the letter takes a value.
const char ShortOptions[] = ":o:fv:s:P:mi:r:b:S:M:Ilt:Rqh";

// The option as the user wrote it, for messages.
std::string option_name(int code) {
  // 'o' becomes "-o/--output" and TicksOption becomes "--ticks". Testing o.name passes over the
  // closing row, whose null name must not be appended to a string.
  for (const option& o : LongOptions)
    if (o.name && o.val == code) return code < 256 ? "-" + std::string(1, static_cast<char>(code)) + "/--" + o.name
                                                    : std::string("--") + o.name;
  return "-" + std::string(1, static_cast<char>(code));
}

// Takes one option and its value (none for a flag) into `options`: "" or why it is wrong.
std::string take_option(int code, const char* value, Options& options) {
  const std::string name = option_name(code);
  // A case may read value only if the option's table entries demand an argument, because
  // getopt_long leaves optarg null for a flag. When an option is repeated, the last value wins,
  // except for the channel lists and the playlists, which collect.
  switch (code) {
    case 'q':
      options.quiet = true;
      return "";
    case 'f':
      options.force = true;
      return "";
    case 'l':
      options.loop = true;
      return "";
    case 'm':
      options.mono = true;
      return "";
    case 'I':
      options.info = true;
      return "";
    case 'o':
      // --output= arrives as an empty text. It is refused because check_modules takes an empty
      // output to mean that -o was not given.
      if (!*value) return name + " needs a FILE";
      options.output = value;
      return "";
    case 'v':
      if (!whole_number(value, 0, PercentMax, options.volume))
        return name + " needs a whole number of percent from 0 to " + std::to_string(PercentMax);
      return "";
    case 's':
    // -P has a code of its own, so its messages say -P/--pan and not -s/--stereo.
    case 'P':
      if (!whole_number(value, 0, 100, options.separation)) return name + " needs a separation in percent from 0 to 100";
      return "";
    case 'i':
      if (std::strcmp(value, "nearest") == 0)
        options.interpolation = Interpolation::Nearest;
      else if (std::strcmp(value, "linear") == 0)
        options.interpolation = Interpolation::Linear;
      else if (std::strcmp(value, "cubic") == 0 || std::strcmp(value, "spline") == 0)
        options.interpolation = Interpolation::Cubic;
      else if (std::strcmp(value, "amiga") == 0)
        options.interpolation = Interpolation::Amiga;
      else
        return name + " is nearest, linear, cubic (or spline) or amiga, not \"" + value + "\"";
      return "";
    case AmigaModelOption:
      if (std::strcmp(value, "500") == 0)
        options.amiga_model = AmigaModel::A500;
      else if (std::strcmp(value, "1200") == 0)
        options.amiga_model = AmigaModel::A1200;
      else
        return name + " is 500 or 1200, not \"" + value + "\"";
      return "";
    case 'r':
      if (!whole_number(value, LowestRate, HighestRate, options.rate)) return name + " needs a rate in Hz from 8000 to 96000";
      return "";
    case 'b':
      // The range alone would let 9 to 15 through, hence the second test.
      if (!whole_number(value, 8, 16, options.bits) || (options.bits != 8 && options.bits != 16)) return name + " is 8 or 16";
      return "";
    case 'S':
      if (!start_point(value, options.start_seconds, options.start_order))
        return name + " needs a time ([MIN:]SEC) or an order (oN, 0 to 127)";
      return "";
    case 'M':
    case SoloOption: {
      uint32_t channels = 0;
      const std::string wrong = channel_list(value, channels);
      if (!wrong.empty()) return name + " " + wrong;
      // Given more than once, the lists add up.
      if (code == 'M') {
        options.mute |= channels;
      } else {
        options.solo |= channels;
        // solo can be 0 although --solo was given, as with --solo 40, whose channel has no bit.
        // This flag tells that apart from no --solo.
        options.solo_given = true;
      }
      return "";
    }
    case SecondsOption:
      // Negative numbers are refused, so the default of -1 keeps meaning "not given", which
      // check_modules tests. 0 counts as given.
      if (!seconds_number(value, 86400, options.seconds)) return "--seconds needs a number of seconds (0 to 86400)";
      return "";
    case RulesOption:
      if (!replay_parse_rules(value, options.rules)) return std::string("--rules is protracker or show, not \"") + value + "\"";
      return "";
    case 't':
      if (!seconds_number(value, 86400, options.time_limit)) return name + " needs a number of seconds (0 to 86400)";
      return "";
    case PlaylistOption:
      if (!*value) return name + " needs a FILE";
      // Only noted here: parse_options reads the files after the last option, which puts their
      // modules behind those named.
      options.playlists.push_back(value);
      return "";
    case 'R':
      options.random = true;
      return "";
    case LoopAllOption:
      options.loop_all = true;
      return "";
    case TicksOption:
      if (!whole_number(value, 1, 1000, options.ticks)) return "--ticks needs a whole number from 1 to 1000";
      return "";
    default:
      return "unknown option " + name;
  }
}

// Adds the modules a playlist names, one path a line: blank lines and lines starting with '#'
// (M3U's comments and #EXTINF lines) are left out, as are spaces and a CR at the ends; a
// relative path is taken from the playlist's folder. "" or why it cannot be read.
std::string read_playlist(const std::string& path, std::vector<std::string>& modules) {
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (!file) return path + ": cannot read the playlist (" + std::strerror(errno) + ")";
  const size_t slash = path.rfind('/');
  // The folder keeps its slash: in "lists/a.m3u" the line "x.mod" becomes "lists/x.mod". Without a
  // slash in the path, folder is empty and the entries are relative to the current directory.
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string line;
  bool first = true;
  // The end of the file closes a line just as '\n' does, so a last line without a line break still
  // counts. c is an int to keep EOF apart from the byte 0xFF.
  for (int c = 0; c != EOF;) {
    c = std::fgetc(file);
    if (c != '\n' && c != EOF) {
      line += static_cast<char>(c);
      continue;
    }
    // A UTF-8 byte order mark may open the file.
    if (first && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    first = false;
    const size_t from = line.find_first_not_of(" \t\r");
    const size_t to = line.find_last_not_of(" \t\r");
    const std::string entry = from == std::string::npos ? "" : line.substr(from, to - from + 1);
    line.clear();
    // Tested after the trimming, so an indented '#' starts a comment too. Spaces inside a path are
    // kept.
    if (entry.empty() || entry[0] == '#') continue;
    modules.push_back(entry[0] == '/' ? entry : folder + entry);
  }
  const bool failed = std::ferror(file) != 0;
  // Saved before fclose, which may change errno. On Linux a directory can be opened with "r" and
  // fails only when it is read, so it is reported from here.
  const int error = errno;
  std::fclose(file);
  if (failed) return path + ": cannot read the playlist (" + std::strerror(error) + ")";
  return "";
}

// The modules named after the options: "" or why they cannot be played as given.
std::string check_modules(const Options& options) {
  int from_stdin = 0;
  for (const std::string& module : options.modules) from_stdin += module == "-";
  if (options.modules.empty()) return "no MODULE given";
  // The first reader takes standard input to its end, which would leave nothing for a second one.
  if (from_stdin > 1) return "standard input ('-') holds one module; it is named twice";
  if (from_stdin && isatty(STDIN_FILENO))
    return "'-' reads the module from standard input, which is a terminal here; give it with < FILE or a pipe";
  // Either of the two times bounds a looping song, so one that is not negative is enough.
  if (options.loop && !options.output.empty() && options.seconds < 0 && options.time_limit < 0)
    return "--loop with -o would write for ever; give --seconds or -t too";
  // --seconds and -t do not lift this refusal: they bound each module, and the list would still
  // start again after the last.
  if (options.loop_all && !options.output.empty() && !options.info)
    return "--loop-all with -o would write for ever";
  return "";
}

}  // namespace

Parsed parse_options(int argc, char** argv, Options& options, std::string& error) {
  // Keeps getopt_long from printing messages of its own, as error carries them to the caller.
  opterr = 0;
  optind = 1;
  int code;
  int long_index = -1;
  while ((code = getopt_long(argc, argv, ShortOptions, LongOptions, &long_index)) != -1) {
    // Help and version end the parsing where they are met, so they need no MODULE; a wrong option
    // ahead of them is still reported first.
    if (code == 'h') return Parsed::Help;
    if (code == VersionOption) return Parsed::Version;
    if (code == ':') {
      // optopt holds the code of the option that lacks its value, which may be one of LongOnly.
      error = (optopt ? option_name(optopt) : std::string(argv[optind - 1])) + " needs a value";
      return Parsed::Wrong;
    }
    if (code == '?') {
      // An unknown long option leaves optopt at 0, and getopt_long has already stepped past it, so
      // the word is the one before optind. In a group such as -qx, optopt names just the x.
      const std::string word = optopt && optopt < 256 ? "-" + std::string(1, static_cast<char>(optopt))
                                                     : std::string(argv[optind - 1]);
      error = "unknown option \"" + word + "\"";
      return Parsed::Wrong;
    }
    error = take_option(code, optarg, options);
    if (!error.empty()) return Parsed::Wrong;
  }
  // By now getopt_long has moved the options to the front of argv, wherever they stood, so the
  // modules are what is left from optind on.
  for (int i = optind; i < argc; ++i) options.modules.push_back(argv[i]);
  for (const std::string& playlist : options.playlists) {
    error = read_playlist(playlist, options.modules);
    if (!error.empty()) return Parsed::Failed;
  }
  // Comes after the playlists so that a run given only --playlist has its modules by now.
  error = check_modules(options);
  return error.empty() ? Parsed::Run : Parsed::Wrong;
}
