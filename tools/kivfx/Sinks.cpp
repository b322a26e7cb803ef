#include "tools/kivfx/Sinks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "tools/kivfx/Common.h"
#include "tools/kivfx/VideoWriter.h"

namespace kivfx::tool {
namespace {

namespace fs = std::filesystem;
using headless::Image;

constexpr int kContactSheetFrames = 6;
constexpr int kContactSheetColumns = 3;
constexpr int kContactSheetThumbWidth = 320;

class PngSink : public FrameSink {
public:
    PngSink(std::string pattern, std::string sheet)
        : pattern_(std::move(pattern)), sheet_(std::move(sheet)) {}

    bool Write(const Image& frame, int index, double /*seconds*/, std::string* error) override {
        std::string path;
        FormatIndex(pattern_, index, &path, nullptr);
        if (!headless::WritePng(path, frame, error)) return false;
        if (count_ == 0) {
            first_ = path;
            size_ = std::to_string(frame.width) + "x" + std::to_string(frame.height);
        }
        last_ = path;
        ++count_;
        // The overview picks frames evenly; the total is not known before
        // the end (a sequence may end early), so keep a spread and thin it.
        kept_.push_back({index, frame});
        if (kept_.size() > 4 * kContactSheetFrames) Thin();
        return true;
    }

    bool Finish(bool interrupted, std::string* summary, std::string* error) override {
        if (count_ == 0) {
            *summary = "no frames written";
            return true;
        }
        *summary = "Wrote " + std::to_string(count_) + " frame(s) of " + size_ + ": " + first_ +
                   " .. " + last_;
        if (interrupted) {
            *summary = "interrupted; " + *summary;
            return true;
        }
        std::vector<Image> picks;
        std::vector<int> pickedIndex;
        const int frames = kept_.back().first + 1;
        const int count = std::min(frames, kContactSheetFrames);
        for (int k = 0; k < count; ++k) {
            const int wanted =
                count == 1 ? 0 : static_cast<int>(std::lround(k * (frames - 1.0) / (count - 1.0)));
            // The kept frame nearest the wanted one.
            const auto nearest =
                std::min_element(kept_.begin(), kept_.end(), [&](const auto& a, const auto& b) {
                    return std::abs(a.first - wanted) < std::abs(b.first - wanted);
                });
            if (picks.empty() || pickedIndex.back() != nearest->first) {
                picks.push_back(nearest->second);
                pickedIndex.push_back(nearest->first);
            }
        }
        const Image sheet =
            headless::ContactSheet(picks, kContactSheetColumns, kContactSheetThumbWidth);
        if (!headless::WritePng(sheet_, sheet, error)) return false;
        *summary += "\nContact sheet: " + sheet_;
        return true;
    }

    void Abandon(std::string* summary) override {
        // Each PNG is whole on its own; what was written stays and is named.
        *summary = count_ == 0 ? "no frames written"
                               : "kept the " + std::to_string(count_) +
                                     " frame(s) written: " + first_ + " .. " + last_;
    }

private:
    // Keeps every other frame (and always the first and last).
    void Thin() {
        std::vector<std::pair<int, Image>> thinned;
        for (std::size_t i = 0; i < kept_.size(); ++i) {
            if (i % 2 == 0 || i + 1 == kept_.size()) thinned.push_back(std::move(kept_[i]));
        }
        kept_ = std::move(thinned);
    }

    std::string pattern_, sheet_;
    std::string first_, last_, size_;
    int count_ = 0;
    std::vector<std::pair<int, Image>> kept_;
};

class VideoSink : public FrameSink {
public:
    VideoSink(std::unique_ptr<VideoWriter> writer, std::string path, std::string size,
              VideoReader* audio)
        : writer_(std::move(writer)),
          path_(std::move(path)),
          size_(std::move(size)),
          audio_(audio) {}

    bool Write(const Image& frame, int /*index*/, double seconds, std::string* error) override {
        if (!writer_->AddFrame(frame, seconds, error)) return false;
        return DrainAudio(error);
    }

