// The files a module player reads and writes: a module from a file or standard input, the name
// of another format when a file is not a 31-sample MOD, the loader's refusals in the user's
// words, and the checks that keep an output from replacing a module or an existing file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Larger than any 31-sample module can be: 128 patterns of 32 channels and 31 longest samples.
constexpr size_t LargestModule = 8 * 1024 * 1024;

// Reads the whole file ("-": standard input) into `image`. "" on success, else the reason.
std::string read_module(const std::string& path, std::vector<uint8_t>& image);
// How read_module opens (read-only) and reads: open and read unless the program puts in its
// own, such as calls that a signal can end while they wait (failing with EINTR).
using ModuleOpen = int (*)(const char* path);
using ModuleRead = long (*)(int fd, void* bytes, size_t count);
void read_module_with(ModuleOpen open_file, ModuleRead read_bytes);

// Makes a file's bytes ready for the loader, which reads 31-sample MODs only: an old
// Soundtracker module (15 samples, no magic, patterns from byte 600) is rewritten into the
// 31-sample layout ("M.K.", samples 16 to 31 empty); a module whose last sample bytes are
// missing gets them as zeros (silence). "" or the reason it cannot play ("empty"); `note` is
// one line for the user about what was changed, or "".
std::string prepare_module(std::vector<uint8_t>& image, std::string& note);

// "an XM module", "a WAV file", ... when the image starts like another format; "" otherwise.
std::string other_format(const std::vector<uint8_t>& image);

// Why the loader refused the image, for the user: the other format the file is, "not a MOD file"
// when nothing of a module's layout fits (no magic, no 15-sample layout, a header whose
// finetunes, volumes, song length or orders are out of range), or else the loader's text
// without its own prefix.
std::string refusal(const std::vector<uint8_t>& image, const std::string& loader_error);

// The 20 title bytes, up to the first zero, with anything unprintable shown as '.'.
std::string module_title(const std::vector<uint8_t>& image);

// "" when `output` may be written: it is no module of `inputs` (the same file, by device and
// inode, whatever its name; "-" is standard input) and, without `force`, no existing regular
// file. Else the reason, for the user.
std::string check_output(const std::string& output, const std::vector<std::string>& inputs, bool force);
