/*
 * Turns --output into a place frames can go and checks it before any rendering. ClassifyOutput
 * decides between a video, a folder of PNG frames and a numbered PNG pattern. MayWrite and
 * MayReplace refuse inputs, folders in the way, read-only files and unwanted replacements, and
 * OpenSink builds the matching FrameSink. The caller then calls Write for each frame and ends with
 * one of Finish, FinishPartial or Abandon. PngSink writes each frame at once and keeps a thinned
 * sample for the contact sheet it builds in Finish; VideoSink passes frames to a VideoWriter and,
 * after each, moves any waiting audio packets from a VideoReader into it.
 */
#include "tools/kivfx/Sinks.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <vector>

#include "tools/kivfx/Common.h"
#include "tools/kivfx/VideoWriter.h"

namespace kivfx::tool {
namespace {

namespace fs = std::filesystem;
using headless::Image;

// The contact sheet shows at most six frames in three columns of 320-pixel-wide thumbnails;
// PngSink keeps up to four times as many candidates before thinning.
constexpr int kContactSheetFrames = 6;
constexpr int kContactSheetColumns = 3;
constexpr int kContactSheetThumbWidth = 320;

// The formats kivfx writes, for the message that lists them.
constexpr char kKinds[] =
    "a video (.mov, .mp4, .m4v, .mkv, .webm, .avi), a folder for PNG frames (a name without an "
    "extension) or a numbered pattern such as out/frame_%04d.png";

// Whether an existing output may go: always, never, or as the person says.
bool MayReplace(const std::string& what, Overwrite overwrite, std::string* error) {
    // Only kAsk asks. A refusal falls through to an error that names the switch: -n for kNever, -y
    // for a question answered no.
    if (overwrite == Overwrite::kAlways) return true;
    if (overwrite == Overwrite::kAsk && AskYesNo(what + "; overwrite?")) return true;
    *error = what + (overwrite == Overwrite::kNever ? " (not overwritten: -n)"
                                                    : "; -y (--overwrite) replaces it");
    return false;
}

// A name beside `path` that no file has: NAME.partial.EXT, else with a
// number.
std::string FreePartialName(const std::string& path) {
    const fs::path target(path);
    const std::string stem = target.stem().string();
    const std::string ext = target.extension().string();
    std::error_code status;
    // Tries NAME.partial.EXT first, then NAME.partial-2.EXT, -3 and so on, in the target's own
    // folder; for out/clip.mov that is out/clip.partial.mov, then out/clip.partial-2.mov.
    for (int n = 1;; ++n) {
        std::string name = stem + ".partial";
        if (n > 1) name += "-" + std::to_string(n);
        name += ext;
        const fs::path candidate = target.parent_path() / name;
        // symlink_status rather than status, so a dangling link also counts as a name that is
        // taken.
        if (!fs::exists(fs::symlink_status(candidate, status))) return candidate.string();
    }
}

// Writes frames as PNG files named by the pattern and remembers every path so Abandon can delete
// them. It also keeps a shrinking, evenly spread set of frames from which Finish builds the
// contact sheet.
class PngSink : public FrameSink {
public:
    PngSink(std::string pattern, std::string sheet)
        : pattern_(std::move(pattern)), sheet_(std::move(sheet)) {}

    bool Write(const Image& frame, int index, double /*seconds*/, std::string* error) override {
        // Numbered from 1, as ffmpeg numbers the frames it writes.
        std::string path;
        // Under frame_%04d.png, index 0 is written as frame_0001.png.
        FormatIndex(pattern_, index + 1, &path, nullptr);
        if (!headless::WritePng(path, frame, error)) return false;
        // The summary reports the first frame's size.
        if (written_.empty())
            size_ = std::to_string(frame.width) + "x" + std::to_string(frame.height);
        written_.push_back(path);
        // The overview picks frames evenly; the total is not known before
        // the end (a sequence may end early), so keep a spread and thin it.
        kept_.push_back({index, frame});
        // Above 24 kept frames the list is halved; the newest frame always survives, so
        // kept_.back() stays the last written index that Finish relies on.
        if (kept_.size() > 4 * kContactSheetFrames) Thin();
        return true;
    }

