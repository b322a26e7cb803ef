// Encoding video with Debian's FFmpeg libraries. The container follows the
// file name; the codec follows the container unless one is named: MOV and
// MKV get ProRes 4444 (alpha kept), WebM VP9 with alpha, MP4 H.264 (libx264,
// else MPEG-4 part 2) composited over a background colour. A codec whose
// pictures have no alpha is always composited. The file is written under a
// temporary name and renamed when its trailer is written, so an interrupted
// or failed run never leaves a file that looks complete.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "headless/Image.h"
#include "tools/kivfx/VideoReader.h"

namespace kivfx::tool {

struct VideoWriterOptions {
    std::string path;
    int width = 0;
    int height = 0;
    Rational rate{24, 1};
    // The unit of the time stamps (the input's, so frames keep their own
    // times); 0/1: one tick a frame at `rate`.
    Rational timeBase{0, 1};
    std::string codec;  // an FFmpeg encoder name; empty: the container's choice
    std::array<std::uint8_t, 3> background{0, 0, 0};
    // Copied through unchanged when the container can hold its codec, else
    // encoded anew (AAC for MP4 and MOV, Opus for WebM).
    const AVStream* audio = nullptr;
    // The input's time origin in seconds (where its first picture is, 0 for
    // the pictures written): the audio is moved by as much.
    double audioOffset = 0.0;
};

class VideoWriter {
public:
    // Whether a path names a video file by its extension (.mov, .mp4, ...)
    // rather than a folder or a PNG pattern.
    static bool IsVideoPath(const std::string& path);

    // Null with a one-line *error for an unknown codec, a codec the
    // container cannot hold, a size the codec cannot take or an unwritable
    // path; nothing is left on disk then.
    static std::unique_ptr<VideoWriter> Open(const VideoWriterOptions& options, std::string* error);
    // Abandons the file unless Finish succeeded.
    ~VideoWriter();
    VideoWriter(const VideoWriter&) = delete;
    VideoWriter& operator=(const VideoWriter&) = delete;

    bool KeepsAlpha() const;
    // "ProRes (prores_ks, yuva444p10le) in MOV" and the like.
    std::string Description() const;
    // Notes for the person: audio that could not be copied, compositing.
    const std::string& Note() const;

    // One picture (straight or premultiplied) at `seconds` from the start.
    bool AddFrame(const headless::Image& image, double seconds, std::string* error);
    // A packet of the audio stream given at Open; written in order with the
    // pictures, dropped when it starts after the last picture ends (or
    // after KeepAudioUntil's time).
    bool AddAudio(PacketPtr packet, std::string* error);
    // The audio goes on to `seconds` rather than stopping with the
    // pictures (the whole input was rendered: all of its sound is kept).
    void KeepAudioUntil(double seconds);
    // Flushes the encoder, writes the trailer and gives the file its name.
    bool Finish(std::string* error);
    // Closes and deletes the temporary file.
    void Abandon();
    // The name Finish gives the file, when not the one opened with (a
    // render that ended early is finished under a name that says so).
    void SetFinalPath(const std::string& path);

    int FramesWritten() const;
    const std::string& TemporaryPath() const;

private:
    VideoWriter();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kivfx::tool