    bool Finish(bool interrupted, std::string* summary, std::string* error) override {
        const int frames = writer_->FramesWritten();
        if (frames == 0) {
            writer_->Abandon();
            *summary = "no frames rendered; " + path_ + " not written";
            return true;
        }
        if (!DrainAudio(error) || !writer_->Finish(error)) {
            *error += "; the unfinished file was removed";
            return false;
        }
        *summary =
            (interrupted ? "interrupted; " + path_ + " holds the " : "Wrote " + path_ + ": ") +
            std::to_string(frames) + " frame(s)" + (interrupted ? " rendered" : "") + " of " +
            size_ + ", " + writer_->Description();
        return true;
    }

    void Abandon(std::string* summary) override {
        writer_->Abandon();
        *summary = "removed the unfinished " + path_;
    }

    const VideoWriter& Writer() const { return *writer_; }

private:
    bool DrainAudio(std::string* error) {
        if (audio_ == nullptr) return true;
        while (PacketPtr packet = audio_->TakeAudioPacket()) {
            if (!writer_->AddAudio(std::move(packet), error)) return false;
        }
        return true;
    }

    std::unique_ptr<VideoWriter> writer_;
    std::string path_;
    std::string size_;
    VideoReader* audio_;
};

}  // namespace

bool ParseColour(const std::string& text, std::array<std::uint8_t, 3>* out) {
    const std::string lower = Lower(text);
    const std::pair<const char*, std::array<std::uint8_t, 3>> names[] = {
        {"black", {0, 0, 0}},      {"white", {255, 255, 255}}, {"grey", {128, 128, 128}},
        {"gray", {128, 128, 128}}, {"green", {0, 177, 64}},    {"blue", {0, 71, 187}}};
    for (const auto& [name, colour] : names) {
        if (lower == name) {
            *out = colour;
            return true;
        }
    }
    const std::string hex = lower.rfind('#', 0) == 0 ? lower.substr(1) : lower;
    if (hex.size() != 6 || hex.find_first_not_of("0123456789abcdef") != std::string::npos)
        return false;
    for (std::size_t c = 0; c < 3; ++c)
        (*out)[c] = static_cast<std::uint8_t>(std::stoi(hex.substr(c * 2, 2), nullptr, 16));
    return true;
}

std::unique_ptr<FrameSink> OpenSink(const SinkRequest& request, std::string* error) {
    if (VideoWriter::IsVideoPath(request.output) && !IsPattern(request.output)) {
        if (!PrepareDirectory(fs::path(request.output).parent_path(), error)) return nullptr;
        VideoWriterOptions options;
        options.path = request.output;
        options.width = request.width;
        options.height = request.height;
        options.rate = request.rate;
        options.codec = request.codec;
        options.background = request.background;
        options.audio = request.audioFrom != nullptr ? request.audioFrom->AudioStream() : nullptr;
        auto writer = VideoWriter::Open(options, error);
        if (!writer) return nullptr;
        if (!writer->Note().empty())
            std::fprintf(stderr, "kivfx: note: %s\n", writer->Note().c_str());
        return std::make_unique<VideoSink>(
            std::move(writer), request.output,
            std::to_string(request.width) + "x" + std::to_string(request.height),
            request.audioFrom);
    }
    if (!request.codec.empty()) {
        *error = "--codec needs a video file as --output (.mov, .mp4, .mkv, .webm)";
        return nullptr;
    }
    std::string pattern = request.output;
    fs::path directory;
    if (IsPattern(request.output)) {
        directory = fs::path(request.output).parent_path();
    } else if (request.output.find('%') != std::string::npos) {
        FormatIndex(request.output, 0, &pattern, error);
        return nullptr;
    } else {
        directory = request.output;
        pattern = (fs::path(request.output) / "frame_%04d.png").string();
    }
    if (!PrepareDirectory(directory, error)) return nullptr;
    const std::string sheet =
        request.contactSheet.empty()
            ? ((directory.empty() ? fs::path(".") : directory) / "contact_sheet.png").string()
            : request.contactSheet;
    if (!PrepareDirectory(fs::path(sheet).parent_path(), error)) return nullptr;
    return std::make_unique<PngSink>(pattern, sheet);
}

}  // namespace kivfx::tool
