#include "framework/debris/Debris.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ffgl/Log.h"
#include "framework/NumberText.h"
#include "framework/shaders/ShaderSources.h"

namespace kivfx::debris {

std::string ProgramText(std::string_view program, std::string_view lines) {
    // Appended piece by piece: GCC 12 (the Windows cross build) warns
    // falsely about overlapping copies in "literal" + std::string.
    const auto define = [](std::string& text, std::string_view name, int value) {
        text += "#define ";
        text += name;
        text += ' ';
        text += GlslInt(value);
        text += '\n';
    };
    std::string head;
    define(head, "FX_PIECES", kPieces);
    define(head, "FX_ATLAS_COLUMNS", kAtlasColumns);
    define(head, "FX_ATLAS_ROWS", kAtlasRows);
    for (int shape = 0; shape < kShapeCount; ++shape) {
        define(head, ShapeDefine(static_cast<Shape>(shape)), shape);
    }
    head += lines;
    head += "#line 1 1\n";
    head += shaders::DebrisPiece();
    head += "#line 2 0\n";
    return passes::AfterVersionLine(program, head);
}

std::string MaterialLines(const Material& m) {
    std::string lines =
        "#define FX_DEBRIS_TILES 1\n#define FX_STATE_BLOCK 1\n#define FX_DEBRIS_MATERIAL 1\n"
        "#define FX_DEBRIS_SHAPE ";
    lines += ShapeDefine(m.mShape);
    lines += "\n";
    // Each literal gives back the very single-precision value the
    // uniform would carry, with a decimal point whatever locale the host
    // has set: under a decimal comma no program would compile.
    const std::pair<const char*, float> constants[] = {
        {"mLife", m.mLife},       {"mStretch", m.mStretch},   {"mExpand", m.mExpand},
        {"mTwinkle", m.mTwinkle}, {"mAdditive", m.mAdditive}, {"mQuant", m.mQuant},
        {"mFlutA", m.mFlutA},     {"mFlutW", m.mFlutW}};
    for (const auto& [name, value] : constants) {
        lines += std::string("const float ") + name + " = " + GlslFloat(value) + ";\n";
    }
    return lines;
}

std::string FootprintVertexText(const Material& m) {
    return ProgramText(shaders::DebrisFootprintVertex(), MaterialLines(m));
}

std::string PictureVertexText() {
    return passes::AfterVersionLine(
        shaders::DebrisTileVertex(),
        std::string("#define FX_BLOCK_TILES ") + GlslInt(kPictureBlockTiles) + "\n");
}

namespace {

// Whether a row's pieces keep to their streak box (the programs' kStreakBox):
// streaks, where no flutter or grid snap moves a piece off its centre.
bool KeepsToStreakBox(const Material& m) {
    return m.mShape == Shape::kStreak && m.mFlutA == 0.0f && !(m.mQuant > 0.5f);
}

// How the drawing's vertex stage places its instances (drawBy).
enum class DrawBy : GLint { kFootprints = 0, kTiles = 1, kWholeViewport = 2 };

// Where the drawing runs for a material, by the size of its pieces. On a CPU
// rasteriser a pixel it shades costs a whole piece's drawing, and every small
// triangle costs its set-up and shades the blocks along its diagonal twice.
// - Streaks keep to thin boxes along their motion: their footprints.
// - Pieces whose culling circle at rest reaches past 0.055 frame heights
//   (large, growing or stretched ones) list pieces over much of the frame:
//   one quad over the viewport, each pixel once, without the picture pass.
//   Measured at 1080p: "Fragment", "Viscous" and "Gas Fire" draw faster so.
// - The rest: the tiles that list a piece, each pixel once (footprints,
//   circles that overlap, would draw a pixel under several once for each).
DrawBy DrawingFor(const Material& m) {
    if (KeepsToStreakBox(m)) return DrawBy::kFootprints;
    // The culling radius of a piece of the largest size at a typical speed
    // of half a frame height a second (the stretch term's 8 x 0.5).
    const float reach = m.mSizeMax * (1.0f + m.mStretch * 4.0f) * (1.0f + m.mExpand) * 1.7f;
    return reach > 0.055f ? DrawBy::kWholeViewport : DrawBy::kTiles;
}

// Transparent black over the viewport, within the scissor box when the
// host has one on, as a draw there would be. The clear leaves colour mask,
// scissor and clear state as it found them.
void ClearViewport(const GLint (&viewport)[4]) {
    const ffgl::ScopedScissorTest scissor;
    GLint x0 = viewport[0], y0 = viewport[1];
    GLint x1 = viewport[0] + viewport[2], y1 = viewport[1] + viewport[3];
    if (scissor.WasOn()) {
        const GLint(&box)[4] = scissor.PreviousBox();
        x0 = std::max(x0, box[0]);
        y0 = std::max(y0, box[1]);
        x1 = std::min(x1, box[0] + box[2]);
        y1 = std::min(y1, box[1] + box[3]);
    }
    if (x1 <= x0 || y1 <= y0) return;
    glScissor(x0, y0, x1 - x0, y1 - y0);
    const GLfloat transparent[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    glClearBufferfv(GL_COLOR, 0, transparent);
}

}  // namespace

bool Debris::ProgramsExist() const {
    const bool drawing = options_.referenceDrawing
                             ? reference_.Exists()
                             : tiles_.Exists() && tileFlags_.Exists() && pictureOnly_[0].Exists() &&
                                   pictureOnly_[1].Exists() &&
                                   std::all_of(draw_.begin(), draw_.end(), [](const auto& program) {
                                       return program.Exists();
                                   });
    return simulate_.Exists() && drawing && capture_.Exists();
}

bool Debris::MakeDrawPrograms(std::string_view vertex) {
    using passes::Sampler;
    using passes::Uniform;
    // The plain loop's program: the state through four samplers, the
    // material through uniforms.
    static constexpr auto kReferenceRows = passes::Rows<kDrawCommonN>(
        {Sampler("fxTex", 0), Sampler("atlasTex", 1), Sampler("s0Tex", 2),   Sampler("s1Tex", 3),
         Sampler("s2Tex", 4), Sampler("s3Tex", 5),    Uniform("lastDt"),     Uniform("aspect"),
         Uniform("ptime"),    Uniform("mLife"),       Uniform("mStretch"),   Uniform("mExpand"),
         Uniform("mTwinkle"), Uniform("mAdditive"),   Uniform("mQuant"),     Uniform("mFlutA"),
         Uniform("mFlutW"),   Uniform("mShape"),      Uniform("viewOrigin"), Uniform("viewSize")});
    if (options_.referenceDrawing) {
        return reference_.Make("debris drawing", ProgramText(shaders::DebrisDraw()), kReferenceRows,
                               vertex);
    }
    // The product's drawing: the same text with the tile lists switched on
    // and the state read from the uniform block, one program per material
    // row, with the row's drawing values and shape as constants. It draws
    // only where pieces can show; one program without the piece loop draws
    // the picture everywhere else first.
    static constexpr passes::UniformRows<kDrawN> kRows = [] {
        passes::UniformRows<kDrawN> rows{};
        for (std::size_t k = 0; k < kDrawCommonN; ++k) rows[k] = kReferenceRows[k];
        // The material values are constants in these programs.
        for (const DrawUniform material :
             {kDrawPtime, kDrawLife, kDrawStretch, kDrawExpand, kDrawTwinkle, kDrawAdditive,
              kDrawQuant, kDrawFlutA, kDrawFlutW}) {
            rows[material] = passes::Optional(rows[material]);
        }
        // The state comes through the uniform block instead of the samplers,
        // and the shape is the program's own.
        for (const DrawUniform absent : {kDrawS0, kDrawS1, kDrawS2, kDrawS3, kDrawShape}) {
            rows[absent] = passes::Absent(rows[absent]);
        }
        rows[kDrawTiles] = Sampler("tileTex", 6);
        rows[kDrawTileSize] = Uniform("tileSize");
        rows[kDrawBy] = Uniform("drawBy");
        rows[kDrawFetchPicture] = Uniform("fetchPicture");
        return rows;
    }();
    for (std::size_t row = 0; row < kMaterials.size(); ++row) {
        const std::string lines = MaterialLines(kMaterials[row]);
        passes::PassProgram<kDrawN>& program = draw_[row];
        if (!program.Make("debris drawing", ProgramText(shaders::DebrisDraw(), lines), kRows,
                          FootprintVertexText(kMaterials[row]))) {
            return false;
        }
        if (!BindPiecesBlock(program.Id(), "debris drawing")) return false;
    }
    static constexpr auto kPictureRows =
        passes::Rows<kPictureN>({Sampler("fxTex", 0), Uniform("viewOrigin"), Uniform("viewSize"),
                                 Sampler("tileTex", 6), Uniform("tileSize"), Uniform("wholeView")});
    for (const bool fetch : {false, true}) {
        std::string lines = "#define FX_DEBRIS_TILES 1\n#define FX_DEBRIS_QUIET 1\n";
        if (fetch) lines += "#define FX_PICTURE_FETCH 1\n";
        if (!pictureOnly_[fetch ? 1 : 0].Make("debris drawing without pieces",
                                              ProgramText(shaders::DebrisDraw(), lines),
                                              kPictureRows, PictureVertexText())) {
            return false;
        }
    }
    static constexpr auto kFlagRows =
        passes::Rows<kFlagN>({Uniform("viewSize"), Uniform("tileSize"), Sampler("pictureTiles", 0),
                              Uniform("pictureTileSize"), Uniform("pictureSize")});
    if (!tileFlags_.Make("debris tile flags",
                         ProgramText(shaders::DebrisTiles(), "#define FX_STATE_BLOCK 1\n"),
                         kFlagRows, vertex)) {
        return false;
    }
    static constexpr auto kTileRows =
        passes::Rows<kTileN>({Uniform("lastDt"), Uniform("aspect"), Uniform("mStretch"),
                              Uniform("mExpand"), Uniform("mFlutA"), Uniform("viewSize"),
                              Uniform("tileSize"), Uniform("streak"), Uniform("gridSize")});
    const char* const splat = "#define FX_STATE_BLOCK 1\n#define FX_LIST_SPLAT 1\n";
    if (!tiles_.Make("debris tiles", ProgramText(shaders::DebrisTiles(), splat), kTileRows,
                     ProgramText(shaders::DebrisFootprintVertex(), splat))) {
        return false;
    }
    return BindPiecesBlock(tiles_.Id(), "debris tiles");
}

bool Debris::BindPiecesBlock(GLuint program, const char* name) {
    const GLuint block = glGetUniformBlockIndex(program, "Pieces");
    if (block == GL_INVALID_INDEX) {
        ffgl::ReportError(std::string("KivFX: the ") + name +
                          " program has no uniform block \"Pieces\"");
        return false;
    }
    glUniformBlockBinding(program, block, kPiecesBinding);
    return true;
}

bool Debris::MakePrograms() {
    if (ProgramsExist()) return true;
    if (latch_) return false;
    // The debris programs draw the screen quad with the passes' own vertex
    // stage: position through, texture coordinate out as uv.
    const std::string_view vertex = shaders::PassVertex();
    using passes::Sampler;
    using passes::Uniform;
    static constexpr auto kSimRows =
        passes::Rows<kSimN>({Sampler("fxTex", 0),     Sampler("s0Tex", 1),   Sampler("s1Tex", 2),
                             Sampler("s2Tex", 3),     Sampler("physTex", 4), Sampler("fieldTex", 5),
                             Sampler("motionTex", 6), Sampler("s3Tex", 7),   Uniform("useMotion"),
                             Uniform("dt"),           Uniform("amount"),     Uniform("inertia"),
                             Uniform("seed"),         Uniform("aspect"),     Uniform("mG"),
                             Uniform("mTau"),         Uniform("mInherit"),   Uniform("mPop"),
                             Uniform("mSpin"),        Uniform("mLife"),      Uniform("mSizeMin"),
                             Uniform("mSizeMax"),     Uniform("mSpawn"),     Uniform("mDrip"),
                             Uniform("mTurb"),        Uniform("mSizeBy"),    Uniform("mRest"),
                             Uniform("mFric"),        Uniform("mCollide"),   Uniform("mFloor")});
    static constexpr auto kCaptureRows =
        passes::Rows<kCapN>({Sampler("fxTex", 0), Sampler("prevAtlas", 1), Sampler("s0Tex", 2),
                             Sampler("s2Tex", 3), Uniform("aspect")});
    const bool made = !options_.programsFail &&
                      simulate_.Make("debris simulation", ProgramText(shaders::DebrisSimulate()),
                                     kSimRows, vertex) &&
                      MakeDrawPrograms(vertex) &&
                      capture_.Make("debris atlas capture", ProgramText(shaders::DebrisCapture()),
                                    kCaptureRows, vertex);
    if (!made) {
        simulate_.Release();
        ReleaseDrawingPrograms();
        capture_.Release();
        latch_ = true;
    }
    return made;
}

bool Debris::TargetsExist() const {
    if (!pieces_.Exists()) return false;
    for (const Member& member : members_) {
        for (const ffgl::RenderTarget& state : member.state) {
            if (!state.Exists()) return false;
        }
        if (!member.atlas.Exists() || !member.stateFramebuffer.Exists()) return false;
    }
    return true;
}

bool Debris::CreateTargets() {
    // Member 0 first. A partial set is released, so the next frame starts
    // over from nothing rather than from a mix.
    for (Member& member : members_) {
        for (ffgl::RenderTarget& state : member.state) {
            if (!state.Create(kPieces, 1, GL_RGBA32F)) {
                ReleaseState();
                return false;
            }
        }
        if (!member.atlas.Create(kAtlasWidth, kAtlasHeight, GL_RGBA8) ||
            !member.stateFramebuffer.Create(
                {&member.state[0], &member.state[1], &member.state[2], &member.state[3]})) {
            ReleaseState();
            return false;
        }
    }
    if (!pieces_.Create(kPiecesBytes, GL_STREAM_COPY)) {
        ReleaseState();
        return false;
    }
    // All zero: every piece starts dead, every tile empty.
    for (const Member& member : members_) {
        for (const ffgl::RenderTarget& state : member.state) state.Clear();
        member.atlas.Clear();
    }
    return true;
}

void Debris::ReleaseState() {
    for (Member& member : members_) {
        // The framebuffer first: it names the states' textures.
        member.stateFramebuffer.Release();
        for (ffgl::RenderTarget& state : member.state) state.Release();
        member.atlas.Release();
    }
    pieces_.Release();
}

bool Debris::MakeTargets(int width, int height) {
    if (width == width_ && height == height_ && TargetsExist()) return true;
    if (!TargetsExist() && !CreateTargets()) return false;
    width_ = width;
    height_ = height;
    return true;
}

float Debris::Aspect() const {
    return height_ >= 1 ? static_cast<float>(width_) / static_cast<float>(height_) : 1.7778f;
}

const ffgl::RenderTarget& Debris::PictureOf(const DebrisFrame& frame) const {
    return frame.picture != nullptr ? *frame.picture : *colour_.Target();
}

void Debris::Run(const DebrisFrame& frame, const ffgl::ScreenQuad& quad) {
    if (colour_.Target() == nullptr || !ProgramsExist() || !TargetsExist()) return;
    Step(frame, quad);
    Draw(frame, quad);
}

void Debris::Step(const DebrisFrame& frame, const ffgl::ScreenQuad& quad) {
    const float aspect = Aspect();
    picture_ = &PictureOf(frame);
    ++counter_;
    clock_ = std::fmod(clock_ + frame.dt, 4096.0f);
    Simulate(frame, quad, aspect);
    // The capture reads the state just written, so a piece shows its own
    // tile in the frame it is born.
    Capture(quad, aspect);
    index_ ^= 1;  // the members just written become current
}

void Debris::Simulate(const DebrisFrame& frame, const ffgl::ScreenQuad& quad, float aspect) {
    const Member& current = members_[index_];
    const Member& next = members_[index_ ^ 1];
    const Material& m = *frame.material;
    // A fresh seed every frame, kept small so that the hash keeps its
    // precision; N wraps with the counter.
    const float seed = static_cast<float>(counter_ % 9973u) * 0.61803f + 1.0f;

    ffgl::ScopedProgramBinding use(simulate_.Id());
    glUniform1f(simulate_[kSimUseMotion], frame.useMotion ? 1.0f : 0.0f);
    glUniform1f(simulate_[kSimDt], frame.dt);
    glUniform1f(simulate_[kSimAmount], frame.amount);
    glUniform1f(simulate_[kSimInertia], frame.inertia);
    glUniform1f(simulate_[kSimSeed], seed);
    glUniform1f(simulate_[kSimAspect], aspect);
    glUniform1f(simulate_[kSimG], m.mG);
    glUniform1f(simulate_[kSimTau], m.mTau);
    glUniform1f(simulate_[kSimInherit], m.mInherit);
    glUniform1f(simulate_[kSimPop], m.mPop);
    glUniform1f(simulate_[kSimSpin], m.mSpin);
    glUniform1f(simulate_[kSimLife], m.mLife);
    glUniform1f(simulate_[kSimSizeMin], m.mSizeMin);
    glUniform1f(simulate_[kSimSizeMax], m.mSizeMax);
    glUniform1f(simulate_[kSimSpawn], m.mSpawn);
    glUniform1f(simulate_[kSimDrip], m.mDrip);
    glUniform1f(simulate_[kSimTurb], m.mTurb);
    glUniform1f(simulate_[kSimSizeBy], m.mSizeBy);
    glUniform1f(simulate_[kSimRest], m.mRest);
    glUniform1f(simulate_[kSimFric], m.mFric);
    glUniform1f(simulate_[kSimCollide], frame.collide * m.mCollide);
    glUniform1f(simulate_[kSimFloor], frame.ground);

    const auto fx = simulate_.Bind(kSimFx, picture_->Texture());
    const auto s0 = simulate_.Bind(kSimS0, current.state[0].Texture());
    const auto s1 = simulate_.Bind(kSimS1, current.state[1].Texture());
    const auto s2 = simulate_.Bind(kSimS2, current.state[2].Texture());
    const auto physics = simulate_.Bind(kSimPhys, frame.physicsField);
    const auto mask = simulate_.Bind(kSimField, frame.maskField);
    const auto motion = simulate_.Bind(kSimMotion, frame.motionField);
    const auto s3 = simulate_.Bind(kSimS3, current.state[3].Texture());
    passes::DrawPass(next.stateFramebuffer, simulate_.Id(), quad);
}

void Debris::Capture(const ffgl::ScreenQuad& quad, float aspect) {
    const Member& current = members_[index_];
    const Member& next = members_[index_ ^ 1];
    ffgl::ScopedProgramBinding use(capture_.Id());
    glUniform1f(capture_[kCapAspect], aspect);
    const auto fx = capture_.Bind(kCapFx, picture_->Texture());
    const auto previous = capture_.Bind(kCapPrev, current.atlas.Texture());
    // The state just written: this frame's births.
    const auto s0 = capture_.Bind(kCapS0, next.state[0].Texture());
    const auto s2 = capture_.Bind(kCapS2, next.state[2].Texture());
    passes::DrawPass(next.atlas, capture_.Id(), quad);
}

// Copies the current state into the drawing's uniform block and binds it,
// restoring on the way out everything a host may have set that the copy
// touches or depends on: pixel-pack buffer and pack modes, float clamping
// on reads, and the block's binding point.
class Debris::ScopedPiecesBlock {
public:
    ScopedPiecesBlock(const Member& current, const ffgl::Buffer& pieces) {
        glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &packBuffer_);
        for (std::size_t k = 0; k < kPackModes.size(); ++k) {
            glGetIntegerv(kPackModes[k], &packModes_[k]);
            glPixelStorei(kPackModes[k], k == 0 ? 4 : 0);  // alignment 4, the rest off
        }
        glGetIntegerv(GL_CLAMP_READ_COLOR, &clampRead_);
        glClampColor(GL_CLAMP_READ_COLOR, GL_FALSE);
        glGetIntegeri_v(GL_UNIFORM_BUFFER_BINDING, kPiecesBinding, &blockBuffer_);
        glGetInteger64i_v(GL_UNIFORM_BUFFER_START, kPiecesBinding, &blockStart_);
        glGetInteger64i_v(GL_UNIFORM_BUFFER_SIZE, kPiecesBinding, &blockSize_);
        glGetIntegerv(GL_UNIFORM_BUFFER_BINDING, &genericBuffer_);

