/*
 * Opens the run's input as a FrameSource chosen by OpenSource: a camera device, a built-in demo
 * when no input is named, a numbered PNG pattern, a folder of PNG files, a single PNG still, or a
 * video file. Sizes are known at open, because PNG sources read their first image then and a
 * VideoSource reads its first frame in Prime. The caller then pulls frames with Next. PNG sources
 * loop over their files, while video frames come in order from the reader; Rewind and Seek
 * reposition it, and Seek leaves the found frame for the next Next.
 */
#include "tools/kivfx/Sources.h"

#include <algorithm>
#include <filesystem>
#include <utility>
#include <vector>

#include "headless/DemoInput.h"
#include "tools/kivfx/Common.h"

namespace kivfx::tool {
namespace {

namespace fs = std::filesystem;
using headless::Image;

// Reports no size or length of its own and never ends. Each frame is drawn at the size asked for,
// from the time the caller puts in *seconds, so *seconds is an input here.
class DemoSource : public FrameSource {
public:
    int Width() const override { return 0; }
    int Height() const override { return 0; }
    int Length() const override { return 0; }
    std::string Describe() const override { return "the demo performer"; }
    Result Next(int /*index*/, int width, int height, Image* out, double* seconds,
                std::string* /*error*/) override {
        *out = headless::demo::Frame(*seconds, width, height);
        return Result::kFrame;
    }
};

// One still for every frame, or a sequence of PNG files that loops.
class PngSource : public FrameSource {
public:
    PngSource(std::vector<std::string> files, Image first, std::string name)
        : files_(std::move(files)), first_(std::move(first)), name_(std::move(name)) {}
    int Width() const override { return first_.width; }
    int Height() const override { return first_.height; }
    int Length() const override { return static_cast<int>(files_.size()); }
    std::string Describe() const override { return name_; }
    std::vector<std::string> Files() const override {
        // A still reports its own path, since files_ is empty for it.
        return files_.empty() ? std::vector<std::string>{name_} : files_;
    }
    Result Next(int index, int /*width*/, int /*height*/, Image* out, double* /*seconds*/,
                std::string* error) override {
        // Frames loop: with three files, index 4 reads files_[1]; a still (no files) always gives
        // the first image.
        const std::size_t n = files_.empty() ? 0 : static_cast<std::size_t>(index) % files_.size();
        // Position 0 is served from the image read at open, so the first file is not read again.
        if (n == 0) {
            *out = first_;
            return Result::kFrame;
        }
        if (!headless::ReadPng(files_[n], out, error)) return Result::kError;
        // Only the first size mismatch is noted; TakeNote hands the note over once and clears it.
        if ((out->width != first_.width || out->height != first_.height) && !mixedNoted_) {
            mixedNoted_ = true;
            note_ = files_[n] + " is " + std::to_string(out->width) + "x" +
                    std::to_string(out->height) + ", not " + std::to_string(first_.width) + "x" +
                    std::to_string(first_.height) +
                    " as the first frame: the sequence mixes "
                    "sizes, each is scaled to the output size";
        }
        return Result::kFrame;
    }
    std::string TakeNote() override { return std::exchange(note_, std::string()); }

private:
    std::vector<std::string> files_;  // empty for a still
    Image first_;
    std::string name_;
    bool mixedNoted_ = false;
    std::string note_;
};

// Wraps a VideoReader; a camera has no length, no file to list and no time stamps of its own.
class VideoSource : public FrameSource {
public:
    VideoSource(std::unique_ptr<VideoReader> reader, std::string name, bool camera)
        : reader_(std::move(reader)), name_(std::move(name)), camera_(camera) {}

