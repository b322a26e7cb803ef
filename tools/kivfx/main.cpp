// kivfx: inspect an FFGL plugin and render offline through it, speaking only
// the FFGL protocol like a VJ host.
//
//   kivfx info PLUGIN_FILE
//   kivfx render PLUGIN_FILE [options]
//   kivfx demo [--output DIR] [--plugin PATH]

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "headless/DemoInput.h"
#include "headless/EglContext.h"
#include "headless/Image.h"
#include "headless/PluginLoader.h"
#include "headless/Renderer.h"

namespace {

namespace fs = std::filesystem;
using kivfx::headless::GlContext;
using kivfx::headless::Image;
using kivfx::headless::ParameterDescription;
using kivfx::headless::PluginDescription;
using kivfx::headless::PluginLibrary;

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

constexpr int kDefaultWidth = 320;
constexpr int kDefaultHeight = 180;
constexpr int kDefaultFrames = 48;  // two seconds at the default rate
constexpr double kDefaultFps = 24.0;
constexpr int kContactSheetFrames = 6;
constexpr int kContactSheetColumns = 3;
constexpr int kContactSheetThumbWidth = 320;
constexpr std::size_t kDeviationLinesShown = 10;

const char* const kUsage =
    "usage:\n"
    "  kivfx info PLUGIN_FILE\n"
    "  kivfx render PLUGIN_FILE [--input PATH | --demo] [--output DIR_OR_PATTERN]\n"
    "               [--size WxH] [--frames N] [--fps F] [--bpm B] [--set NAME=VALUE ...]\n"
    "               [--instances K] [--contact-sheet PATH] [--strict]\n"
    "  kivfx demo [--output DIR] [--plugin PATH] [--size WxH] [--frames N]\n"
    "\n"
    "render:\n"
    "  --input PATH      a PNG file (used for every frame), a numbered sequence given as a\n"
    "                    printf pattern (frames/img_%04d.png) or a directory of PNG files\n"
    "                    (sorted by name, contact sheets skipped); without it the built-in\n"
    "                    demo performer is used\n"
    "  --output ...      a directory (frames are written as frame_0000.png ...) or a\n"
    "                    pattern such as out/shot_%03d.png (default out/render)\n"
    "  --size WxH        viewport announced to the plugin and output size\n"
    "                    (default: the input's size, 320x180 for the demo)\n"
    "  --frames N        frames to render (default: the sequence length, else 48)\n"
    "  --fps F           host time advances 1/F seconds per frame from 0 (default 24)\n"
    "  --bpm B           send beat info at B beats per minute, four beats a bar\n"
    "  --set NAME=VALUE  a parameter by name or display name; options by label or index,\n"
    "                    ranges in their own units\n"
    "  --instances K     render through K instances side by side (outputs tiled)\n"
    "  --contact-sheet P where to write the overview (default DIR/contact_sheet.png)\n"
    "  --strict          fail when the plugin disturbs the host's GL state\n";

int Fail(const std::string& message, int code = kExitFailure) {
    std::fprintf(stderr, "kivfx: %s\n", message.c_str());
    return code;
}

std::string FormatFloat(float value) {
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), "%g", static_cast<double>(value));
    return buffer;
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool ParseDouble(const std::string& text, double* out) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0' || errno == ERANGE || !std::isfinite(value))
        return false;
    *out = value;
    return true;
}

bool ParseInt(const std::string& text, int* out) {
    double value = 0.0;
    if (!ParseDouble(text, &value) || value != std::floor(value) || std::fabs(value) > 1e9)
        return false;
    *out = static_cast<int>(value);
    return true;
}

bool ParseSize(const std::string& text, int* width, int* height) {
    const std::size_t x = text.find_first_of("xX");
    if (x == std::string::npos) return false;
    return ParseInt(text.substr(0, x), width) && ParseInt(text.substr(x + 1), height) &&
           *width > 0 && *height > 0 && *width <= 16384 && *height <= 16384;
}