        glBindBuffer(GL_PIXEL_PACK_BUFFER, pieces.Id());
        for (int k = 0; k < kStateTextures; ++k) {
            ffgl::ScopedFramebufferBinding read(current.state[k].Framebuffer());
            glReadPixels(0, 0, kPieces, 1, GL_RGBA, GL_FLOAT,
                         reinterpret_cast<void*>(static_cast<std::uintptr_t>(k) * kStateBytes));
        }
        glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(packBuffer_));
        glBindBufferBase(GL_UNIFORM_BUFFER, kPiecesBinding, pieces.Id());
    }
    ~ScopedPiecesBlock() {
        if (blockBuffer_ != 0 && blockSize_ > 0) {
            glBindBufferRange(GL_UNIFORM_BUFFER, kPiecesBinding, static_cast<GLuint>(blockBuffer_),
                              static_cast<GLintptr>(blockStart_),
                              static_cast<GLsizeiptr>(blockSize_));
        } else {
            glBindBufferBase(GL_UNIFORM_BUFFER, kPiecesBinding, static_cast<GLuint>(blockBuffer_));
        }
        // Binding a point also sets the generic binding.
        glBindBuffer(GL_UNIFORM_BUFFER, static_cast<GLuint>(genericBuffer_));
        glClampColor(GL_CLAMP_READ_COLOR, static_cast<GLenum>(clampRead_));
        for (std::size_t k = 0; k < kPackModes.size(); ++k) {
            glPixelStorei(kPackModes[k], packModes_[k]);
        }
    }
    ScopedPiecesBlock(const ScopedPiecesBlock&) = delete;
    ScopedPiecesBlock& operator=(const ScopedPiecesBlock&) = delete;

private:
    static constexpr std::array<GLenum, 5> kPackModes = {GL_PACK_ALIGNMENT, GL_PACK_ROW_LENGTH,
                                                         GL_PACK_SKIP_PIXELS, GL_PACK_SKIP_ROWS,
                                                         GL_PACK_SWAP_BYTES};
    GLint packBuffer_ = 0;
    std::array<GLint, 5> packModes_{};
    GLint clampRead_ = GL_FIXED_ONLY;
    GLint blockBuffer_ = 0;
    GLint64 blockStart_ = 0;
    GLint64 blockSize_ = 0;
    GLint genericBuffer_ = 0;
};

