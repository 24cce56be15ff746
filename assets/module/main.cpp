// Placeholder generator: writes a silent 4-channel "M.K." module of 20 orders.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) { std::fprintf(stderr, "usage: gen_module SCORE OUT.mod\n"); return 2; }
  std::vector<uint8_t> mod(1084 + 1024 + 2, 0);
  mod[950] = 20;
  mod[951] = 0;
  mod[1080] = 'M'; mod[1081] = '.'; mod[1082] = 'K'; mod[1083] = '.';
  FILE* f = std::fopen(argv[2], "wb");
  if (!f || std::fwrite(mod.data(), 1, mod.size(), f) != mod.size()) {
    std::fprintf(stderr, "gen_module: cannot write %s\n", argv[2]);
    return 1;
  }
  std::fclose(f);
  return 0;
}
