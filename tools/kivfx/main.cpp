// kivfx: inspect an FFGL plugin, render offline through it and watch it live,
// speaking only the FFGL protocol like a VJ host.
//
//   kivfx info [PLUGIN_FILE]
//   kivfx render [PLUGIN_FILE] [options]
//   kivfx live [PLUGIN_FILE] [options]
//   kivfx demo [--output DIR] [--plugin PATH]
//   kivfx help [COMMAND]
//
// Every sub-command has --help; without a plugin file the Kiv Flow library
// built beside kivfx is used.

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <exception>
#include <string>
#include <vector>

#include "tools/kivfx/Common.h"
#include "tools/kivfx/Live.h"
#include "tools/kivfx/RenderJob.h"
#include "tools/kivfx/Sinks.h"
#include "tools/kivfx/VideoWriter.h"

namespace {

using namespace kivfx::tool;

// The fields the plugin can draw instead of its picture (FX_SHOW_FIELD).
const std::vector<std::string> kFields = {"mask", "motion", "flow", "reveal"};

// Edits (insert, delete, replace) from one word to another: how far a
// mistyped option is from the one meant.
std::size_t EditDistance(const std::string& a, const std::string& b) {
    // One row of the edit table is enough: before the inner loop, row[j] holds the distance
    // between the first i-1 letters of a and the first j letters of b. The loop then overwrites it
    // with the distance for the first i letters of a.
    std::vector<std::size_t> row(b.size() + 1);
    // Row zero: turning the empty start of a into the first j letters of b takes j insertions.
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // diagonal carries the previous row's value at j-1, the cell up and to the left, because
        // row[j-1] has already been overwritten by the time column j is computed.
        std::size_t diagonal = row[0];
        // First column: the first i letters of a become the empty word by i deletions.
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            // The cell is the cheapest of deletion, insertion, and match or substitution (the
            // comparison adds 1 only when the letters differ). For "rendr" against "render" the
            // last cell comes to 1, a single insertion.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            // The old row[j], saved at the top of this iteration, is the up-left cell for column
            // j+1.
            diagonal = above;
        }
    }
    // After the last row, the last cell is the distance between the whole of a and the whole of b.
    return row[b.size()];
}

// The known word nearest `word`, if near enough to be a slip (a third of
// its letters at most, or the start of exactly one); empty otherwise.
std::string Nearest(const std::string& word, const std::vector<std::string>& known) {
    std::string best;
    // The bar is strict: only a distance below size/3+1 counts. "rendr" (5 letters) gets 2, so
    // only 0 or 1 passes; "--fram" (6 letters) gets 3, so its distance of 2 to "--frames" passes.
    std::size_t bestDistance = word.size() / 3 + 1;
    std::vector<std::string> starting;
    for (const std::string& candidate : known) {
        // Prefixes are collected only from three letters up, so a lone "r" or "-" never counts as
        // the start of a word.
        if (word.size() >= 3 && candidate.rfind(word, 0) == 0) starting.push_back(candidate);
        const std::size_t d = EditDistance(word, candidate);
        // Strict less-than keeps the earlier candidate in list order when two are equally near.
        if (d < bestDistance) {
            bestDistance = d;
            best = candidate;
        }
    }
    // The prefix rule is only a fallback. "ren" is 3 edits from "render", above its bar of 2, but
    // as the start of that one command it is still suggested. A start shared by two candidates
    // gives nothing.
    if (best.empty() && starting.size() == 1) best = starting.front();
    return best;
}