bool Debris::PrepareTiles(int viewportWidth, int viewportHeight) {
    if (options_.referenceDrawing) return true;
    const int columns = (std::max(viewportWidth, 1) + kTilePixels - 1) / kTilePixels;
    const int rows = (std::max(viewportHeight, 1) + kTilePixels - 1) / kTilePixels;
    if (tileLists_.Exists() && tileLists_.Width() == columns && tileLists_.Height() == rows) {
        return true;
    }
    return tileLists_.Create(columns, rows, GL_RGBA32UI);
}

std::size_t Debris::DrawnRow(const DebrisFrame& frame) {
    // The material's own program; a row from outside the table (tests make
    // their own) draws with the first.
    const std::ptrdiff_t row = frame.material - kMaterials.data();
    return row >= 0 && row < kMaterialCount ? static_cast<std::size_t>(row) : 0;
}

const Material& Debris::DrawnMaterial(const DebrisFrame& frame) {
    return kMaterials[DrawnRow(frame)];
}

namespace {

// The lists are ORed together: each piece's fragments set its own bit.
class ScopedLogicOr {
public:
    ScopedLogicOr() : on_(glIsEnabled(GL_COLOR_LOGIC_OP)) {
        glGetIntegerv(GL_LOGIC_OP_MODE, &mode_);
        glEnable(GL_COLOR_LOGIC_OP);
        glLogicOp(GL_OR);
    }
    ~ScopedLogicOr() {
        glLogicOp(static_cast<GLenum>(mode_));
        if (on_ == GL_FALSE) glDisable(GL_COLOR_LOGIC_OP);
    }
    ScopedLogicOr(const ScopedLogicOr&) = delete;
    ScopedLogicOr& operator=(const ScopedLogicOr&) = delete;

private:
    GLboolean on_;
    GLint mode_ = GL_COPY;
};

}  // namespace

