// The kivfx command as a tool: video in and out with alpha, presets, errors
// that leave nothing behind, Ctrl-C, the fields as pictures and the live
// window under Xvfb. The command runs as a subprocess, as a person or a
// script runs it; the video units are also driven directly for the exact
// round trip.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "headless/Image.h"
#include "tests/support/CommandLine.h"
#include "tests/support/TestSupport.h"
#include "tools/kivfx/VideoReader.h"
#include "tools/kivfx/VideoWriter.h"

namespace kivfx::tool {
namespace {

namespace fs = std::filesystem;
using headless::Image;

using test::CommandResult;
using test::KivfxLine;
using test::Quote;
using test::ReadText;

fs::path FreshDirectory(const std::string& name) {
    return test::FreshDirectory("kivfx_tool_" + name);
}

// Runs a shell command line on the GL version the product promises; its
// output goes to files in scratch.
CommandResult RunShell(const std::string& line, const fs::path& scratch) {
    return test::RunShell("MESA_GL_VERSION_OVERRIDE=4.1 MESA_GLSL_VERSION_OVERRIDE=410 " + line,
                          scratch);
}

CommandResult RunKivfx(const std::vector<std::string>& args, const fs::path& scratch) {
    return RunShell(KivfxLine(args), scratch);
}

// Every file under dir but the command's own captured output.
std::vector<std::string> FilesIn(const fs::path& dir) {
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && name != "stdout.txt" && name != "stderr.txt")
            files.push_back(name);
    }
    return files;
}

// A test picture with every kind of alpha: an opaque colour ramp, a
// half-transparent disc that moves with t, and a fully transparent band.
Image TestFrame(int width, int height, int t) {
    Image image;
    image.width = width;
    image.height = height;
    image.pixels.resize(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = image.At(x, y);
            p[0] = static_cast<std::uint8_t>(x * 255 / (width - 1));
            p[1] = static_cast<std::uint8_t>(y * 255 / (height - 1));
            p[2] = static_cast<std::uint8_t>((x + y + 8 * t) % 256);
            p[3] = 255;
            const int dx = x - (8 + 3 * t), dy = y - height / 2;
            if (dx * dx + dy * dy < 100) {
                p[0] = 250;
                p[1] = 200;
                p[2] = 40;
                p[3] = 128;
            }
            if (y < 6) p[3] = 0;
        }
    }
    return image;
}

struct Difference {
    double mean = 0.0;  // over all premultiplied channels, in 8-bit levels
    int maxAlpha = 0;
    // Straight colour where the expected picture is partly transparent: a
    // premultiplied picture stored as straight shows here (dimmed by alpha)
    // and hardly in the mean above.
    double partialColour = 0.0;
};

Difference Compare(const Image& expected, const Image& got) {
    const Image pa = headless::Premultiplied(expected), pb = headless::Premultiplied(got);
    const Image sa = headless::Unpremultiplied(expected), sb = headless::Unpremultiplied(got);
    Difference d;
    double sum = 0.0, partialSum = 0.0;
    int partial = 0;
    for (std::size_t i = 0; i < pa.pixels.size(); ++i) {
        const int delta = std::abs(pa.pixels[i] - pb.pixels[i]);
        sum += delta;
        if (i % 4 == 3) d.maxAlpha = std::max(d.maxAlpha, delta);
        const int alpha = sa.pixels[i | 3u];
        if (i % 4 != 3 && alpha > 0 && alpha < 255) {
            partialSum += std::abs(sa.pixels[i] - sb.pixels[i]);
            ++partial;
        }
    }
    d.mean = sum / static_cast<double>(pa.pixels.size());
    d.partialColour = partial > 0 ? partialSum / partial : 0.0;
    return d;
}