    bool Finish(bool interrupted, std::string* summary, std::string* error) override {
        if (written_.empty()) {
            *summary = "no frames written";
            return true;
        }
        *summary = "Wrote " + std::to_string(written_.size()) + " frame(s) of " + size_ + ": " +
                   written_.front() + " .. " + written_.back();
        // An interrupted sequence keeps its frames but gets no contact sheet.
        if (interrupted) {
            *summary = "interrupted; " + *summary;
            return true;
        }
        std::vector<Image> picks;
        std::vector<int> pickedIndex;
        // The last written frame is always kept, so its index plus one is the frame count: with
        // indices 0..99, frames is 100.
        const int frames = kept_.back().first + 1;
        const int count = std::min(frames, kContactSheetFrames);
        for (int k = 0; k < count; ++k) {
            // Evenly spaced targets from first to last: for 100 frames, count 6 gives k*99/5
            // rounded, that is 0, 20, 40, 59, 79 and 99; a single frame gives just 0.
            const int wanted =
                count == 1 ? 0 : static_cast<int>(std::lround(k * (frames - 1.0) / (count - 1.0)));
            // The kept frame nearest the wanted one.
            const auto nearest =
                std::min_element(kept_.begin(), kept_.end(), [&](const auto& a, const auto& b) {
                    // Ties go to the earlier kept frame, since min_element returns the first
                    // smallest.
                    return std::abs(a.first - wanted) < std::abs(b.first - wanted);
                });
            // After thinning, neighbouring targets can land on the same kept frame; it is added
            // once, so the sheet may hold fewer than six thumbnails.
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

    // Frames under their final names would read as a whole sequence: they
    // go, whatever went wrong.
    void FinishPartial(std::string* summary) override { Abandon(summary); }

    // Removal errors are ignored; clearing written_ makes a second call report that no frames were
    // written.
    void Abandon(std::string* summary) override {
        std::error_code ignored;
        for (const std::string& path : written_) fs::remove(path, ignored);
        *summary = written_.empty()
                       ? "no frames written"
                       : "removed the " + std::to_string(written_.size()) + " frame(s) written";
        written_.clear();
    }

private:
    // Keeps every other frame (and always the first and last).
    void Thin() {
        std::vector<std::pair<int, Image>> thinned;
        for (std::size_t i = 0; i < kept_.size(); ++i) {
            // Even positions plus the last: 25 kept frames become 13 (positions 0, 2, ..., 24), so
            // the spacing between kept indices roughly doubles with each thinning.
            if (i % 2 == 0 || i + 1 == kept_.size()) thinned.push_back(std::move(kept_[i]));
        }
        kept_ = std::move(thinned);
    }

    std::string pattern_, sheet_;
    std::string size_;
    std::vector<std::string> written_;
    std::vector<std::pair<int, Image>> kept_;
};

// Feeds frames to a VideoWriter. When a VideoReader is given, it also copies the reader's audio
// packets into the same file as they become available; the reader is not owned here and may be
// null.
class VideoSink : public FrameSink {
public:
    VideoSink(std::unique_ptr<VideoWriter> writer, std::string path, std::string size,
              VideoReader* audio)
        : writer_(std::move(writer)),
          path_(std::move(path)),
          size_(std::move(size)),
          audio_(audio) {}

    bool Write(const Image& frame, int /*index*/, double seconds, std::string* error) override {
        // Audio is drained after each frame so its packets go in alongside the pictures rather
        // than all at the end.
        if (!writer_->AddFrame(frame, seconds, error)) return false;
        return DrainAudio(error);
    }

    bool Finish(bool interrupted, std::string* summary, std::string* error) override {
        const int frames = writer_->FramesWritten();
        // No frames is not an error: the writer's file is dropped and the summary says nothing was
        // written.
        if (frames == 0) {
            writer_->Abandon();
            *summary = "no frames rendered; " + path_ + " not written";
            return true;
        }
        // Audio still queued in the reader goes in before the writer closes the file.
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

    bool InputComplete(std::string* error) override {
        // Without an audio stream there is nothing to read on. Otherwise the reader takes in all
        // remaining audio and the writer is told to keep it with no time limit, so the drain in
        // Finish writes all of it.
        if (audio_ == nullptr || audio_->AudioStream() == nullptr) return true;
        if (!audio_->ReadRestOfAudio(error)) return false;
        writer_->KeepAudioUntil(std::numeric_limits<double>::infinity());
        return true;
    }

    void FinishPartial(std::string* summary) override {
        const int frames = writer_->FramesWritten();
        if (frames == 0) {
            Abandon(summary);
            return;
        }
        // The writer is pointed at a free NAME.partial name before finishing, so the intended
        // output name is never used for an incomplete file.
        const std::string partial = FreePartialName(path_);
        writer_->SetFinalPath(partial);
        std::string error;
        // The error text is discarded: any failure here falls back to Abandon, whose summary
        // replaces this one.
        if (!DrainAudio(&error) || !writer_->Finish(&error)) {
            Abandon(summary);
            return;
        }
        *summary = "the " + std::to_string(frames) + " frame(s) rendered are in " + partial + "; " +
                   path_ + " was not written";
    }

    void Abandon(std::string* summary) override {
        writer_->Abandon();
        *summary = "removed the unfinished " + path_;
    }

private:
    // Moves every packet the reader holds at this moment into the writer, stopping at the first
    // null packet or the first failed add.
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

// The contact sheet of PNG frames sits beside them, never among them: for a
// folder, next to the folder; for a pattern, in its folder named after it.
std::string DefaultContactSheet(OutputKind kind, const std::string& output) {
    if (kind == OutputKind::kPngFolder) {
        // A folder naming the current directory has no usable name, so the sheet there is plainly
        // contact_sheet.png.
        if (fs::path(output).lexically_normal() == ".") return "contact_sheet.png";
        // The absolute path gives a real folder name for relative names such as "..". A trailing
        // slash leaves an empty filename, so step up once: "renders/shot1/" yields shot1 and the
        // sheet renders/shot1_contact_sheet.png.
        fs::path folder = fs::absolute(output).lexically_normal();
        if (folder.filename().empty()) folder = folder.parent_path();
        return (fs::path(output).lexically_normal() / ".." /
                (folder.filename().string() + "_contact_sheet.png"))
            .lexically_normal()
            .string();
    }
    const fs::path pattern(output);
    std::string stem = pattern.filename().string();
    // The file name up to the first '%', less trailing '_', '-' or '.': out/frame_%04d.png gives
    // out/frame_contact_sheet.png, while out/%04d.png gives out/contact_sheet.png.
    stem = stem.substr(0, stem.find('%'));
    while (!stem.empty() && (stem.back() == '_' || stem.back() == '-' || stem.back() == '.'))
        stem.pop_back();
    return (pattern.parent_path() /
            (stem.empty() ? std::string("contact_sheet.png") : stem + "_contact_sheet.png"))
        .string();
}

}  // namespace

// Names are matched case-insensitively first. Then an optional leading '#' and exactly six hex
// digits are accepted, so "#00B140" gives {0, 177, 64}; a failed parse returns false without
// changing *out.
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

bool ClassifyOutput(const std::string& output, OutputKind* kind, std::string* error) {
    std::error_code status;
    if (output.empty()) {
        *error = std::string("--output is empty: it takes ") + kKinds;
        return false;
    }
    // A '%' is tested first, so out/frame_%04d.png is a pattern even though it has an extension;
    // formatting it with 1 checks the pattern itself, and its error is passed on.
    if (output.find('%') != std::string::npos) {
        std::string formatted;
        if (!FormatIndex(output, 1, &formatted, error)) return false;
        // The extension check is case-insensitive, so .PNG is accepted.
        if (Lower(fs::path(output).extension().string()) != ".png") {
            *error = "the frame pattern " + output + " must end in .png: kivfx writes PNG frames";
            return false;
        }
        *kind = OutputKind::kPngPattern;
        return true;
    }
    // An existing folder wins over an extension, so a folder named clips.mp4 takes PNG frames; a
    // new name without an extension becomes a folder.
    if (fs::is_directory(output, status) || fs::path(output).extension().empty()) {
        *kind = OutputKind::kPngFolder;
        return true;
    }
    if (VideoWriter::IsVideoPath(output)) {
        *kind = OutputKind::kVideo;
        return true;
    }
    *error = "cannot write " + fs::path(output).extension().string() + " files (" + output +
             "): --output takes " + kKinds;
    return false;
}

bool MayWrite(const std::string& path, Overwrite overwrite, const std::vector<std::string>& reads,
              std::string* error) {
    // Inputs are compared with SameFile before anything else, so -y never lets an output replace
    // one.
    for (const std::string& read : reads) {
        if (SameFile(path, read)) {
            *error = path + " is the same file as the input ";
            *error += read;
            *error += ": kivfx never writes over what it reads";
            return false;
        }
    }
    std::error_code status;
    const fs::file_status existing = fs::status(path, status);
    // A missing path is free to write.
    if (!fs::exists(existing)) return true;
    if (fs::is_directory(existing)) {
        *error = "cannot write " + path + ": a folder of that name is in the way";
        return false;
    }
    // A file its owner made read-only is not replaced behind their back
    // (renaming over it would); ffmpeg cannot open it either.
    if (access(path.c_str(), W_OK) != 0) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    // Only now, with nothing else in the way, does the overwrite setting decide.
    return MayReplace(path + " already exists", overwrite, error);
}

std::unique_ptr<FrameSink> OpenSink(const SinkRequest& request, std::string* error) {
    OutputKind kind = OutputKind::kPngFolder;
    if (!ClassifyOutput(request.output, &kind, error)) return nullptr;
    // A video output is checked like any single file, its folder prepared and a VideoWriter opened
    // before the sink exists, so these errors come before any frame is rendered.
    if (kind == OutputKind::kVideo) {
        if (!request.contactSheet.empty()) {
            *error = "--contact-sheet is for PNG frames, not a video --output";
            return nullptr;
        }
        if (!MayWrite(request.output, request.overwrite, request.reads, error)) return nullptr;
        if (!PrepareDirectory(fs::path(request.output).parent_path(), error)) return nullptr;
        VideoWriterOptions options;
        options.path = request.output;
        options.width = request.width;
        options.height = request.height;
        options.rate = request.rate;
        options.timeBase = request.timeBase;
        options.codec = request.codec;
        options.background = request.background;
        options.audio = request.audioFrom != nullptr ? request.audioFrom->AudioStream() : nullptr;
        // The audio offset is the input's start time plus request.start, both in seconds.
        if (request.audioFrom != nullptr)
            options.audioOffset = request.audioFrom->StartSeconds() + request.start;
        auto writer = VideoWriter::Open(options, error);
        if (!writer) return nullptr;
        if (!writer->Note().empty() && !request.quiet)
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
    // A folder gets frame_%04d.png inside it; a pattern with no folder part lives in ".", which is
    // what the input check and the directory scan compare against.
    const fs::path pattern = kind == OutputKind::kPngPattern
                                 ? fs::path(request.output)
                                 : fs::path(request.output) / "frame_%04d.png";
    const fs::path directory =
        pattern.parent_path().empty() ? fs::path(".") : pattern.parent_path();
    const std::string patternName = pattern.filename().string();
    const std::string sheet = request.contactSheet.empty()
                                  ? DefaultContactSheet(kind, request.output)
                                  : request.contactSheet;

    // What this render would write over: frames of the same pattern (a
    // second render must not leave a mix of two) and the sheet. An input
    // among them is refused whatever -y says.
    for (const std::string& read : request.reads) {
        // An input is in the way when it sits in the same folder (compared as files, a bare name
        // meaning ".") and its name matches the frame pattern.
        if (SameFile(fs::path(read).parent_path().empty() ? "." : fs::path(read).parent_path(),
                     directory) &&
            MatchesPattern(patternName, fs::path(read).filename().string())) {
            *error = "the frames of " + request.output + " would replace the input " + read +
                     ": kivfx never writes over what it reads";
            return nullptr;
        }
    }
    // kAlways here only applies the input, folder and read-only checks to the sheet; whether an
    // existing sheet may go is asked below, together with the frames.
    if (!MayWrite(sheet, Overwrite::kAlways, request.reads, error)) return nullptr;
    std::vector<fs::path> old;
    std::error_code status;
    if (fs::is_directory(directory, status)) {
        for (const fs::directory_entry& entry : fs::directory_iterator(directory, status)) {
            if (entry.is_regular_file(status) &&
                MatchesPattern(patternName, entry.path().filename().string()))
                old.push_back(entry.path());
        }
    }
    // Sorted so the message can name the lowest old frame.
    std::sort(old.begin(), old.end());
    const bool oldSheet = fs::exists(sheet, status);
    if (!old.empty() || oldSheet) {
        // One question covers both old frames and an old sheet; the message names the frames when
        // there are any.
        const std::string what = old.empty() ? sheet + " already exists"
                                             : request.output + " already holds " +
                                                   std::to_string(old.size()) + " frame(s) (" +
                                                   old.front().filename().string() + " ..)";
        if (!MayReplace(what, request.overwrite, error)) return nullptr;
    }
    // Folders are prepared only after every check that can refuse.
    if (!PrepareDirectory(directory, error)) return nullptr;
    if (!PrepareDirectory(fs::path(sheet).parent_path(), error)) return nullptr;
    // Replaced as a whole: the old frames go before the first new one.
    for (const fs::path& file : old) {
        // remove returns false both for a file already gone and for a failure; only a set error
        // code counts as a failure.
        if (!fs::remove(file, status) && status) {
            *error = "cannot remove the old frame " + file.string() + ": " + status.message();
            return nullptr;
        }
    }
    // A stale sheet goes now, so a render that ends early, and so writes no sheet, does not leave
    // an old overview beside new frames.
    if (oldSheet) fs::remove(sheet, status);
    return std::make_unique<PngSink>(pattern.string(), sheet);
}

}  // namespace kivfx::tool
