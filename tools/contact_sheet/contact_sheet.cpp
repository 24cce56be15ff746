// contact_sheet [-c N] [-e N] FOLDER: proof sheets of the embedded pictures as PNG
// files, written into FOLDER (made when it does not exist):
//   animation_<r>.png  the frames of record r in the order the player shows them (every
//                      step, or every EVERY-th step for a quick look)
//   texture.png        the plane texture tiled 2 x 2
//   texture_levels.png the texture tiled 2 x 2 as the plane's threshold mode draws it at
//                      levels 10, 20, 40 and 100
//   overlay.png        the whole overlay picture, enlarged, band starts marked
//   bands.png          every band at each of its timeline placements, with both jitters,
//                      laid over a mid-grey canvas; pixels that would leave it show white
//                      in the border
#include <getopt.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "assets/assets.h"
#include "effects/animation.h"
#include "effects/canvas.h"
#include "runtime/timeline.h"
#include "tools/media/png_file.h"

namespace {

constexpr int RecordFrames[10] = {63, 35, 10, 20, 45, 80, 80, 80, 80, 80};

struct Image {
  int width, height;
  std::vector<uint8_t> px;
  Image(int w, int h, uint8_t fill) : width(w), height(h), px(static_cast<size_t>(w) * h, fill) {}
  void set(int x, int y, uint8_t v) {
    if (x >= 0 && y >= 0 && x < width && y < height) px[static_cast<size_t>(y) * width + x] = v;
  }
};

// A sheet is written beside its path and put in place once it is whole (the output-file rule),
// so a write that fails (a full disk) leaves no partial sheet, and a sheet that was there
// before stays as it was.
void save(const std::string& path, const Image& img) {
  PngPicture picture;
  picture.width = img.width;
  picture.height = img.height;
  picture.grey = img.px.data();
  const std::string error = write_png(path, picture);
  if (!error.empty()) {
    std::fprintf(stderr, "contact_sheet: %s\n", error.c_str());
    std::exit(1);
  }
}

void animation_sheets(const std::string& dir, int columns, int every) {
  constexpr int Gap = 6;
  const uint8_t* block = AnimationFrames;
  for (int r = 0; r < 10; ++r) {
    int n = RecordFrames[r];
    int shown = (n + every - 1) / every;
    int rows = (shown + columns - 1) / columns;
    Image img(columns * (CanvasWidth + Gap) + Gap, rows * (CanvasHeight + Gap) + Gap, 70);
    for (int i = 0; i < shown; ++i) {
      const uint8_t* frame = block + static_cast<size_t>(fold_frame_index(i * every, n)) * 8000;
      int ox = Gap + (i % columns) * (CanvasWidth + Gap), oy = Gap + (i / columns) * (CanvasHeight + Gap);
      for (int y = 0; y < CanvasHeight; ++y)
        for (int x = 0; x < CanvasWidth; ++x)
          img.set(ox + x, oy + y, (frame[y * 40 + x / 8] >> (x % 8)) & 1 ? 254 : 0);
    }
    save(dir + "/animation_" + std::to_string(r) + ".png", img);
    block += static_cast<size_t>(n) * 8000;
  }
}

void texture_sheets(const std::string& dir) {
  const uint8_t* tex = PlaneTexture + TgaPixelOffset;
  Image tiled(512, 512, 0);
  for (int y = 0; y < 512; ++y)
    for (int x = 0; x < 512; ++x) tiled.set(x, y, tex[(y % 256) * 256 + x % 256]);
  save(dir + "/texture.png", tiled);
  constexpr int Levels[4] = {10, 20, 40, 100};
  constexpr int Gap = 8;
  Image levels(4 * 512 + 5 * Gap, 512 + 2 * Gap, 70);
  for (int l = 0; l < 4; ++l)
    for (int y = 0; y < 512; ++y)
      for (int x = 0; x < 512; ++x)
        levels.set(Gap + l * (512 + Gap) + x, Gap + y, tex[(y % 256) * 256 + x % 256] > Levels[l] ? 150 : 0);
  save(dir + "/texture_levels.png", levels);
}

void overlay_sheets(const std::string& dir) {
  const uint8_t* pic = OverlayPicture + TgaPixelOffset;
  constexpr int W = 207, H = 337;
  // Three times enlarged over black, so the grey edges can be judged.
  constexpr int Zoom = 3;
  Image whole((W + 4) * Zoom, H * Zoom, 0);
  for (int y = 0; y < H * Zoom; ++y)
    for (int x = 0; x < W * Zoom; ++x) whole.set(x + 4 * Zoom, y, pic[(y / Zoom) * W + x / Zoom]);
  for (int b = 0; b < 12; ++b)
    for (int x = 0; x < 3 * Zoom; ++x) whole.set(x, OverlayBandTable[b] * Zoom, 255);
  save(dir + "/overlay.png", whole);

  // Distinct placements in timeline order; each is drawn with both jitters at once.
  std::vector<std::pair<int, std::pair<int, int>>> placements;
  std::set<std::pair<int, std::pair<int, int>>> seen;
  for (const OverlayRow& row : OverlayTable)
    if (row.band != 255 && seen.insert({row.band, {row.x, row.y}}).second)
      placements.push_back({row.band, {row.x, row.y}});
  constexpr int Border = 12, Columns = 3;
  int cell_w = CanvasWidth + 2 * Border, cell_h = CanvasHeight + 2 * Border;
  int rows = (static_cast<int>(placements.size()) + Columns - 1) / Columns;
  Image img(Columns * cell_w, rows * cell_h, 40);
  for (size_t i = 0; i < placements.size(); ++i) {
    int band = placements[i].first, px = placements[i].second.first + 1, py = placements[i].second.second + 1;
    int ox = static_cast<int>(i % Columns) * cell_w + Border, oy = static_cast<int>(i / Columns) * cell_h + Border;
    for (int y = 0; y < CanvasHeight; ++y)
      for (int x = 0; x < CanvasWidth; ++x) img.set(ox + x, oy + y, 128);
    int first = OverlayBandTable[band], height = OverlayBandTable[band + 1] - first;
    for (int r = 0; r < height; ++r)
      for (int k = 0; k < W; ++k) {
        uint8_t s = pic[(first + r) * W + k];
        if (!s) continue;
        int cx = px + k, cy = py + r;
        bool inside = cx >= 0 && cy >= 0 && cx < CanvasWidth && cy < CanvasHeight;
        img.set(ox + cx, oy + cy, inside ? static_cast<uint8_t>(s | 128) : 255);
      }
  }
  save(dir + "/bands.png", img);
}

}  // namespace