// A frame-number pattern holds exactly one %d conversion (flags 0 and a
// width allowed) and %% escapes; anything else would hand user text to printf.
bool FormatIndex(const std::string& pattern, int index, std::string* out, std::string* error) {
    std::string result;
    int conversions = 0;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') {
            result += pattern[i];
            continue;
        }
        if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
            result += '%';
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        bool zeroPad = false;
        if (j < pattern.size() && pattern[j] == '0') {
            zeroPad = true;
            ++j;
        }
        int width = 0;
        while (j < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[j])) &&
               width < 100) {
            width = width * 10 + (pattern[j] - '0');
            ++j;
        }
        if (j >= pattern.size() || pattern[j] != 'd' || width > 12) {
            if (error != nullptr)
                *error =
                    "bad frame pattern '" + pattern + "': only %d, %04d and the like are allowed";
            return false;
        }
        std::string number = std::to_string(index);
        if (static_cast<int>(number.size()) < width) {
            number.insert(0, static_cast<std::size_t>(width) - number.size(), zeroPad ? '0' : ' ');
        }
        result += number;
        ++conversions;
        i = j;
    }
    if (conversions != 1) {
        if (error != nullptr)
            *error = "bad frame pattern '" + pattern + "': it needs exactly one %d";
        return false;
    }
    *out = result;
    return true;
}

bool IsPattern(const std::string& text) {
    std::string formatted;
    return text.find('%') != std::string::npos && FormatIndex(text, 0, &formatted, nullptr);
}

std::string ExecutableDirectory() {
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error) return ".";
    return self.parent_path().string();
}

// --- plugin description ------------------------------------------------------

std::string TypeName(std::uint32_t type) {
    switch (type) {
        case 0:
            return "effect";
        case 1:
            return "source";
        case 2:
            return "mixer";
        default:
            return "unknown type " + std::to_string(type);
    }
}

std::string DefaultText(const ParameterDescription& p) {
    if (p.type == ffgl::kTypeText || p.type == 14) return "\"" + p.defaultText + "\"";
    if (p.type == ffgl::kTypeOption) {
        for (std::size_t k = 0; k < p.optionValues.size(); ++k) {
            if (p.optionValues[k] == p.defaultValue) return p.optionLabels[k];
        }
    }
    if (p.type == ffgl::kTypeBoolean) return p.defaultValue >= 0.5f ? "on" : "off";
    return FormatFloat(p.defaultValue);
}

void PrintDescription(const std::string& path, const PluginDescription& d) {
    std::printf("File:         %s\n", path.c_str());
    std::printf("ID:           %s\n", d.uniqueId.c_str());
    std::printf("Name:         %s\n", d.name.c_str());
    std::printf("Type:         %s\n", TypeName(d.type).c_str());
    std::printf("FFGL API:     %u.%u\n", d.apiMajor, d.apiMinor);
    std::printf("Version:      %u.%u\n", d.pluginMajor, d.pluginMinor);
    std::printf("Inputs:       %u..%u\n", d.minInputs, d.maxInputs);
    if (!d.description.empty()) std::printf("Description:  %s\n", d.description.c_str());
    if (!d.about.empty()) std::printf("About:        %s\n", d.about.c_str());
    std::printf("Parameters:   %zu\n", d.parameters.size());
    if (!d.displayNamesQueried) {
        std::printf("              (display names not shown: %s)\n",
                    d.instanceError.empty() ? "not asked for" : d.instanceError.c_str());
    }
    std::size_t nameWidth = 4, displayWidth = 12;
    for (const ParameterDescription& p : d.parameters) {
        nameWidth = std::max(nameWidth, p.name.size());
        displayWidth = std::max(displayWidth, p.displayName.size());
    }
    std::printf("  %3s  %-*s  %-*s  %-8s  %-17s  %s\n", "#", static_cast<int>(nameWidth), "Name",
                static_cast<int>(displayWidth), "Display name", "Kind", "Range", "Default");
    for (const ParameterDescription& p : d.parameters) {
        std::string range;
        if (p.type == ffgl::kTypeOption) {
            range = std::to_string(p.optionLabels.size()) + " options";
        } else if (p.type == ffgl::kTypeBoolean || p.type == ffgl::kTypeEvent) {
            range = "off/on";
        } else if (p.type != ffgl::kTypeText && p.type != 14) {
            range = FormatFloat(p.minimum) + " .. " + FormatFloat(p.maximum);
        }
        std::printf("  %3u  %-*s  %-*s  %-8s  %-17s  %s\n", p.index, static_cast<int>(nameWidth),
                    p.name.c_str(), static_cast<int>(displayWidth), p.displayName.c_str(),
                    kivfx::headless::ParameterKindName(p.type).c_str(), range.c_str(),
                    DefaultText(p).c_str());
        if (p.type == ffgl::kTypeOption) {
            std::string labels;
            for (std::size_t k = 0; k < p.optionLabels.size(); ++k) {
                if (k > 0) labels += ", ";
                labels += std::to_string(k) + ": " + p.optionLabels[k];
                if (p.optionValues[k] != static_cast<float>(k))
                    labels += " (value " + FormatFloat(p.optionValues[k]) + ")";
            }
            std::printf("  %3s  %-*s  options: %s\n", "", static_cast<int>(nameWidth), "",
                        labels.c_str());
        }
    }
}

