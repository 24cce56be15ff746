// demo-compare OTHER [ROUNDS [KERNEL]]: this build's replayer and mixer beside another build's, in
// one process, with the mixer's own choice of kernel or KERNEL (scalar, ssse3, avx2,
// avx512-vnni). OTHER is the other build's libdemo-render.so (cmake --build --preset bench --target
// demo-render in that checkout). Each round renders the song and the generated module once with
// each build, the order turning about every round; per module it prints each build's lowest and
// median time, the median of the rounds' ratios (other / this: above 1, this build is faster)
// and whether the two outputs are the same bytes. On a machine whose speed changes from one
// second to the next, a ratio taken within each round holds where two runs' figures do not.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_modules.h"

namespace {

using RenderTicks = double (*)(const uint8_t* module, size_t size, int32_t ticks, int32_t kernel, uint8_t* out);

RenderTicks load(const std::string& path) {
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "demo-compare: cannot load %s: %s\n", path.c_str(), dlerror());
    std::exit(1);
  }
  auto render = reinterpret_cast<RenderTicks>(dlsym(library, "demo_render_ticks"));
  if (render == nullptr) {
    std::fprintf(stderr, "demo-compare: %s has no demo_render_ticks\n", path.c_str());
    std::exit(1);
  }
  return render;
}

std::string own_module() {
  std::vector<char> path(4096);
  const ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (length <= 0) return "libdemo-render.so";
  std::string program(path.data(), static_cast<size_t>(length));
  return program.substr(0, program.rfind('/') + 1) + "libdemo-render.so";
}

// The mixer's numbers of its kernels, which every build keeps.
int32_t kernel_number(const std::string& name) {
  const char* names[] = {"scalar", "ssse3", "avx2", "wasm-simd", "avx512-vnni"};
  for (int32_t k = 0; k < 5; ++k)
    if (name == names[k]) return k;
  return -2;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: demo-compare OTHER_BUILD/libdemo-render.so [ROUNDS [KERNEL]]\n");
    return 2;
  }
  const int rounds = argc >= 3 ? std::atoi(argv[2]) : 30;
  if (rounds < 1) {
    std::fprintf(stderr, "demo-compare: ROUNDS must be a positive number\n");
    return 2;
  }
  const int32_t kernel = argc == 4 ? kernel_number(argv[3]) : -1;
  if (kernel == -2) {
    std::fprintf(stderr, "demo-compare: KERNEL is one of scalar, ssse3, avx2, avx512-vnni\n");
    return 2;
  }
  const RenderTicks builds[2] = {load(own_module()), load(argv[1])};
  struct Work {
    const char* name;
    std::vector<uint8_t> module;
    int32_t ticks;
  };
  const Work works[] = {{"song", embedded_song(), SongTicks}, {"generated module", generated_module(), GeneratedTicks}};
  std::printf("%-17s %24s %24s %14s %6s\n", "", "this: lowest, median ms", "other: lowest, median ms", "other / this",
              "same");
  for (const Work& work : works) {
    std::vector<uint8_t> out[2];
    std::vector<double> seconds[2], ratios;
    for (auto& o : out) o.resize(static_cast<size_t>(work.ticks) * 2 * 1075);
    for (int r = 0; r < rounds; ++r) {
      double taken[2];
      for (int turn = 0; turn < 2; ++turn) {
        const int b = (r + turn) % 2;
        taken[b] = builds[b](work.module.data(), work.module.size(), work.ticks, kernel, out[b].data());
        if (taken[b] < 0) {
          std::fprintf(stderr, "demo-compare: a build could not render the %s (or lacks the kernel)\n", work.name);
          return 1;
        }
      }
      for (int b = 0; b < 2; ++b) seconds[b].push_back(taken[b]);
      ratios.push_back(taken[1] / taken[0]);
    }
    std::printf("%-17s %11.3f %11.3f  %11.3f %11.3f  %14.3f %6s\n", work.name,
                1e3 * *std::min_element(seconds[0].begin(), seconds[0].end()), 1e3 * median(seconds[0]),
                1e3 * *std::min_element(seconds[1].begin(), seconds[1].end()), 1e3 * median(seconds[1]),
                median(ratios), out[0] == out[1] ? "yes" : "NO");
  }
  return 0;
}
