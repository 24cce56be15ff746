/*
 * Brings the bytes of a module file into the form the 31-sample loader reads, and words the reason
 * when that fails. read_module fills the image, prepare_module then widens a 15-sample module or
 * pads a cut one, and refusal examines the bytes again to explain a loader error. The format tests
 * are shared between preparing and refusing, so both judge a file alike. check_output stands apart
 * and compares paths before anything is written.
 */
#include "player/module_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "music/mod_loader.h"

namespace {

bool starts_with(const std::vector<uint8_t>& image, size_t at, const char* text) {
  const size_t n = std::strlen(text);
  // The size is tested first, so a short image is a mismatch and not a read past its end.
  return image.size() >= at + n && std::memcmp(image.data() + at, text, n) == 0;
}

// The signatures at the start of the formats that are most often renamed ".mod".
struct Signature {
  size_t at;
  const char* text;
  size_t also_at;  // a second text that must match too (0: none)
  // other_format tests this pointer, not also_at. RIFF and FORM are containers for several kinds
  // of file, so the kind at byte 8 must match as well.
  const char* also;
  const char* name;
};
const Signature Signatures[] = {
    {0, "Extended Module: ", 0, nullptr, "an XM module"},
    {44, "SCRM", 0, nullptr, "an S3M module"},
    {0, "IMPM", 0, nullptr, "an IT module"},
    {0, "MTM", 0, nullptr, "an MTM module"},
    {0, "MMD", 0, nullptr, "a MED module"},
    {0, "OKTASONG", 0, nullptr, "an Oktalyzer module"},
    {0, "RIFF", 8, "WAVE", "a WAV file"},
    {0, "FORM", 8, "AIFF", "an AIFF file"},
    {0, "OggS", 0, nullptr, "an Ogg file"},
    {0, "fLaC", 0, nullptr, "a FLAC file"},
    {0, "ID3", 0, nullptr, "an MP3 file"},
    {0, "PK\x03\x04", 0, nullptr, "a ZIP archive"},
    {0, "\x1f\x8b", 0, nullptr, "a gzip-compressed file"},
};

const char LoaderPrefix[] = "pt_takemod error: ";

// An inode number is unique only within its device, so both must agree.
bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

constexpr size_t TitleSize = 20;
constexpr size_t SampleHeaderSize = 30;
constexpr size_t OldSamples = 15;
// The 2 bytes are the song length and the tempo, the 128 are the orders: 20 + 450 + 2 + 128.
constexpr size_t OldHeaderSize = TitleSize + OldSamples * SampleHeaderSize + 2 + 128;  // 600
// 20 + 31 x 30 + 2 + 128: the magic directly follows the orders.
constexpr size_t MagicAt = 1080;
constexpr size_t PatternRows = 64;
constexpr size_t CellBytes = 4;

uint32_t big_word(const uint8_t* p) { return static_cast<uint32_t>(p[0] << 8 | p[1]); }

// 0 means no known magic, or an image too short to hold the header. A row with 0 channels ends the
// table.
uint32_t magic_channels(const std::vector<uint8_t>& image) {
  if (image.size() < ModHeaderSize) return 0;
  for (const ModMagic* row = ModMagicTable; row->channels != 0; ++row)
    if (std::memcmp(row->magic, image.data() + MagicAt, 4) == 0) return row->channels;
  return 0;
}

// Zero bytes pass anywhere, since names are padded with them.
bool text_bytes(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != 0 && (p[i] < 32 || p[i] > 126)) return false;
  return true;
}

// A 15-sample module: printable names, volumes and finetunes in range, a song length of 1 to
// 128 and orders below 128, and at least one whole pattern after its 600-byte header.
bool old_soundtracker(const std::vector<uint8_t>& image) {
  // 600 + 64 x 4 x 4 = 1624 bytes at least, which also covers every fixed offset read below.
  if (image.size() < OldHeaderSize + PatternRows * 4 * CellBytes || !text_bytes(image.data(), TitleSize)) return false;
  for (size_t s = 0; s < OldSamples; ++s) {
    const uint8_t* h = image.data() + TitleSize + s * SampleHeaderSize;
    if (!text_bytes(h, 22) || h[24] > 15 || h[25] > 64) return false;
  }
  const uint8_t* song = image.data() + TitleSize + OldSamples * SampleHeaderSize;
  if (song[0] == 0 || song[0] > 128) return false;
  // All 128 orders are tested, including those beyond the song length.
  for (size_t i = 0; i < 128; ++i)
    if (song[2 + i] >= 128) return false;
  return true;
}

