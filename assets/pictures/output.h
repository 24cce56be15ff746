// Writing the generated files.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Exits the generator with a message if the file cannot be written whole.
void write_file(const std::string& path, const std::vector<uint8_t>& bytes);

// An uncompressed greyscale TGA, top-left origin, with the TGA 2.0 footer.
std::vector<uint8_t> make_tga(int width, int height, const std::vector<uint8_t>& pixels);