int RunInfo(const std::vector<std::string>& args) {
    if (args.size() != 1)
        return Fail("info needs exactly one plugin file (kivfx help lists the options)",
                    kExitUsage);
    std::string error;
    // The context outlives the library: instances are gone before the plugin
    // is deinitialised, and the plugin is unloaded before its context dies.
    std::unique_ptr<GlContext> context;
    std::unique_ptr<PluginLibrary> library = PluginLibrary::Open(args[0], &error);
    if (!library) return Fail(error);
    PluginDescription description;
    context = GlContext::Create(&error);
    if (context) {
        description = library->Describe(true);
    } else {
        description = library->Describe(false);
        description.instanceError = "no OpenGL context: " + error;
    }
    PrintDescription(args[0], description);
    library.reset();
    return 0;
}

// --- parameter values --------------------------------------------------------

struct ParameterValue {
    std::uint32_t index = 0;
    float value = 0.0f;
};

const ParameterDescription* FindParameter(const PluginDescription& d, const std::string& name) {
    for (const ParameterDescription& p : d.parameters) {
        if (p.name == name || (!p.displayName.empty() && p.displayName == name)) return &p;
    }
    const std::string lower = Lower(name);
    for (const ParameterDescription& p : d.parameters) {
        if (Lower(p.name) == lower || (!p.displayName.empty() && Lower(p.displayName) == lower))
            return &p;
    }
    return nullptr;
}

bool ResolveSetting(const PluginDescription& d, const std::string& setting, ParameterValue* out,
                    std::string* error) {
    const std::size_t equals = setting.find('=');
    if (equals == std::string::npos || equals == 0) {
        *error = "--set expects NAME=VALUE, got '" + setting + "'";
        return false;
    }
    const std::string name = setting.substr(0, equals);
    const std::string text = setting.substr(equals + 1);
    const ParameterDescription* p = FindParameter(d, name);
    if (p == nullptr) {
        *error = "unknown parameter '" + name + "' (kivfx info lists the parameters)";
        return false;
    }
    out->index = p->index;
    const std::string label = "parameter '" + p->name + "'";
    if (p->type == ffgl::kTypeOption) {
        for (std::size_t k = 0; k < p->optionLabels.size(); ++k) {
            if (p->optionLabels[k] == text || Lower(p->optionLabels[k]) == Lower(text)) {
                out->value = p->optionValues[k];
                return true;
            }
        }
        int index = -1;
        if (ParseInt(text, &index) && index >= 0 &&
            index < static_cast<int>(p->optionValues.size())) {
            out->value = p->optionValues[static_cast<std::size_t>(index)];
            return true;
        }
        std::string labels;
        for (std::size_t k = 0; k < p->optionLabels.size(); ++k)
            labels += (k > 0 ? ", " : "") + p->optionLabels[k];
        *error = "'" + text + "' is not an option of " + label + " (" + labels +
                 ", or an index 0.." +
                 std::to_string(p->optionLabels.size() > 0 ? p->optionLabels.size() - 1 : 0) + ")";
        return false;
    }
    if (p->type == ffgl::kTypeBoolean || p->type == ffgl::kTypeEvent) {
        const std::string v = Lower(text);
        if (v == "1" || v == "on" || v == "true" || v == "yes") {
            out->value = 1.0f;
            return true;
        }
        if (v == "0" || v == "off" || v == "false" || v == "no") {
            out->value = 0.0f;
            return true;
        }
        *error = "'" + text + "' is not a value of " + label + " (on/off)";
        return false;
    }
    if (p->type == ffgl::kTypeText || p->type == 14) {
        *error = label + " holds text, which the command line cannot set";
        return false;
    }
    double value = 0.0;
    if (!ParseDouble(text, &value)) {
        *error = "'" + text + "' is not a number (" + label + ")";
        return false;
    }
    // Ranges travel as floats: allow the rounding of a value typed at the limit.
    const double slack =
        1e-6 * std::max(1.0, std::fabs(static_cast<double>(p->maximum - p->minimum)));
    if (value < p->minimum - slack || value > p->maximum + slack) {
        *error = "value " + text + " is out of range for " + label + " [" +
                 FormatFloat(p->minimum) + ", " + FormatFloat(p->maximum) + "]";
        return false;
    }
    if (p->type == ffgl::kTypeInteger && value != std::round(value)) {
        *error = label + " takes whole numbers, got " + text;
        return false;
    }
    out->value = static_cast<float>(
        std::clamp(value, static_cast<double>(p->minimum), static_cast<double>(p->maximum)));
    return true;
}

