// Where rendered frames go: a PNG sequence (a folder or a numbered pattern)
// with a contact sheet, or a video file.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "headless/Image.h"
#include "tools/kivfx/VideoReader.h"

namespace kivfx::tool {

// What to do with an output that already exists (ffmpeg's -y and -n).
enum class Overwrite {
    kAsk,    // ask on a terminal, else refuse
    kNever,  // refuse
    kAlways  // replace
};

// What --output names: a name without an extension or an existing folder
// is a folder of PNG frames, a %d pattern numbered PNG files, a known video
// extension a video file; anything else is an error listing these.
enum class OutputKind { kVideo, kPngFolder, kPngPattern };
bool ClassifyOutput(const std::string& output, OutputKind* kind, std::string* error);

struct SinkRequest {
    std::string output;        // folder, pattern or video file name
    std::string contactSheet;  // empty: beside PNG frames; none for a video
    std::string codec;
    std::array<std::uint8_t, 3> background{0, 0, 0};
    int width = 0, height = 0;  // of the frames written
    Rational rate{24, 1};
    // Where a video's time stamps count in (the input's, so a variable rate
    // is kept); 0/1: one tick a frame at `rate`.
    Rational timeBase{0, 1};
    VideoReader* audioFrom = nullptr;  // copy this decoder's audio through
    double start = 0.0;                // seconds into the input the render starts
    Overwrite overwrite = Overwrite::kAsk;
    std::vector<std::string> reads;  // files the run reads: never written over
    bool quiet = false;              // no notes
};

class FrameSink {
public:
    virtual ~FrameSink() = default;
    // Premultiplied frame `index` (from 0) at `seconds`.
    virtual bool Write(const headless::Image& frame, int index, double seconds,
                       std::string* error) = 0;
    // Completes the output; *summary says what was written (and, when
    // interrupted, that it holds the frames done).
    virtual bool Finish(bool interrupted, std::string* summary, std::string* error) = 0;
    // The whole input was rendered: a video keeps all of its sound, to the
    // end of the file, instead of stopping with the last picture.
    virtual bool InputComplete(std::string* /*error*/) { return true; }
    // After the input ended before it said it would: what was rendered is
    // kept only under a name that says it is partial, or removed; *summary
    // says which.
    virtual void FinishPartial(std::string* summary) = 0;
    // After any other failure: removes what was written; *summary says so.
    virtual void Abandon(std::string* summary) = 0;
};

// Checks everything it can (kind, codec, container, size, writable folder,
// an existing output, an input in the way) before a frame is rendered; null
// with *error, leaving nothing behind.
std::unique_ptr<FrameSink> OpenSink(const SinkRequest& request, std::string* error);

// The check for one file the run writes (a video, a preset): never one it
// reads, compared as files rather than names; an existing one only as
// `overwrite` allows.
bool MayWrite(const std::string& path, Overwrite overwrite, const std::vector<std::string>& reads,
              std::string* error);

// "#rrggbb", "rrggbb" or a few names (black, white, grey, green, blue).
bool ParseColour(const std::string& text, std::array<std::uint8_t, 3>* out);

}  // namespace kivfx::tool
