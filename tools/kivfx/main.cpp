// kivfx: inspect an FFGL plugin, render offline through it and watch it live,
// speaking only the FFGL protocol like a VJ host.
//
//   kivfx info PLUGIN_FILE
//   kivfx render PLUGIN_FILE [options]
//   kivfx live PLUGIN_FILE [options]
//   kivfx demo [--output DIR] [--plugin PATH]
//
// Every sub-command has --help.

#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "tools/kivfx/Common.h"
#include "tools/kivfx/Live.h"
#include "tools/kivfx/RenderJob.h"
#include "tools/kivfx/Sinks.h"

namespace {

using namespace kivfx::tool;

// The fields the plugin can draw instead of its picture (FX_SHOW_FIELD).
const std::vector<std::string> kFields = {"mask", "motion", "flow", "reveal"};

// --size WxH: checked here so the message names the option and the form.
CLI::Option* AddSize(CLI::App* command, int* width, int* height, const std::string& help) {
    return command
        ->add_option_function<std::string>(
            "--size",
            [width, height](const std::string& text) {
                if (!ParseSize(text, width, height))
                    throw CLI::ValidationError("--size", "expects WxH, e.g. 640x360");
            },
            help)
        ->type_name("WxH");
}

void AddParameterOptions(CLI::App* command, std::vector<std::string>* settings,
                         std::string* preset) {
    command
        ->add_option("--set", *settings,
                     "a parameter by name or display name; options by label or index, ranges in "
                     "their own units (repeatable)")
        ->type_name("NAME=VALUE")
        ->allow_extra_args(false);
    command
        ->add_option("--preset", *preset,
                     "apply a preset (JSON, values by parameter name) before any --set")
        ->type_name("FILE.json");
}

int Run(int argc, char** argv) {
    CLI::App app{"kivfx: inspect an FFGL plugin, render offline through it and watch it live",
                 "kivfx"};
    app.require_subcommand(1);
    app.fallthrough(false);

    // --- info ---
    std::string infoPlugin;
    CLI::App* info = app.add_subcommand("info", "describe a plugin and its parameters");
    info->add_option("plugin", infoPlugin, "the plugin file (.so)")->required();

    // --- render ---
    RenderJob job;
    bool demoInput = false;
    std::string background = "black";
    CLI::App* render = app.add_subcommand("render", "render offline through a plugin");
    render->add_option("plugin", job.pluginPath, "the plugin file (.so)")->required();
    CLI::Option* inputOption = render->add_option(
        "--input", job.input,
        "a video file (mp4, mov, mkv, webm, ...), a PNG file (used for every frame), a numbered "
        "sequence as a printf pattern (frames/img_%04d.png) or a directory of PNG files; without "
        "it the built-in demo performer");
    render->add_flag("--demo", demoInput, "the built-in demo performer (the default)")
        ->excludes(inputOption);
    render
        ->add_option("--output", job.output,
                     "a video file (.mov keeps alpha with ProRes 4444, .webm with VP9, .mp4 is "
                     "H.264 over --background), a directory (frame_0000.png ...) or a pattern "
                     "such as out/shot_%03d.png")
        ->capture_default_str();
    AddSize(render, &job.width, &job.height,
            "viewport announced to the plugin and output size (default: the input's size, "
            "320x180 for the demo)");
    render
        ->add_option("--frames", job.frames,
                     "frames to render (default: the input's length, else 48)")
        ->check(CLI::PositiveNumber);
    render
        ->add_option_function<std::string>(
            "--fps",
            [&job](const std::string& text) {
                Rational rate;
                if (!ParseRate(text, &rate))
                    throw CLI::ValidationError("--fps",
                                               "expects a rate such as 25, 29.97, 30000/1001 or "
                                               "ntsc, got '" +
                                                   text + "'");
                job.fps = rate;
            },
            "output frame rate; host time advances 1/F seconds per frame (default: a video's "
            "own rate and time stamps, else 24)")
        ->type_name("F");
    render
        ->add_option_function<double>(
            "--bpm", [&job](double bpm) { job.bpm = static_cast<float>(bpm); },
            "send beat info at B beats per minute, four beats a bar")
        ->check(CLI::Range(0.001, 1000.0));
    AddParameterOptions(render, &job.settings, &job.preset);
    render
        ->add_option("--save-preset", job.savePreset,
                     "write the parameter values in force (JSON) before rendering")
        ->type_name("FILE.json");
    render
        ->add_option("--instances", job.instances,
                     "render through K instances side by side (outputs tiled)")
        ->check(CLI::Range(1, 16));
    render->add_option(
        "--contact-sheet", job.contactSheet,
        "where to write the overview of a PNG render (default DIR/contact_sheet.png)");
    render->add_option("--codec", job.codec,
                       "an FFmpeg video encoder for a video --output (prores_ks, qtrle, png, "
                       "libvpx-vp9, libx264, ffv1, ...)");
    render
        ->add_option("--background", background,
                     "colour under the picture for codecs without alpha (#rrggbb, black, "
                     "white, grey, green, blue)")
        ->capture_default_str();
    render
        ->add_option("--show-field", job.showField,
                     "draw one of the framework's fields instead of the picture: mask, motion, "
                     "flow (body velocity: direction as hue, speed as brightness) or reveal")
        ->check(CLI::IsMember(kFields));
    bool overwrite = false, never = false;
    CLI::Option* yes = render->add_flag(
        "-y,--overwrite", overwrite,
        "replace an existing output (a video, the frames of a PNG sequence, a preset)");
    render->add_flag("-n,--no-overwrite", never, "never replace an existing output, never ask")
        ->excludes(yes);
    render->add_flag("--strict", job.strict, "fail when the plugin disturbs the host's GL state");
    render->add_flag("--quiet,-q", job.quiet, "no progress, errors only");

    // --- live ---
    LiveOptions live;
    CLI::App* liveCommand =
        app.add_subcommand("live",
                           "show a plugin's output live in a window, with keys to set "
                           "its parameters");
    liveCommand->add_option("plugin", live.pluginPath, "the plugin file (.so)")->required();
    CLI::Option* liveInput = liveCommand->add_option(
        "--input", live.input,
        "a video file (looped), an image or a PNG sequence; without it the demo performer");
    liveCommand->add_option("--camera", live.camera, "a V4L2 camera such as /dev/video0")
        ->excludes(liveInput);
    AddSize(liveCommand, &live.width, &live.height,
            "viewport announced to the plugin (default: the input's size, 640x360 for the demo)");
    AddParameterOptions(liveCommand, &live.settings, &live.preset);
    liveCommand
        ->add_option("--save-preset", live.savePreset, "where the S key writes the values in force")
        ->type_name("FILE.json");
    liveCommand
        ->add_option_function<double>(
            "--bpm", [&live](double bpm) { live.bpm = static_cast<float>(bpm); },
            "send beat info at B beats per minute")
        ->check(CLI::Range(0.001, 1000.0));
    liveCommand->add_option("--show-field", live.showField, "as for render")
        ->check(CLI::IsMember(kFields));
    liveCommand
        ->add_option("--seconds", live.seconds,
                     "close by itself after this many seconds (0: when closed)")
        ->check(CLI::NonNegativeNumber);

    // --- demo ---
    RenderJob demo;
    demo.pluginPath = ExecutableDirectory() + "/KivFlow.so";
    demo.output = "out/demo";
    demo.width = kDefaultWidth;
    demo.height = kDefaultHeight;
    demo.frames = kDefaultFrames;
    demo.printDescription = true;
    // The tool's own demo replaces its own frames: the set-up line in the
    // README runs it again after every build.
    demo.overwrite = Overwrite::kAlways;
    CLI::App* demoCommand =
        app.add_subcommand("demo", "render the built-in demo through the Kiv Flow plugin");
    demoCommand->add_option("--output", demo.output, "where the frames go")->capture_default_str();
    demoCommand->add_option("--plugin", demo.pluginPath, "the plugin file")->capture_default_str();
    AddSize(demoCommand, &demo.width, &demo.height, "frame size (default 320x180)");
    demoCommand->add_option("--frames", demo.frames, "frames to render")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();

    CLI::App* help = app.add_subcommand("help", "this overview");

    // An option given twice takes its last value, as in ffmpeg (a script
    // adds to a line from elsewhere); lists such as --set keep every one.
    for (CLI::App* command : {render, liveCommand, demoCommand}) {
        for (CLI::Option* option : command->get_options()) {
            if (option->get_expected_max() <= 1)
                option->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
        }
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        return Fail(std::string(e.what()) +
                        " (kivfx --help lists the commands, kivfx COMMAND "
                        "--help their options)",
                    kExitUsage);
    }

    if (help->parsed()) {
        std::fputs(app.help().c_str(), stdout);
        return 0;
    }
    if (info->parsed()) return RunInfo(infoPlugin);
    if (render->parsed()) {
        if (overwrite) job.overwrite = Overwrite::kAlways;
        if (never) job.overwrite = Overwrite::kNever;
        if (!ParseColour(background, &job.background))
            return Fail("--background expects #rrggbb or a colour name, got '" + background + "'",
                        kExitUsage);
        return RunRenderJob(job);
    }
    if (liveCommand->parsed()) return RunLive(live);
    std::printf("Rendering the built-in demo (%d frames, %dx%d, %g fps) into %s\n\n", demo.frames,
                demo.width, demo.height, kDefaultFps, demo.output.c_str());
    std::fflush(stdout);
    return RunRenderJob(demo);
}

}  // namespace

int main(int argc, char** argv) {
    // Everything that can go wrong is reported as an error line; an
    // exception (out of memory, a filesystem error) is no different.
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kivfx: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "kivfx: unexpected failure\n");
    }
    return kExitFailure;
}
