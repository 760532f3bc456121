// libFuzzer target: the face image's decode exactly as vexlo configures it. The
// decoder's set-up, PNG only and the 8192-pixel cap, is the program's own
// (src/face_image.h), not a copy of it.
#define STB_IMAGE_IMPLEMENTATION
#include "face_image.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int width = 0;
    int height = 0;
    int channels = 0;
    // Four channels, as createFaceTexture asks for them.
    unsigned char* pixels =
        stbi_load_from_memory(data, static_cast<int>(size), &width, &height, &channels, 4);
    if (pixels != nullptr) {
        if (width <= 0 || height <= 0 || width > 8192 || height > 8192) {
            __builtin_trap();
        }
        // Read every byte the upload would read: AddressSanitizer stops any that lies
        // outside what the decoder returned.
        const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
        volatile unsigned sum = 0;
        for (size_t i = 0; i < bytes; ++i) {
            sum = sum + pixels[i];
        }
    }
    stbi_image_free(pixels);
    return 0;
}
