/*
 * Converts 8-bit RGBA images between straight and premultiplied alpha, reads and writes PNG files
 * through libpng's simplified API, and builds composite images from several frames. Every Image
 * keeps its rows bottom-up, and the PNG routines pass a negative stride, so files are stored
 * top-down without copying rows. The conversions check the image's premultiplied flag and return a
 * plain copy when the image is already in the wanted form, so callers may pass either kind.
 * TileHorizontally and ContactSheet premultiply each input first, so copying, averaging and
 * compositing all work on premultiplied values.
 */
#include "headless/Image.h"

// The Windows smoke host is built without libpng (KIVFX_NO_PNG): it has the
// pixel operations below but no PNG files.
#if !defined(KIVFX_NO_PNG)
#include <png.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kivfx::headless {
namespace {

#if !defined(KIVFX_NO_PNG)
// libpng's simplified API takes a negative row stride to mean "the first row
// in memory is the bottom one", which is exactly the GL order we keep.
png_int_32 BottomUpStride(int width) {
    // For a width of 16 this is -64: the byte length of one row (4 bytes per RGBA pixel), with the
    // sign that selects bottom-up order. The cast comes before the negation, so the product is
    // signed.
    return -static_cast<png_int_32>(width) * 4;
}
#endif

// Adding 127 before the integer division rounds to nearest. Value 200 with alpha 128 gives (25600
// + 127) / 255 = 100. Both operands are at most 255, so the product never overflows unsigned.
std::uint8_t MultiplyRounded(unsigned value, unsigned alpha) {
    // Exact rounding of value * alpha / 255.
    return static_cast<std::uint8_t>((value * alpha + 127u) / 255u);
}

}  // namespace

#if !defined(KIVFX_NO_PNG)
// On success replaces *out with a straight-alpha image. On failure *out is left untouched and,
// when error is non-null, the reason is stored there.
bool ReadPng(const std::string& path, Image* out, std::string* error) {
    png_image image;
    // The simplified API expects a zeroed control struct with only the version set before
    // begin_read.
    std::memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
        if (error != nullptr) {
            // A failed begin_read does not say whether the file is missing or is simply not a PNG.
            // A second plain open tells the two apart, and its errno gives the system reason.
            std::FILE* probe = std::fopen(path.c_str(), "rb");
            if (probe == nullptr) {
                *error = "cannot read " + path + ": " + std::strerror(errno);
            } else {
                std::fclose(probe);
                *error = "cannot read " + path + ": not a PNG file (" + image.message + ")";
            }
        }
        png_image_free(&image);
        return false;
    }
    // Requesting RGBA makes libpng convert any colour type and bit depth to four 8-bit channels.
    // PNG_IMAGE_SIZE below depends on the format, so it must be set first.
    image.format = PNG_FORMAT_RGBA;
    Image result;
    result.width = static_cast<int>(image.width);
    result.height = static_cast<int>(image.height);
    result.premultiplied = false;
    result.pixels.resize(PNG_IMAGE_SIZE(image));
    const png_int_32 stride = BottomUpStride(result.width);
    if (png_image_finish_read(&image, nullptr, result.pixels.data(), stride, nullptr) == 0) {
        if (error != nullptr) *error = "cannot read " + path + ": " + image.message;
        png_image_free(&image);
        return false;
    }
    *out = std::move(result);
    return true;
}

