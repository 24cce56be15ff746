// Deterministic randomness for the pictures: an integer hash and tileable value noise.
#pragma once
#include <cstdint>

// A well-mixed 32-bit hash of up to three integers.
uint32_t hash3(int32_t a, int32_t b = 0, int32_t c = 0);
inline double hash_unit(int32_t a, int32_t b = 0, int32_t c = 0) { return hash3(a, b, c) / 4294967296.0; }

// Smooth value noise in 0..1 over a lattice of `period` cells in each direction, wrapping,
// sampled at (x, y) in lattice units; seed picks an independent field.
double tile_noise(double x, double y, int period, int seed);
// Sum of octaves: lattice periods base, 2 base, 4 base ...; tiles over base lattice units
// of the first octave. Result roughly 0..1.
double tile_fbm(double x, double y, int base, int octaves, int seed);
