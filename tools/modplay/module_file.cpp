/*
 * Brings a module into memory from a path or standard input and words the reasons for refusing a
 * module or an output file. Functions that can fail return the reason as a string, empty when
 * nothing is wrong. refusal asks other_format first, because a known foreign signature explains a
 * failure better than the loader's message, which it tidies when no signature matches.
 */
#include "tools/modplay/module_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

bool starts_with(const std::vector<uint8_t>& image, size_t at, const char* text) {
  const size_t n = std::strlen(text);
  return image.size() >= at + n && std::memcmp(image.data() + at, text, n) == 0;
}

// The signatures at the start of the formats that are most often renamed ".mod".
struct Signature {
  // RIFF and FORM are containers for several kinds of data, so for them the type at byte 8 has to
  // match as well.
  size_t at;
  const char* text;
  size_t also_at;  // a second text that must match too (0: none)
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

// Device and inode together identify a file, so links and other spellings of a path are recognised
// too.
bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

std::string read_module(const std::string& path, std::vector<uint8_t>& image) {
  image.clear();
  const bool from_stdin = path == "-";
  FILE* file = from_stdin ? stdin : std::fopen(path.c_str(), "rb");
  if (!file) return std::string("cannot read it: ") + std::strerror(errno);
  uint8_t chunk[65536];
  size_t n;
  std::string error;
  // Reads in chunks because a pipe has no size to ask for beforehand. The limit is tested after
  // each chunk, so image passes LargestModule by one chunk at most.
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
    image.insert(image.end(), chunk, chunk + n);
    if (image.size() > LargestModule) {
      error = "too large for a MOD module (" + std::to_string(LargestModule / (1024 * 1024)) + " MiB at most)";
      break;
    }
  }
  if (error.empty() && std::ferror(file)) error = std::string("cannot read it: ") + std::strerror(errno);
  if (!from_stdin) std::fclose(file);
  return error;
}

std::string other_format(const std::vector<uint8_t>& image) {
  for (const Signature& s : Signatures)
    if (starts_with(image, s.at, s.text) && (!s.also || starts_with(image, s.also_at, s.also))) return s.name;
  return "";
}

std::string refusal(const std::vector<uint8_t>& image, const std::string& loader_error) {
  const std::string format = other_format(image);
  if (!format.empty()) return "this is " + format + "; modplay plays 31-sample MOD files";
  std::string reason = loader_error;
  if (reason.compare(0, sizeof LoaderPrefix - 1, LoaderPrefix) == 0) reason.erase(0, sizeof LoaderPrefix - 1);
  while (!reason.empty() && (reason.back() == '!' || reason.back() == '.')) reason.pop_back();
  // Compared only after the trimming, which turns "pt_takemod error: unknown module type!" into
  // "unknown module type". A file of 1082 bytes puts two characters into the message.
  if (reason == "unknown module type") {
    std::string magic;
    for (size_t i = 1080; i < 1084 && i < image.size(); ++i)
      magic += image[i] >= 32 && image[i] < 127 ? static_cast<char>(image[i]) : '.';
    reason = "unknown module type \"" + magic + "\" at byte 1080: not a 31-sample MOD file";
  }
  return reason;
}

std::string module_title(const std::vector<uint8_t>& image) {
  std::string title;
  // A title that fills all 20 bytes has no closing zero, so the count has to end it too.
  for (size_t i = 0; i < 20 && i < image.size() && image[i] != 0; ++i)
    title += image[i] >= 32 && image[i] < 127 ? static_cast<char>(image[i]) : '.';
  while (!title.empty() && title.back() == ' ') title.pop_back();
  return title;
}

std::string check_output(const std::string& output, const std::vector<std::string>& inputs, bool force) {
  if (output == "-") return "";
  struct stat out;
  if (stat(output.c_str(), &out) != 0) return "";  // a new file
  // Comes before the test of force, so --force cannot make the output overwrite a module being
  // read. fstat covers an input redirected with '<', which has no path here.
  for (const std::string& input : inputs) {
    struct stat in;
    const int found = input == "-" ? fstat(STDIN_FILENO, &in) : stat(input.c_str(), &in);
    if (found == 0 && same_file(in, out)) {
      const std::string name = input == "-" ? "standard input" : input;
      return output + " is the module " + name + " itself; give -o another FILE";
    }
  }
  // Devices such as /dev/null are not regular files and pass without --force.
  if (S_ISREG(out.st_mode) && !force) return output + " exists; --force overwrites it";
  if (S_ISDIR(out.st_mode)) return output + " is a directory";
  return "";
}
