// The media library's outputs as the tools write them: the WAV writer's layouts and limits, read
// back by sox as an outside reader, and the output-file rule (what a failed run removes, what
// it never touches, what is refused).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/media_files.h"
#include "support/tool_process.h"
#include "tools/media/media_output.h"

namespace {

// The writer's layouts, read back by sox as an outside reader: 16-bit mono (the capture's and
// the demo's own), 16-bit stereo, and 8-bit unsigned, whose odd-sized data chunk gets its pad
// byte. The 16-bit mono header keeps the bytes of the count-of-samples form.
TEST(WavWriterFormats, EachLayoutReadsBackAsWritten) {
  toolrun::ScratchDir dir;
  const std::vector<int16_t> samples = {0, 1, -1, 32767, -32768, 256, -256, 0x1234, 0x00FF};
  const struct Case {
    WavFormat format;
    const char* name;
    std::vector<uint8_t> data;  // the data chunk, pad byte included
  } cases[] = {
      {WavFormat{}, "mono16",
       {0, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0x80, 0, 1, 0, 0xFF, 0x34, 0x12, 0xFF, 0}},
      {WavFormat{22050, 2, 16}, "stereo16",
       {0, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0x80, 0, 1, 0, 0xFF, 0x34, 0x12}},
      {WavFormat{22050, 1, 8}, "mono8", {0x80, 0x80, 0x7F, 0xFF, 0x00, 0x81, 0x7F, 0x92, 0x80, 0}},
      {WavFormat{8000, 2, 8}, "stereo8", {0x80, 0x80, 0x7F, 0xFF, 0x00, 0x81, 0x7F, 0x92}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / (std::string(c.name) + ".wav");
    WavWriter wav;
    ASSERT_TRUE(wav.open(path, c.format)) << wav.error();
    // A stereo writer takes whole frames only.
    const size_t count = samples.size() - samples.size() % c.format.channels;
    ASSERT_TRUE(wav.write(samples.data(), count)) << wav.error();
    ASSERT_TRUE(wav.close()) << wav.error();
    EXPECT_EQ(wav.frames_written(), count / c.format.channels);
    const std::string file = toolrun::read_file(path);
    ASSERT_EQ(file.size(), 44 + c.data.size());
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 44, file.end()), c.data);
    const media::Wav read = media::read_wav(path);
    EXPECT_TRUE(read.ok);
    EXPECT_EQ(read.channels, c.format.channels);
    EXPECT_EQ(read.bits, c.format.bits);
    EXPECT_EQ(read.rate, static_cast<uint32_t>(c.format.rate));
    EXPECT_EQ(read.declared_bytes, count * c.format.bits / 8);
    const toolrun::ProcessResult sox = toolrun::run_process({"/usr/bin/soxi", "-s", path});
    EXPECT_EQ(sox.status, 0) << sox.err;
    EXPECT_EQ(sox.out, std::to_string(count / c.format.channels) + "\n") << "sox reads the frames written";
    if (c.format.channels == 1 && c.format.bits == 16) {
      uint8_t header[44];
      wav_header(header, static_cast<uint32_t>(count));
      EXPECT_EQ(file.compare(0, 44, std::string(reinterpret_cast<char*>(header), 44)), 0);
    }
  }
  // 8-bit samples given as bytes go out as they are, or to the top byte of 16-bit ones.
  const uint8_t bytes[] = {0x00, 0x80, 0xFF};
  for (uint16_t bits : {8, 16}) {
    WavWriter wav;
    const std::string path = dir / ("bytes" + std::to_string(bits) + ".wav");
    ASSERT_TRUE(wav.open(path, WavFormat{ShowRate, 1, bits}));
    ASSERT_TRUE(wav.write(bytes, 3));
    ASSERT_TRUE(wav.close());
    const std::string data = toolrun::read_file(path).substr(44);
    EXPECT_EQ(data, bits == 8 ? std::string("\x00\x80\xFF\x00", 4) : std::string("\x00\x80\x00\x00\x00\x7F", 6));
  }
  for (const WavFormat bad : {WavFormat{ShowRate, 3, 16}, WavFormat{ShowRate, 1, 24}, WavFormat{0, 1, 16}}) {
    WavWriter wav;
    EXPECT_FALSE(wav.open(dir / "bad.wav", bad));
    EXPECT_NE(::access((dir / "bad.wav").c_str(), F_OK), 0);
  }
}

