#include "tools/media/png_file.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "runtime/present.h"

namespace {

// Where libpng's bytes go, and the errno of the write that failed (0 while none has).
struct PngSink {
  FILE* file;
  int error;
};

void sink_write(png_structp png, png_bytep data, size_t count) {
  PngSink* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  if (!write_output(sink->file, data, count)) {
    sink->error = errno != 0 ? errno : EIO;
    png_error(png, "write");
  }
}

// Every write goes straight out (write_output): there is nothing to flush.
void sink_flush(png_structp) {}

// One row of `picture` as the PNG's bytes.
void fill_row(const PngPicture& picture, int y, std::vector<png_byte>& row) {
  const size_t start = static_cast<size_t>(y) * picture.width;
  if (picture.grey) {
    std::memcpy(row.data(), picture.grey + start, static_cast<size_t>(picture.width));
    return;
  }
  const uint32_t* line = picture.colour + start;
  for (int x = 0; x < picture.width; ++x) {
    row[3 * x] = static_cast<png_byte>(line[x] >> 16);
    row[3 * x + 1] = static_cast<png_byte>(line[x] >> 8);
    row[3 * x + 2] = static_cast<png_byte>(line[x]);
  }
}

// The PNG encoding alone, in a frame of its own: libpng's errors come back through longjmp, and
// the caller's file, sink and ownership state stay out of the frame that calls setjmp.
std::string encode_png(PngSink& sink, const std::string& path, const PngPicture& picture) {
  // libpng's own handlers print; the reason is told once, by the caller.
  const auto quiet_error = [](png_structp failed, png_const_charp) { png_longjmp(failed, 1); };
  const auto no_warning = [](png_structp, png_const_charp) {};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, quiet_error, no_warning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  std::vector<png_byte> row(static_cast<size_t>(picture.width) * (picture.grey ? 1 : 3));
  std::string error;
  if (!png || !info) {
    error = path + ": cannot start the PNG encoder";
  } else if (setjmp(png_jmpbuf(png))) {
    error = path + (sink.error != 0 ? ": cannot write: " + std::string(std::strerror(sink.error))
                                    : std::string(": the PNG encoder failed"));
  } else {
    png_set_write_fn(png, &sink, sink_write, sink_flush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width), static_cast<png_uint_32>(picture.height), 8,
                 picture.grey ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < picture.height; ++y) {
      fill_row(picture, y, row);
      png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
  }
  png_destroy_write_struct(&png, &info);
  return error;
}

}  // namespace

std::string write_png(const std::string& path, const PngPicture& picture, Existing existing) {
  FILE* file = open_output(path, existing);
  if (!file) return path + ": cannot open: " + std::strerror(errno);
  const bool own = !is_standard_output(path);
  PngSink sink{file, 0};
  std::string error = encode_png(sink, path, picture);
  int failure = sink.error;
  const bool closed = own ? std::fclose(file) == 0 : std::fflush(file) == 0;
  if (error.empty() && !closed) {
    failure = errno;
    error = path + ": cannot write: " + std::strerror(errno);
  }
  if (error.empty() && own && !keep_output(path)) {
    failure = errno;
    error = path + ": cannot put the finished file in place: " + std::strerror(errno);
  }
  if (!error.empty()) {
    remove_created_output(path);
    errno = failure;  // for output_stopped
  }
  return error;
}

std::string write_png(const std::string& path, const uint32_t* pixels, Existing existing) {
  PngPicture picture;
  picture.width = DisplayWidth;
  picture.height = DisplayHeight;
  picture.colour = pixels;
  return write_png(path, picture, existing);
}