// `straight` holds the converted pixels only for premultiplied input. `source` refers to whichever
// image actually holds straight alpha.
bool WritePng(const std::string& path, const Image& image, std::string* error) {
    const Image straight = image.premultiplied ? Unpremultiplied(image) : Image();
    const Image& source = image.premultiplied ? straight : image;
    // libpng reads exactly width × height × 4 bytes from the buffer, so a size mismatch or a zero
    // dimension is rejected before any file is created.
    if (source.width <= 0 || source.height <= 0 ||
        source.pixels.size() != static_cast<std::size_t>(source.width) * source.height * 4) {
        if (error != nullptr) *error = "cannot write " + path + ": the image is empty or malformed";
        return false;
    }
    // Written under a temporary name and renamed, so a reader never sees a
    // half-written frame and a failed write leaves no file behind.
    const std::string partial = path + ".part" + std::to_string(getpid());
    // The process id in the temporary name keeps two processes that write the same path from
    // sharing one partial file.
    std::FILE* file = std::fopen(partial.c_str(), "wb");
    if (file == nullptr) {
        if (error != nullptr) *error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    png_image png;
    std::memset(&png, 0, sizeof(png));
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(source.width);
    png.height = static_cast<png_uint_32>(source.height);
    png.format = PNG_FORMAT_RGBA;
    const bool encoded = png_image_write_to_stdio(&png, file, 0, source.pixels.data(),
                                                  BottomUpStride(source.width), nullptr) != 0;
    const std::string pngMessage = png.message;
    png_image_free(&png);
    // fflush and fclose can each report a write error that libpng's call did not see. The flush
    // errno is saved because fclose may overwrite it.
    const bool flushed = std::fflush(file) == 0;
    const int flushErrno = errno;
    const bool closed = std::fclose(file) == 0;
    // On any failure the partial file is removed. The message uses libpng's text if encoding
    // failed; otherwise it uses the errno from whichever of flush or close failed.
    if (!encoded || !flushed || !closed) {
        std::remove(partial.c_str());
        if (error != nullptr) {
            *error =
                "cannot write " + path + ": " +
                (!encoded ? pngMessage : std::string(std::strerror(flushed ? errno : flushErrno)));
        }
        return false;
    }
    if (std::rename(partial.c_str(), path.c_str()) != 0) {
        // errno is saved before remove, which may change it.
        const int renameErrno = errno;
        std::remove(partial.c_str());
        if (error != nullptr) *error = "cannot write " + path + ": " + std::strerror(renameErrno);
        return false;
    }
    return true;
}
#endif  // !KIVFX_NO_PNG

// Each channel of a pixel is scaled by that pixel's own alpha, and alpha itself is unchanged. The
// `i + 3 < size` bound stops before any trailing partial pixel.
Image Premultiplied(const Image& straight) {
    Image out = straight;
    out.premultiplied = true;
    if (straight.premultiplied) return out;
    for (std::size_t i = 0; i + 3 < out.pixels.size(); i += 4) {
        const unsigned alpha = out.pixels[i + 3];
        for (std::size_t c = 0; c < 3; ++c)
            out.pixels[i + c] = MultiplyRounded(out.pixels[i + c], alpha);
    }
    return out;
}

// Example: a premultiplied channel of 100 with alpha 128 becomes (25500 + 64) / 128 = 199. A
// straight 200 therefore comes back as 199 after a round trip, so the pair is not lossless at
// partial alpha.
Image Unpremultiplied(const Image& premultiplied) {
    Image out = premultiplied;
    out.premultiplied = false;
    if (!premultiplied.premultiplied) return out;
    for (std::size_t i = 0; i + 3 < out.pixels.size(); i += 4) {
        const unsigned alpha = out.pixels[i + 3];
        for (std::size_t c = 0; c < 3; ++c) {
            if (alpha == 0) {
                // Colour under zero coverage carries no information.
                out.pixels[i + c] = 0;
                continue;
            }
            // Rounded value * 255 / alpha; a colour above alpha is an invalid
            // premultiplied pixel, clamped rather than wrapped.
            const unsigned value = (out.pixels[i + c] * 255u + alpha / 2u) / alpha;
            out.pixels[i + c] = static_cast<std::uint8_t>(value > 255u ? 255u : value);
        }
    }
    return out;
}

// Widths are summed and the tallest height is taken first, so the buffer is allocated once and
// zero-filled. That leaves the area above shorter images transparent black. Because rows are
// bottom-up, copying each image from y = 0 aligns all the bottoms.
Image TileHorizontally(const std::vector<Image>& images) {
    Image out;
    out.premultiplied = true;
    for (const Image& image : images) {
        out.width += image.width;
        out.height = std::max(out.height, image.height);
    }
    out.pixels.assign(static_cast<std::size_t>(out.width) * out.height * 4, 0);
    int left = 0;
    for (const Image& source : images) {
        // Converting each source makes the output uniformly premultiplied, whatever each input's
        // flag says.
        const Image image = Premultiplied(source);
        for (int y = 0; y < image.height; ++y) {
            // One memcpy per row works because both images store each row as contiguous 4-byte
            // pixels.
            std::memcpy(out.At(left, y), image.At(0, y), static_cast<std::size_t>(image.width) * 4);
        }
        left += image.width;
    }
    return out;
}

namespace {

// Integer box reduction: exact averages of premultiplied pixels, so edges of
// transparent regions do not darken.
Image BoxReduce(const Image& premultiplied, int factor) {
    // Output sizes are the source sizes divided by factor, rounded down, with a minimum of 1. A
    // 10-wide source with factor 4 gives 2 columns and drops its last 2 source columns. A 3-wide
    // source gives 1 column that averages only the 3 pixels present.
    Image out;
    out.premultiplied = true;
    out.width = std::max(1, premultiplied.width / factor);
    out.height = std::max(1, premultiplied.height / factor);
    out.pixels.assign(static_cast<std::size_t>(out.width) * out.height * 4, 0);
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            unsigned sum[4] = {0, 0, 0, 0};
            // count is the number of source pixels that actually fall inside the image, so a block
            // cut off by the edge is averaged over the pixels it really has.
            unsigned count = 0;
            for (int dy = 0; dy < factor && y * factor + dy < premultiplied.height; ++dy) {
                for (int dx = 0; dx < factor && x * factor + dx < premultiplied.width; ++dx) {
                    const std::uint8_t* p = premultiplied.At(x * factor + dx, y * factor + dy);
                    for (int c = 0; c < 4; ++c) sum[c] += p[c];
                    ++count;
                }
            }
            std::uint8_t* q = out.At(x, y);
            // Adding count / 2 rounds the average to nearest: a sum of 10 over 4 pixels gives (10
            // + 2) / 4 = 3.
            for (int c = 0; c < 4; ++c)
                q[c] = static_cast<std::uint8_t>((sum[c] + count / 2) / count);
        }
    }
    return out;
}

}  // namespace