// Frames in, the same frames out: count, rate, time stamps and alpha kept,
// colours within each codec's stated tolerance, whether the frames handed
// over are straight or premultiplied (the plugin's are premultiplied; the
// file holds straight colour). QuickTime Animation is lossless; ProRes 4444
// keeps alpha at 16 bits and colour at 10-bit 4:4:4 (measured: 0.08 levels
// on average, alpha within 1); VP9 is lossy and keeps colour at 4:2:0, so a
// sharp coloured edge smears over a pixel (measured: 1.7 levels on average,
// alpha within 9 at the disc's edge).
TEST(Video, RoundTripKeepsFramesRateAndAlpha) {
    const fs::path dir = FreshDirectory("roundtrip");
    constexpr int kWidth = 64, kHeight = 48, kFrames = 10;
    struct Case {
        const char* file;
        const char* codec;
        double meanLevels;     // mean difference per channel allowed
        int alphaLevels;       // largest alpha difference allowed
        double partialLevels;  // mean straight colour difference under partial alpha
    };
    const Case cases[] = {
        {"anim.mov", "qtrle", 0.0, 0, 1.0},
        {"prores.mov", "", 0.5, 1, 2.0},
        {"vp9.webm", "", 3.0, 16, 12.0},
    };
    for (const Case& c : cases) {
        for (const bool premultiplied : {false, true}) {
            SCOPED_TRACE(std::string(c.file) + (premultiplied ? ", premultiplied" : ", straight"));
            const std::string path = (dir / c.file).string();
            std::string error;
            VideoWriterOptions options;
            options.path = path;
            options.width = kWidth;
            options.height = kHeight;
            options.rate = {25, 1};
            options.codec = c.codec;
            auto writer = VideoWriter::Open(options, &error);
            ASSERT_NE(writer, nullptr) << error;
            EXPECT_TRUE(writer->KeepsAlpha()) << writer->Description();
            for (int t = 0; t < kFrames; ++t) {
                const Image frame = TestFrame(kWidth, kHeight, t);
                ASSERT_TRUE(writer->AddFrame(premultiplied ? headless::Premultiplied(frame) : frame,
                                             t / 25.0, &error))
                    << error;
            }
            ASSERT_TRUE(writer->Finish(&error)) << error;
            writer.reset();

            auto reader = VideoReader::Open(path, "", false, &error);
            ASSERT_NE(reader, nullptr) << error;
            EXPECT_EQ(reader->FrameRate().num, 25);
            EXPECT_EQ(reader->FrameRate().den, 1);
            int frames = 0;
            double worstMean = 0.0, worstPartial = 0.0;
            int worstAlpha = 0;
            for (;;) {
                Image frame;
                double seconds = -1.0;
                const VideoReader::Result result = reader->Read(&frame, &seconds, &error);
                ASSERT_NE(result, VideoReader::Result::kError) << error;
                if (result == VideoReader::Result::kEnd) break;
                ASSERT_EQ(frame.width, kWidth);
                ASSERT_EQ(frame.height, kHeight);
                EXPECT_NEAR(seconds, frames / 25.0, 1e-6);
                const Difference d = Compare(TestFrame(kWidth, kHeight, frames), frame);
                worstMean = std::max(worstMean, d.mean);
                worstAlpha = std::max(worstAlpha, d.maxAlpha);
                worstPartial = std::max(worstPartial, d.partialColour);
                ++frames;
            }
            EXPECT_EQ(frames, kFrames);
            EXPECT_TRUE(reader->HasAlpha()) << reader->CodecName();
            EXPECT_LE(worstMean, c.meanLevels);
            EXPECT_LE(worstAlpha, c.alphaLevels);
            EXPECT_LE(worstPartial, c.partialLevels);
            std::printf(
                "%s (%s): mean difference %.3f levels, largest alpha difference %d, "
                "straight colour under partial alpha %.2f\n",
                c.file, premultiplied ? "premultiplied" : "straight", worstMean, worstAlpha,
                worstPartial);
        }
    }
}

// A clip with alpha and sound through the plugin into MOV and MP4: every
// frame comes out at the input's rate, MOV keeps alpha (the partly
// transparent pixels with the straight colour the PNG render has) and both
// keep the audio (MP4 encoded as AAC).
TEST(KivfxRender, VideoThroughThePluginKeepsCountRateAlphaAndAudio) {
    const fs::path dir = FreshDirectory("video");
    const std::string clip = (dir / "clip.mov").string();
    // Made by FFmpeg's own command: a moving test pattern, opaque on the
    // left, half transparent in the middle, clear on the right, with a tone;
    // 12 frames at 30 fps.
    const CommandResult made = RunShell(
        "ffmpeg -v error -f lavfi -i 'testsrc2=size=96x64:rate=30,format=rgba,"
        "geq=r=r(X\\,Y):g=g(X\\,Y):b=b(X\\,Y):a=if(lt(X\\,32)\\,255\\,if(lt(X\\,64)"
        "\\,128\\,0))' -f lavfi "
        "-i 'sine=frequency=440:sample_rate=48000' -frames:v 12 -t 0.4 -c:v qtrle -c:a "
        "pcm_s16le " +
            Quote(clip),
        dir);
    ASSERT_EQ(made.exitCode, 0) << made.err;
    // The same render as PNG frames (straight colour, written without FFmpeg)
    // is what the MOV must hold.
    const fs::path pngs = dir / "png";
    const CommandResult png = RunKivfx(
        {"render", test::PluginPath(), "--input", clip, "--output", pngs.string(), "--quiet"}, dir);
    ASSERT_EQ(png.exitCode, 0) << png.err;
    std::vector<std::string> pngFrames;
    for (const auto& entry : fs::directory_iterator(pngs)) {
        if (entry.path().filename().string().rfind("frame_", 0) == 0)
            pngFrames.push_back(entry.path());
    }
    std::sort(pngFrames.begin(), pngFrames.end());
    ASSERT_EQ(pngFrames.size(), 12u);

    struct Case {
        const char* file;
        bool alpha;
        bool audio;
    };
    for (const Case& c : {Case{"out.mov", true, true}, Case{"out.mp4", false, true}}) {
        SCOPED_TRACE(c.file);
        const std::string out = (dir / c.file).string();
        const CommandResult result =
            RunKivfx({"render", test::PluginPath(), "--input", clip, "--output", out}, dir);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        std::string error;
        auto reader = VideoReader::Open(out, "", true, &error);
        ASSERT_NE(reader, nullptr) << error;
        EXPECT_EQ(reader->AudioStream() != nullptr, c.audio);
        EXPECT_NEAR(reader->FrameRate().Value(), 30.0, 1e-9);
        EXPECT_EQ(reader->Width(), 96);
        int frames = 0;
        bool someTransparent = false, someOpaque = false;
        Image frame;
        double seconds = 0.0;
        double worstPartial = 0.0;
        while (reader->Read(&frame, &seconds, &error) == VideoReader::Result::kFrame) {
            for (std::size_t i = 3; i < frame.pixels.size(); i += 4) {
                someTransparent |= frame.pixels[i] == 0;
                someOpaque |= frame.pixels[i] == 255;
            }
            if (c.alpha && static_cast<std::size_t>(frames) < pngFrames.size()) {
                Image expected;
                ASSERT_TRUE(headless::ReadPng(pngFrames[frames], &expected, &error)) << error;
                worstPartial = std::max(worstPartial, Compare(expected, frame).partialColour);
            }
            ++frames;
        }
        EXPECT_EQ(frames, 12);
        EXPECT_EQ(reader->HasAlpha(), c.alpha) << reader->CodecName();
        EXPECT_EQ(someTransparent, c.alpha);
        EXPECT_TRUE(someOpaque);
        // The plugin's strands are edged with partial alpha; ProRes keeps
        // their straight colour as the PNG does (as for the round trip).
        if (c.alpha) {
            EXPECT_LE(worstPartial, 2.0);
        }
        std::printf("%s: straight colour under partial alpha off the PNG frames by %.2f\n", c.file,
                    worstPartial);
    }
}

