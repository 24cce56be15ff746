// The AVX2 kernel with the multiply-add of AVX-512 VNNI on 256-bit registers, which multiplies,
// adds each pair and adds it to the sums in one instruction. Built for any x86 processor and run
// only on one that has AVX2, AVX-512 VL and AVX-512 VNNI (the mixer checks).
#include "sound/mixer_blocks.h"

#if defined(__x86_64__) || defined(__i386__)
#define KERNEL_TARGET __attribute__((target("avx2,avx512vl,avx512vnni")))
#define KERNEL_VNNI 1
#include "sound/mixer_avx2_ops.h"

const BlockKernels Avx512VnniBlocks = block_kernels_of<Avx2, convert_16, convert_8>();

#endif
