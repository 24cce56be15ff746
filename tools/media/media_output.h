// The tools' media library in one include: the output-file rule and the WAV, Y4M and PNG
// writers. A program that writes only WAV files includes wav_file.h and links demo_media_wav,
// which needs neither libpng nor SDL.
#pragma once
#include "tools/media/output_file.h"
#include "tools/media/png_file.h"
#include "tools/media/wav_file.h"
#include "tools/media/y4m_file.h"