void Debris::ListTiles(const DebrisFrame& frame, const ffgl::ScreenQuad& quad, float aspect) {
    const float viewSize[2] = {static_cast<float>(frame.hostViewport[2]),
                               static_cast<float>(frame.hostViewport[3])};
    {
        // Every tile: no piece yet, and whether the picture may show.
        const auto& program = tileFlags_;
        ffgl::ScopedProgramBinding use(program.Id());
        glUniform2fv(program[kFlagViewSize], 1, viewSize);
        glUniform1f(program[kFlagTileSize], static_cast<float>(kTilePixels));
        const ffgl::RenderTarget& picture = PictureOf(frame);
        glUniform1i(program[kFlagPictureTileSize],
                    frame.pictureTiles != 0 ? frame.pictureTileSize : 0);
        glUniform2f(program[kFlagPictureSize], static_cast<float>(picture.Width()),
                    static_cast<float>(picture.Height()));
        const auto pictureTiles = program.Bind(kFlagPictureTiles, frame.pictureTiles);
        passes::DrawPass(tileLists_, program.Id(), quad);
    }
    const Material& m = *frame.material;
    const auto& program = tiles_;
    ffgl::ScopedProgramBinding use(program.Id());
    glUniform1f(program[kTileLastDt], frame.dt);
    glUniform1f(program[kTileAspect], aspect);
    glUniform1f(program[kTileStretch], m.mStretch);
    glUniform1f(program[kTileExpand], m.mExpand);
    glUniform1f(program[kTileFlutA], m.mFlutA);
    glUniform2fv(program[kTileViewSize], 1, viewSize);
    glUniform1f(program[kTileSize], static_cast<float>(kTilePixels));
    glUniform2f(program[kTileGridSize], static_cast<float>(tileLists_.Width()),
                static_cast<float>(tileLists_.Height()));
    // The streak's own bounds hold for the program that draws it: the row's.
    glUniform1f(program[kTileStreak], KeepsToStreakBox(DrawnMaterial(frame)) ? 1.0f : 0.0f);
    ffgl::ScopedFramebufferBinding fbo(tileLists_.Framebuffer());
    ffgl::ScopedViewport viewport(0, 0, tileLists_.Width(), tileLists_.Height());
    ScopedLogicOr logic;
    quad.DrawInstances(3 * kPieces);
}