// Input that cannot be read and output that cannot be made, before or after
// the writer opened: one error line naming the problem, a non-zero exit and
// nothing on disk (not even the hidden file a video is written under).
TEST(KivfxRender, BadVideoInputAndCodecsLeaveNothingBehind) {
    const fs::path dir = FreshDirectory("bad_video");
    const fs::path in = dir / "in";
    fs::create_directories(in);
    const std::string garbage = (in / "clip.mp4").string();
    std::ofstream(garbage) << "this is no video at all";
    const std::string empty = (in / "empty.mov").string();
    std::ofstream(empty).flush();
    // A sequence whose second frame is damaged: the writer is open by then.
    const fs::path sequence = in / "sequence";
    fs::create_directories(sequence);
    std::string error;
    ASSERT_TRUE(headless::WritePng((sequence / "f_0.png").string(), TestFrame(32, 24, 0), &error))
        << error;
    std::ofstream(sequence / "f_1.png") << "\x89PNG but no picture";
    const fs::path out = dir / "out";

    struct Case {
        std::vector<std::string> args;
        std::string expected;
    };
    const Case cases[] = {
        {{"--input", garbage, "--output", (out / "a.mov").string()}, "cannot read"},
        {{"--input", empty, "--output", (out / "a.mov").string()}, "cannot read"},
        {{"--input", (in / "missing.webm").string(), "--output", (out / "a.mov").string()},
         "cannot read"},
        {{"--output", (out / "a.mov").string(), "--codec", "no-such-codec"},
         "unknown codec 'no-such-codec'"},
        {{"--output", (out / "a.mp4").string(), "--codec", "prores_ks"}, "cannot hold"},
        {{"--output", (out / "a.mp4").string(), "--size", "33x20"}, "even width"},
        {{"--output", (out / "a.mov").string(), "--background", "mauve-ish"}, "--background"},
        {{"--input", sequence.string(), "--output", (out / "a.mov").string(), "--quiet"},
         "removed the unfinished"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        fs::remove_all(out);
        std::vector<std::string> args = {"render", test::PluginPath(), "--frames", "2"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CommandResult result = RunKivfx(args, dir);
        EXPECT_NE(result.exitCode, 0);
        EXPECT_NE(result.err.find(c.expected), std::string::npos) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        const std::vector<std::string> left =
            fs::exists(out) ? FilesIn(out) : std::vector<std::string>{};
        EXPECT_TRUE(left.empty()) << "left behind: " << (left.empty() ? "" : left.front());
    }
}

// Frames in a video file, or -1 when it does not open.
int CountFrames(const fs::path& path) {
    std::string error;
    auto reader = VideoReader::Open(path.string(), "", false, &error);
    if (!reader) return -1;
    int frames = 0;
    Image frame;
    double seconds = 0.0;
    while (reader->Read(&frame, &seconds, &error) == VideoReader::Result::kFrame) ++frames;
    return frames;
}

// Waits until a file the command writes holds `text`, or the command (child)
// has ended: whatever the machine's load, the next step never runs before the
// command got there. No deadline of its own: ctest's timeout bounds a command
// that hangs. The sleep only spares the processor between looks.
void WaitForText(const fs::path& file, const std::string& text, pid_t child) {
    while (ReadText(file).find(text) == std::string::npos) {
        // A child that ended is a zombie until waited for: its state says so.
        const std::string stat = ReadText("/proc/" + std::to_string(child) + "/stat");
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos || stat.compare(close + 1, 3, " Z ") == 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::vector<std::string> Sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

// What kivfx refuses to write and what it leaves: never over its input
// (however the path is spelt), never over an existing output without -y, a
// second render into a frame folder replaces the whole sequence, an unknown
// kind of output is an error, and a clip that ends before its container
// said is reported, its frames kept only under a name that says partial.
TEST(KivfxRender, RefusesToDestroyOrFakeFiles) {
    const fs::path dir = FreshDirectory("refusals");
    const fs::path clip = dir / "clip.mov";
    // Index at the front, so a copy cut short still announces 12 frames.
    const CommandResult made = RunShell(
        "ffmpeg -v error -f lavfi -i testsrc2=size=64x48:rate=10 -frames:v 12 -c:v "
        "mjpeg -movflags +faststart " +
            Quote(clip.string()),
        dir);
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const std::string clipText = ReadText(clip);
    fs::create_directories(dir / "sub");
    fs::create_symlink(clip, dir / "link.mov");
    std::ofstream(dir / "cut.mov", std::ios::binary) << clipText.substr(0, clipText.size() / 3);
    const fs::path out = dir / "out";

    struct Case {
        const char* name;
        std::vector<std::string> args;    // after render PLUGIN --frames 2
        std::vector<std::string> before;  // files in out/ first (frame folders hold frames)
        bool succeeds;
        std::string message;
        std::vector<std::string> after;  // files in out/ afterwards
    };
    const std::string outMov = (out / "b.mov").string();
    const std::string frames = (out / "frames").string();
    const std::vector<std::string> oldFrames = {"frames/frame_0001.png", "frames/frame_0002.png",
                                                "frames/frame_0003.png", "frames/frame_0004.png",
                                                "frames/frame_0005.png"};
    const Case cases[] = {
        {"output is the input",
         {"--input", clip.string(), "--output", clip.string(), "-y"},
         {},
         false,
         "never writes over what it reads",
         {}},
        {"through a relative path",
         {"--input", clip.string(), "--output", (dir / "sub" / ".." / "clip.mov").string(), "-y"},
         {},
         false,
         "never writes over what it reads",
         {}},
        {"through a link",
         {"--input", clip.string(), "--output", (dir / "link.mov").string(), "-y"},
         {},
         false,
         "never writes over what it reads",
         {}},
        {"existing file",
         {"--input", clip.string(), "--output", outMov},
         {"b.mov"},
         false,
         "already exists; -y",
         {"b.mov"}},
        {"existing file, -n",
         {"--input", clip.string(), "--output", outMov, "-n"},
         {"b.mov"},
         false,
         "not overwritten",
         {"b.mov"}},
        {"existing file, -y",
         {"--input", clip.string(), "--output", outMov, "-y"},
         {"b.mov"},
         true,
         "",
         {"b.mov"}},
        {"existing frame folder",
         {"--input", clip.string(), "--output", frames},
         oldFrames,
         false,
         "already holds 5 frame(s)",
         oldFrames},
        {"existing frame folder, -y",
         {"--input", clip.string(), "--output", frames, "-y"},
         oldFrames,
         true,
         "",
         {"frames/frame_0001.png", "frames/frame_0002.png", "frames_contact_sheet.png"}},
        {".gif", {"--output", (out / "x.gif").string()}, {}, false, "cannot write .gif files", {}},
        {".jpg", {"--output", (out / "x.jpg").string()}, {}, false, "cannot write .jpg files", {}},
        {".xyz", {"--output", (out / "x.xyz").string()}, {}, false, "cannot write .xyz files", {}},
        {"truncated input",
         {"--input", (dir / "cut.mov").string(), "--frames", "12", "--output", outMov},
         {},
         false,
         "of 12 frames",
         {"b.partial.mov"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(out);
        fs::create_directories(out);
        for (const std::string& name : c.before) {
            fs::create_directories((out / name).parent_path());
            std::ofstream(out / name) << "an earlier file";
        }
        std::vector<std::string> args = {"render", test::PluginPath(), "--quiet", "--frames", "2"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CommandResult result = RunKivfx(args, dir);
        EXPECT_EQ(result.exitCode == 0, c.succeeds) << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        std::vector<std::string> after;
        for (const auto& entry : fs::recursive_directory_iterator(out)) {
            if (entry.is_regular_file()) after.push_back(fs::relative(entry.path(), out).string());
        }
        EXPECT_EQ(Sorted(after), Sorted(c.after));
        // What was there is untouched unless replaced on request.
        for (const std::string& name : c.before) {
            const bool kept = ReadText(out / name) == "an earlier file";
            EXPECT_EQ(kept, !c.succeeds) << name;
        }
        EXPECT_EQ(ReadText(clip), clipText) << "the input changed";
    }
    // What -y wrote is a whole video, and the partial file holds the frames
    // the cut copy has.
    const int cutFrames = CountFrames(dir / "cut.mov");
    EXPECT_GT(cutFrames, 0);
    EXPECT_LT(cutFrames, 12);
    EXPECT_EQ(CountFrames(out / "b.partial.mov"), cutFrames);
}

// Samples of sound in a file (decoded by FFmpeg's command, mono at 48
// kHz), 0 when it has none.
long SoundSamples(const fs::path& file, const fs::path& scratch) {
    const CommandResult result = RunShell("ffmpeg -v error -i " + Quote(file.string()) +
                                              " -map 0:a? -f s16le -ac 1 -ar 48000 - | wc -c",
                                          scratch);
    return std::atol(result.out.c_str()) / 2;
}

// Picture times of a video file.
std::vector<double> PictureTimes(const fs::path& file) {
    std::vector<double> times;
    std::string error;
    auto reader = VideoReader::Open(file.string(), "", false, &error);
    if (!reader) return times;
    Image frame;
    double seconds = 0.0;
    while (reader->Read(&frame, &seconds, &error) == VideoReader::Result::kFrame)
        times.push_back(seconds);
    return times;
}

// Picture and sound stay together: all of a clip's sound is kept (PCM in
// MOV lost its last tenth of a second), sound the container cannot hold is
// encoded as ffmpeg would (AAC in MP4, Opus in WebM) instead of dropped, a
// rate change leaves the sound out rather than out of step, a variable
// frame rate keeps its times, and a rate may be a fraction.
TEST(KivfxRender, PictureAndSoundStayTogether) {
    const fs::path dir = FreshDirectory("av");
    const fs::path clip = dir / "clip.mov";
    const fs::path vfr = dir / "vfr.mov";
    // 8 frames at 10 fps with 0.8 s of tone; and 12 frames at 30 fps with
    // half a second missing after the fifth.
    CommandResult made = RunShell(
        "ffmpeg -v error -f lavfi -i testsrc2=size=64x48:rate=10 -f lavfi -i "
        "sine=frequency=440:sample_rate=48000:duration=0.8 -t 0.8 -c:v qtrle -c:a "
        "pcm_s16le " +
            Quote(clip.string()) +
            " && ffmpeg -v error -f lavfi -i testsrc2=size=64x48:rate=30 -vf "
            "\"select='not(between(n,5,19))'\" -fps_mode vfr -frames:v 12 -c:v qtrle " +
            Quote(vfr.string()),
        dir);
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const long clipSamples = SoundSamples(clip, dir);
    ASSERT_EQ(clipSamples, 38400);

    struct Case {
        const char* output;
        std::vector<std::string> args;
        const char* audioCodec;  // null: no sound
        long samplesOff;         // allowed difference from the clip's sound
        const char* message;
    };
    const Case cases[] = {
        {"pcm.mov", {}, "pcm_s16le", 0, ""},
        // AAC and Opus encode in frames of 1024 and 960 samples.
        {"aac.mp4", {}, "aac", 1024, "encoded as aac"},
        {"opus.webm", {}, "opus", 960, "encoded as libopus"},
        {"fast.mov", {"--fps", "25"}, nullptr, 0, "sound is left out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        const fs::path out = dir / c.output;
        std::vector<std::string> args = {"render",      test::PluginPath(), "--input",
                                         clip.string(), "--output",         out.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CommandResult result = RunKivfx(args, dir);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        std::string error;
        auto reader = VideoReader::Open(out.string(), "", true, &error);
        ASSERT_NE(reader, nullptr) << error;
        const AVStream* audio = reader->AudioStream();
        if (c.audioCodec == nullptr) {
            EXPECT_EQ(audio, nullptr);
            EXPECT_NEAR(PictureTimes(out).back(), 7 / 25.0, 1e-6);
            continue;
        }
        if (audio == nullptr) {
            ADD_FAILURE() << "no sound";
            continue;
        }
        EXPECT_STREQ(avcodec_get_name(audio->codecpar->codec_id), c.audioCodec);
        const long samples = SoundSamples(out, dir);
        EXPECT_LE(std::labs(samples - clipSamples), c.samplesOff)
            << samples << " samples of " << clipSamples;
    }

    // The variable rate kept; a fractional rate taken as given.
    const fs::path kept = dir / "vfr_out.mov";
    const fs::path ntsc = dir / "ntsc.mov";
    ASSERT_EQ(RunKivfx({"render", test::PluginPath(), "--input", vfr.string(), "--output",
                        kept.string(), "--quiet"},
                       dir)
                  .exitCode,
              0);
    const std::vector<double> in = PictureTimes(vfr), out = PictureTimes(kept);
    ASSERT_EQ(in.size(), 12u);
    ASSERT_EQ(out.size(), in.size());
    for (std::size_t i = 0; i < in.size(); ++i) EXPECT_NEAR(out[i], in[i], 1e-3) << i;
    const CommandResult fraction = RunKivfx({"render", test::PluginPath(), "--frames", "2", "--fps",
                                             "30000/1001", "--output", ntsc.string()},
                                            dir);
    ASSERT_EQ(fraction.exitCode, 0) << fraction.err;
    std::string error;
    auto reader = VideoReader::Open(ntsc.string(), "", false, &error);
    ASSERT_NE(reader, nullptr) << error;
    EXPECT_EQ(reader->FrameRate().num, 30000);
    EXPECT_EQ(reader->FrameRate().den, 1001);
}

// The conventions of the tools VJs already use: --version, help COMMAND,
// a suggestion for a slip, limits stated, the plugin beside the tool when
// none is named, -ss/-t, --quiet that is quiet, and a note where the
// picture will not be what a person expects.
TEST(KivfxCommand, SpeaksLikeTheToolsPeopleKnow) {
    const fs::path dir = FreshDirectory("conventions");
    const fs::path clip = dir / "clip.mov";
    const CommandResult made =
        RunShell("ffmpeg -v error -f lavfi -i testsrc2=size=64x48:rate=10 -frames:v 8 -c:v qtrle " +
                     Quote(clip.string()),
                 dir);
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const std::string in = clip.string();
    const std::string out = (dir / "out").string();

    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string out;  // in standard output
        std::string err;  // in standard error ("" with quiet: nothing at all)
    };
    const Case cases[] = {
        {{"--version"}, 0, "kivfx 1.0", ""},
        {{"help", "render"}, 0, "--overwrite", ""},
        {{"rendr"}, 2, "", "did you mean render?"},
        {{"render", "--outptu", "x"}, 2, "", "did you mean --output?"},
        {{"render", "--size", "99999x10"}, 2, "", "from 1 to 16384"},
        {{"render", "--fps", "1e400"}, 2, "", "30000/1001"},
        {{"render", "--frames", "0"}, 2, "", "whole number of frames from 1, got '0'"},
        {{"live", "--seconds", "-1"}, 2, "", "from 0 to"},
        {{"render", in, "--output", out}, 2, "", "give it with --input"},
        // No plugin named: the one beside kivfx; quiet says nothing.
        {{"render", "--input", in, "--size", "96x48", "--frames", "1", "--output", out, "-y", "-q"},
         0,
         "",
         ""},
        {{"render", "--input", in, "--size", "96x48", "--frames", "1", "--output", out, "-y"},
         0,
         "Wrote 1 frame",
         "stretched to 96x48"},
        {{"render", "--input", in, "--size", "96x48", "--fit", "pad", "--frames", "1", "--output",
          out, "-y"},
         0,
         "",
         "fitted inside 96x48"},
        {{"render", "--input", in, "--frames", "1", "--output", out, "-y"},
         0,
         "",
         "Mask_Source=\"Luma Key\""},
        {{"render", "--frames", "1", "--size", "32x32", "--show-field", "reveal", "--output", out,
          "-y"},
         0,
         "",
         "unless Motion_Mode is Motion"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front() + " " + (c.args.size() > 1 ? c.args[1] : ""));
        const CommandResult result = RunKivfx(c.args, dir);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        EXPECT_NE(result.out.find(c.out), std::string::npos) << result.out;
        if (c.err.empty() && c.exitCode == 0) {
            EXPECT_EQ(result.err, "");
        } else {
            EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
            // Failures are one line a person reads (a range once printed
            // the largest double in full).
            EXPECT_TRUE(c.exitCode == 0 || result.err.size() < 300u) << result.err;
        }
    }

    // A folder kivfx may not write to is named with the reason (as root,
    // permission bits bind only another user).
    const fs::path locked = dir / "locked";
    fs::create_directories(locked);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read |
                                fs::perms::others_exec);
    fs::permissions(dir, fs::perms::others_exec | fs::perms::others_read, fs::perm_options::add);
    const std::string asAnother =
        geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    for (const std::string& target : {(locked / "a.mov").string(), (locked / "frames").string()}) {
        SCOPED_TRACE(target);
        const CommandResult denied = RunShell(
            asAnother +
                KivfxLine({"render", "--frames", "1", "--size", "32x32", "--output", target}),
            dir);
        EXPECT_EQ(denied.exitCode, 1);
        EXPECT_NE(denied.err.find("Permission denied"), std::string::npos) << denied.err;
    }

    // MP4 as players expect it: the index before the pictures (faststart),
    // HEVC in 4:2:0 under the hvc1 tag.
    for (const char* codec : {"libx264", "libx265"}) {
        SCOPED_TRACE(codec);
        const fs::path mp4 = dir / (std::string(codec) + ".mp4");
        const CommandResult encoded = RunKivfx({"render", "--frames", "2", "--size", "64x48",
                                                "--codec", codec, "--output", mp4.string(), "-q"},
                                               dir);
        ASSERT_EQ(encoded.exitCode, 0) << encoded.err;
        const std::string bytes = ReadText(mp4);
        ASSERT_NE(bytes.find("mdat"), std::string::npos);
        EXPECT_LT(bytes.find("moov"), bytes.find("mdat"));
        const CommandResult probe =
            RunShell("ffprobe -v error -show_entries stream=pix_fmt,codec_tag_string -of csv=p=0 " +
                         Quote(mp4.string()),
                     dir);
        EXPECT_NE(probe.out.find("yuv420p"), std::string::npos) << probe.out;
        if (std::string(codec) == "libx265") {
            EXPECT_NE(probe.out.find("hvc1"), std::string::npos) << probe.out;
        }
    }

    // -ss and -t as in ffmpeg: 0.3 s from 0.5 s in, counted from 0.
    const fs::path cut = dir / "cut.mov";
    const CommandResult result = RunKivfx(
        {"render", "--input", in, "-ss", "0.5", "-t", "0.3", "--output", cut.string(), "-q"}, dir);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::vector<double> times = PictureTimes(cut);
    ASSERT_EQ(times.size(), 3u);
    EXPECT_NEAR(times.back(), 0.2, 1e-6);
}

// Starts a long render of the demo into `out` (standard error to `err`)
// and returns once its first progress line is there.
pid_t StartLongRender(const std::string& out, const fs::path& err, const char* size) {
    const pid_t child = fork();
    if (child == 0) {
        std::freopen(err.c_str(), "w", stderr);
        std::freopen("/dev/null", "w", stdout);
        setenv("MESA_GL_VERSION_OVERRIDE", "4.1", 1);
        setenv("MESA_GLSL_VERSION_OVERRIDE", "410", 1);
        const std::string plugin = test::PluginPath();
        execl(KIVFX_KIVFX_PATH, "kivfx", "render", plugin.c_str(), "--demo", "--size", size,
              "--frames", "100000", "--output", out.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    WaitForText(err, " frames", child);
    return child;
}

// Ctrl-C in the middle of a long render: the frames done are a playable
// file under the real name, nothing temporary stays, and the exit says so.
TEST(KivfxRender, InterruptedRenderLeavesAPlayableFileOfTheFramesDone) {
    const fs::path dir = FreshDirectory("interrupt");
    const std::string out = (dir / "long.mov").string();
    const fs::path err = dir / "stderr.txt";
    const pid_t child = StartLongRender(out, err, "64x48");
    ASSERT_GT(child, 0);
    kill(child, SIGINT);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 130);
    const std::string text = ReadText(err);
    const std::size_t said = text.find("holds the ");
    ASSERT_NE(said, std::string::npos) << text;
    const int reported = std::atoi(text.c_str() + said + 10);
    EXPECT_GT(reported, 0) << text;
    EXPECT_EQ(CountFrames(out), reported);
    EXPECT_EQ(FilesIn(dir), std::vector<std::string>{"long.mov"});
}

// Ctrl-C twice ends the render at once, and the hidden file the video was
// being written to goes too. (The second press lands while the frame in
// hand renders, which takes far longer at this size than the signal does;
// should the render have finished first, the file is whole and named.)
TEST(KivfxRender, SecondInterruptLeavesNoHiddenFile) {
    const fs::path dir = FreshDirectory("interrupt_twice");
    const std::string out = (dir / "long.mov").string();
    const fs::path err = dir / "stderr.txt";
    const pid_t child = StartLongRender(out, err, "640x360");
    ASSERT_GT(child, 0);
    kill(child, SIGINT);
    WaitForText(err, "Ctrl-C again", child);
    kill(child, SIGINT);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGINT;
    EXPECT_TRUE(killed || (WIFEXITED(status) && WEXITSTATUS(status) == 130)) << ReadText(err);
    // Whenever the second press landed: no hidden file, and a file under the
    // real name only when it was finished.
    for (const std::string& name : FilesIn(dir)) {
        EXPECT_EQ(name, "long.mov") << "left behind";
        EXPECT_GT(CountFrames(out), 0);
    }
}

// Saved values read back as the same values; a preset that names what the
// plugin lacks, or holds the wrong kind of value, is an error naming it.
TEST(KivfxPreset, RoundTripsAndRejectsUnknownNamesAndKinds) {
    const fs::path dir = FreshDirectory("preset");
    const std::string first = (dir / "first.json").string();
    const std::string second = (dir / "second.json").string();
    CommandResult result =
        RunKivfx({"render", test::PluginPath(), "--demo", "--size", "32x32", "--frames", "1",
                  "--quiet", "--output", (dir / "a").string(), "--set", "Palette=2", "--set",
                  "Motion=0.3", "--set", "Motion_Mode=Motion", "--save-preset", first},
                 dir);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const nlohmann::json saved = nlohmann::json::parse(ReadText(first));
    EXPECT_EQ(saved["parameters"]["Motion"], 0.3);
    EXPECT_EQ(saved["parameters"]["Motion_Mode"], "Motion");
    EXPECT_TRUE(saved["parameters"]["Palette"].is_string());

    result = RunKivfx(
        {"render", test::PluginPath(), "--demo", "--size", "32x32", "--frames", "1", "--quiet",
         "--output", (dir / "b").string(), "--preset", first, "--save-preset", second},
        dir);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(nlohmann::json::parse(ReadText(second)), saved);

    struct Case {
        const char* parameters;
        const char* expected;
    };
    const Case cases[] = {
        {R"({"NoSuchThing": 1})", "unknown parameter 'NoSuchThing'"},
        {R"({"Motion": "loud"})", "'Motion' takes a number"},
        {R"({"Motion": 7})", "out of range"},
        {R"({"Motion_Mode": "Sideways"})", "'Motion_Mode' is an option"},
        {R"({"Motion_Mode": 1})", "'Motion_Mode' is an option"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parameters);
        const fs::path bad = dir / "bad.json";
        std::ofstream(bad) << R"({"parameters": )" << c.parameters << "}";
        fs::remove_all(dir / "c");
        result = RunKivfx({"render", test::PluginPath(), "--demo", "--size", "32x32", "--frames",
                           "1", "--output", (dir / "c").string(), "--preset", bad.string()},
                          dir);
        EXPECT_NE(result.exitCode, 0);
        EXPECT_NE(result.err.find(c.expected), std::string::npos) << result.err;
        EXPECT_FALSE(fs::exists(dir / "c" / "frame_0001.png"));
    }
}

// Hue in degrees and HSV value of an 8-bit colour.
void HueValue(const std::uint8_t* p, double* hue, double* value, double* saturation) {
    const double r = p[0] / 255.0, g = p[1] / 255.0, b = p[2] / 255.0;
    const double hi = std::max({r, g, b}), lo = std::min({r, g, b});
    *value = hi;
    *saturation = hi > 0.0 ? (hi - lo) / hi : 0.0;
    double h = 0.0;
    if (hi - lo > 1e-9) {
        if (hi == r) {
            h = 60.0 * std::fmod((g - b) / (hi - lo) + 6.0, 6.0);
        } else if (hi == g) {
            h = 60.0 * ((b - r) / (hi - lo) + 2.0);
        } else {
            h = 60.0 * ((r - g) / (hi - lo) + 4.0);
        }
    }
    *hue = h;
}

// The flow picture of a disc moving sideways is dominated by the hue of its
// direction: red for right, cyan for left (the legend corner left out).
TEST(KivfxShowField, FlowOfADiscMovingSidewaysShowsItsDirectionAsHue) {
    const fs::path dir = FreshDirectory("flow");
    constexpr int kWidth = 192, kHeight = 108, kFrames = 14;
    struct Case {
        const char* name;
        int step;    // pixels per frame
        double hue;  // expected, degrees
    };
    for (const Case& c : {Case{"right", 4, 0.0}, Case{"left", -4, 180.0}}) {
        SCOPED_TRACE(c.name);
        const fs::path frames = dir / c.name;
        fs::create_directories(frames);
        for (int t = 0; t < kFrames; ++t) {
            Image image;
            image.width = kWidth;
            image.height = kHeight;
            image.pixels.assign(static_cast<std::size_t>(kWidth) * kHeight * 4, 0);
            const int cx = kWidth / 2 + c.step * (t - kFrames / 2);
            for (int y = 0; y < kHeight; ++y) {
                for (int x = 0; x < kWidth; ++x) {
                    const int dx = x - cx, dy = y - kHeight / 2;
                    if (dx * dx + dy * dy < 22 * 22) {
                        std::uint8_t* p = image.At(x, y);
                        p[0] = p[1] = p[2] = 220;
                        p[3] = 255;
                    }
                }
            }
            char name[32];
            std::snprintf(name, sizeof(name), "disc_%02d.png", t);
            std::string error;
            ASSERT_TRUE(headless::WritePng((frames / name).string(), image, &error)) << error;
        }
        const fs::path out = dir / (std::string(c.name) + "_out");
        const CommandResult result =
            RunKivfx({"render", test::PluginPath(), "--input", frames.string(), "--output",
                      (out / "f_%02d.png").string(), "--show-field", "flow", "--quiet",
                      // The view restores every GL state it touches.
                      "--strict"},
                     dir);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        Image last;
        std::string error;
        char name[32];
        std::snprintf(name, sizeof(name), "f_%02d.png", kFrames - 1);
        ASSERT_TRUE(headless::ReadPng((out / name).string(), &last, &error)) << error;
        int coloured = 0, matching = 0;
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                // The legend sits in the lower-right corner (rows bottom-up).
                if (x > kWidth * 3 / 4 && y < kHeight / 3) continue;
                double hue = 0.0, value = 0.0, saturation = 0.0;
                HueValue(last.At(x, y), &hue, &value, &saturation);
                if (value < 0.2 || saturation < 0.5) continue;
                ++coloured;
                const double off = std::fabs(std::remainder(hue - c.hue, 360.0));
                if (off <= 45.0) ++matching;
            }
        }
        EXPECT_GT(coloured, 200) << "the moving disc shows no flow";
        // More than half within 45 degrees of the direction, where hues
        // spread evenly would put a quarter. (The trail behind the disc is
        // clean; inside the flat disc the velocity estimate has no texture
        // to hold on to and wanders.)
        EXPECT_GT(matching, coloured / 2) << matching << " of " << coloured;
    }
}

// Reads an X window dump (xwd, ZPixmap, 24 or 32 bits per pixel) as RGB.
bool ReadXwd(const fs::path& path, int* width, int* height, std::vector<std::uint8_t>* rgb) {
    const std::string data = ReadText(path);
    if (data.size() < 100) return false;
    auto field = [&](int i) {
        const auto* p = reinterpret_cast<const unsigned char*>(data.data() + i * 4);
        return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
               (std::uint32_t{p[2]} << 8) | p[3];
    };
    const std::uint32_t headerSize = field(0), format = field(2), byteOrder = field(7);
    const std::uint32_t bitsPerPixel = field(11), bytesPerLine = field(12);
    const std::uint32_t colours = field(19);
    *width = static_cast<int>(field(4));
    *height = static_cast<int>(field(5));
    if (format != 2 || (bitsPerPixel != 24 && bitsPerPixel != 32)) return false;
    const std::size_t offset = headerSize + colours * 12;
    const std::size_t bytes = bitsPerPixel / 8;
    if (data.size() < offset + bytesPerLine * static_cast<std::size_t>(*height)) return false;
    rgb->resize(static_cast<std::size_t>(*width) * *height * 3);
    for (int y = 0; y < *height; ++y) {
        for (int x = 0; x < *width; ++x) {
            const auto* p = reinterpret_cast<const unsigned char*>(data.data() + offset +
                                                                   y * bytesPerLine + x * bytes);
            std::uint32_t v = 0;
            for (std::size_t k = 0; k < bytes; ++k) {
                const std::size_t shift = byteOrder == 0 ? k : bytes - 1 - k;
                v |= std::uint32_t{p[k]} << (8 * shift);
            }
            std::uint8_t* out = &(*rgb)[(static_cast<std::size_t>(y) * *width + x) * 3];
            out[0] = static_cast<std::uint8_t>(v >> 16);
            out[1] = static_cast<std::uint8_t>(v >> 8);
            out[2] = static_cast<std::uint8_t>(v);
        }
    }
    return true;
}

// The live window on a virtual X display shows the plugin's output: the
// strands' palette colours appear on screen (the window's own backdrop is a
// grey checker). Without a display the command says so.
TEST(KivfxLive, ShowsThePluginsOutputUnderXvfbAndExplainsAMissingDisplay) {
    const fs::path dir = FreshDirectory("live");
    const fs::path shot = dir / "screen.xwd";
    const fs::path log = dir / "live.txt";
    // Closed by the script, not by its own time: --seconds only bounds a run
    // whose script went wrong.
    const std::string live =
        KivfxLine({"live", test::PluginPath(), "--size", "240x136", "--seconds", "500"});
    // The window is looked at once it says it has shown ten frames (or has
    // ended), however long that takes on a loaded machine, then closed.
    const std::string script = live + " > " + Quote(log.string()) + " 2>&1 & pid=$!; " +
                               "while ! grep -q '10 frames shown' " + Quote(log.string()) +
                               "; do kill -0 $pid 2> /dev/null || break; sleep 0.1; done; " +
                               "xwd -root -silent > " + Quote(shot.string()) +
                               "; kill -INT $pid; wait $pid";
    const CommandResult result =
        RunShell("xvfb-run -a -s '-screen 0 320x240x24' sh -c " + Quote(script), dir);
    const std::string text = ReadText(log);
    ASSERT_EQ(result.exitCode, 0) << result.err << text;
    EXPECT_NE(text.find("first frame shown"), std::string::npos) << text;
    EXPECT_NE(text.find("10 frames shown"), std::string::npos) << text;

    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    ASSERT_TRUE(ReadXwd(shot, &width, &height, &rgb)) << "no screenshot";
    int colourful = 0;
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
        double hue = 0.0, value = 0.0, saturation = 0.0;
        HueValue(&rgb[i], &hue, &value, &saturation);
        if (value > 0.3 && saturation > 0.5) ++colourful;
    }
    EXPECT_GT(colourful, 100) << "no strand colours on screen";

    const CommandResult noDisplay = RunShell(
        "env -u DISPLAY -u WAYLAND_DISPLAY " + KivfxLine({"live", test::PluginPath()}), dir);
    EXPECT_NE(noDisplay.exitCode, 0);
    EXPECT_NE(noDisplay.err.find("needs a display"), std::string::npos) << noDisplay.err;
}

}  // namespace
}  // namespace kivfx::tool
