// Where the frames of a render or of the live window come from: the built-in
// demo performer, one PNG for every frame, a PNG sequence (a numbered
// pattern or a folder), a video file or a camera.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "headless/Image.h"
#include "tools/kivfx/VideoReader.h"

namespace kivfx::tool {

struct SourceRequest {
    std::string input;   // empty: the demo performer
    std::string camera;  // a V4L2 device such as /dev/video0; wins over input
};

class FrameSource {
public:
    using Result = VideoReader::Result;
    virtual ~FrameSource() = default;

    // The pictures' own size; 0 x 0 for the demo, which draws at any size.
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    // Frames in one pass through the source; 0 when unbounded or unknown.
    virtual int Length() const = 0;
    // The source's own frame rate; 0/1 when it has none.
    virtual Rational Rate() const { return {0, 1}; }
    // Whether Next gives the pictures' own time stamps, and their unit.
    virtual bool Timed() const { return false; }
    virtual Rational TimeBase() const { return {0, 1}; }
    // The files read (a video, the PNGs of a sequence): a render never
    // writes over them.
    virtual std::vector<std::string> Files() const { return {}; }
    virtual std::string Describe() const = 0;

    // Frame `index` (sequences loop; a video ends). *seconds comes in as the
    // host time the loop would give this frame; a timed source replaces it
    // with the picture's own time stamp.
    virtual Result Next(int index, int width, int height, headless::Image* out, double* seconds,
                        std::string* error) = 0;
    // Back to the start, for the live window's loop.
    virtual bool Rewind(std::string* /*error*/) { return true; }
    // A timed source goes to its first picture at or after `seconds` (the
    // next Next gives it); false with *error when it ends before. Others
    // start by frame index and return true.
    virtual bool Seek(double /*seconds*/, std::string* /*error*/) { return true; }
    // Something about the pictures read so far worth telling once (mixed
    // sizes in a sequence); empty when there is nothing new.
    virtual std::string TakeNote() { return ""; }
    // The decoder underneath, for copying its audio; null for pictures.
    virtual VideoReader* Video() { return nullptr; }
};

// Opens and reads the first frame now, so a bad input fails before anything
// is rendered or written. keepAudio: a video's audio is queued for a sink.
std::unique_ptr<FrameSource> OpenSource(const SourceRequest& request, bool keepAudio,
                                        std::string* error);

}  // namespace kivfx::tool