// --- input -------------------------------------------------------------------

class InputSource {
public:
    // An empty location means the built-in demo.
    bool Open(const std::string& location, std::string* error) {
        if (location.empty()) {
            kind_ = Kind::kDemo;
            return true;
        }
        std::error_code status;
        if (IsPattern(location)) {
            kind_ = Kind::kFiles;
            std::string first;
            FormatIndex(location, 0, &first, nullptr);
            int index = fs::exists(first, status) ? 0 : 1;
            for (;; ++index) {
                std::string path;
                FormatIndex(location, index, &path, nullptr);
                if (!fs::is_regular_file(path, status)) break;
                files_.push_back(path);
            }
            if (files_.empty()) {
                *error = "no input frames match " + location;
                return false;
            }
        } else if (fs::is_directory(location, status)) {
            kind_ = Kind::kFiles;
            for (const fs::directory_entry& entry : fs::directory_iterator(location, status)) {
                // Our own overview sits beside the frames it shows; it is
                // not a frame.
                const std::string name = entry.path().filename().string();
                if (entry.is_regular_file(status) &&
                    Lower(entry.path().extension().string()) == ".png" &&
                    name.rfind("contact_sheet", 0) != 0) {
                    files_.push_back(entry.path().string());
                }
            }
            std::sort(files_.begin(), files_.end());
            if (files_.empty()) {
                *error = "no PNG files in the input directory " + location;
                return false;
            }
        } else {
            kind_ = Kind::kStill;
            if (!kivfx::headless::ReadPng(location, &still_, error)) return false;
            return true;
        }
        // Read the first frame now: an unreadable input fails before anything
        // is rendered or written.
        return kivfx::headless::ReadPng(files_.front(), &still_, error);
    }

    bool IsDemo() const { return kind_ == Kind::kDemo; }
    int SequenceLength() const { return static_cast<int>(files_.size()); }
    int FirstWidth() const { return still_.width; }
    int FirstHeight() const { return still_.height; }

    // Frame `index` (a sequence loops when more frames are asked for).
    bool Frame(int index, double seconds, int width, int height, Image* out, std::string* error) {
        switch (kind_) {
            case Kind::kDemo:
                *out = kivfx::headless::demo::Frame(seconds, width, height);
                return true;
            case Kind::kStill:
                *out = still_;
                return true;
            case Kind::kFiles: {
                const std::size_t n = static_cast<std::size_t>(index) % files_.size();
                if (n == 0) {
                    *out = still_;
                    return true;
                }
                return kivfx::headless::ReadPng(files_[n], out, error);
            }
        }
        return false;
    }

private:
    enum class Kind { kDemo, kStill, kFiles };
    Kind kind_ = Kind::kDemo;
    std::vector<std::string> files_;
    Image still_;
};

