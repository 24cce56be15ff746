// The WAV writer of the tools: 8 or 16 bits, mono or stereo, to a file, a device, a FIFO or
// standard output under the output-file rule.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "sound/sound_device.h"
#include "tools/media/output_file.h"


// The sample layout of a WAV: `channels` interleaved (left first), `bits` 16 (signed
// little-endian) or 8 (unsigned, silence at 128).
struct WavFormat {
  int32_t rate = ShowRate;
  uint16_t channels = 1;  // 1 or 2
  uint16_t bits = 16;     // 8 or 16
  uint32_t frame_bytes() const { return static_cast<uint32_t>(channels) * (bits / 8); }
};

// The largest data chunk of a WAV in `format`, in whole sample frames: the RIFF sizes are
// 32-bit fields (a little under 4 GiB: 13.5 hours of 16-bit stereo at 44100 Hz).
uint64_t wav_data_limit(const WavFormat& format);

// A WAV file. Sizes are patched in on close when the output can seek; a pipe gets the largest
// sizes, as streaming WAV writers do. A write that would pass the format's limit writes the
// frames that fit and fails with a message saying so; the file then closes as a valid WAV of
// that length. Closing puts the file in place (keep_output) unless a write to it failed.
class WavWriter {
 public:
  bool open(const std::string& path, const WavFormat& format = WavFormat{}, Existing existing = Existing::Replace);
  // `count` samples, channels interleaved: native-order 16-bit samples (8-bit output keeps
  // their top byte, offset to unsigned), or unsigned 8-bit ones (16-bit output moves them to
  // the top byte).
  bool write(const int16_t* samples, size_t count);
  bool write(const uint8_t* samples, size_t count);
  bool close();
  size_t samples_written() const { return samples_; }  // over all channels
  uint64_t frames_written() const { return samples_ / format_.channels; }
  const WavFormat& format() const { return format_; }
  const std::string& error() const { return error_; }
  // The last write failed because the program is stopping (set_output_stop_check).
  bool interrupted() const { return interrupted_; }
  // For tests: a smaller limit in bytes of sound, to reach it without writing gigabytes.
  void set_data_limit_for_test(uint64_t bytes) { limit_bytes_ = bytes; }

 private:
  bool fail(const char* what);
  bool put(const uint8_t* bytes, size_t count);
  bool room(size_t& count);
  FILE* file_ = nullptr;
  bool own_file_ = false;
  WavFormat format_;
  size_t samples_ = 0;
  uint64_t limit_bytes_ = 0;  // 0: the format's own
  bool failed_ = false;       // a write failed: the file is not put in place
  bool interrupted_ = false;  // ... because the program is stopping
  std::string path_;
  std::string error_;
};

// The 44-byte header of a WAV holding `data_bytes` of sound in `format`. Past the limit the
// sizes stay at the largest the fields hold.
void wav_header(uint8_t header[44], uint64_t data_bytes, const WavFormat& format);
// The same for 16-bit mono 44100 Hz and a count of samples.
void wav_header(uint8_t header[44], uint32_t samples);