    // Reads the first frame so Width and Height are known before rendering. An empty video is an
    // error, and a read error keeps the reader's message.
    bool Prime(std::string* error) {
        const Result result = reader_->Read(&first_, &firstSeconds_, error);
        if (result == Result::kEnd) *error = "cannot read " + name_ + ": it holds no frames";
        return result == Result::kFrame;
    }
    int Width() const override { return first_.width; }
    int Height() const override { return first_.height; }
    int Length() const override {
        return camera_
                   ? 0
                   : static_cast<int>(std::clamp<std::int64_t>(reader_->FrameCount(), 0, 1 << 30));
    }
    Rational Rate() const override { return reader_->FrameRate(); }
    bool Timed() const override { return !camera_; }
    Rational TimeBase() const override { return reader_->TimeBase(); }
    std::vector<std::string> Files() const override {
        return camera_ ? std::vector<std::string>{} : std::vector<std::string>{name_};
    }
    std::string Describe() const override {
        const Rational rate = reader_->FrameRate();
        char fps[32];
        // %.3g keeps three significant digits, so 24000/1001 prints as 24 fps and 12.5 as 12.5
        // fps.
        std::snprintf(fps, sizeof(fps), "%.3g fps", rate.Value());
        return name_ + " (" + reader_->CodecName() +
               (reader_->HasAlpha() ? " with alpha, " : ", ") + std::to_string(Width()) + "x" +
               std::to_string(Height()) + ", " + fps + ")";
    }
    Result Next(int /*index*/, int /*width*/, int /*height*/, Image* out, double* seconds,
                std::string* error) override {
        // The frame read by Prime or Seek is returned first; a camera leaves *seconds as the
        // caller set it.
        if (primed_) {
            primed_ = false;
            *out = first_;
            if (Timed()) *seconds = firstSeconds_;
            return Result::kFrame;
        }
        double own = 0.0;
        const Result result = reader_->Read(out, &own, error);
        if (result == Result::kFrame && Timed()) *seconds = own;
        return result;
    }
    bool Rewind(std::string* error) override {
        // After a rewind the reader starts again, so the primed frame is no longer next.
        primed_ = false;
        return reader_->Rewind(error);
    }
    bool Seek(double seconds, std::string* error) override {
        // A camera cannot seek, and a start at or before 0 keeps the frame Prime already read.
        if (camera_ || seconds <= 0.0) return true;
        if (!reader_->SeekBefore(seconds, error)) return false;
        // Read on to the first picture at the time asked (half a frame's
        // leeway for time stamps rounded by the container).
        const Rational rate = reader_->FrameRate();
        // At 25 fps the leeway is 0.02 s, so seeking to 2.0 s stops at the first frame stamped
        // 1.98 s or later; with no rate there is no leeway.
        const double leeway = rate.num > 0 ? 0.5 / rate.Value() : 0.0;
        for (;;) {
            const Result result = reader_->Read(&first_, &firstSeconds_, error);
            if (result == Result::kError) return false;
            if (result == Result::kEnd) {
                char when[64];
                std::snprintf(when, sizeof(when), "%g s", seconds);
                *error = name_ + " ends before " + when + " (--start)";
                return false;
            }
            if (firstSeconds_ >= seconds - leeway) break;
        }
        // The frame found becomes the primed one, returned by the next call to Next.
        primed_ = true;
        return true;
    }
    VideoReader* Video() override { return reader_.get(); }

private:
    std::unique_ptr<VideoReader> reader_;
    std::string name_;
    bool camera_;
    bool primed_ = true;  // the first frame was read by Prime
    Image first_;
    double firstSeconds_ = 0.0;
};

std::unique_ptr<FrameSource> OpenVideo(const std::string& path, const std::string& device,
                                       bool keepAudio, std::string* error) {
    auto reader = VideoReader::Open(path, device, keepAudio, error);
    if (!reader) return nullptr;
    // A device name marks the source as a camera.
    auto source = std::make_unique<VideoSource>(std::move(reader), path, !device.empty());
    if (!source->Prime(error)) return nullptr;
    return source;
}

}  // namespace

std::unique_ptr<FrameSource> OpenSource(const SourceRequest& request, bool keepAudio,
                                        std::string* error) {
    // A camera wins over any input and never carries audio.
    if (!request.camera.empty()) return OpenVideo(request.camera, "v4l2", false, error);
    const std::string& location = request.input;
    if (location.empty()) return std::make_unique<DemoSource>();

    std::vector<std::string> files;
    std::error_code status;
    if (IsPattern(location)) {
        std::string first;
        FormatIndex(location, 0, &first, nullptr);
        // Numbering starts at 0 if that file exists, else at 1, and stops at the first missing
        // number: frame_0001 to frame_0003 with no frame_0000 give three files.
        int index = fs::exists(first, status) ? 0 : 1;
        for (;; ++index) {
            std::string path;
            FormatIndex(location, index, &path, nullptr);
            if (!fs::is_regular_file(path, status)) break;
            files.push_back(path);
        }
        if (files.empty()) {
            *error = "no input frames match " + location;
            return nullptr;
        }
    } else if (fs::is_directory(location, status)) {
        for (const fs::directory_entry& entry : fs::directory_iterator(location, status)) {
            // Our own overview sits beside the frames it shows; it is not a
            // frame.
            const std::string name = entry.path().filename().string();
            // Any file with a .png extension in any case counts, except names containing
            // contact_sheet, as the default sheets are named.
            if (entry.is_regular_file(status) &&
                Lower(entry.path().extension().string()) == ".png" &&
                name.find("contact_sheet") == std::string::npos) {
                files.push_back(entry.path().string());
            }
        }
        // Sorted as strings, so unpadded numbers order frame_10 before frame_2.
        std::sort(files.begin(), files.end());
        if (files.empty()) {
            *error = "no PNG files in the input directory " + location;
            return nullptr;
        }
    } else if (Lower(fs::path(location).extension().string()) != ".png") {
        return OpenVideo(location, "", keepAudio, error);
    }
    Image first;
    // The first image gives the size for Width and Height; for a still it is the only image.
    if (!headless::ReadPng(files.empty() ? location : files.front(), &first, error)) return nullptr;
    const std::string name =
        files.empty() ? location : location + " (" + std::to_string(files.size()) + " PNG files)";
    return std::make_unique<PngSource>(std::move(files), std::move(first), name);
}

}  // namespace kivfx::tool
