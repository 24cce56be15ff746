/*
 * Counts light and dark changes per pixel and per region over a run of greyscale frames, and keeps
 * the worst figures of each second. The constructor fixes the analysed area and lays overlapping
 * regions over it. Each add_frame then runs track_pixels before judge_regions, because the second
 * reads the summed-area tables that the first has just filled. Frames must come in order without
 * gaps: pixel histories, region change lists and the second number all advance by one per call.
 */
#include "tools/flash_check/flash_analysis.h"

#include <algorithm>
#include <cmath>

namespace {

// Luminance steps are compared with a little slack, so that a step of exactly 0.1 counts
// whatever the rounding of the decoded values.
constexpr float StepSlack = 1e-6f;

// Region origins every eighth of a region's size, the last one flush with the area's edge.
std::vector<int> origins(int extent, int size) {
  std::vector<int> at;
  const int step = std::max(1, size / 8);
  // The strict comparison leaves the flush origin to the line below, so it is never listed twice.
  // An extent of 400 and size of 133 give 0, 16, ... 256, then 267.
  for (int p = 0; p + size < extent; p += step) at.push_back(p);
  at.push_back(extent - size);
  return at;
}

// Adds up any box from four table entries. The table's zero first row and column spare boxes at
// the edge a special case.
int box_sum(const std::vector<int32_t>& sum, int stride, const FlashRegion& b) {
  const int x1 = b.x + b.width, y1 = b.y + b.height;
  return sum[y1 * stride + x1] - sum[b.y * stride + x1] - sum[y1 * stride + b.x] + sum[b.y * stride + b.x];
}

}  // namespace

