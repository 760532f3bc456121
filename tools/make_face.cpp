// Draws the cube's face image, "awesomeface.png": a winking smiley on teal.
// Top and bottom differ (eyes above, smile below) and so do left and right
// (open eye left, wink right), so a flipped or mirrored face shows at a glance.
//
//   make_face OUTPUT.png
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

const int SIZE = 512;
const int SAMPLES = 4; // per axis, for smooth edges

struct Colour {
    float r, g, b;
};

const Colour TEAL{0.11f, 0.54f, 0.60f};
const Colour TEAL_DARK{0.05f, 0.30f, 0.36f};
const Colour GOLD{0.98f, 0.74f, 0.10f};
const Colour GOLD_LIGHT{1.00f, 0.88f, 0.45f};
const Colour RIM{0.48f, 0.27f, 0.02f};
const Colour INK{0.20f, 0.11f, 0.03f};
const Colour WHITE{1.0f, 1.0f, 1.0f};
const Colour CHEEK{0.98f, 0.45f, 0.40f};
const Colour TONGUE{0.86f, 0.20f, 0.22f};

Colour mix(Colour a, Colour b, float t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

bool inDisc(float x, float y, float cx, float cy, float r) {
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
}

bool inRing(float x, float y, float cx, float cy, float r, float halfWidth) {
    const float d = std::hypot(x - cx, y - cy);
    return std::fabs(d - r) <= halfWidth;
}

// Colour at a point in the unit square, y pointing down (the file's row order).
Colour shade(float x, float y) {
    const float fromCentre = std::hypot(x - 0.5f, y - 0.5f);
    Colour c = mix(TEAL, TEAL_DARK, std::min(1.0f, fromCentre * 1.4f));
    if (!inDisc(x, y, 0.5f, 0.5f, 0.44f)) {
        return c;
    }
    if (!inDisc(x, y, 0.5f, 0.5f, 0.41f)) {
        return RIM;
    }
    // Lit from the top left.
    c = mix(GOLD_LIGHT, GOLD, std::min(1.0f, std::hypot(x - 0.38f, y - 0.32f) * 2.2f));
    if (inDisc(x, y, 0.27f, 0.60f, 0.055f) || inDisc(x, y, 0.73f, 0.60f, 0.055f)) {
        c = mix(c, CHEEK, 0.55f);
    }
    // Open left eye with a highlight.
    if (inDisc(x, y, 0.355f, 0.39f, 0.065f)) {
        c = inDisc(x, y, 0.335f, 0.365f, 0.02f) ? WHITE : INK;
    }
    // Winking right eye: the upper half of a thick ring.
    if (y < 0.40f && inRing(x, y, 0.645f, 0.40f, 0.05f, 0.014f)) {
        c = INK;
    }
    // Smile: the lower part of a ring, with a tongue inside it.
    if (y > 0.55f && inDisc(x, y, 0.5f, 0.52f, 0.25f) && !inDisc(x, y, 0.5f, 0.48f, 0.25f)) {
        c = inDisc(x, y, 0.56f, 0.80f, 0.07f) ? TONGUE : INK;
    }
    return c;
}

unsigned char toByte(float v) {
    return static_cast<unsigned char>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_face OUTPUT.png\n");
        return 2;
    }
    std::vector<unsigned char> rgba(static_cast<size_t>(SIZE) * SIZE * 4);
    for (int py = 0; py < SIZE; ++py) {
        for (int px = 0; px < SIZE; ++px) {
            Colour sum{0, 0, 0};
            for (int sy = 0; sy < SAMPLES; ++sy) {
                for (int sx = 0; sx < SAMPLES; ++sx) {
                    const Colour c = shade((px + (sx + 0.5f) / SAMPLES) / SIZE,
                                           (py + (sy + 0.5f) / SAMPLES) / SIZE);
                    sum = {sum.r + c.r, sum.g + c.g, sum.b + c.b};
                }
            }
            const float n = SAMPLES * SAMPLES;
            unsigned char* p = &rgba[(static_cast<size_t>(py) * SIZE + px) * 4];
            p[0] = toByte(sum.r / n);
            p[1] = toByte(sum.g / n);
            p[2] = toByte(sum.b / n);
            p[3] = 255;
        }
    }
    if (!stbi_write_png(argv[1], SIZE, SIZE, 4, rgba.data(), SIZE * 4)) {
        std::fprintf(stderr, "make_face: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