// "did you mean ...?" for the first word a command does not know: an option
// of the sub-command given, or the sub-command itself.
std::string Suggestion(const CLI::App& app, int argc, char** argv) {
    // With no word after the program name there is nothing to correct.
    if (argc < 2) return "";
    std::vector<std::string> commands;
    // An empty filter lists every sub-command.
    for (const CLI::App* command : app.get_subcommands({})) commands.push_back(command->get_name());
    const std::string first = argv[1];
    const CLI::App* command = nullptr;
    // The sub-command is matched by exact name. The parser has already rejected the line, so this
    // only decides which kind of slip to look for: a command or an option.
    for (const CLI::App* c : app.get_subcommands({})) {
        if (c->get_name() == first) command = c;
    }
    if (command == nullptr) {
        // A leading option word, such as a misspelt --version, is not compared with command names.
        if (first.empty() || first[0] == '-') return "";
        const std::string near = Nearest(first, commands);
        return near.empty() ? "" : "unknown command '" + first + "'; did you mean " + near + "?";
    }
    std::vector<std::string> options;
    for (const CLI::Option* option : command->get_options({})) {
        // Names are stored without their dashes, so they are given back "--" or "-" to compare
        // with words as typed.
        for (const std::string& name : option->get_lnames()) options.push_back("--" + name);
        for (const std::string& name : option->get_snames()) options.push_back("-" + name);
    }
    for (int i = 2; i < argc; ++i) {
        std::string word = argv[i];
        // Skipped: plain values, a lone "-", and words such as -0.5 whose second character is a
        // digit.
        if (word.size() < 2 || word[0] != '-' || std::isdigit(static_cast<unsigned char>(word[1])))
            continue;
        // "--fps=30" is compared as "--fps"; a word without '=' stays whole, because find gives
        // npos.
        word = word.substr(0, word.find('='));
        // Known options are passed over. The first unknown one ends the scan, whether or not
        // anything is near it.
        if (std::find(options.begin(), options.end(), word) != options.end()) continue;
        const std::string near = Nearest(word, options);
        std::string message = "unknown option " + word;
        message += " for " + first;
        if (!near.empty()) message += "; did you mean " + near + "?";
        return message;
    }
    // An empty string means no word is to blame, and the caller shows the parser's own message.
    return "";
}

// Whether a path names a clip or pictures rather than a plugin.
bool LooksLikeAClip(const std::string& path) {
    // The extension is lower-cased, so ".PNG" and ".MOV" count as well.
    const std::string ext = Lower(std::filesystem::path(path).extension().string());
    // .webm, .gif and .jpg are listed beside IsVideoPath's own test, and an existing directory
    // counts whatever its name.
    return VideoWriter::IsVideoPath(path) || ext == ".png" || ext == ".webm" || ext == ".gif" ||
           ext == ".jpg" || IsPattern(path) || std::filesystem::is_directory(path);
}

// The plugin a command loads: the one named, else the Kiv Flow library
// built beside kivfx. A clip where the plugin goes is a slip worth naming.
bool ResolvePlugin(std::string* plugin, std::string* error) {
    if (plugin->empty()) {
        *plugin = ExecutableDirectory() + "/KivFlow.so";
        return true;
    }
    // Only a path the user named is tested, so the default never trips this check.
    if (LooksLikeAClip(*plugin)) {
        *error = "'" + *plugin +
                 "' is a clip or pictures, not a plugin: give it with --input (without a plugin "
                 "kivfx uses the Kiv Flow library built beside it)";
        return false;
    }
    return true;
}

// A number within limits, the limits said as a person writes them (the
// parser's own range check prints its bounds with six decimals, and the
// largest double in full).
CLI::Validator Within(double low, double high, const std::string& what) {
    // The text is parsed and checked against low and high, both bounds included. An empty returned
    // string means accepted; any other text is the message.
    return CLI::Validator(
        [=](const std::string& text) {
            double value = 0.0;
            if (!ParseDouble(text, &value) || value < low || value > high) {
                char limits[96];
                // %g keeps the bounds short: Within(0.001, 1000.0, ...) reads "0.001 to 1000".
                std::snprintf(limits, sizeof(limits), "%g to %g", low, high);
                return "expects " + what + " from " + limits + ", got '" + text + "'";
            }
            return std::string();
        },
        "");
}

// A count of frames: a whole number from 1.
CLI::Validator FrameCount() {
    return CLI::Validator(
        [](const std::string& text) {
            int value = 0;
            // Text ParseInt cannot read, zero and negative numbers all fail the same way.
            if (!ParseInt(text, &value) || value < 1)
                return "expects a whole number of frames from 1, got '" + text + "'";
            return std::string();
        },
        "");
}

