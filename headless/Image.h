// 8-bit RGBA images and PNG files. PNG on disk is straight alpha; in memory an
// Image says which it holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kivfx::headless {

struct Image {
    int width = 0;
    int height = 0;
    bool premultiplied = false;
    std::vector<std::uint8_t> pixels;  // RGBA, rows bottom-up (GL order)

    std::uint8_t* At(int x, int y) {
        return &pixels[(static_cast<std::size_t>(y) * width + x) * 4];
    }
    const std::uint8_t* At(int x, int y) const {
        return &pixels[(static_cast<std::size_t>(y) * width + x) * 4];
    }
};

bool ReadPng(const std::string& path, Image* out, std::string* error);           // returns straight
bool WritePng(const std::string& path, const Image& image, std::string* error);  // writes straight
// Both convert according to the image's flag and return an image already in
// the wanted form unchanged. Rounded to nearest; unpremultiplying a pixel with
// zero alpha gives transparent black.
Image Premultiplied(const Image& straight);
Image Unpremultiplied(const Image& premultiplied);

// Images side by side, left to right, bottom-aligned (premultiplied result;
// gaps are transparent).
Image TileHorizontally(const std::vector<Image>& images);

// An overview of frames: thumbnails at most thumbWidth wide (box-filtered),
// `columns` per row, first frame top-left, composited over a grey checker so
// transparency stays visible. Opaque result.
Image ContactSheet(const std::vector<Image>& frames, int columns, int thumbWidth);

}  // namespace kivfx::headless