// The sizes are 32-bit fields: past them the header stays at its largest instead of wrapping
// (2^32 samples once came out as 8.45 s), and a writer stops at the limit with a message,
// leaving a valid file of what fits.
TEST(WavWriterFormats, TheHeaderNeverWrapsAndTheWriterStopsAtTheLimit) {
  const struct Case {
    uint64_t data_bytes;
    uint32_t data_field, riff_field;
  } cases[] = {
      {0, 0, 36},
      {2 * 1764, 3528, 3564},
      {3, 3, 40},  // the pad byte counts in the RIFF size
      {0xFFFFFFFFull - 38, 0xFFFFFFFFu - 38, 0xFFFFFFFFu - 1},
      {2ull << 32, 0xFFFFFFFFu - 36, 0xFFFFFFFFu},
      {(2ull << 32) + 2 * 378000, 0xFFFFFFFFu - 36, 0xFFFFFFFFu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data_bytes);
    uint8_t header[44];
    wav_header(header, c.data_bytes, WavFormat{});
    EXPECT_EQ(media::le32(header + 40), c.data_field);
    EXPECT_EQ(media::le32(header + 4), c.riff_field);
  }
  EXPECT_EQ(wav_data_limit(WavFormat{}), (0xFFFFFFFFull - 37) / 2);
  EXPECT_EQ(wav_data_limit(WavFormat{ShowRate, 2, 16}), (0xFFFFFFFFull - 37) / 4);

  toolrun::ScratchDir dir;
  WavWriter wav;
  ASSERT_TRUE(wav.open(dir / "long.wav"));
  wav.set_data_limit_for_test(1000);
  const std::vector<int16_t> sound(400, 7);
  EXPECT_TRUE(wav.write(sound.data(), sound.size()));
  EXPECT_FALSE(wav.write(sound.data(), sound.size())) << "800 samples are 1600 bytes";
  EXPECT_NE(wav.error().find("a WAV file holds at most 4 GiB of sound"), std::string::npos) << wav.error();
  EXPECT_EQ(wav.samples_written(), 500u);
  EXPECT_TRUE(wav.close()) << wav.error();
  const media::Wav read = media::read_wav(dir / "long.wav");
  EXPECT_EQ(read.declared_bytes, 1000u);
  EXPECT_EQ(read.samples.size(), 500u);
  EXPECT_EQ(toolrun::read_file(dir / "long.wav").size(), 1044u);
}

// A failed run removes only what it created itself as a new regular file: a file that was
// there before (replaced or not), a device node and a FIFO stay; a created file that was
// replaced in between by something else is not touched either.
TEST(OutputFiles, AFailureRemovesOnlyTheFilesTheProgramCreated) {
  toolrun::ScratchDir dir;
  const bool nodes = ::mknod((dir / "probe").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  ::unlink((dir / "probe").c_str());
  enum Kind { New, Existing, Device, Fifo, NewThenReplaced };
  const struct Case {
    const char* name;
    Kind kind;
    bool removed;
  } cases[] = {
      {"new.out", New, true},
      {"old.out", Existing, false},
      {"node.out", Device, false},
      {"fifo.out", Fifo, false},
      {"swapped.out", NewThenReplaced, false},
  };
  std::vector<int> readers;
  for (const Case& c : cases) {
    const std::string path = dir / c.name;
    if (c.kind == Existing) toolrun::write_file(path, {1, 2, 3});
    if (c.kind == Device && nodes) {
      ASSERT_EQ(::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    }
    if (c.kind == Fifo) {
      ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0);
      readers.push_back(::open(path.c_str(), O_RDONLY | O_NONBLOCK));
    }
    if (c.kind == Device && !nodes) continue;
    FILE* file = open_output(path);
    ASSERT_NE(file, nullptr) << c.name << ": " << std::strerror(errno);
    std::fputs("written", file);
    std::fclose(file);
    ASSERT_TRUE(keep_output(path)) << c.name << ": " << std::strerror(errno);
    if (c.kind == NewThenReplaced) {
      ::unlink(path.c_str());
      toolrun::write_file(path, {9});
    }
  }
  remove_created_outputs();
  for (const Case& c : cases) {
    if (c.kind == Device && !nodes) continue;
    struct stat info;
    EXPECT_EQ(::lstat((dir / c.name).c_str(), &info) != 0, c.removed) << c.name;
  }
  struct stat node;
  if (nodes) {
    EXPECT_TRUE(::lstat((dir / "node.out").c_str(), &node) == 0 && S_ISCHR(node.st_mode));
  }
  EXPECT_EQ(toolrun::read_file(dir / "old.out"), "written") << "a replaced file keeps what was written";
  for (int fd : readers) ::close(fd);
  if (!nodes) GTEST_SKIP() << "mknod is not permitted here: the device case was left out";
}

// An output that fails before it is whole is never put in place: a file that was there
// before keeps what it held, a new one does not appear, and nothing is left beside them.
TEST(OutputFiles, AnOutputNotKeptLeavesNoTraceAndTheEarlierFileAsItWas) {
  toolrun::ScratchDir dir;
  toolrun::write_file(dir / "old.wav", {1, 2, 3});
  for (const char* name : {"old.wav", "new.wav"}) {
    FILE* file = open_output(dir / name);
    ASSERT_NE(file, nullptr) << name << ": " << std::strerror(errno);
    std::fputs("half written", file);
    std::fclose(file);
  }
  remove_created_outputs();
  EXPECT_EQ(toolrun::read_file(dir / "old.wav"), std::string("\x01\x02\x03", 3));
  EXPECT_EQ(toolrun::run_process({"/usr/bin/find", dir.path, "-mindepth", "1", "-not", "-name", "old.wav"}).out, "");
}

TEST(OutputFiles, AnExistingFileIsRefusedWhenAskedAndNothingIsRemoved) {
  toolrun::ScratchDir dir;
  toolrun::write_file(dir / "old.wav", {1, 2, 3});
  errno = 0;
  EXPECT_EQ(open_output(dir / "old.wav", Existing::Refuse), nullptr);
  EXPECT_EQ(errno, EEXIST);
  WavWriter wav;
  EXPECT_FALSE(wav.open(dir / "old.wav", WavFormat{}, Existing::Refuse));
  EXPECT_NE(write_png(dir / "old.wav", nullptr, Existing::Refuse), "");
  remove_created_outputs();
  EXPECT_EQ(toolrun::read_file(dir / "old.wav"), std::string("\x01\x02\x03", 3));
  // A device is written as it is, refused or not.
  FILE* null = open_output("/dev/null", Existing::Refuse);
  EXPECT_NE(null, nullptr);
  if (null) std::fclose(null);
}

}  // namespace