// The 31-sample layout of a 15-sample module. Its loop starts count bytes where the later
// format counts words.
std::vector<uint8_t> widened(const std::vector<uint8_t>& image) {
  std::vector<uint8_t> wide(ModHeaderSize, 0);
  std::memcpy(wide.data(), image.data(), TitleSize + OldSamples * SampleHeaderSize);
  for (size_t s = 0; s < OldSamples; ++s) {
    uint8_t* h = wide.data() + TitleSize + s * SampleHeaderSize;
    // A start of 100 bytes becomes 50 words. The loop length after it is copied unchanged.
    const uint32_t loop_start = big_word(h + 26) / 2;
    h[26] = static_cast<uint8_t>(loop_start >> 8);
    h[27] = static_cast<uint8_t>(loop_start);
  }
  // Byte 950, where the old layout has its song length at byte 470; the title and the first 15
  // headers keep their places.
  const size_t song_at = TitleSize + 31 * SampleHeaderSize;
  const uint8_t* old_song = image.data() + TitleSize + OldSamples * SampleHeaderSize;
  wide[song_at] = old_song[0];
  wide[song_at + 1] = 0;  // the old byte here is a tempo, not a restart order
  std::memcpy(wide.data() + song_at + 2, old_song + 2, 128);
  std::memcpy(wide.data() + MagicAt, "M.K.", 4);
  // Patterns and samples follow unchanged. The caller has checked with old_soundtracker that the
  // image reaches past byte 600.
  wide.insert(wide.end(), image.begin() + OldHeaderSize, image.end());
  return wide;
}

// Header, patterns and samples as the 31-sample header declares them.
void declared_sizes(const std::vector<uint8_t>& image, uint32_t channels, size_t& through_patterns, size_t& all) {
  uint32_t highest = 0;
  // Entries beyond the song length count too, as the highest pattern named tells how many are
  // stored. The caller must have found a magic, so the header is whole.
  for (size_t i = 0; i < 128; ++i) highest = std::max<uint32_t>(highest, image[TitleSize + 31 * SampleHeaderSize + 2 + i]);
  // Patterns count from 0: a highest of 3 with 4 channels gives 4 x 4 x 64 x 4 = 4096 bytes after
  // the header.
  through_patterns = ModHeaderSize + (highest + 1) * channels * PatternRows * CellBytes;
  all = through_patterns;
  // Lengths are in words: 256 stands for 512 bytes.
  for (size_t s = 0; s < 31; ++s) all += 2 * big_word(image.data() + TitleSize + s * SampleHeaderSize + 22);
}

// Whether the bytes there agree with the 31-sample header as far as the file goes: at least one
// whole sample header, every whole one with a finetune of 0 to 15 and a volume of 0 to 64, and
// the song length (1 to 128) and the orders (below 128) where the file has them. Names are not
// looked at: trackers wrote all kinds of bytes into them.
bool header_fits(const std::vector<uint8_t>& image) {
  if (image.size() < TitleSize + SampleHeaderSize) return false;
  for (size_t s = 0; s < 31; ++s) {
    const size_t at = TitleSize + s * SampleHeaderSize;
    // A header cut off by the end of the file is not judged.
    if (image.size() < at + SampleHeaderSize) break;
    if (image[at + 24] > 15 || image[at + 25] > 64) return false;
  }
  const size_t song_at = TitleSize + 31 * SampleHeaderSize;
  if (image.size() > song_at && (image[song_at] == 0 || image[song_at] > 128)) return false;
  // Starts at + 2 because the byte after the song length may hold any value.
  for (size_t i = song_at + 2; i < song_at + 2 + 128 && i < image.size(); ++i)
    if (image[i] >= 128) return false;
  return true;
}

int plain_open(const char* path) { return ::open(path, O_RDONLY | O_CLOEXEC); }
long plain_read(int fd, void* bytes, size_t count) { return static_cast<long>(::read(fd, bytes, count)); }
ModuleOpen OpenFile = plain_open;
ModuleRead ReadBytes = plain_read;

}  // namespace

void read_module_with(ModuleOpen open_file, ModuleRead read_bytes) {
  // A null pointer brings the plain call back.
  OpenFile = open_file ? open_file : plain_open;
  ReadBytes = read_bytes ? read_bytes : plain_read;
}

std::string prepare_module(std::vector<uint8_t>& image, std::string& note) {
  note.clear();
  if (image.empty()) return "empty";
  // Left unchanged and without a reason here: refusal names the format if the loader turns it
  // down.
  if (!other_format(image).empty()) return "";
  uint32_t channels = magic_channels(image);
  if (channels == 0 && old_soundtracker(image)) {
    image = widened(image);
    // Matches the "M.K." that widened has just written.
    channels = 4;
    note = "a 15-sample Soundtracker module";
  }
  if (channels == 0) return "";
  size_t through_patterns = 0, all = 0;
  declared_sizes(image, channels, through_patterns, all);
  // Only a cut within the sample data is filled. With patterns ending at 10000 and 30000 declared,
  // a file of 29990 bytes gets 10 zeros, while one of 9000 stays short for the loader to judge.
  if (image.size() < all && image.size() >= through_patterns) {
    const size_t missing = all - image.size();
    image.resize(all, 0);
    note += (note.empty() ? "" : "; ") + std::to_string(missing) + (missing == 1 ? " byte" : " bytes") +
            " of sample data missing at the end of the file, played as silence";
  }
  return "";
}

