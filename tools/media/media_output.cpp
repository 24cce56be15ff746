#include "tools/media/media_output.h"

#include <png.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// The outputs that this program writes as regular files. Each is written into a new file of
// its own beside the output (`temporary`) and renamed over it once it is whole (keep_output),
// so a write that fails leaves no partial file and a file that was there before stays as it
// was. The new file is held open, so that its inode number cannot pass to another file while
// it is remembered.
struct CreatedFile {
  std::string path;       // the output as it was named
  std::string target;     // the file that the rename replaces: `path`, or what its link names
  std::string temporary;  // where it is written until it is whole; empty once renamed
  int held;               // a descriptor of the new file
  bool replaced;          // a file was there before (one replaced under --force)
};
std::vector<CreatedFile> CreatedFiles;
bool KeepAtTheEnd = false;  // keep_output leaves the files for keep_outputs

bool names_created_file(const std::string& path, const CreatedFile& created) {
  struct stat info, held;
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::fstat(created.held, &held) == 0 &&
         info.st_dev == held.st_dev && info.st_ino == held.st_ino;
}

// A new file beside `target`, with the permissions that a file made there gets (those of the
// file it replaces, when there is one). -1 on failure, with errno set.
int open_temporary(const std::string& target, const struct stat* replaced, std::string& temporary) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = target + ".partial-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      if (replaced) (void)::fchmod(fd, replaced->st_mode & 07777);
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

// Opens `path` for writing under the rule of open_output. -1 on failure, with errno set.
// A file that is this program's standard output already (/dev/stdout redirected to a file)
// counts as standard output: the shell made it for this run, and it is written as it is.
int open_output_fd(const std::string& path, Existing existing) {
  struct stat info;
  std::string target = path;
  const bool exists = ::stat(path.c_str(), &info) == 0;
  if (exists && S_ISREG(info.st_mode) && !is_standard_output_file(info)) {
    if (existing == Existing::Refuse) {
      errno = EEXIST;
      return -1;
    }
    // Through a symbolic link the file it names is replaced, not the link.
    struct stat link;
    if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
      char* resolved = ::realpath(path.c_str(), nullptr);
      if (!resolved) return -1;
      target = resolved;
      std::free(resolved);
    }
  } else if (exists || errno != ENOENT) {
    // A device, a FIFO, standard output's file: written as it is (a directory is refused here).
    return ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  }
  std::string temporary;
  const int fd = open_temporary(target, exists ? &info : nullptr, temporary);
  if (fd < 0) return -1;
  const int held = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (held < 0) {
    const int error = errno;
    ::close(fd);
    ::unlink(temporary.c_str());
    errno = error;
    return -1;
  }
  CreatedFiles.push_back(CreatedFile{path, target, temporary, held, exists});
  return fd;
}

// The latest opening of `path`: the one being written.
CreatedFile* created_file(const std::string& path) {
  for (size_t i = CreatedFiles.size(); i-- > 0;)
    if (CreatedFiles[i].path == path) return &CreatedFiles[i];
  return nullptr;
}

}  // namespace

bool is_standard_output(const std::string& path) { return path == "-"; }

bool is_standard_output_file(const struct stat& info) {
  struct stat out;
  return ::fstat(STDOUT_FILENO, &out) == 0 && S_ISREG(out.st_mode) && out.st_dev == info.st_dev &&
         out.st_ino == info.st_ino;
}

FILE* open_output(const std::string& path, Existing existing) {
  if (is_standard_output(path)) return stdout;
  const int fd = open_output_fd(path, existing);
  if (fd < 0) return nullptr;
  FILE* file = ::fdopen(fd, "wb");
  if (!file) {
    const int error = errno;
    ::close(fd);
    remove_created_output(path);
    errno = error;
  }
  return file;
}

std::string claim_output(const std::string& path, Existing existing) {
  const int fd = open_output_fd(path, existing);
  if (fd < 0) return path + ": cannot open: " + std::strerror(errno);
  ::close(fd);
  return "";
}

std::string output_file(const std::string& path) {
  const CreatedFile* created = created_file(path);
  return created && !created->temporary.empty() ? created->temporary : path;
}

static bool put_in_place(CreatedFile& created) {
  if (created.temporary.empty()) return true;
  if (!names_created_file(created.temporary, created)) {
    errno = ENOENT;  // removed or replaced by someone else in the meantime
    return false;
  }
  if (::rename(created.temporary.c_str(), created.target.c_str()) != 0) return false;
  created.temporary.clear();
  return true;
}