// --- output ------------------------------------------------------------------

// Makes the directory and proves it takes files, so an unwritable target is
// reported before any rendering.
bool PrepareDirectory(const fs::path& directory, std::string* error) {
    const fs::path dir = directory.empty() ? fs::path(".") : directory;
    std::error_code status;
    fs::create_directories(dir, status);
    if (!fs::is_directory(dir, status)) {
        *error = "cannot create the output directory " + dir.string() +
                 (status ? ": " + status.message() : ": a file of that name is in the way");
        return false;
    }
    const fs::path probe = dir / (".kivfx-write-test-" + std::to_string(getpid()));
    std::FILE* file = std::fopen(probe.c_str(), "wb");
    if (file == nullptr || std::fputs("ok", file) < 0 || std::fclose(file) != 0) {
        *error =
            "cannot write to the output directory " + dir.string() + ": " + std::strerror(errno);
        return false;
    }
    fs::remove(probe, status);
    return true;
}

struct RenderJob {
    std::string pluginPath;
    std::string input;  // empty: the demo
    std::string output = "out/render";
    int width = 0, height = 0;  // 0: from the input
    int frames = -1;            // -1: the sequence length or kDefaultFrames
    double fps = kDefaultFps;
    std::optional<float> bpm;
    std::vector<std::string> settings;
    int instances = 1;
    std::string contactSheet;
    bool strict = false;
    bool printDescription = false;  // kivfx demo shows what it loaded
};

std::vector<int> ContactSheetFrames(int frames) {
    std::vector<int> picks;
    const int count = std::min(frames, kContactSheetFrames);
    for (int k = 0; k < count; ++k) {
        const int frame =
            count == 1 ? 0 : static_cast<int>(std::lround(k * (frames - 1.0) / (count - 1.0)));
        if (picks.empty() || picks.back() != frame) picks.push_back(frame);
    }
    return picks;
}