std::string read_module(const std::string& path, std::vector<uint8_t>& image) {
  // A failed open thus leaves no earlier module in the image.
  image.clear();
  const bool from_stdin = path == "-";
  const int fd = from_stdin ? STDIN_FILENO : OpenFile(path.c_str());
  if (fd < 0) return errno == EINTR ? "stopped while waiting for it" : std::string("cannot read it: ") + std::strerror(errno);
  // Static to keep 64 KiB off the stack, so two calls must not run at the same time.
  static uint8_t chunk[65536];
  long n;
  std::string error;
  // A pipe may give fewer bytes than asked for; only 0 is the end, and a negative count is a
  // failure.
  while ((n = ReadBytes(fd, chunk, sizeof chunk)) > 0) {
    image.insert(image.end(), chunk, chunk + n);
    // Stops an endless input. Exactly 8 MiB still passes.
    if (image.size() > LargestModule) {
      error = "too large for a MOD module (" + std::to_string(LargestModule / (1024 * 1024)) + " MiB at most)";
      break;
    }
  }
  // errno is read before close, which could change it.
  if (error.empty() && n < 0)
    error = errno == EINTR ? "stopped while reading it" : std::string("cannot read it: ") + std::strerror(errno);
  // Standard input was not opened here and stays open.
  if (!from_stdin) ::close(fd);
  return error;
}

std::string other_format(const std::vector<uint8_t>& image) {
  for (const Signature& s : Signatures)
    if (starts_with(image, s.at, s.text) && (!s.also || starts_with(image, s.also_at, s.also))) return s.name;
  return "";
}

std::string refusal(const std::vector<uint8_t>& image, const std::string& loader_error) {
  if (image.empty()) return "empty";
  const std::string format = other_format(image);
  // The format comes before the loader's text, which would only tell of a missing magic or a bad
  // field.
  if (!format.empty()) return "this is " + format + "; modplay plays 31-sample MOD files";
  // No magic, no 15-sample layout and a header that does not fit either: whatever the loader
  // tripped over first, the file is simply something else.
  if (magic_channels(image) == 0 && !old_soundtracker(image) && !header_fits(image)) return "not a MOD file";
  std::string reason = loader_error;
  // sizeof counts the closing zero of the literal, hence the - 1.
  if (reason.compare(0, sizeof LoaderPrefix - 1, LoaderPrefix) == 0) reason.erase(0, sizeof LoaderPrefix - 1);
  while (!reason.empty() && (reason.back() == '!' || reason.back() == '.')) reason.pop_back();
  // Compared after the prefix and closing marks are gone, so the match is on the bare words.
  if (reason == "unknown module type") {
    std::string magic;
    // A file ending before byte 1084 shows fewer characters, or none.
    for (size_t i = 1080; i < 1084 && i < image.size(); ++i)
      magic += image[i] >= 32 && image[i] < 127 ? static_cast<char>(image[i]) : '.';
    reason = "unknown module type \"" + magic + "\" at byte 1080: not a 31-sample MOD file";
  }
  return reason;
}

std::string module_title(const std::vector<uint8_t>& image) {
  std::string title;
  for (size_t i = 0; i < 20 && i < image.size() && image[i] != 0; ++i)
    title += image[i] >= 32 && image[i] < 127 ? static_cast<char>(image[i]) : '.';
  while (!title.empty() && title.back() == ' ') title.pop_back();
  return title;
}

std::string check_output(const std::string& output, const std::vector<std::string>& inputs, bool force) {
  if (output == "-") return "";
  struct stat out;
  if (stat(output.c_str(), &out) != 0) return "";  // a new file
  for (const std::string& input : inputs) {
    struct stat in;
    // Standard input has no path, but when redirected from a file its descriptor gives that file's
    // device and inode.
    const int found = input == "-" ? fstat(STDIN_FILENO, &in) : stat(input.c_str(), &in);
    // Tested before `force` is looked at, so forcing cannot overwrite a module being played.
    if (found == 0 && same_file(in, out)) {
      const std::string name = input == "-" ? "standard input" : input;
      return output + " is the module " + name + " itself; give -o another FILE";
    }
  }
  // Devices and pipes such as /dev/null are not regular files and need no force.
  if (S_ISREG(out.st_mode) && !force) return output + " exists; --force overwrites it";
  if (S_ISDIR(out.st_mode)) return output + " is a directory";
  return "";
}