bool keep_output(const std::string& path) {
  CreatedFile* created = created_file(path);
  return KeepAtTheEnd || !created || put_in_place(*created);
}

void keep_outputs_at_the_end() { KeepAtTheEnd = true; }

std::string keep_outputs() {
  for (CreatedFile& created : CreatedFiles)
    if (!put_in_place(created)) return created.path + ": cannot put the finished file in place: " + std::strerror(errno);
  return "";
}

void remove_created_output(const std::string& path) {
  for (size_t i = CreatedFiles.size(); i-- > 0;) {
    CreatedFile& created = CreatedFiles[i];
    if (created.path != path) continue;
    if (!created.temporary.empty()) {
      if (names_created_file(created.temporary, created)) ::unlink(created.temporary.c_str());
    } else if (!created.replaced && names_created_file(created.target, created)) {
      ::unlink(created.target.c_str());
    }
    ::close(created.held);
    CreatedFiles.erase(CreatedFiles.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

void remove_created_outputs() {
  while (!CreatedFiles.empty()) {
    const std::string path = CreatedFiles.back().path;  // a copy: the entry goes with the removal
    remove_created_output(path);
  }
}

static bool (*StopCheck)() = nullptr;

void set_output_stop_check(bool (*stopping)()) { StopCheck = stopping; }

// Writes straight to the file's descriptor, after what stdio holds, so that a signal that cuts
// a blocked write short (a pipe whose reader stalled) is seen here instead of the write being
// taken up again inside stdio. False on failure, with errno set: EINTR for a stop.
static bool write_out(FILE* file, const void* data, size_t count) {
  if (std::fflush(file) != 0) return false;
  const int fd = ::fileno(file);
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  while (count > 0) {
    const ssize_t written = ::write(fd, bytes, count);
    if (written > 0) {
      bytes += written;
      count -= static_cast<size_t>(written);
      // A blocking write comes back short when a signal cut it (or the disk is full: the next
      // write then says so).
      if (count > 0 && StopCheck && StopCheck()) {
        errno = EINTR;
        return false;
      }
      continue;
    }
    if (written == 0) {
      errno = EIO;
      return false;
    }
    // EINTR is taken up again unless the program is stopping; with no check to ask it is a
    // failed write, as it is for stdio.
    if (errno != EINTR || !StopCheck || StopCheck()) return false;
  }
  return true;
}

static void put_le32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}
static void put_le16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

// The data chunk's size field and the RIFF size (36 + data) are 32-bit; an odd data chunk is
// followed by a pad byte, which the RIFF size counts.
constexpr uint64_t LargestDataField = 0xFFFFFFFFu - 36;

uint64_t wav_data_limit(const WavFormat& format) {
  const uint64_t frame = format.frame_bytes();
  return (LargestDataField - 1) / frame;
}

void wav_header(uint8_t header[44], uint64_t data_bytes, const WavFormat& format) {
  // A stream of unknown length gets the largest sizes that still fit their fields.
  const uint32_t data_size = static_cast<uint32_t>(std::min(data_bytes, LargestDataField));
  const uint32_t pad = data_size & 1;
  const uint32_t frame = format.frame_bytes();
  std::memcpy(header, "RIFF", 4);
  put_le32(header + 4, 36 + data_size + (data_size < LargestDataField ? pad : 0));
  std::memcpy(header + 8, "WAVEfmt ", 8);
  put_le32(header + 16, 16);
  put_le16(header + 20, 1);  // integer PCM
  put_le16(header + 22, format.channels);
  put_le32(header + 24, static_cast<uint32_t>(format.rate));
  put_le32(header + 28, static_cast<uint32_t>(format.rate) * frame);
  put_le16(header + 32, static_cast<uint16_t>(frame));
  put_le16(header + 34, format.bits);
  std::memcpy(header + 36, "data", 4);
  put_le32(header + 40, data_size);
}

void wav_header(uint8_t header[44], uint32_t samples) { wav_header(header, uint64_t{samples} * 2, WavFormat{}); }

bool WavWriter::fail(const char* what) {
  interrupted_ = errno == EINTR && StopCheck && StopCheck();
  error_ = path_ + ": " + what + ": " + std::strerror(errno);
  failed_ = true;
  return false;
}

bool WavWriter::open(const std::string& path, const WavFormat& format, Existing existing) {
  path_ = path;
  format_ = format;
  samples_ = 0;
  failed_ = false;
  interrupted_ = false;
  if ((format.channels != 1 && format.channels != 2) || (format.bits != 8 && format.bits != 16) || format.rate <= 0) {
    error_ = path + ": a WAV here is mono or stereo, of 8 or 16 bits, at a rate above 0";
    return false;
  }
  file_ = open_output(path, existing);
  if (!file_) return fail("cannot open");
  own_file_ = !is_standard_output(path);
  uint8_t header[44];
  wav_header(header, own_file_ ? 0 : LargestDataField, format_);
  if (!write_out(file_, header, sizeof header)) return fail("cannot write");
  return true;
}

// Cuts `count` to the samples that the format's limit leaves room for; false when it had to.
bool WavWriter::room(size_t& count) {
  const uint64_t bytes_per_sample = format_.bits / 8;
  const uint64_t limit = limit_bytes_ > 0 ? limit_bytes_ : wav_data_limit(format_) * format_.frame_bytes();
  const uint64_t left = (limit - std::min<uint64_t>(limit, samples_ * bytes_per_sample)) / bytes_per_sample;
  if (count <= left) return true;
  count = static_cast<size_t>(left);
  return false;
}

bool WavWriter::put(const uint8_t* bytes, size_t count) {
  if (!write_out(file_, bytes, count)) return fail("cannot write");
  return true;
}

static std::string limit_message(const std::string& path, const WavFormat& format, uint64_t frames) {
  const uint64_t seconds = frames / static_cast<uint64_t>(format.rate);
  char text[200];
  std::snprintf(text, sizeof text,
                "%s: a WAV file holds at most 4 GiB of sound (%llu h %02llu min in this format): stopped there", path.c_str(),
                static_cast<unsigned long long>(seconds / 3600), static_cast<unsigned long long>(seconds / 60 % 60));
  return text;
}

bool WavWriter::write(const int16_t* samples, size_t count) {
  if (!file_) return false;
  const bool fits = room(count);
  // Up to 64 KiB a write: the kernel takes a file in large writes for a fraction of what 4 KiB
  // ones cost it. Zeroed only so the compiler sees every byte written before put reads it.
  uint8_t bytes[65536] = {};
  const size_t per_chunk = format_.bits == 16 ? sizeof bytes / 2 : sizeof bytes;
  while (count > 0) {
    const size_t chunk = std::min(count, per_chunk);
    if (format_.bits == 16) {
      for (size_t i = 0; i < chunk; ++i) put_le16(bytes + 2 * i, static_cast<uint16_t>(samples[i]));
      if (!put(bytes, 2 * chunk)) return false;
    } else {
      for (size_t i = 0; i < chunk; ++i) bytes[i] = static_cast<uint8_t>((static_cast<uint16_t>(samples[i]) >> 8) ^ 0x80);
      if (!put(bytes, chunk)) return false;
    }
    samples += chunk;
    count -= chunk;
    samples_ += chunk;
  }
  if (!fits) error_ = limit_message(path_, format_, frames_written());
  return fits;
}

bool WavWriter::write(const uint8_t* samples, size_t count) {
  if (!file_) return false;
  const bool fits = room(count);
  if (format_.bits == 8) {
    if (!put(samples, count)) return false;
    samples_ += count;
  } else {
    uint8_t bytes[4096] = {};
    while (count > 0) {
      const size_t chunk = std::min(count, sizeof bytes / 2);
      for (size_t i = 0; i < chunk; ++i) {
        bytes[2 * i] = 0;
        bytes[2 * i + 1] = static_cast<uint8_t>(samples[i] ^ 0x80);
      }
      if (!put(bytes, 2 * chunk)) return false;
      samples += chunk;
      count -= chunk;
      samples_ += chunk;
    }
  }
  if (!fits) error_ = limit_message(path_, format_, frames_written());
  return fits;
}

bool WavWriter::close() {
  if (!file_) return true;
  bool ok = true;
  const uint64_t data_bytes = static_cast<uint64_t>(samples_) * (format_.bits / 8);
  // RIFF chunks are whole 16-bit words.
  if ((data_bytes & 1) && std::fputc(0, file_) == EOF) ok = fail("cannot write");
  if (own_file_) {
    uint8_t header[44];
    wav_header(header, data_bytes, format_);
    if (ok && !(std::fseek(file_, 0, SEEK_SET) == 0 && std::fwrite(header, sizeof header, 1, file_) == 1))
      ok = fail("cannot write");
    if (std::fclose(file_) != 0 && ok) ok = fail("cannot write");
    if (ok && !failed_ && !keep_output(path_)) ok = fail("cannot put the finished file in place");
  } else if (std::fflush(file_) != 0 && ok) {
    ok = fail("cannot write");
  }
  file_ = nullptr;
  return ok;
}

std::string y4m_header() {
  return "YUV4MPEG2 W" + std::to_string(PresentedWidth) + " H" + std::to_string(PresentedHeight) +
         " F25:1 Ip A1:1 Cmono XCOLORRANGE=FULL\n";
}

uint8_t colour_luma(uint32_t colour) {
  const uint32_t r = (colour >> 16) & 0xFF, g = (colour >> 8) & 0xFF, b = colour & 0xFF;
  return static_cast<uint8_t>((77 * r + 150 * g + 29 * b + 128) >> 8);
}

void luma_plane(const uint32_t* pixels, uint8_t* plane) {
  for (size_t i = 0; i < PresentedPixels; ++i) plane[i] = colour_luma(pixels[i]);
}

bool Y4mWriter::open(const std::string& path, Existing existing) {
  path_ = path;
  failed_ = false;
  interrupted_ = false;
  file_ = open_output(path, existing);
  if (!file_) {
    error_ = path + ": cannot open: " + std::strerror(errno);
    return false;
  }
  own_file_ = !is_standard_output(path);
  const std::string header = y4m_header();
  if (!write_out(file_, header.data(), header.size())) {
    interrupted_ = errno == EINTR && StopCheck && StopCheck();
    error_ = path + ": cannot write: " + std::strerror(errno);
    failed_ = true;
    return false;
  }
  return true;
}

bool Y4mWriter::write(const uint8_t* plane) {
  if (!write_out(file_, Y4mFrameMarker, Y4mFrameMarkerSize) || !write_out(file_, plane, PresentedPixels)) {
    interrupted_ = errno == EINTR && StopCheck && StopCheck();
    error_ = path_ + ": cannot write: " + std::strerror(errno);
    failed_ = true;
    return false;
  }
  ++frames_;
  return true;
}

bool Y4mWriter::close() {
  if (!file_) return true;
  bool ok = own_file_ ? std::fclose(file_) == 0 : std::fflush(file_) == 0;
  if (!ok) error_ = path_ + ": cannot write: " + std::strerror(errno);
  file_ = nullptr;
  if (ok && own_file_ && !failed_ && !keep_output(path_)) {
    error_ = path_ + ": cannot put the finished file in place: " + std::strerror(errno);
    ok = false;
  }
  return ok;
}

// The PNG encoding alone, in a frame of its own: libpng's errors come back through longjmp, and
// the caller's file and ownership state stay out of the frame that calls setjmp.
static std::string encode_png(FILE* file, const std::string& path, const uint32_t* pixels) {
  // libpng's own handlers print; the reason is told once, by the caller.
  const auto quiet_error = [](png_structp failed, png_const_charp) { png_longjmp(failed, 1); };
  const auto no_warning = [](png_structp, png_const_charp) {};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, quiet_error, no_warning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  std::vector<png_byte> row(static_cast<size_t>(PresentedWidth) * 3);
  std::string error;
  if (!png || !info) {
    error = path + ": cannot start the PNG encoder";
  } else if (setjmp(png_jmpbuf(png))) {
    error = path + ": cannot write the PNG";
  } else {
    png_init_io(png, file);
    png_set_IHDR(png, info, PresentedWidth, PresentedHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < PresentedHeight; ++y) {
      const uint32_t* line = pixels + static_cast<size_t>(y) * PresentedWidth;
      for (int x = 0; x < PresentedWidth; ++x) {
        row[3 * x] = static_cast<png_byte>(line[x] >> 16);
        row[3 * x + 1] = static_cast<png_byte>(line[x] >> 8);
        row[3 * x + 2] = static_cast<png_byte>(line[x]);
      }
      png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
  }
  png_destroy_write_struct(&png, &info);
  return error;
}

std::string write_png(const std::string& path, const uint32_t* pixels, Existing existing) {
  FILE* file = open_output(path, existing);
  if (!file) return path + ": cannot open: " + std::strerror(errno);
  const bool own = !is_standard_output(path);
  std::string error = encode_png(file, path, pixels);
  const bool closed = own ? std::fclose(file) == 0 : std::fflush(file) == 0;
  if (error.empty() && !closed) error = path + ": cannot write: " + std::strerror(errno);
  if (error.empty() && own && !keep_output(path))
    error = path + ": cannot put the finished file in place: " + std::strerror(errno);
  if (!error.empty()) remove_created_output(path);
  return error;
}