void Debris::Draw(const DebrisFrame& frame, const ffgl::ScreenQuad& quad) {
    const float aspect = Aspect();
    const bool tiled = !options_.referenceDrawing;
    const Member& current = members_[index_];
    std::optional<ScopedPiecesBlock> block;
    if (tiled) block.emplace(current, pieces_);
    // The lists read the new state, so a piece born this frame is listed.
    if (tiled) ListTiles(frame, quad, aspect);

    const Material& m = *frame.material;
    ffgl::ScopedViewport viewport(frame.hostViewport[0], frame.hostViewport[1],
                                  frame.hostViewport[2], frame.hostViewport[3]);
    const float viewOrigin[2] = {static_cast<float>(frame.hostViewport[0]),
                                 static_cast<float>(frame.hostViewport[1])};
    const float viewSize[2] = {static_cast<float>(frame.hostViewport[2]),
                               static_cast<float>(frame.hostViewport[3])};
    // The colour target's linear filtering upscales a scaled frame here.
    picture_ = &PictureOf(frame);
    const GLuint picture = picture_->Texture();
    if (!tiled) {
        const auto& program = reference_;
        ffgl::ScopedProgramBinding use(program.Id());
        glUniform1f(program[kDrawLastDt], frame.dt);
        glUniform1f(program[kDrawAspect], aspect);
        glUniform1f(program[kDrawPtime], clock_);
        glUniform1f(program[kDrawLife], m.mLife);
        glUniform1f(program[kDrawStretch], m.mStretch);
        glUniform1f(program[kDrawExpand], m.mExpand);
        glUniform1f(program[kDrawTwinkle], m.mTwinkle);
        glUniform1f(program[kDrawAdditive], m.mAdditive);
        glUniform1f(program[kDrawQuant], m.mQuant);
        glUniform1f(program[kDrawFlutA], m.mFlutA);
        glUniform1f(program[kDrawFlutW], m.mFlutW);
        glUniform1i(program[kDrawShape], static_cast<GLint>(m.mShape));
        glUniform2fv(program[kDrawViewOrigin], 1, viewOrigin);
        glUniform2fv(program[kDrawViewSize], 1, viewSize);
        const auto fx = program.Bind(kDrawFx, picture);
        const auto atlas = program.Bind(kDrawAtlas, current.atlas.Texture());
        const auto s0 = program.Bind(kDrawS0, current.state[0].Texture());
        const auto s1 = program.Bind(kDrawS1, current.state[1].Texture());
        const auto s2 = program.Bind(kDrawS2, current.state[2].Texture());
        const auto s3 = program.Bind(kDrawS3, current.state[3].Texture());
        quad.Draw();
        return;
    }

    // First the picture alone: transparent black by a clear where it is
    // known to be so, the rest by blocks of tiles; then the material's
    // drawing where pieces can show (footprints or tiles), or over the whole
    // viewport, which needs no picture pass.
    const DrawBy drawBy =
        options_.wholeViewport ? DrawBy::kWholeViewport : DrawingFor(DrawnMaterial(frame));
    // At the viewport's size a pixel's own texel is its picture.
    const bool fetch =
        picture_->Width() == frame.hostViewport[2] && picture_->Height() == frame.hostViewport[3];
    if (drawBy != DrawBy::kWholeViewport) {
        const bool cleared = frame.pictureTiles != 0;
        if (cleared) ClearViewport(frame.hostViewport);
        const auto& program = pictureOnly_[fetch ? 1 : 0];
        ffgl::ScopedProgramBinding use(program.Id());
        glUniform2fv(program[kPictureViewOrigin], 1, viewOrigin);
        glUniform2fv(program[kPictureViewSize], 1, viewSize);
        glUniform1f(program[kPictureTileSize], static_cast<float>(kTilePixels));
        glUniform1i(program[kPictureWholeView], cleared ? 0 : 1);
        const auto fx = program.Bind(kPictureFx, picture);
        const auto lists = program.Bind(kPictureTiles, tileLists_.Texture());
        const int columns = (tileLists_.Width() + kPictureBlockTiles - 1) / kPictureBlockTiles;
        const int rows = (tileLists_.Height() + kPictureBlockTiles - 1) / kPictureBlockTiles;
        quad.DrawInstances(cleared ? columns * rows : 1);
    }
    const passes::PassProgram<kDrawN>& program = draw_[DrawnRow(frame)];
    ffgl::ScopedProgramBinding use(program.Id());
    // The material values are the program's constants; lastDt and aspect
    // are the frame's.
    glUniform1f(program[kDrawLastDt], frame.dt);
    glUniform1f(program[kDrawAspect], aspect);
    glUniform1f(program[kDrawPtime], clock_);
    glUniform2fv(program[kDrawViewOrigin], 1, viewOrigin);
    glUniform2fv(program[kDrawViewSize], 1, viewSize);
    glUniform1f(program[kDrawTileSize], static_cast<float>(kTilePixels));
    glUniform1i(program[kDrawBy], static_cast<GLint>(drawBy));
    glUniform1i(program[kDrawFetchPicture], fetch ? 1 : 0);
    const auto fx = program.Bind(kDrawFx, picture);
    const auto atlas = program.Bind(kDrawAtlas, current.atlas.Texture());
    const auto lists = program.Bind(kDrawTiles, tileLists_.Texture());
    quad.DrawInstances(drawBy == DrawBy::kWholeViewport ? 1
                       : drawBy == DrawBy::kTiles       ? tileLists_.Width() * tileLists_.Height()
                                                        : 3 * kPieces);
}

void Debris::ReleaseSimulationProgram() {
    simulate_.Release();
}

void Debris::ReleaseDrawingPrograms() {
    for (auto& program : draw_) program.Release();
    tiles_.Release();
    tileFlags_.Release();
    for (auto& program : pictureOnly_) program.Release();
    reference_.Release();
}

void Debris::ReleaseCaptureProgram() {
    capture_.Release();
}

void Debris::ReleasePrograms() {
    ReleaseSimulationProgram();
    ReleaseDrawingPrograms();
    ReleaseCaptureProgram();
}

void Debris::ReleaseTargets() {
    picture_ = nullptr;
    ReleaseState();
    tileLists_.Release();
    width_ = height_ = 0;
}

}  // namespace kivfx::debris
