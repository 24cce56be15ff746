/*
 * Writes integer PCM sound as a WAV stream, converting between unsigned 8-bit and signed 16-bit
 * samples where the input differs from the file's format. open sends a header first, write appends
 * samples and counts them in samples_, and close uses that count to put the real sizes into the
 * header of a named output. Standard output may not be seekable, so its header claims the largest
 * sizes from the start. Once an output call fails, failed_ keeps close from putting the file in
 * place.
 */
#include "tools/media/wav_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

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
  // Whole frames only, and one byte below the largest field so that a pad byte still fits: 16-bit
  // stereo gives 4294967258 / 4 = 1073741814 frames.
  return (LargestDataField - 1) / frame;
}

void wav_header(uint8_t header[44], uint64_t data_bytes, const WavFormat& format) {
  // A stream of unknown length gets the largest sizes that still fit their fields.
  const uint32_t data_size = static_cast<uint32_t>(std::min(data_bytes, LargestDataField));
  const uint32_t pad = data_size & 1;
  const uint32_t frame = format.frame_bytes();
  std::memcpy(header, "RIFF", 4);
  // At the largest size 36 + data_size is already 0xFFFFFFFF; counting the pad byte too would wrap
  // the field to 0.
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

// Widened before doubling: 0x80000000 samples would wrap to 0 bytes in 32 bits, but here they
// reach the clamp.
void wav_header(uint8_t header[44], uint32_t samples) { wav_header(header, uint64_t{samples} * 2, WavFormat{}); }

// Must come straight after the failed call, since the stop test and the message both read errno.
bool WavWriter::fail(const char* what) {
  interrupted_ = output_stopped();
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
  // Checked before opening, so a refused format creates no file and later divisions by frame size
  // and rate never meet a zero.
  if ((format.channels != 1 && format.channels != 2) || (format.bits != 8 && format.bits != 16) || format.rate <= 0) {
    error_ = path + ": a WAV here is mono or stereo, of 8 or 16 bits, at a rate above 0";
    return false;
  }
  file_ = open_output(path, existing);
  if (!file_) return fail("cannot open");
  own_file_ = !is_standard_output(path);
  uint8_t header[44];
  wav_header(header, own_file_ ? 0 : LargestDataField, format_);
  if (!write_output(file_, header, sizeof header)) return fail("cannot write");
  return true;
}

// Cuts `count` to the samples that the format's limit leaves room for; false when it had to.
bool WavWriter::room(size_t& count) {
  const uint64_t bytes_per_sample = format_.bits / 8;
  const uint64_t limit = limit_bytes_ > 0 ? limit_bytes_ : wav_data_limit(format_) * format_.frame_bytes();
  // The min keeps the subtraction from going below 0. In 16-bit mono, 2147483600 samples written
  // leave 58 bytes, so a count of 100 becomes 29.
  const uint64_t left = (limit - std::min<uint64_t>(limit, samples_ * bytes_per_sample)) / bytes_per_sample;
  if (count <= left) return true;
  count = static_cast<size_t>(left);
  return false;
}

bool WavWriter::put(const uint8_t* bytes, size_t count) {
  if (!write_output(file_, bytes, count)) return fail("cannot write");
  return true;
}

static std::string limit_message(const std::string& path, const WavFormat& format, uint64_t frames) {
  // 2147483629 frames at 44100 Hz are 48695 whole seconds, told as 13 h 31 min.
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
      // Keeps the high byte and flips its top bit, as 8-bit WAV is unsigned around 128: 0 becomes
      // 0x80, -32768 becomes 0 and 32767 becomes 0xFF.
      for (size_t i = 0; i < chunk; ++i) bytes[i] = static_cast<uint8_t>((static_cast<uint16_t>(samples[i]) >> 8) ^ 0x80);
      if (!put(bytes, chunk)) return false;
    }
    samples += chunk;
    count -= chunk;
    samples_ += chunk;
  }
  // What fitted has been written and failed_ stays unset, so close still keeps the shortened file.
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
        // The reverse shift of range: 0x80 becomes 0 and 0xFF becomes 0x7F00.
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
  const uint8_t pad = 0;
  // Has to precede the seek, while the position is still at the end. Five data bytes make a
  // 50-byte file with a RIFF size of 42.
  if ((data_bytes & 1) && !write_output(file_, &pad, 1)) ok = fail("cannot write");
  if (own_file_) {
    uint8_t header[44];
    wav_header(header, data_bytes, format_);
    if (ok && !(std::fseek(file_, 0, SEEK_SET) == 0 && std::fwrite(header, sizeof header, 1, file_) == 1))
      ok = fail("cannot write");
    // The header may still sit in stdio's buffer, so its write error can first show here, before
    // the rename.
    if (std::fclose(file_) != 0 && ok) ok = fail("cannot write");
    if (ok && !failed_ && !keep_output(path_)) ok = fail("cannot put the finished file in place");
  } else if (std::fflush(file_) != 0 && ok) {
    ok = fail("cannot write");
  }
  // Cleared on failure too, as fclose ends the stream either way; a second close then does
  // nothing. Removing a failed file is left to remove_created_output.
  file_ = nullptr;
  return ok;
}