int RunRenderJob(const RenderJob& job) {
    // An offline render must come out the same every time: the effect's own
    // clock then follows the host time this renderer sends (1/fps a frame)
    // instead of the wall clock. A value the user set is kept.
    setenv("FX_DEMO_CLOCK", "1", 0);
    std::string error;
    std::unique_ptr<GlContext> context;
    std::unique_ptr<PluginLibrary> library = PluginLibrary::Open(job.pluginPath, &error);
    if (!library) {
        if (job.printDescription) error += " (build the KivFlow target, or pass --plugin PATH)";
        return Fail(error);
    }
    context = GlContext::Create(&error);
    PluginDescription description;
    if (context) {
        description = library->Describe(true);
    } else {
        description = library->Describe(false);
        description.instanceError = "no OpenGL context: " + error;
    }
    if (job.printDescription) {
        // Printed before rendering can fail, so a broken frame pipeline
        // still shows what was loaded.
        PrintDescription(job.pluginPath, description);
        std::fflush(stdout);
    }
    if (!context) return Fail("cannot create the OpenGL 4.1 context: " + error);

    std::vector<ParameterValue> values;
    for (const std::string& setting : job.settings) {
        ParameterValue value;
        if (!ResolveSetting(description, setting, &value, &error)) return Fail(error, kExitUsage);
        values.push_back(value);
    }

    InputSource input;
    if (!input.Open(job.input, &error)) return Fail(error);
    int width = job.width, height = job.height;
    if (width == 0) {
        width = input.IsDemo() ? kDefaultWidth : input.FirstWidth();
        height = input.IsDemo() ? kDefaultHeight : input.FirstHeight();
    }
    int frames = job.frames;
    if (frames < 0) frames = input.SequenceLength() > 0 ? input.SequenceLength() : kDefaultFrames;

    std::string pattern = job.output;
    fs::path directory;
    if (IsPattern(job.output)) {
        directory = fs::path(job.output).parent_path();
    } else if (job.output.find('%') != std::string::npos) {
        FormatIndex(job.output, 0, &pattern, &error);
        return Fail(error, kExitUsage);
    } else {
        directory = job.output;
        pattern = (fs::path(job.output) / "frame_%04d.png").string();
    }
    if (!PrepareDirectory(directory, &error)) return Fail(error);
    const std::string sheetPath =
        job.contactSheet.empty()
            ? ((directory.empty() ? fs::path(".") : directory) / "contact_sheet.png").string()
            : job.contactSheet;
    if (!PrepareDirectory(fs::path(sheetPath).parent_path(), &error)) return Fail(error);

    kivfx::headless::RendererOptions options;
    options.width = width;
    options.height = height;
    options.instances = job.instances;
    auto renderer = kivfx::headless::Renderer::Create(*library, options, &error);
    if (!renderer) return Fail("cannot set up rendering: " + error);
    for (const ParameterValue& value : values) {
        if (!renderer->SetParameter(-1, value.index, value.value, &error)) return Fail(error);
    }

    const std::vector<int> sheetPicks = ContactSheetFrames(frames);
    std::vector<Image> sheetFrames;
    std::string firstFile, lastFile;
    // The \r-updated progress line is for a terminal; a log gets the final
    // count only.
    const bool interactive = isatty(STDERR_FILENO) == 1;
    for (int frame = 0; frame < frames; ++frame) {
        if (interactive || frame + 1 == frames) {
            std::fprintf(stderr, "\rkivfx: rendering frame %d/%d", frame + 1, frames);
            std::fflush(stderr);
        }
        const double seconds = frame / job.fps;
        Image source;
        if (!input.Frame(frame, seconds, width, height, &source, &error)) {
            std::fputc('\n', stderr);
            return Fail(error);
        }
        renderer->SetInput(source);
        if (!renderer->Process(seconds, job.bpm, &error)) {
            std::fputc('\n', stderr);
            return Fail("rendering failed at frame " + std::to_string(frame) + ": " + error);
        }
        Image output;
        if (renderer->InstanceCount() == 1) {
            output = renderer->ReadOutput(0);
        } else {
            std::vector<Image> tiles;
            tiles.reserve(static_cast<std::size_t>(renderer->InstanceCount()));
            for (int i = 0; i < renderer->InstanceCount(); ++i)
                tiles.push_back(renderer->ReadOutput(i));
            output = kivfx::headless::TileHorizontally(tiles);
        }
        std::string path;
        FormatIndex(pattern, frame, &path, nullptr);
        if (!kivfx::headless::WritePng(path, output, &error)) {
            std::fputc('\n', stderr);
            return Fail(error);
        }
        if (frame == 0) firstFile = path;
        lastFile = path;
        if (std::find(sheetPicks.begin(), sheetPicks.end(), frame) != sheetPicks.end()) {
            sheetFrames.push_back(std::move(output));
        }
    }
    std::fputc('\n', stderr);

    if (!sheetFrames.empty()) {
        const Image sheet = kivfx::headless::ContactSheet(sheetFrames, kContactSheetColumns,
                                                          kContactSheetThumbWidth);
        if (!kivfx::headless::WritePng(sheetPath, sheet, &error)) return Fail(error);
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
    library.reset();

    std::printf("Wrote %d frame(s) of %dx%d: %s .. %s\n", frames, width * job.instances, height,
                firstFile.c_str(), lastFile.c_str());
    if (!sheetFrames.empty()) std::printf("Contact sheet: %s\n", sheetPath.c_str());
    return job.strict && !deviations.empty() ? kExitFailure : 0;
}

// Reads the value of an option that takes one; false when it is missing.
bool TakeValue(const std::vector<std::string>& args, std::size_t* i, std::string* value,
               std::string* error) {
    if (*i + 1 >= args.size()) {
        *error = args[*i] + " needs a value";
        return false;
    }
    *value = args[++*i];
    return true;
}

int RunRender(const std::vector<std::string>& args) {
    RenderJob job;
    std::string error, value;
    bool demo = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--demo") {
            demo = true;
        } else if (arg == "--strict") {
            job.strict = true;
        } else if (arg.rfind("--", 0) == 0) {
            static const char* const kValued[] = {"--input",  "--output",    "--size",
                                                  "--frames", "--fps",       "--bpm",
                                                  "--set",    "--instances", "--contact-sheet"};
            if (std::find(std::begin(kValued), std::end(kValued), arg) == std::end(kValued)) {
                return Fail("unknown option " + arg + " (kivfx help lists the options)",
                            kExitUsage);
            }
            if (!TakeValue(args, &i, &value, &error)) return Fail(error, kExitUsage);
            if (arg == "--input") {
                job.input = value;
            } else if (arg == "--output") {
                job.output = value;
            } else if (arg == "--size") {
                if (!ParseSize(value, &job.width, &job.height))
                    return Fail("--size expects WxH, e.g. 640x360", kExitUsage);
            } else if (arg == "--frames") {
                if (!ParseInt(value, &job.frames) || job.frames < 1)
                    return Fail("--frames expects a positive whole number", kExitUsage);
            } else if (arg == "--fps") {
                if (!ParseDouble(value, &job.fps) || job.fps <= 0.0)
                    return Fail("--fps expects a positive number", kExitUsage);
            } else if (arg == "--bpm") {
                double bpm = 0.0;
                if (!ParseDouble(value, &bpm) || bpm <= 0.0 || bpm > 1000.0)
                    return Fail("--bpm expects a tempo in (0, 1000]", kExitUsage);
                job.bpm = static_cast<float>(bpm);
            } else if (arg == "--set") {
                job.settings.push_back(value);
            } else if (arg == "--instances") {
                if (!ParseInt(value, &job.instances) || job.instances < 1 || job.instances > 16)
                    return Fail("--instances expects 1..16", kExitUsage);
            } else if (arg == "--contact-sheet") {
                job.contactSheet = value;
            } else {
                return Fail("unknown option " + arg + " (kivfx help lists the options)",
                            kExitUsage);
            }
        } else if (job.pluginPath.empty()) {
            job.pluginPath = arg;
        } else {
            return Fail("unexpected argument '" + arg + "' (kivfx help lists the options)",
                        kExitUsage);
        }
    }
    if (job.pluginPath.empty())
        return Fail("render needs a plugin file (kivfx help lists the options)", kExitUsage);
    if (demo && !job.input.empty())
        return Fail("--demo and --input exclude each other", kExitUsage);
    return RunRenderJob(job);
}

