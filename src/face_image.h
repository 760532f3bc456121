// The face image's decoder, stb_image, as the program configures it. The one source
// file that defines STB_IMAGE_IMPLEMENTATION before including this compiles it in.
#pragma once

// The face image is a PNG, so only the PNG decoder is compiled in: the others
// would parse whatever bytes sit under that name. The size cap keeps the
// decoder's size arithmetic far from overflow.
#define STBI_ONLY_PNG
#define STBI_MAX_DIMENSIONS 8192
// GCC 14 sees a maybe-uninitialised read inside the decoder's 16-bit PNG path that
// cannot happen; the warning is silenced for the decoder's code alone.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <stb/stb_image.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
