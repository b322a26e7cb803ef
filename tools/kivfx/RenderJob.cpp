#include "tools/kivfx/RenderJob.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <thread>
#include <memory>

extern "C" {
#include <libavutil/rational.h>
#include <libswscale/swscale.h>
}

#include "headless/Renderer.h"
#include "tools/kivfx/Common.h"
#include "tools/kivfx/FrameQueue.h"
#include "tools/kivfx/Progress.h"
#include "tools/kivfx/Session.h"
#include "tools/kivfx/Sinks.h"
#include "tools/kivfx/Sources.h"
#include "tools/kivfx/VideoWriter.h"

namespace kivfx::tool {
namespace {

using headless::Image;

constexpr std::size_t kDeviationLinesShown = 10;

Rational RateOf(double fps) {
    const AVRational q = av_d2q(fps, 1000000);
    return {q.num, q.den};
}

// The picture scaled to fit inside width x height with its shape kept,
// centred, transparent around (premultiplied, so edges do not fringe).
Image Fitted(const Image& picture, int width, int height) {
    const Image source = headless::Premultiplied(picture);
    const double scale = std::min(static_cast<double>(width) / source.width,
                                  static_cast<double>(height) / source.height);
    const int w = std::max(1, static_cast<int>(std::lround(source.width * scale)));
    const int h = std::max(1, static_cast<int>(std::lround(source.height * scale)));
    Image out;
    out.width = width;
    out.height = height;
    out.premultiplied = true;
    out.pixels.assign(static_cast<std::size_t>(width) * height * 4, 0);
    SwsContext* scaler = sws_getContext(source.width, source.height, AV_PIX_FMT_RGBA, w, h,
                                        AV_PIX_FMT_RGBA, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (scaler == nullptr) return out;
    const std::uint8_t* from[4] = {source.pixels.data(), nullptr, nullptr, nullptr};
    const int fromStride[4] = {source.width * 4, 0, 0, 0};
    const std::size_t x0 = static_cast<std::size_t>(width - w) / 2;
    const std::size_t y0 = static_cast<std::size_t>(height - h) / 2;
    std::uint8_t* to[4] = {&out.pixels[(y0 * width + x0) * 4], nullptr, nullptr, nullptr};
    const int toStride[4] = {width * 4, 0, 0, 0};
    sws_scale(scaler, from, fromStride, 0, source.height, to, toStride);
    sws_freeContext(scaler);
    return out;
}

// The label of an option parameter's value in force, empty when the
// plugin has no such parameter.
std::string OptionInForce(const headless::Renderer& renderer, const PluginDescription& d,
                          const std::string& name) {
    const ParameterDescription* p = FindParameter(d, name);
    if (p == nullptr) return "";
    return DisplayValue(*p, renderer.Plugin().GetParameter(renderer.Instance(0), p->index));
}

// What the render shares with the live window: the plugin, its starting
// values, the input and the size (the demo's is kDefaultWidth x
// kDefaultHeight).
JobRequest RequestOf(const RenderJob& job) {
    JobRequest request;
    request.pluginPath = job.pluginPath;
    request.preset = job.preset;
    request.settings = job.settings;
    request.showField = job.showField;
    request.source = {job.input, ""};
    request.width = job.width;
    request.height = job.height;
    request.fallbackWidth = kDefaultWidth;
    request.fallbackHeight = kDefaultHeight;
    request.describe = job.printDescription;
    return request;
}

bool Opaque(const Image& image) {
    for (std::size_t i = 3; i < image.pixels.size(); i += 4) {
        if (image.pixels[i] != 255) return false;
    }
    return true;
}

}  // namespace

int RunInfo(const std::string& pluginPath) {
    Session session;
    std::string error;
    if (!OpenSession(pluginPath, &session, &error)) return Fail(error);
    PrintDescription(pluginPath, session.description);
    return 0;
}

int RunRenderJob(const RenderJob& job) {
    // An offline render must come out the same every time: the effect's own
    // clock then follows the host time this renderer sends (1/fps a frame)
    // instead of the wall clock. A value the user set is kept.
    setenv("FX_DEMO_CLOCK", "1", 0);
    PreparedJob prepared;
    JobFailure failure;
    const JobRequest request = RequestOf(job);
    if (!OpenPlugin(request, &prepared, &failure)) return Fail(failure.message, failure.exitCode);
    // A video's audio is queued for copying only when a video is written.
    OutputKind outputKind = OutputKind::kPngFolder;
    std::string error;
    if (!ClassifyOutput(job.output, &outputKind, &error)) return Fail(error, kExitUsage);
    if (!OpenInput(request, outputKind == OutputKind::kVideo, &prepared, &failure))
        return Fail(failure.message, failure.exitCode);
    const Session& session = prepared.session;
    FrameSource* input = prepared.input.get();
    const int width = prepared.width, height = prepared.height;
    // A video's own rate is the output's unless --fps says otherwise; its
    // time stamps drive the host time.
    Rational rate = input->Rate();
    if (job.fps) rate = *job.fps;
    if (rate.num <= 0) rate = RateOf(kDefaultFps);
    const double fps = rate.Value();
    const bool ownTimes = input->Timed() && !job.fps;
    // -ss: a video goes to the picture at that time, pictures and the demo
    // start that many frames in; the output starts at 0 either way.
    int skip = 0;
    if (job.start > 0.0) {
        if (input->Timed()) {
            if (!input->Seek(job.start, &error)) return Fail(error);
        } else {
            skip = static_cast<int>(std::lround(job.start * fps));
        }
    }
    int frames = job.frames;
    if (frames <= 0) {
        frames = input->Length() > 0 ? std::max(1, input->Length() - skip) : kDefaultFrames;
        if (job.duration)
            frames = std::max(1, static_cast<int>(std::ceil(*job.duration * fps - 1e-9)));
        // A timed input ends by its own times (below) or at its end.
        if (job.duration && input->Timed()) frames = std::numeric_limits<int>::max();
    }
    auto note = [&](const std::string& text) {
        if (!job.quiet && !text.empty()) std::fprintf(stderr, "kivfx: note: %s\n", text.c_str());
    };
    // A picture played at another rate than its own leaves its sound behind:
    // the sound goes, with a note, rather than out of step.
    VideoReader* video = input->Video();
    if (video != nullptr && video->AudioStream() != nullptr && job.fps &&
        std::fabs(input->Rate().Value() - fps) > 1e-6 * fps) {
        video->DropAudio();
        char text[200];
        std::snprintf(text, sizeof(text),
                      "--fps %.6g plays the %.6g fps input %.3gx as fast; its sound is left "
                      "out, as it would no longer match the picture",
                      fps, input->Rate().Value(), fps / input->Rate().Value());
        note(text);
    }

    // Nothing the run reads is ever written over, whatever -y says.
    std::vector<std::string> reads = input->Files();
    if (!job.preset.empty()) reads.push_back(job.preset);
    reads.push_back(job.pluginPath);
    if (!job.savePreset.empty()) {
        std::vector<std::string> taken = reads;
        taken.push_back(job.output);
        if (!MayWrite(job.savePreset, job.overwrite, taken, &error)) return Fail(error);
    }

    SinkRequest sinkRequest;
    sinkRequest.output = job.output;
    sinkRequest.contactSheet = job.contactSheet;
    sinkRequest.codec = job.codec;
    sinkRequest.background = job.background;
    sinkRequest.width = width * job.instances;
    sinkRequest.height = height;
    sinkRequest.rate = rate;
    if (ownTimes) sinkRequest.timeBase = input->TimeBase();
    sinkRequest.audioFrom = input->Video();
    sinkRequest.start = ownTimes ? job.start : 0.0;
    sinkRequest.overwrite = job.overwrite;
    sinkRequest.reads = reads;
    sinkRequest.quiet = job.quiet;
    std::unique_ptr<FrameSink> sink = OpenSink(sinkRequest, &error);
    if (!sink) return Fail(error);

    headless::RendererOptions options;
    options.instances = job.instances;
    std::string summary;
    std::unique_ptr<headless::Renderer> renderer = StartRenderer(prepared, options, &error);
    if (!renderer) {
        sink->Abandon(&summary);
        return Fail(error);
    }
    if (!job.savePreset.empty()) {
        if (!WritePreset(job.savePreset, session.description,
                         ValuesInForce(*renderer, session.description), &error)) {
            sink->Abandon(&summary);
            return Fail(error);
        }
        if (!job.quiet)
            std::fprintf(stderr, "kivfx: saved the preset %s\n", job.savePreset.c_str());
    }

    // What the size does to the input's shape, said before it happens.
    const bool reshaped = input->Width() > 0 && static_cast<long>(input->Width()) * height !=
                                                    static_cast<long>(input->Height()) * width;
    if (reshaped) {
        const std::string from =
            std::to_string(input->Width()) + "x" + std::to_string(input->Height());
        const std::string to = std::to_string(width) + "x" + std::to_string(height);
        note(job.pad ? "the " + from + " input is fitted inside " + to +
                           " with its shape kept, transparent around it"
                     : "the " + from + " input is stretched to " + to +
                           " (its shape changes); --fit pad keeps its shape");
    }
    // Settings that make the picture other than a person expects.
    if (job.showField == "reveal" &&
        OptionInForce(*renderer, session.description, "Motion_Mode").rfind("Motion", 0) != 0) {
        note(
            "the reveal field stays black unless Motion_Mode is Motion (--set "
            "Motion_Mode=Motion)");
    }
    bool alphaChecked = false;

    InstallInterruptHandler(job.quiet);
    const int expected = frames == std::numeric_limits<int>::max()
                             ? static_cast<int>(std::ceil(*job.duration * fps))
                             : frames;
    Progress progress(expected, job.quiet ? Progress::Mode::kQuiet : Progress::Mode::kAuto);
    auto failAt = [&](int frame, const std::string& message) {
        progress.Finish();
        sink->Abandon(&summary);
        return Fail("frame " + std::to_string(frame) + ": " + message + " (" + summary + ")");
    };
    // The input stopped short: what was rendered is true but not the whole,
    // so it keeps no name that says otherwise.
    auto inputEnded = [&](const std::string& message) {
        progress.Finish();
        sink->FinishPartial(&summary);
        return Fail(message + " (" + summary + ")");
    };
    int done = 0;
    bool wholeInput = false;  // the input's end was reached
    // The plugin's own time against the whole run's, for the summary: what
    // the tool adds is the difference.
    const auto runStart = std::chrono::steady_clock::now();
    double effectSeconds = 0.0;

    // Decoding runs ahead of the effect and encoding behind it, each on a
    // thread of its own, so the tool adds little beyond the plugin's frame.
    // The GL context stays on this thread. Frames keep their order: one
    // decoder, one encoder.
    struct Decoded {
        FrameSource::Result result = FrameSource::Result::kEnd;
        Image image;
        double seconds = 0.0;
        std::string error;
        std::string note;
    };
    struct Rendered {
        Image image;
        int frame = 0;
        double seconds = 0.0;
    };
    constexpr std::size_t kQueueDepth = 2;
    FrameQueue<Decoded> decoded(kQueueDepth);
    FrameQueue<Rendered> rendered(kQueueDepth);
    std::thread decoder([&] {
        for (int frame = 0; frame < frames; ++frame) {
            Decoded d;
            d.seconds = (frame + skip) / fps;
            d.result = input->Next(frame + skip, width, height, &d.image, &d.seconds, &d.error);
            d.note = input->TakeNote();
            // The plugin takes premultiplied pictures: made here, off the
            // render thread (alpha, which the opaque check reads, is kept).
            if (d.result == FrameSource::Result::kFrame) {
                d.image = job.pad && reshaped ? Fitted(d.image, width, height)
                                              : headless::Premultiplied(d.image);
            }
            const bool last = d.result != FrameSource::Result::kFrame;
            if (!decoded.Push(std::move(d)) || last) break;
        }
        decoded.Close();
    });
    std::string writeError;
    int writeFailedAt = -1;
    std::thread encoder([&] {
        while (std::optional<Rendered> r = rendered.Pop()) {
            if (!sink->Write(r->image, r->frame, r->seconds, &writeError)) {
                writeFailedAt = r->frame;
                rendered.Close();
                // Unblocks the renderer, whose next push now fails.
                while (rendered.Pop()) {
                }
                return;
            }
        }
    });
    // Both threads done before the sink is finished or abandoned.
    auto joinThreads = [&] {
        decoded.Close();
        rendered.Close();
        if (decoder.joinable()) decoder.join();
        if (encoder.joinable()) encoder.join();
    };
    auto stopAt = [&](int frame, const std::string& message) {
        joinThreads();
        return failAt(frame, message);
    };

    // Each frame's read-back is started after its drawing and taken after
    // the next frame's, so waiting for it overlaps the plugin's work.
    std::optional<Rendered> pending;
    int slot = 0;
    bool encoderFailed = false;
    auto handOver = [&] {
        if (!pending || encoderFailed) return;
        const auto readStart = std::chrono::steady_clock::now();
        pending->image = renderer->FinishRead(1 - slot);
        effectSeconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - readStart).count();
        encoderFailed = !rendered.Push(std::move(*pending));
        pending.reset();
        if (encoderFailed) return;
        ++done;
        progress.Update(done);
    };
    std::string endedShort;  // the input ended before it said it would
    for (int frame = 0; frame < frames && !Interrupted() && !encoderFailed; ++frame) {
        std::optional<Decoded> d = decoded.Pop();
        if (!d) break;  // the frames asked for are done
        note(d->note);
        if (d->result == FrameSource::Result::kEnd) {
            // A container that announced more frames than it gave is cut
            // short (a copy that stopped, a damaged file).
            if (input->Video() != nullptr && input->Length() > 0 && frame < input->Length() &&
                job.start <= 0.0) {
                endedShort = input->Files().front() + ": the input ended after " +
                             std::to_string(frame) + " of " + std::to_string(input->Length()) +
                             " frames";
            } else {
                wholeInput = true;
            }
            break;
        }
        if (d->result == FrameSource::Result::kError) return stopAt(frame, d->error);
        double seconds = d->seconds;
        if (ownTimes) {
            seconds -= job.start;
            // -t: the pictures that start within it.
            if (job.duration && seconds >= *job.duration - 1e-9) break;
        } else {
            seconds = frame / fps;
        }
        const Image& source = d->image;
        if (!alphaChecked) {
            alphaChecked = true;
            if (input->Width() > 0 && Opaque(source) &&
                OptionInForce(*renderer, session.description, "Mask_Source").rfind("Alpha", 0) == 0)
                note(
                    "the input is opaque, so with Mask_Source at Alpha the whole frame is the "
                    "body; for footage without alpha try the luma key (--set "
                    "Mask_Source=\"Luma Key\")");
        }
        renderer->SetInput(source);
        // The plugin's frame: its processing and the read-back, which
        // waits for the drawing to finish.
        const auto effectStart = std::chrono::steady_clock::now();
        if (!renderer->Process(seconds, job.bpm, &error))
            return stopAt(frame, "rendering failed: " + error);
        renderer->StartRead(slot);
        effectSeconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - effectStart).count();
        handOver();  // the frame before
        pending = Rendered{Image(), frame, seconds};
        slot = 1 - slot;
    }
    handOver();
    joinThreads();
    if (writeFailedAt >= 0) return failAt(writeFailedAt, writeError);
    if (!endedShort.empty()) return inputEnded(endedShort);
    progress.Finish();
    const bool interrupted = Interrupted();
    const bool toTheEnd = wholeInput || (done == input->Length() && job.start <= 0.0);
    if (video != nullptr && !interrupted && !job.duration && toTheEnd) {
        if (!sink->InputComplete(&error)) {
            sink->Abandon(&summary);
            return Fail(error + " (" + summary + ")");
        }
    }
    if (!sink->Finish(interrupted, &summary, &error)) return Fail(error);
    const double runSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - runStart).count();
    if (!job.quiet && done > 0) {
        std::fprintf(stderr,
                     "kivfx: %d frame(s) in %.1f s: %.0f ms a frame, of which the plugin's own "
                     "processing %.0f ms\n",
                     done, runSeconds, 1000.0 * runSeconds / done, 1000.0 * effectSeconds / done);
    }

    // A copy: the renderer is gone before the exit status is worked out.
    const std::vector<std::string> deviations = renderer->Deviations();
    if (!deviations.empty()) {
        std::fprintf(stderr,
                     "kivfx: %s: the plugin left the host's GL state changed %zu time(s):\n",
                     job.strict ? "error" : "warning", deviations.size());
        for (std::size_t i = 0; i < deviations.size() && i < kDeviationLinesShown; ++i) {
            std::fprintf(stderr, "  %s\n", deviations[i].c_str());
        }
    }
    renderer.reset();
    if (interrupted) {
        std::fprintf(stderr, "kivfx: %s\n", summary.c_str());
        return kExitInterrupted;
    }
    if (!job.quiet) std::printf("%s\n", summary.c_str());
    return job.strict && !deviations.empty() ? kExitFailure : 0;
}

}  // namespace kivfx::tool