int RunDemo(const std::vector<std::string>& args) {
    RenderJob job;
    job.pluginPath = ExecutableDirectory() + "/KivFlow.so";
    job.output = "out/demo";
    job.width = kDefaultWidth;
    job.height = kDefaultHeight;
    job.frames = kDefaultFrames;
    job.printDescription = true;
    std::string error, value;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg != "--output" && arg != "--plugin" && arg != "--size" && arg != "--frames") {
            return Fail("unknown option " + arg + " (kivfx help lists the options)", kExitUsage);
        }
        if (!TakeValue(args, &i, &value, &error)) return Fail(error, kExitUsage);
        if (arg == "--output") {
            job.output = value;
        } else if (arg == "--plugin") {
            job.pluginPath = value;
        } else if (arg == "--size") {
            if (!ParseSize(value, &job.width, &job.height))
                return Fail("--size expects WxH, e.g. 640x360", kExitUsage);
        } else if (arg == "--frames") {
            if (!ParseInt(value, &job.frames) || job.frames < 1)
                return Fail("--frames expects a positive whole number", kExitUsage);
        } else {
            return Fail("unknown option " + arg + " (kivfx help lists the options)", kExitUsage);
        }
    }
    std::printf("Rendering the built-in demo (%d frames, %dx%d, %g fps) into %s\n\n", job.frames,
                job.width, job.height, job.fps, job.output.c_str());
    std::fflush(stdout);
    return RunRenderJob(job);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Fail(std::string("missing command\n") + kUsage, kExitUsage);
    const std::string command = argv[1];
    const std::vector<std::string> args(argv + 2, argv + argc);
    if (command == "info") return RunInfo(args);
    if (command == "render") return RunRender(args);
    if (command == "demo") return RunDemo(args);
    if (command == "help" || command == "--help" || command == "-h") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    return Fail("unknown command '" + command + "' (kivfx help lists the commands)", kExitUsage);
}