double flash_luminance(uint8_t grey) {
  const double c = grey / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

FlashAnalysis::FlashAnalysis(int frame_width, int frame_height, FlashRegion area, int rate)
    : frame_width_(frame_width), frame_height_(frame_height), rate_(std::max(1, rate)), area_(area) {
  // Origins are clamped before sizes, since the room left depends on them. Both frame dimensions
  // must be at least 1 for the bounds to be in order.
  area_.x = std::clamp(area_.x, 0, frame_width_ - 1);
  area_.y = std::clamp(area_.y, 0, frame_height_ - 1);
  area_.width = std::clamp(area_.width, 1, frame_width_ - area_.x);
  area_.height = std::clamp(area_.height, 1, frame_height_ - area_.y);
  const size_t pixels = static_cast<size_t>(area_.width) * area_.height;
  extreme_.assign(pixels, 0.0f);
  direction_.assign(pixels, 0);
  // Both start values lie outside the 0 to 1 range of luminance, so the first frame replaces them.
  low_.assign(pixels, 2.0f);
  high_.assign(pixels, -1.0f);
  history_.assign(pixels, 0);
  const size_t table = static_cast<size_t>(area_.width + 1) * (area_.height + 1);
  rising_sum_.assign(table, 0);
  falling_sum_.assign(table, 0);
  flashing_sum_.assign(table, 0);
  const int rw = std::max(1, area_.width / 3), rh = std::max(1, area_.height / 3);
  for (int y : origins(area_.height, rh))
    for (int x : origins(area_.width, rw)) {
      Region r;
      r.box = FlashRegion{x, y, rw, rh};
      regions_.push_back(r);
    }
}

void FlashAnalysis::add_frame(const uint8_t* grey) {
  track_pixels(grey);
  judge_regions();
}

void FlashAnalysis::track_pixels(const uint8_t* grey) {
  static float Luminance[256];
  static bool built = false;
  if (!built) {
    for (int v = 0; v < 256; ++v) Luminance[v] = static_cast<float>(flash_luminance(static_cast<uint8_t>(v)));
    built = true;
  }
  const float step = static_cast<float>(FlashLuminanceStep) - StepSlack;
  const float dark = static_cast<float>(FlashDarkSideLimit);
  const int stride = area_.width + 1;
  // Transitions older than a second fall out of each pixel's history.
  const uint32_t window = rate_ >= 32 ? 0xFFFFFFFFu : (1u << rate_) - 1;

  for (int y = 0; y < area_.height; ++y) {
    const uint8_t* row = grey + static_cast<size_t>(area_.y + y) * frame_width_ + area_.x;
    int rising_row = 0, falling_row = 0, flashing_row = 0;
    for (int x = 0; x < area_.width; ++x) {
      const size_t i = static_cast<size_t>(y) * area_.width + x;
      const float l = Luminance[row[x]];
      int made = 0;
      float& e = extreme_[i];
      switch (direction_[i]) {
        // No direction is known yet, so either may come first. Luminances 0.30, 0.35, 0.22 make a
        // fall, 0.13 below the high.
        case 0:
          low_[i] = std::min(low_[i], l);
          high_[i] = std::max(high_[i], l);
          if (l - low_[i] >= step && low_[i] < dark) made = 1;
          else if (high_[i] - l >= step && l < dark) made = -1;
          break;
        case 1:  // after a rise: measured down from the highest point since
          // After a rise to 0.35, a 0.50 only lifts the extreme; 0.45 is too small a drop, and
          // 0.38 makes the fall.
          if (l > e) e = l;
          else if (e - l >= step && l < dark) made = -1;
          break;
        default:  // after a fall: measured up from the lowest point since
          if (l < e) e = l;
          else if (l - e >= step && e < dark) made = 1;
          break;
      }
      if (made != 0) {
        direction_[i] = static_cast<int8_t>(made);
        e = l;
      }
      // At rate 25 the mask keeps bits 0 to 24, so a transition stops counting 25 frames later.
      history_[i] = ((history_[i] << 1) | (made != 0)) & window;
      rising_row += made > 0;
      falling_row += made < 0;
      flashing_row += __builtin_popcount(history_[i]) > FlashTransitionLimit;
      // The row's running count plus the entry above gives the total from the area's corner. Every
      // entry past the zero row and column is rewritten each frame, so the tables need no
      // clearing.
      const size_t at = static_cast<size_t>(y + 1) * stride + x + 1;
      rising_sum_[at] = rising_sum_[at - stride] + rising_row;
      falling_sum_[at] = falling_sum_[at - stride] + falling_row;
      flashing_sum_[at] = flashing_sum_[at - stride] + flashing_row;
    }
  }
}

void FlashAnalysis::judge_regions() {
  const int stride = area_.width + 1;
  const int frame = frames_++;
  const int second = frame / rate_;
  if (seconds_.empty() || seconds_.back().second != second) {
    const FlashRegion first{regions_.front().box.x + area_.x, regions_.front().box.y + area_.y,
                            regions_.front().box.width, regions_.front().box.height};
    seconds_.push_back(FlashSecond{second, 0, first, 0.0, 0.0, 0.0, first});
    // Only the peaks restart; directions and change frames carry over, so flashes across a
    // second's boundary still count.
    for (Region& r : regions_) r.peak_rising = r.peak_falling = 0;
  }
  FlashSecond& now = seconds_.back();
  for (Region& r : regions_) {
    const int area = r.box.width * r.box.height;
    const int rising = box_sum(rising_sum_, stride, r.box), falling = box_sum(falling_sum_, stride, r.box);
    r.peak_rising = std::max(r.peak_rising, rising);
    r.peak_falling = std::max(r.peak_falling, falling);
    // A 213 x 133 region has a limit of 7082.25, so 7083 pixels must change together.
    const double limit = FlashAreaShare * area;
    int direction = 0;
    if (rising > limit && rising >= falling) direction = 1;
    else if (falling > limit) direction = -1;
    // A repeat of the last direction continues the same change and is not counted.
    if (direction != 0 && direction != r.last_direction) {
      r.last_direction = direction;
      r.change_frames.push_back(frame);
    }
    // Transitions within the second of frames that ends with this one.
    auto first = std::lower_bound(r.change_frames.begin(), r.change_frames.end(), frame - rate_ + 1);
    // Frames are appended in ascending order, which the binary search needs. At rate 25, frame 30
    // keeps changes from frame 6 on.
    r.change_frames.erase(r.change_frames.begin(), first);
    const int count = static_cast<int>(r.change_frames.size());
    const FlashRegion placed{r.box.x + area_.x, r.box.y + area_.y, r.box.width, r.box.height};
    // On a tie the region that reached the count first stays.
    if (count > now.transitions) {
      now.transitions = count;
      now.worst = placed;
      now.rising_share = static_cast<double>(r.peak_rising) / area;
      now.falling_share = static_cast<double>(r.peak_falling) / area;
    }
    const double flashing = static_cast<double>(box_sum(flashing_sum_, stride, r.box)) / area;
    // Tracked apart from the transition count, so this region may differ from the worst one.
    if (flashing > now.flashing_share) {
      now.flashing_share = flashing;
      now.flashing_worst = placed;
    }
  }
}
