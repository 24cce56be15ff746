// flash_check [FILE]: the general flash threshold applied to a greyscale Y4M video (standard
// input for "-" or no FILE), as demo-capture writes it. Prints each failing second with the
// region that flashed most in it, and exits 1 when any second fails, 0 when none does, 2 when
// the input cannot be read.
//   --every   prints every second, failing or not
//   --strict  a second also fails when more than a quarter of a region's pixels flash on
//             their own, in whatever phase
//   --area X,Y,W,H  the part of each frame that is analysed; without it a 640 x 480 frame
//             is the show's display, whose picture is rows 40 to 439, and any other size is
//             analysed whole
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/flash_check/flash_analysis.h"

namespace {

const char Usage[] =
    "Usage: flash_check [--every] [--strict] [--area X,Y,W,H] [FILE]\n"
    "Reads a greyscale Y4M video (standard input when FILE is '-' or missing) and applies the\n"
    "general flash threshold: more than three flashes (six transitions of relative luminance\n"
    "of 0.1 or more, darker side below 0.8) in any second, over more than a quarter of a\n"
    "region a third of the picture wide and high. Exit status 1 when some second fails.\n"
    "  --every          print every second, not only the failing ones\n"
    "  --strict         fail also where more than a quarter of a region's pixels flash on\n"
    "                   their own, in whatever phase\n"
    "  --area X,Y,W,H   the analysed part of each frame (default: rows 40-439 of a 640x480\n"
    "                   display, else the whole frame)\n";

int input_error(const std::string& message) {
  std::fprintf(stderr, "flash_check: %s\n", message.c_str());
  return 2;
}

bool read_line(FILE* in, std::string& line) {
  line.clear();
  for (int c; (c = std::fgetc(in)) != EOF;) {
    if (c == '\n') return true;
    line.push_back(static_cast<char>(c));
    if (line.size() > 4096) return false;
  }
  return false;
}

// The value of the header field starting with `tag`, or empty.
std::string field(const std::string& header, char tag) {
  size_t at = 0;
  while ((at = header.find(' ', at)) != std::string::npos) {
    ++at;
    if (at < header.size() && header[at] == tag) return header.substr(at + 1, header.find(' ', at) - at - 1);
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  bool every = false, strict = false, area_given = false;
  FlashRegion area{0, 0, 0, 0};
  std::string path = "-";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(Usage, stdout);
      return 0;
    } else if (arg == "--every") {
      every = true;
    } else if (arg == "--strict") {
      strict = true;
    } else if (arg == "--area" && i + 1 < argc) {
      if (std::sscanf(argv[++i], "%d,%d,%d,%d", &area.x, &area.y, &area.width, &area.height) != 4 ||
          area.x < 0 || area.y < 0 || area.width < 3 || area.height < 3) {
        std::fprintf(stderr, "flash_check: --area needs X,Y,W,H with a width and height of 3 or more\n");
        return 2;
      }
      area_given = true;
    } else if (arg != "-" && arg[0] == '-') {
      std::fprintf(stderr, "flash_check: unknown argument \"%s\"\n%s", arg.c_str(), Usage);
      return 2;
    } else {
      path = arg;
    }
  }

  FILE* in = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  if (!in) return input_error("cannot open " + path + ": " + std::strerror(errno));
  if (path == "-") path = "standard input";
  std::string header;
  if (!read_line(in, header) || header.compare(0, 10, "YUV4MPEG2 ") != 0)
    return input_error(path + " is not a Y4M video");
  const int width = std::atoi(field(header, 'W').c_str()), height = std::atoi(field(header, 'H').c_str());
  if (width <= 0 || height <= 0 || width > 8192 || height > 8192) return input_error("no frame size in the Y4M header");
  const std::string colour = field(header, 'C');
  int rate = 25;
  const std::string f = field(header, 'F');
  int num = 0, den = 0;
  if (std::sscanf(f.c_str(), "%d:%d", &num, &den) == 2 && num > 0 && den > 0) rate = (num + den / 2) / den;
  // The luma plane comes first in every colour space; the chroma planes that follow are skipped.
  size_t chroma = 0;
  const size_t luma = static_cast<size_t>(width) * height;
  if (colour.empty() || colour.compare(0, 3, "420") == 0) chroma = 2 * (static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2));
  else if (colour == "422") chroma = 2 * (static_cast<size_t>((width + 1) / 2) * height);
  else if (colour == "444") chroma = 2 * luma;
  else if (colour != "mono") return input_error("unsupported Y4M colour space C" + colour);

  if (!area_given) area = width == 640 && height == 480 ? FlashRegion{0, 40, 640, 400} : FlashRegion{0, 0, width, height};
  if (area.x + area.width > width || area.y + area.height > height)
    return input_error("--area does not fit the " + std::to_string(width) + "x" + std::to_string(height) + " frames");

  FlashAnalysis analysis(width, height, area, rate);
  std::vector<uint8_t> frame(luma + chroma);
  std::string marker;
  while (read_line(in, marker)) {
    if (marker.compare(0, 5, "FRAME") != 0) return input_error("broken frame header in " + path);
    if (std::fread(frame.data(), 1, frame.size(), in) != frame.size()) return input_error("a frame is cut short in " + path);
    analysis.add_frame(frame.data());
  }
  if (analysis.frames() == 0) return input_error(path + " holds no frames");

  int failing = 0;
  for (const FlashSecond& s : analysis.seconds()) {
    const bool fails = strict ? FlashAnalysis::failing_strictly(s) : FlashAnalysis::failing(s);
    failing += fails;
    if (!fails && !every) continue;
    std::printf("%4d s  %s  %2d transitions in x %d-%d y %d-%d (rising %2.0f %%, falling %2.0f %% at most)"
                "  flashing pixels %2.0f %% in x %d-%d y %d-%d\n",
                s.second, fails ? "FAIL" : "ok  ", s.transitions, s.worst.x, s.worst.x + s.worst.width - 1, s.worst.y,
                s.worst.y + s.worst.height - 1, 100 * s.rising_share, 100 * s.falling_share, 100 * s.flashing_share,
                s.flashing_worst.x, s.flashing_worst.x + s.flashing_worst.width - 1, s.flashing_worst.y,
                s.flashing_worst.y + s.flashing_worst.height - 1);
  }
  std::printf("%d frames, %zu seconds: %d failing\n", analysis.frames(), analysis.seconds().size(), failing);
  return failing > 0 ? 1 : 0;
}