// --size WxH: checked here so the message names the option and the form.
CLI::Option* AddSize(CLI::App* command, int* width, int* height, const std::string& help) {
    return command
        ->add_option_function<std::string>(
            "--size",
            [width, height](const std::string& text) {
                // ParseSize fills width and height. A failure throws a ValidationError tagged
                // --size, which reaches Run's ParseError handler.
                if (!ParseSize(text, width, height))
                    throw CLI::ValidationError(
                        "--size",
                        "expects WxH with each side from 1 to 16384, e.g. 640x360; got '" + text +
                            "'");
            },
            help)
        ->type_name("WxH");
}

void AddParameterOptions(CLI::App* command, std::vector<std::string>* settings,
                         std::string* preset) {
    // With allow_extra_args(false), each --set takes exactly one word. The list grows by one entry
    // per --set, and the words that follow are not swallowed into it.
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
    // Exactly one sub-command must be given. This is what lets the end of Run treat whatever
    // remains as demo.
    app.require_subcommand(1);
    // Options that come after a sub-command's name are not handed back up to the top level.
    app.fallthrough(false);
    // The parser answers --version by throwing CallForVersion, which is caught after parsing.
    app.set_version_flag("--version", std::string("kivfx ") + KIVFX_VERSION);

    // --- info ---
    std::string infoPlugin;
    CLI::App* info = app.add_subcommand("info", "describe a plugin and its parameters");
    info->add_option("plugin", infoPlugin,
                     "the plugin file (.so; default: KivFlow.so beside kivfx)");

    // --- render ---
    RenderJob job;
    bool demoInput = false;
    // The background stays text until parsing is done. ParseColour turns it into job.background
    // later, so a bad colour gets its own message.
    std::string background = "black";
    CLI::App* render = app.add_subcommand("render", "render offline through a plugin");
    render->add_option("plugin", job.pluginPath,
                       "the plugin file (.so; default: KivFlow.so beside kivfx)");
    CLI::Option* inputOption = render->add_option(
        "--input", job.input,
        "a video file (mp4, mov, mkv, webm, ...), a PNG file (used for every frame), a numbered "
        "sequence as a printf pattern (frames/img_%04d.png) or a directory of PNG files; without "
        "it the built-in demo performer");
    // Giving --demo together with --input is refused by the parser.
    render->add_flag("--demo", demoInput, "the built-in demo performer (the default)")
        ->excludes(inputOption);
    // capture_default_str shows job.output's value at this point as the default in the help.
    render
        ->add_option("--output", job.output,
                     "a video file (.mov keeps alpha with ProRes 4444, .webm with VP9, .mp4 is "
                     "H.264 over --background), a folder (a name without an extension: "
                     "frame_0001.png ...) or a "
                     "pattern such as out/shot_%03d.png; other extensions are refused")
        ->capture_default_str();
    AddSize(render, &job.width, &job.height,
            "viewport announced to the plugin and output size (default: the input's size, "
            "320x180 for the demo)");
    render
        ->add_option("--frames", job.frames,
                     "frames to render (default: the input's length, else 48)")
        ->check(FrameCount());
    render
        ->add_option_function<std::string>(
            "--fps",
            [&job](const std::string& text) {
                // ParseRate reads the text into a Rational, so a rate such as 30000/1001 stays
                // exact. job.fps changes only when the text parses.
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
    // One helper serves both time options; it writes the value to the plain double, the optional,
    // or both, whichever pointers are given.
    auto addTime = [render](const std::string& names, double* seconds,
                            std::optional<double>* optional, const std::string& help) {
        render
            ->add_option_function<std::string>(
                names,
                [=](const std::string& text) {
                    double value = 0.0;
                    if (!ParseTime(text, &value))
                        throw CLI::ValidationError(names.substr(names.find(',') + 1),
                                                   "expects seconds (12.5) or [HH:]MM:SS[.mmm], "
                                                   "got '" +
                                                       text + "'");
                    if (seconds != nullptr) *seconds = value;
                    if (optional != nullptr) *optional = value;
                },
                help)
            ->type_name("TIME");
    };
    addTime("--start", &job.start, nullptr,
            "start this far into the input (-ss as in ffmpeg; seconds or [HH:]MM:SS[.mmm])");
    // duration is an optional, so "not given" stays distinct from any length; start is a plain
    // double with its own default.
    addTime("-t,--duration", nullptr, &job.duration,
            "render this much of the input (as ffmpeg's -t)");
    render
        ->add_option_function<double>(
            "--bpm", [&job](double bpm) { job.bpm = static_cast<float>(bpm); },
            "send beat info at B beats per minute, four beats a bar")
        ->check(Within(0.001, 1000.0, "beats a minute"));
    AddParameterOptions(render, &job.settings, &job.preset);
    render
        ->add_option("--save-preset", job.savePreset,
                     "write the parameter values in force (JSON) before rendering")
        ->type_name("FILE.json");
    render
        ->add_option("--instances", job.instances,
                     "render through K instances side by side (outputs tiled)")
        ->check(Within(1, 16, "instances"));
    render->add_option("--contact-sheet", job.contactSheet,
                       "where to write the overview of a PNG render (default beside the frames: "
                       "DIR_contact_sheet.png, or PREFIX_contact_sheet.png for a pattern)");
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
    // The two flags exclude each other at parse time. They are turned into job.overwrite only once
    // render is known to have been parsed.
    bool overwrite = false, never = false;
    CLI::Option* yes = render->add_flag(
        "-y,--overwrite", overwrite,
        "replace an existing output (a video, the frames of a PNG sequence, a preset)");
    render->add_flag("-n,--no-overwrite", never, "never replace an existing output, never ask")
        ->excludes(yes);
    std::string fit = "stretch";
    render
        ->add_option("--fit", fit,
                     "a --size of another shape than the input: stretch it (as hosts do) or pad "
                     "it (shape kept, transparent around)")
        ->check(CLI::IsMember({"stretch", "pad"}))
        ->capture_default_str();
    render->add_flag("--strict", job.strict, "fail when the plugin disturbs the host's GL state");
    render->add_flag("--quiet,-q", job.quiet, "no progress, errors only");

    // --- live ---
    LiveOptions live;
    CLI::App* liveCommand =
        app.add_subcommand("live",
                           "show a plugin's output live in a window, with keys to set "
                           "its parameters");
    liveCommand->add_option("plugin", live.pluginPath,
                            "the plugin file (.so; default: KivFlow.so beside kivfx)");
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
        ->check(Within(0.001, 1000.0, "beats a minute"));
    liveCommand->add_option("--show-field", live.showField, "as for render")
        ->check(CLI::IsMember(kFields));
    liveCommand
        ->add_option("--seconds", live.seconds,
                     "close by itself after this many seconds (0: when closed)")
        ->check(Within(0.0, 1e9, "seconds"));

    // --- demo ---
    RenderJob demo;
    // demo's fields are filled before parsing so that capture_default_str shows them in the help,
    // and any options on the command line overwrite them.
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
        ->check(FrameCount())
        ->capture_default_str();

    // help is a sub-command of its own, answered after parsing with the same Nearest matching used
    // for typos.
    CLI::App* help = app.add_subcommand("help", "this overview, or a command's options");
    std::string helpTopic;
    help->add_option("command", helpTopic, "the command to describe");

    // An option given twice takes its last value, as in ffmpeg (a script
    // adds to a line from elsewhere); lists such as --set keep every one.
    for (CLI::App* command : {render, liveCommand, demoCommand}) {
        for (CLI::Option* option : command->get_options()) {
            // Only options taking at most one value are changed: "--frames 10 --frames 20" renders
            // 20 frames, while a list such as --set still collects every value. info and help are
            // left as they are.
            if (option->get_expected_max() <= 1)
                option->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
        }
    }

    // ffmpeg's -ss is one word after a single dash, which the parser takes
    // for a cluster of short options: it is spelt out first.
    std::vector<std::string> words(argv, argv + argc);
    std::vector<char*> spelt;
    for (std::string& word : words) {
        // Only the exact word "-ss" is rewritten; "-ss=5" is passed through unchanged.
        if (word == "-ss") word = "--start";
        spelt.push_back(word.data());
    }
    try {
        // Parsing also runs the option callbacks, so a ValidationError thrown by --size, --fps or
        // the time options lands in the ParseError handler.
        app.parse(static_cast<int>(spelt.size()), spelt.data());
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // The suggestion replaces the parser's message only when one is found. It scans the same
        // spelt words, in which "-ss" already reads "--start".
        const std::string suggestion =
            Suggestion(app, static_cast<int>(spelt.size()), spelt.data());
        return Fail((suggestion.empty() ? std::string(e.what()) : suggestion) +
                        " (kivfx --help lists the commands, kivfx help COMMAND "
                        "their options)",
                    kExitUsage);
    }

    if (help->parsed()) {
        if (helpTopic.empty()) {
            std::fputs(app.help().c_str(), stdout);
            return 0;
        }
        // Any sub-command name, "help" included, prints that command's own help.
        for (const CLI::App* command : app.get_subcommands({})) {
            if (command->get_name() == helpTopic) {
                std::fputs(command->help().c_str(), stdout);
                return 0;
            }
        }
        std::vector<std::string> commands;
        for (const CLI::App* c : app.get_subcommands({})) commands.push_back(c->get_name());
        const std::string near = Nearest(helpTopic, commands);
        return Fail("no command '" + helpTopic + "'" +
                        (near.empty() ? "" : "; did you mean " + near + "?") +
                        " (kivfx --help lists the commands)",
                    kExitUsage);
    }
    std::string error;
    if (info->parsed()) {
        // info and live get the same default plugin and the same clip check as render.
        if (!ResolvePlugin(&infoPlugin, &error)) return Fail(error, kExitUsage);
        return RunInfo(infoPlugin);
    }
    // live's plugin is resolved here, but RunLive is reached only once render has been ruled out.
    if (liveCommand->parsed() && !ResolvePlugin(&live.pluginPath, &error))
        return Fail(error, kExitUsage);
    if (render->parsed()) {
        if (!ResolvePlugin(&job.pluginPath, &error)) return Fail(error, kExitUsage);
        // The --fit check lets only "stretch" or "pad" through, so anything other than "pad" means
        // stretch.
        job.pad = fit == "pad";
        // The parser has already refused the two flags together, so at most one of these lines
        // changes the default.
        if (overwrite) job.overwrite = Overwrite::kAlways;
        if (never) job.overwrite = Overwrite::kNever;
        // Parsed after the command line, so the message can name --background and the text given.
        if (!ParseColour(background, &job.background))
            return Fail("--background expects #rrggbb or a colour name, got '" + background + "'",
                        kExitUsage);
        return RunRenderJob(job);
    }
    if (liveCommand->parsed()) return RunLive(live);
    // Reached only for demo: require_subcommand(1) ensures one sub-command was parsed, and every
    // other one has returned. demo's plugin path is used as given, without ResolvePlugin. The rate
    // printed is kDefaultFps, which no option here changes.
    std::printf("Rendering the built-in demo (%d frames, %dx%d, %g fps) into %s\n\n", demo.frames,
                demo.width, demo.height, kDefaultFps, demo.output.c_str());
    // Flushed so this line appears before anything the render writes, even when stdout is a file
    // or a pipe.
    std::fflush(stdout);
    return RunRenderJob(demo);
}

}  // namespace

int main(int argc, char** argv) {
    // Everything that can go wrong is reported as an error line; an
    // exception (out of memory, a filesystem error) is no different.
    try {
        // Run's value is the exit status: 0 after help, kExitUsage for a usage error, or whatever
        // RunInfo, RunRenderJob or RunLive return.
        return Run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kivfx: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "kivfx: unexpected failure\n");
    }
    // Reached only after one of the catches above.
    return kExitFailure;
}