Image ContactSheet(const std::vector<Image>& frames, int columns, int thumbWidth) {
    constexpr int kMargin = 4;
    constexpr int kChecker = 8;
    constexpr std::uint8_t kBackground = 24, kCheckerDark = 64, kCheckerLight = 96;
    std::vector<Image> thumbs;
    int cellWidth = 1, cellHeight = 1;
    for (const Image& frame : frames) {
        // Picks the smallest integer factor that brings the width to at most thumbWidth. A
        // 1920-wide frame with thumbWidth 256 gives (1920 + 255) / 256 = 8, so the thumbnail is
        // 240 wide. The inner max stops a zero thumbWidth from dividing by zero.
        const int factor = std::max(1, (frame.width + thumbWidth - 1) / std::max(1, thumbWidth));
        thumbs.push_back(BoxReduce(Premultiplied(frame), factor));
        // Cells take the largest thumbnail width and height, so every thumbnail fits one uniform
        // grid.
        cellWidth = std::max(cellWidth, thumbs.back().width);
        cellHeight = std::max(cellHeight, thumbs.back().height);
    }
    // columns is clamped between 1 and the number of frames. Three frames with columns 10 give a
    // sheet three cells wide.
    columns =
        std::max(1, std::min(columns, static_cast<int>(std::max<std::size_t>(1, thumbs.size()))));
    // Rounds up: 7 thumbnails in 3 columns give 3 rows. With no frames the sheet is still one
    // empty cell.
    const int rows = std::max(1, static_cast<int>((thumbs.size() + columns - 1) / columns));
    Image sheet;
    sheet.premultiplied = false;
    // Each cell is followed by a margin, plus one more margin at the left edge. Three columns of
    // 240-wide cells give 3 × 244 + 4 = 736.
    sheet.width = columns * (cellWidth + kMargin) + kMargin;
    sheet.height = rows * (cellHeight + kMargin) + kMargin;
    // Every byte, alpha included, is first set to the background grey. The next loop then raises
    // each alpha byte to 255, so the sheet starts opaque.
    sheet.pixels.assign(static_cast<std::size_t>(sheet.width) * sheet.height * 4, kBackground);
    for (std::size_t i = 3; i < sheet.pixels.size(); i += 4) sheet.pixels[i] = 255;
    for (std::size_t n = 0; n < thumbs.size(); ++n) {
        const Image& thumb = thumbs[n];
        const int column = static_cast<int>(n) % columns;
        const int row = static_cast<int>(n) / columns;
        const int left = kMargin + column * (cellWidth + kMargin);
        // Rows are stored bottom-up; the first row of thumbnails goes on top.
        const int bottom = sheet.height - (row + 1) * (cellHeight + kMargin);
        // A thumbnail shorter than its cell sits at the cell's bottom, since y counts upward from
        // `bottom`.
        for (int y = 0; y < thumb.height; ++y) {
            for (int x = 0; x < thumb.width; ++x) {
                // The checker uses 8-pixel squares anchored at each thumbnail's own corner, not at
                // the sheet's.
                const bool light = ((x / kChecker) + (y / kChecker)) % 2 == 0;
                const unsigned checker = light ? kCheckerLight : kCheckerDark;
                const std::uint8_t* p = thumb.At(x, y);
                std::uint8_t* q = sheet.At(left + x, bottom + y);
                // Example: colour 100 at alpha 128 over the light checker gives 100 + (96 × 127 +
                // 127) / 255 = 148. The min clamps sums from premultiplied colours above their
                // alpha.
                for (int c = 0; c < 3; ++c) {
                    // Premultiplied "over": colour + checker * (1 - alpha).
                    const unsigned value = p[c] + (checker * (255u - p[3]) + 127u) / 255u;
                    q[c] = static_cast<std::uint8_t>(std::min(value, 255u));
                }
                q[3] = 255;
            }
        }
    }
    return sheet;
}

}  // namespace kivfx::headless
