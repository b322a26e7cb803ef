// The headless host: the kivfx command's error paths, PNG and alpha
// conversions, the GL state check and the host's own reference render.

#include <GL/glew.h>
#include <gtest/gtest.h>
#include <png.h>

#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "headless/EglContext.h"
#include "headless/GlStateCheck.h"
#include "headless/Image.h"
#include "headless/PluginLoader.h"
#include "headless/Renderer.h"
#include "tests/support/CommandLine.h"
#include "tests/support/TestSupport.h"

namespace kivfx::headless {
namespace {

namespace fs = std::filesystem;

using test::CommandResult;

// Prefixes every directory with "kivfx_host_", so each test here works in its own scratch
// directory and leaves no files in another's.
fs::path FreshDirectory(const std::string& name) {
    return test::FreshDirectory("kivfx_host_" + name);
}

// The environment text is pasted directly in front of the command line, so it must end with a
// space, as "FX_PASS_TIMES=1 " does below. The command runs with scratch as its working directory.
CommandResult RunKivfx(const std::vector<std::string>& args, const fs::path& scratch,
                       const std::string& environment = "") {
    return test::RunShell(environment + test::KivfxLine(args), scratch);
}

// Counts PNG files at any depth below dir. A failure test that expects zero files may pass an
// output directory that was never made.
std::size_t CountPngs(const fs::path& dir) {
    std::size_t count = 0;
    std::error_code error;
    // The error_code overloads report a missing or unreadable directory through error instead of
    // throwing, so such a directory simply counts as zero.
    if (!fs::is_directory(dir, error)) return 0;
    for (const auto& entry : fs::recursive_directory_iterator(dir, error)) {
        if (entry.path().extension() == ".png") ++count;
    }
    return count;
}

// Each kind of bad path must fail with a nonzero exit and exactly one line on stderr, naming both
// the path and the reason, and print nothing on stdout. The in-process loader must give the same
// reason.
TEST(KivfxInfo, RejectsFilesThatAreNotPluginsWithOneLine) {
    const fs::path scratch = FreshDirectory("info");
    const fs::path text = scratch / "notes.so";
    std::ofstream(text) << "not a library\n";
    // A real shared library of the system that exports no plugMain.
    const std::string noPlugMain = "/usr/lib/x86_64-linux-gnu/libz.so.1";
    // Stops the test instead of reporting a misleading failure when that system library is absent.
    ASSERT_TRUE(fs::exists(noPlugMain));

    struct Case {
        std::string path;
        std::string expected;
    };
    const Case cases[] = {
        {(scratch / "missing.so").string(), "no such file"},
        {text.string(), "not a shared library"},
        {noPlugMain, "no plugMain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const CommandResult result = RunKivfx({"info", c.path}, scratch);
        EXPECT_NE(result.exitCode, 0);
        EXPECT_NE(result.err.find(c.expected), std::string::npos) << result.err;
        EXPECT_NE(result.err.find(c.path), std::string::npos) << result.err;
        // Exactly one newline: the reason may not be followed by a usage text or a second message.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_TRUE(result.out.empty()) << result.out;

        std::string error;
        // The loader itself returns null and fills error with the same reason the command printed.
        EXPECT_EQ(PluginLibrary::Open(c.path, &error), nullptr);
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    }
}

// Compares the command's listing against the description read in this process, so the output must
// follow whatever the plugin reports rather than a fixed list.
TEST(KivfxInfo, ListsWhatPlugMainDescribes) {
    std::string error;
    auto library = PluginLibrary::Open(test::PluginPath(), &error);
    ASSERT_NE(library, nullptr) << error;
    const PluginDescription description = library->Describe(false);
    // Unloads the library before the command runs, so only the child process has it open.
    library.reset();

    const fs::path scratch = FreshDirectory("info_ok");
    const CommandResult result = RunKivfx({"info", test::PluginPath()}, scratch);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // The padding after "ID:" and "Parameters:" is part of the expected text, so changing the
    // column layout of the listing breaks these checks.
    EXPECT_NE(result.out.find("ID:           " + description.uniqueId), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("Parameters:   " + std::to_string(description.parameters.size())),
              std::string::npos);
    for (const ParameterDescription& p : description.parameters) {
        EXPECT_NE(result.out.find(p.name), std::string::npos) << p.name;
        for (const std::string& label : p.optionLabels)
            EXPECT_NE(result.out.find(label), std::string::npos) << label;
    }
    // A context could be made here, so the display names were asked for.
    EXPECT_EQ(result.out.find("display names not shown"), std::string::npos) << result.out;
}

// Every case is a valid render command with one bad item added, and each must fail with its
// message before any PNG appears anywhere under scratch.
TEST(KivfxRender, BadArgumentsFailBeforeWritingAnything) {
    std::string error;
    auto library = PluginLibrary::Open(test::PluginPath(), &error);
    ASSERT_NE(library, nullptr) << error;
    const PluginDescription description = library->Describe(false);
    library.reset();
    // Picks the first standard parameter so the out-of-range case has limits to exceed.
    const ParameterDescription* ranged = nullptr;
    for (const ParameterDescription& p : description.parameters) {
        if (p.type == ffgl::kTypeStandard) {
            ranged = &p;
            break;
        }
    }
    ASSERT_NE(ranged, nullptr) << "the plugin has no range parameter to push out of range";
    // tooHigh is max + (max - min) + 1, far past the top. For a 0..1 range it is 1 + 1 + 1 = 3.
    char tooHigh[32];
    std::snprintf(
        tooHigh, sizeof(tooHigh), "%g",
        static_cast<double>(ranged->maximum + (ranged->maximum - ranged->minimum) + 1.0f));

    const fs::path scratch = FreshDirectory("render_errors");
    // A regular file in scratch, used as a path component that no directory can be created under.
    const fs::path blocker = scratch / "a_file";
    std::ofstream(blocker) << "x";
    const std::string output = (scratch / "frames").string();

    struct Case {
        std::vector<std::string> extra;
        std::string output;
        std::string expected;
    };
    const Case cases[] = {
        {{"--set", "NoSuchParameter=1"}, output, "unknown parameter 'NoSuchParameter'"},
        {{"--set", ranged->name + "=" + tooHigh}, output, "out of range"},
        {{"--set", ranged->name + "=abc"}, output, "not a number"},
        {{"--input", (scratch / "missing.png").string()}, output, "cannot read"},
        // Running as root defeats permission bits; a path through a regular
        // file cannot be created by anyone.
        {{}, (blocker / "frames").string(), "cannot create the output directory"},
        {{}, (scratch / "frame_%s.png").string(), "bad frame pattern"},
        {{"--size", "12by5"}, output, "--size"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        std::vector<std::string> args = {"render", test::PluginPath(), "--frames", "1", "--size",
                                         "32x32",  "--output",         c.output};
        // The case's extra flags go after the base arguments.
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const CommandResult result = RunKivfx(args, scratch);
        EXPECT_NE(result.exitCode, 0);
        EXPECT_NE(result.err.find(c.expected), std::string::npos) << result.err;
        // Counted recursively over all of scratch, so a partly written frames directory would also
        // show up.
        EXPECT_EQ(CountPngs(scratch), 0u);
    }
}

// The whole offline path in strict mode: any GL state the plugin leaves
// changed, any pending GL error or failed write makes the command fail.
TEST(KivfxRender, RendersTiledInstancesAndAContactSheetStrictly) {
    std::string error;
    auto library = PluginLibrary::Open(test::PluginPath(), &error);
    ASSERT_NE(library, nullptr) << error;
    const PluginDescription description = library->Describe(false);
    library.reset();
    // If the plugin has an option parameter with at least two labels, its last label is set, so
    // the render also runs with a chosen option. Otherwise the render uses no --set at all.
    std::vector<std::string> settings;
    for (const ParameterDescription& p : description.parameters) {
        if (p.type == ffgl::kTypeOption && p.optionLabels.size() > 1) {
            settings = {"--set", p.name + "=" + p.optionLabels.back()};
            break;
        }
    }

    const fs::path scratch = FreshDirectory("render_ok");
    const fs::path output = scratch / "out";
    std::vector<std::string> args = {"render",   test::PluginPath(),
                                     "--demo",   "--size",
                                     "48x32",    "--frames",
                                     "2",        "--bpm",
                                     "128",      "--instances",
                                     "2",        "--strict",
                                     "--output", (output / "f_%02d.png").string()};
    args.insert(args.end(), settings.begin(), settings.end());
    const CommandResult result = RunKivfx(args, scratch);
    ASSERT_EQ(result.exitCode, 0) << result.err;

    for (const char* name : {"f_01.png", "f_02.png"}) {
        Image frame;
        ASSERT_TRUE(ReadPng((output / name).string(), &frame, &error)) << error;
        // Two instances of 48 pixels each, tiled side by side: 2 × 48 = 96.
        EXPECT_EQ(frame.width, 96);  // two instances side by side
        EXPECT_EQ(frame.height, 32);
        bool anyCoverage = false;
        // Starts at index 3 and steps by 4, reading only the alpha byte of each RGBA pixel. Any
        // alpha above zero counts as drawn.
        for (std::size_t i = 3; i < frame.pixels.size(); i += 4) anyCoverage |= frame.pixels[i] > 0;
        EXPECT_TRUE(anyCoverage) << name << " is empty";
    }
    EXPECT_TRUE(fs::exists(output / "f_contact_sheet.png"));
    // Two frames plus the contact sheet make 3. A leftover temporary file named .png would raise
    // the count.
    EXPECT_EQ(CountPngs(output), 3u) << "no temporary or extra files";
}

TEST(Png, ReadsTopDownFilesIntoBottomUpRowsAndRoundTrips) {
    const fs::path dir = FreshDirectory("png");
    // Written directly with libpng, top row first: red on top, blue below.
    const std::uint8_t topDown[] = {255, 0, 0, 255, 255, 0, 0, 128, 0, 0, 255, 0, 0, 0, 255, 7};
    png_image raw;
    std::memset(&raw, 0, sizeof(raw));
    raw.version = PNG_IMAGE_VERSION;
    raw.width = 2;
    raw.height = 2;
    raw.format = PNG_FORMAT_RGBA;
    const std::string rawPath = (dir / "raw.png").string();
    // libpng returns nonzero on success. A row stride of 0 lets it compute the stride from the
    // width and format.
    ASSERT_NE(png_image_write_to_file(&raw, rawPath.c_str(), 0, topDown, 0, nullptr), 0);

    Image image;
    std::string error;
    ASSERT_TRUE(ReadPng(rawPath, &image, &error)) << error;
    ASSERT_EQ(image.width, 2);
    ASSERT_EQ(image.height, 2);
    // A PNG holds straight alpha, so the image read from it is marked not premultiplied.
    EXPECT_FALSE(image.premultiplied);
    // Bottom-up order puts the blue row first.
    const std::vector<std::uint8_t> bottomUp = {0,   0, 255, 0,   0,   0, 255, 7,
                                                255, 0, 0,   255, 255, 0, 0,   128};
    EXPECT_EQ(image.pixels, bottomUp);

    const std::string copyPath = (dir / "copy.png").string();
    ASSERT_TRUE(WritePng(copyPath, image, &error)) << error;
    Image copy;
    ASSERT_TRUE(ReadPng(copyPath, &copy, &error)) << error;
    EXPECT_EQ(copy.pixels, image.pixels);

    // A premultiplied image is written straight.
    Image premultiplied = Premultiplied(image);
    // WritePng must unpremultiply before writing. Reading back therefore gives the straight form
    // of the premultiplied image, not its raw bytes.
    ASSERT_TRUE(WritePng(copyPath, premultiplied, &error)) << error;
    ASSERT_TRUE(ReadPng(copyPath, &copy, &error)) << error;
    EXPECT_EQ(copy.pixels, Unpremultiplied(premultiplied).pixels);

    EXPECT_FALSE(ReadPng((dir / "missing.png").string(), &copy, &error));
    // A write into a missing directory fails and must not create that directory.
    EXPECT_FALSE(WritePng((dir / "no_dir" / "x.png").string(), image, &error));
    EXPECT_FALSE(fs::exists(dir / "no_dir"));
}

TEST(Png, AlphaConversionsRoundToNearest) {
    struct Case {
        std::uint8_t straight[4];
        std::uint8_t premultiplied[4];
    };
    // Each colour is scaled by alpha / 255 and rounded to nearest. For example, 128 × 128 / 255 =
    // 64.25 gives 64, 254 × 1 / 255 ≈ 0.996 gives 1, and 1 × 127 / 255 ≈ 0.498 gives 0.
    const Case premultiplyCases[] = {
        {{255, 255, 255, 255}, {255, 255, 255, 255}},
        {{255, 128, 0, 128}, {128, 64, 0, 128}},
        {{200, 100, 50, 0}, {0, 0, 0, 0}},
        {{1, 254, 255, 1}, {0, 1, 1, 1}},
        {{3, 2, 1, 127}, {1, 1, 0, 127}},
    };
    for (const Case& c : premultiplyCases) {
        Image image{1, 1, false, {c.straight[0], c.straight[1], c.straight[2], c.straight[3]}};
        const Image out = Premultiplied(image);
        EXPECT_TRUE(out.premultiplied);
        EXPECT_EQ(out.pixels, std::vector<std::uint8_t>(c.premultiplied, c.premultiplied + 4));
    }
    // The inverse is colour × 255 / alpha, rounded, with the result capped at 255. For example, 64
    // × 255 / 128 = 127.5 gives 128, and 200 × 255 / 100 = 510 is clamped to 255. Zero alpha gives
    // black.
    const Case unpremultiplyCases[] = {
        {{0, 0, 0, 0}, {10, 20, 30, 0}},  // zero alpha: no colour survives
        {{255, 128, 0, 128}, {128, 64, 0, 128}},
        {{255, 255, 255, 1}, {1, 1, 1, 1}},
        {{255, 0, 0, 100}, {200, 0, 0, 100}},  // invalid (colour > alpha): clamped
        {{255, 255, 255, 255}, {255, 255, 255, 255}},
    };
    for (const Case& c : unpremultiplyCases) {
        Image image{
            1,
            1,
            true,
            {c.premultiplied[0], c.premultiplied[1], c.premultiplied[2], c.premultiplied[3]}};
        const Image out = Unpremultiplied(image);
        EXPECT_FALSE(out.premultiplied);
        EXPECT_EQ(out.pixels, std::vector<std::uint8_t>(c.straight, c.straight + 4));
    }
    // Over every colour and alpha: premultiplying what unpremultiplying gave
    // back reproduces the premultiplied value, so a round trip through a
    // straight PNG never drifts.
    Image all{256, 256, false, {}};
    for (int alpha = 0; alpha < 256; ++alpha) {
        for (int value = 0; value < 256; ++value) {
            const auto v = static_cast<std::uint8_t>(value);
            all.pixels.insert(all.pixels.end(), {v, v, v, static_cast<std::uint8_t>(alpha)});
        }
    }
    const Image once = Premultiplied(all);
    // Unpremultiply followed by premultiply must leave every premultiplied value unchanged.
    EXPECT_EQ(Premultiplied(Unpremultiplied(once)).pixels, once.pixels);
}

TEST(GlStateCheck, ReportsEachChangedEntryByName) {
    SharedContext();
    glActiveTexture(GL_TEXTURE3);
    // The baseline is captured with unit 3 active, so the capture's probing of every unit must
    // switch back to that unit afterwards.
    const GlState baseline = CaptureGlState();
    GLint active = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    EXPECT_EQ(active, GL_TEXTURE3) << "probing the units must restore the active one";
    glActiveTexture(GL_TEXTURE0);
    EXPECT_TRUE(CompareGlState(baseline, baseline).empty());
    // Unit 5 is bound below, so the baseline must list at least six units.
    ASSERT_GE(baseline.textures2D.size(), 6u);

    GLuint texture = 0;
    glGenTextures(1, &texture);
    glActiveTexture(GL_TEXTURE5);
    glBindTexture(GL_TEXTURE_2D, texture);
    // Making unit 3 active again matches the baseline, so the active unit is not among the
    // differences. That leaves exactly three: the binding on unit 5, the viewport and the blend.
    glActiveTexture(GL_TEXTURE3);
    glViewport(1, 2, 30, 40);
    glEnable(GL_BLEND);
    const std::vector<std::string> differences = CompareGlState(baseline, CaptureGlState());

    const std::string joined = [&] {
        std::string text;
        for (const std::string& line : differences) text += line + "\n";
        return text;
    }();
    EXPECT_EQ(differences.size(), 3u) << joined;
    EXPECT_NE(joined.find("GL_TEXTURE_BINDING_2D on texture unit 5: expected 0, got " +
                          std::to_string(texture)),
              std::string::npos)
        << joined;
    EXPECT_NE(joined.find("viewport: expected " + std::to_string(baseline.viewport[0])),
              std::string::npos)
        << joined;
    EXPECT_NE(joined.find("got 1 2 30 40"), std::string::npos) << joined;
    EXPECT_NE(joined.find("GL_BLEND: expected off, got on"), std::string::npos) << joined;

    // Puts back every change made above and deletes the texture. The context is shared, so later
    // tests must start from the same state.
    glDisable(GL_BLEND);
    glViewport(baseline.viewport[0], baseline.viewport[1], baseline.viewport[2],
               baseline.viewport[3]);
    glActiveTexture(GL_TEXTURE5);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
    glDeleteTextures(1, &texture);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// The host's own path must hand the picture through untouched: padding,
// maxUV, premultiplied upload and read-back orientation all show here.
TEST(Renderer, PassThroughReproducesAPaddedInputExactly) {
    SharedContext();
    std::string error;
    auto library = PluginLibrary::Open(test::PluginPath(), &error);
    ASSERT_NE(library, nullptr) << error;
    RendererOptions options;
    // 37 × 23 is not a power of two, so the input must be padded. Both sides round up to 64,
    // leaving a border the plugin must not sample outside of.
    options.width = 37;
    options.height = 23;
    auto renderer = Renderer::Create(*library, options, &error);
    ASSERT_NE(renderer, nullptr) << error;

    Image input{37, 23, false, {}};
    for (int y = 0; y < input.height; ++y) {
        for (int x = 0; x < input.width; ++x) {
            // Red is x × 7 (at most 252), green is y × 11 (at most 242), blue is 255 − x − y (at
            // least 197) and alpha is 128 + y (at most 150). None of these wrap past 255. Column 0
            // has zero alpha, which exercises the premultiply of fully transparent pixels.
            input.pixels.insert(
                input.pixels.end(),
                {static_cast<std::uint8_t>(x * 7), static_cast<std::uint8_t>(y * 11),
                 static_cast<std::uint8_t>(255 - x - y),
                 static_cast<std::uint8_t>(x == 0 ? 0 : 128 + y)});
        }
    }
    renderer->SetInput(input);
    EXPECT_EQ(renderer->InputTexture().Width, 37u);
    EXPECT_EQ(renderer->InputTexture().HardwareWidth, 64u);
    EXPECT_EQ(renderer->InputTexture().HardwareHeight, 64u);
    renderer->RenderPassThrough();
    const Image output = renderer->ReadPassThrough();
    EXPECT_TRUE(output.premultiplied);
    // An exact match: any offset from padding, a flip in the read-back or a second premultiply
    // changes some byte.
    EXPECT_EQ(output.pixels, Premultiplied(input).pixels);
    // The renderer is destroyed before the error check, so errors raised by its teardown also
    // count.
    renderer.reset();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// FX_PASS_TIMES through a real load of the plugin file, debris on: every 30
// frames one line with the eight stages in their order, in both timing modes.
TEST(KivfxRender, PassTimesPrintEveryThirtyFrames) {
    // "1" and "finish" select the two timing modes. Each mode renders in its own directory.
    for (const char* mode : {"1", "finish"}) {
        SCOPED_TRACE(mode);
        const fs::path scratch = FreshDirectory(std::string("pass_times_") + mode);
        // 240 x 8 gives the smallest field grid (480 x 16): cheap frames.
        const CommandResult result = RunKivfx(
            {"render", test::PluginPath(), "--demo", "--size", "240x8", "--frames", "45", "--set",
             "Material=Sparks", "--set", "Debris=1", "--output", (scratch / "out").string()},
            scratch, std::string("FX_PASS_TIMES=") + mode + " ");
        ASSERT_EQ(result.exitCode, 0) << result.err;
        std::vector<std::array<double, 8>> lines;
        // Each search starts one character past the previous match, so every report line in stderr
        // is found once.
        for (std::size_t at = result.err.find("passes ms:"); at != std::string::npos;
             at = result.err.find("passes ms:", at + 1)) {
            std::array<double, 8> ms{};
            const int fields = std::sscanf(
                result.err.c_str() + at,
                "passes ms: stab %lf fields %lf hist %lf pre %lf state %lf main %lf blit %lf "
                "debris %lf\n",
                &ms[0], &ms[1], &ms[2], &ms[3], &ms[4], &ms[5], &ms[6], &ms[7]);
            EXPECT_EQ(fields, 8) << result.err.substr(at, 120);
            lines.push_back(ms);
        }
        // A line is printed every 30 frames. 45 frames therefore give a line after frame 30 and
        // none for the 15 frames after it.
        ASSERT_EQ(lines.size(), 1u) << result.err;  // after frame 30, not 45
        for (const auto& ms : lines) {
            for (double v : ms) EXPECT_GE(v, 0.0);
            // Indices follow the format string: 1 is fields, 5 is main and 7 is debris. The other
            // stages may take zero time, but none may be negative.
            EXPECT_GT(ms[1], 0.0);  // the field passes always run
            EXPECT_GT(ms[5], 0.0);  // and so does the main pass
            EXPECT_GT(ms[7], 0.0);  // and the debris passes
        }
    }
}

}  // namespace
}  // namespace kivfx::headless