namespace {

const char Usage[] =
    "Usage: contact_sheet [-c N] [-e N] FOLDER\n"
    "       contact_sheet FOLDER [COLUMNS [EVERY]]\n"
    "\n"
    "Writes proof sheets of the pictures built into the demo, as PNG files, into FOLDER (made\n"
    "when it does not exist; files of the same names in it are replaced):\n"
    "  animation_0.png to animation_9.png  the frames of each animation in the order the player\n"
    "                                      shows them\n"
    "  texture.png, texture_levels.png     the plane's texture tiled 2 x 2, as it is and as the\n"
    "                                      threshold mode draws it at levels 10, 20, 40 and 100\n"
    "  overlay.png, bands.png              the overlay picture enlarged with its band starts, and\n"
    "                                      every band at each of its places in the timeline\n"
    "\n"
    "  -c, --columns N  frames side by side on an animation sheet, 1 to 64 (default 8)\n"
    "  -e, --every N    only every N-th frame of an animation, 1 to 80 (default 1, all of them)\n"
    "  -h, --help       this text\n"
    "\n"
    "Options take their value as the next argument or joined (--columns=10, -c10, -e4) and\n"
    "may come after FOLDER; -- ends the options (for a FOLDER whose name begins with '-').\n";

int usage_error(const std::string& message) {
  std::fprintf(stderr, "contact_sheet: %s\n(contact_sheet --help shows the options)\n", message.c_str());
  return 2;
}

bool parse_count(const char* text, int low, int high, int& value) {
  char* end = nullptr;
  errno = 0;
  const long parsed = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0 || parsed < low || parsed > high) return false;
  value = static_cast<int>(parsed);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int columns = 8, every = 1;
  static const option LongOptions[] = {
      {"columns", required_argument, nullptr, 'c'},
      {"every", required_argument, nullptr, 'e'},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };
  const auto needs = [](int option) {
    return std::string(option == 'c' ? "--columns needs a number from 1 to 64" : "--every needs a number from 1 to 80");
  };
  opterr = 0;
  int code;
  // ":": a missing value is told apart from an unknown option.
  while ((code = getopt_long(argc, argv, ":hc:e:", LongOptions, nullptr)) != -1) {
    switch (code) {
      case 'h':
        std::fputs(Usage, stdout);
        return 0;
      case 'c':
        if (!parse_count(optarg, 1, 64, columns)) return usage_error(needs('c'));
        break;
      case 'e':
        if (!parse_count(optarg, 1, 80, every)) return usage_error(needs('e'));
        break;
      case ':':
        return usage_error(needs(optopt));
      default:
        if (optopt != 0) return usage_error("unknown option \"-" + std::string(1, static_cast<char>(optopt)) + "\"");
        return usage_error("unknown option \"" + std::string(argv[optind - 1]) + "\"");
    }
  }
  // FOLDER, then the older form's COLUMNS and EVERY.
  std::string folder;
  for (int i = optind, positional = 0; i < argc; ++i, ++positional) {
    const std::string arg = argv[i];
    if (positional == 0) {
      folder = arg;
    } else if (positional <= 2) {
      const bool is_columns = positional == 1;
      if (!parse_count(argv[i], 1, is_columns ? 64 : 80, is_columns ? columns : every))
        return usage_error("\"" + arg + "\" after the FOLDER should be " +
                           (is_columns ? "COLUMNS, a number from 1 to 64" : "EVERY, a number from 1 to 80"));
    } else {
      return usage_error("too many arguments, from \"" + arg + "\" on");
    }
  }
  if (folder.empty()) return usage_error("give the FOLDER to write the sheets into");

  struct stat info;
  if (::stat(folder.c_str(), &info) != 0) {
    if (errno != ENOENT || ::mkdir(folder.c_str(), 0777) != 0) {
      std::fprintf(stderr, "contact_sheet: %s: cannot make the folder: %s\n", folder.c_str(), std::strerror(errno));
      return 1;
    }
  } else if (!S_ISDIR(info.st_mode)) {
    std::fprintf(stderr, "contact_sheet: %s is not a folder\n", folder.c_str());
    return 1;
  }
  animation_sheets(folder, columns, every);
  texture_sheets(folder);
  overlay_sheets(folder);
  return 0;
}
