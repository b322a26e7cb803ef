/*
 * Compares two RGBA float pictures (four floats per pixel) and turns a failed comparison into a
 * gtest failure with figures and three PNG files. CompareImages walks the pixels both buffers
 * share. It scores each pixel by its largest channel difference through PixelDifference and skips
 * pixels the optional mask leaves out. ImagesMatch checks the sizes, then checks the limits
 * against that result. Only on failure does it turn the floats into bytes with ToImage and
 * DifferenceImage and write them under OutputFolder, using a name cleaned by FileName. NaN is
 * carried through every step, so a NaN pixel always fails the limits.
 */
#include "tests/support/ImageCompare.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "headless/Image.h"

namespace kivfx::test {
namespace {

// The largest channel difference of pixel i; NaN where either side is NaN.
float PixelDifference(const std::vector<float>& a, const std::vector<float>& b, std::size_t i) {
    float worst = 0.0f;
    for (std::size_t c = 0; c < 4; ++c) {
        const float d = std::fabs(a[i * 4 + c] - b[i * 4 + c]);
        // The NaN is returned at once because std::max(worst, NaN) would return worst and lose it.
        if (std::isnan(d)) return d;
        worst = std::max(worst, d);
    }
    return worst;
}

std::uint8_t Byte(float v) {
    // NaN becomes 0 so that std::lround never sees it; otherwise 0.5 gives 127.5, which rounds to
    // 128.
    const float clamped = std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
    return static_cast<std::uint8_t>(std::lround(clamped * 255.0f));
}

headless::Image ToImage(const std::vector<float>& rgba, int width, int height) {
    headless::Image image;
    image.width = width;
    image.height = height;
    image.premultiplied = true;
    // The buffer is sized from width and height, not from rgba. A shorter input leaves the rest
    // zero, and a longer one is cut.
    image.pixels.resize(static_cast<std::size_t>(width) * height * 4);
    for (std::size_t i = 0; i < image.pixels.size() && i < rgba.size(); ++i) {
        image.pixels[i] = Byte(rgba[i]);
    }
    return image;
}

bool Compared(const std::vector<bool>* only, std::size_t i) {
    // A mask shorter than the picture leaves out every pixel past its end.
    return only == nullptr || (i < only->size() && (*only)[i]);
}

headless::Image DifferenceImage(const std::vector<float>& a, const std::vector<float>& b, int width,
                                int height, float worst, const std::vector<bool>* only) {
    headless::Image image;
    image.width = width;
    image.height = height;
    image.premultiplied = true;
    // Starting from 255 keeps alpha opaque. Pixels past the shorter buffer stay white.
    image.pixels.assign(static_cast<std::size_t>(width) * height * 4, 255);
    const std::size_t pixels = std::min(a.size(), b.size()) / 4;
    for (std::size_t i = 0; i < pixels && i * 4 < image.pixels.size(); ++i) {
        const float d = PixelDifference(a, b, i);
        // NaN shows as the worst.
        const float level = !Compared(only, i)            ? 0.0f
                            : std::isnan(d) || worst <= 0 ? 1.0f
                                                          : d / worst;
        // Only RGB is written, so alpha keeps its 255. For example, with worst 0.2 a pixel
        // differing by 0.05 gets level 0.25, which is byte 64.
        image.pixels[i * 4] = image.pixels[i * 4 + 1] = image.pixels[i * 4 + 2] = Byte(level);
    }
    return image;
}

std::filesystem::path OutputFolder() {
    const char* set = std::getenv("KIVFX_TEST_OUTPUT");
    // An empty variable counts as unset.
    return set != nullptr && *set != '\0' ? std::filesystem::path(set)
                                          : std::filesystem::current_path() / "test-output";
}

// A test's name as a file name: letters, digits, '-' and '_' kept, the rest
// '_'.
std::string FileName(const std::string& name) {
    std::string file = name;
    for (char& c : file) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!keep) c = '_';
    }
    return file;
}

}  // namespace

ImageDifference CompareImages(const std::vector<float>& actual, const std::vector<float>& expected,
                              float maxLimit, const std::vector<bool>* only) {
    ImageDifference d;
    // sameSize is only recorded; the comparison below still runs over the shorter buffer.
    d.sameSize = actual.size() == expected.size();
    const std::size_t pixels = std::min(actual.size(), expected.size()) / 4;
    double sum = 0.0;
    for (std::size_t i = 0; i < pixels; ++i) {
        if (!Compared(only, i)) continue;
        ++d.pixels;
        const float p = PixelDifference(actual, expected, i);
        if (std::isnan(p)) {
            d.max = p;
            ++d.over;
            continue;
        }
        // Once a NaN pixel has set max, later pixels leave it NaN.
        if (!std::isnan(d.max)) d.max = std::max(d.max, p);
        sum += p;
        // The count is strictly above the limit; NaN pixels were already counted above.
        if (p > maxLimit) ++d.over;
    }
    // NaN pixels add nothing to the sum but still count in the divisor. With differences 0.1 and
    // 0.3 over two pixels, the mean is 0.2. With no pixels compared, it is 0.
    d.mean = d.pixels > 0 ? static_cast<float>(sum / static_cast<double>(d.pixels)) : 0.0f;
    return d;
}

::testing::AssertionResult ImagesMatch(const std::vector<float>& actual,
                                       const std::vector<float>& expected, int width, int height,
                                       ImageLimits limits, const std::string& name,
                                       const std::vector<bool>* only) {
    const std::size_t wanted = static_cast<std::size_t>(width) * height * 4;
    const ImageDifference d = CompareImages(actual, expected, limits.max, only);
    // Stricter than sameSize: both buffers must hold exactly width x height pixels.
    const bool sizes = actual.size() == wanted && expected.size() == wanted;
    // Written so that NaN fails.
    const bool within = d.max <= limits.max && d.mean <= limits.mean;
    if (sizes && within) return ::testing::AssertionSuccess();

    std::ostringstream message;
    message << name << ": ";
    // A size mismatch returns before any picture is written.
    if (!sizes) {
        message << "sizes " << actual.size() / 4 << " and " << expected.size() / 4
                << " pixels, wanted " << width << "x" << height;
        return ::testing::AssertionFailure() << message.str();
    }
    // Figures are scaled to 8-bit steps; a max of 0.02 prints as 5.1/255.
    message << "max " << d.max * 255.0f << "/255 (limit " << limits.max * 255.0f << "), mean "
            << d.mean * 255.0f << "/255 (limit " << limits.mean * 255.0f << "), " << d.over
            << " of " << d.pixels << " pixels over the max";
    const std::filesystem::path folder = OutputFolder();
    std::error_code ec;
    // Errors are ignored here. A folder that could not be made shows up as a WritePng failure in
    // the message.
    std::filesystem::create_directories(folder, ec);
    std::string error;
    const std::filesystem::path base = folder / FileName(name);
    // The && chain stops at the first failing write, so error holds that write's message and the
    // later pictures are not attempted.
    const bool written =
        headless::WritePng(base.string() + "_actual.png", ToImage(actual, width, height), &error) &&
        headless::WritePng(base.string() + "_expected.png", ToImage(expected, width, height),
                           &error) &&
        headless::WritePng(base.string() + "_difference.png",
                           DifferenceImage(actual, expected, width, height, d.max, only), &error);
    if (written) {
        message << "; pictures in " << base.string() << "_{actual,expected,difference}.png";
    } else {
        message << "; the pictures could not be written: " << error;
    }
    return ::testing::AssertionFailure() << message.str();
}

}  // namespace kivfx::test
