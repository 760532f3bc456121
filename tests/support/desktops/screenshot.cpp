// Reads a compositor's screenshot with the decoder the program itself uses.
#include "screenshot.h"

#include "face_image.h"

#include <memory>
#include <stdexcept>

// Asks stb_image for three channels whatever the file holds, then copies the pixels into an Image.
Image readPicture(const std::filesystem::path& path) {
    int width = 0;
    int height = 0;
    int channels = 0;
    const std::unique_ptr<unsigned char, void (*)(void*)> pixels(
        stbi_load(path.c_str(), &width, &height, &channels, 3), stbi_image_free);
    if (!pixels) {
        throw std::runtime_error("not a picture: " + path.string());
    }
    Image image(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Rows are packed without padding: at width 1280, pixel (2, 1) starts at byte 3 *
            // (1280 + 2) = 3846.
            const unsigned char* p = pixels.get() + 3 * (static_cast<size_t>(y) * width + x);
            image.set(x, y, Rgb{p[0], p[1], p[2]});
        }
    }
    return image;
}
