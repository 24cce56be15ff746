// The renderer and mixer fuzzers' input: a sequence of calls, each one operation byte followed
// by its arguments as little-endian 32-bit words (floats as their bit patterns, so NaN and the
// infinities come up too). Bytes past the end read as 0. The seed writer uses the same form.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace fuzzcalls {

enum class Call : uint8_t {
  FillCanvas,      // value
  Overlay,         // x, y, band, tick
  OverlayPicture,  // 12 band rows, x, y, band, tick: a fully lit picture
  Blur,            // stride, sourceX, sourceY, destX, destY, width, height, window
  Rotozoom,        // width, height, zoomX, zoomY, angle
  Trails,          // zoom, angle, selector
  ClearTrails,     // (none)
  Animation,       // record, phase bits, speed bits, timeMs, mode, reverse
  OwnAnimation,    // frameCount, phase bits, timeMs, mode
  Plane,           // tick, level
  Brighten,        // size, gain, offset
  FilmDamage,      // t
  RollLines,       // amount bits
  Count
};

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool done() const { return pos_ >= size_; }
  uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  Call call() { return static_cast<Call>(byte() % static_cast<uint8_t>(Call::Count)); }
  int32_t word() {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(byte()) << (8 * i);
    return static_cast<int32_t>(value);
  }
  float real() {
    const int32_t bits = word();
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }
  // A word mapped onto lowest..highest, for sizes that decide how much the fuzzer allocates.
  int32_t word_in(int32_t lowest, int32_t highest) {
    const int64_t span = int64_t{highest} - lowest + 1;
    const int64_t offset = (int64_t{word()} % span + span) % span;
    return static_cast<int32_t>(lowest + offset);
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

class Writer {
 public:
  Writer& call(Call c) { return byte(static_cast<uint8_t>(c)); }
  Writer& byte(uint8_t value) {
    bytes_.push_back(value);
    return *this;
  }
  Writer& word(int32_t value) {
    const uint32_t bits = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<uint8_t>(bits >> (8 * i)));
    return *this;
  }
  Writer& real(float value) {
    int32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return word(bits);
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace fuzzcalls
