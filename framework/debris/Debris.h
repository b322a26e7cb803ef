// Debris: up to 96 pieces that break off the moving silhouette, carry a patch
// of the effect's picture and fly, bounce and fade by the chosen material.
// Every piece is one texel of four 96 x 1 float state textures, stepped on
// the GPU; a 384 x 256 atlas holds each piece's patch. The four state
// textures and the atlas are ping-pong pairs sharing one index. The effect
// draws into a shared render-size colour target on debris frames, and the
// drawing pass writes the frame's output from it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ffgl/GLResources.h"
#include "framework/SharedTargets.h"
#include "framework/debris/Materials.h"
#include "framework/passes/Pass.h"

namespace kivfx::debris {

// The programs get the piece count and the atlas grid from here, as defines.
inline constexpr int kPieces = 96;
inline constexpr int kStateTextures = 4;
// The atlas: one tile of 32 x 32 texels per piece, 12 columns by 8 rows.
inline constexpr int kAtlasColumns = 12;
inline constexpr int kAtlasRows = 8;
inline constexpr int kTileTexels = 32;
inline constexpr int kAtlasWidth = kAtlasColumns * kTileTexels;
inline constexpr int kAtlasHeight = kAtlasRows * kTileTexels;
static_assert(kAtlasColumns * kAtlasRows == kPieces, "one atlas tile per piece");
// A tile list holds its pieces as bits of three 32-bit words.
static_assert(kPieces <= 96, "the drawing's tile lists hold at most 96 pieces");
// Screen tiles of the drawing pass: a piece at full speed spans a few of them
// at 1080p, and a 1920 x 1080 viewport needs 120 x 68 lists.
inline constexpr int kTilePixels = 16;
// The drawing writes the picture where no piece reaches in blocks of 2 x 2
// tiles: fewer triangles for the rasteriser to set up.
inline constexpr int kPictureBlockTiles = 2;
// The drawing's uniform block: the four state textures one after the other,
// 16 bytes a piece (std140 vec4 array stride).
inline constexpr GLsizeiptr kStateBytes = kPieces * 16;
inline constexpr GLsizeiptr kPiecesBytes = kStateTextures * kStateBytes;
inline constexpr GLuint kPiecesBinding = 0;

// What one debris pass runs with, this frame's.
// A debris program's text as it is compiled: after its #version line the
// numbers this side owns (piece count, atlas grid, shape names) as defines,
// then the program's own defines and constants (`lines`), then the text all
// debris programs share. The #line marks keep the line numbers of a compile
// log true to each file (the shared text is source string 1, the program's
// own 0; its line 2 follows its #version line).
std::string ProgramText(std::string_view program, std::string_view lines = {});
// The lines a material row's drawing programs are built with: the tiled
// drawing's switches, the row's shape and its drawing values as constants.
std::string MaterialLines(const Material& m);
// The vertex stages of the drawing as compiled: a row's pieces' footprints,
// and the blocks of the picture alone.
std::string FootprintVertexText(const Material& m);
std::string PictureVertexText();

struct DebrisFrame {
    float dt = 1.0f / 60.0f;  // the frame interval
    float amount = 0.0f;      // "Debris"
    float inertia = 1.0f;     // "Inertia"
    float collide = 1.0f;     // "Collide"
    float ground = 1.0f;      // "Ground"
    const Material* material = &kMaterials[0];
    GLuint maskField = 0;     // stabilised mask field
    GLuint physicsField = 0;  // body physics field
    GLuint motionField = 0;   // motion field; the mask field when motion analysis is off
    bool useMotion = false;
    GLint hostViewport[4] = {0, 0, 0, 0};
    // This frame's effect picture at the colour target's size: the colour
    // target when null, else the target the main pass drew it in.
    const ffgl::RenderTarget* picture = nullptr;
    // Where that picture can be non-zero: one texel per pictureTileSize
    // square, r >= 0.5 there, transparent black elsewhere. 0: anywhere.
    GLuint pictureTiles = 0;
    int pictureTileSize = 0;
};

class Debris {
public:
    // Switches for tests and comparison tools; the defaults are the product.
    // Set before the first debris frame: the drawing is chosen when the
    // programs are made.
    struct Options {
        // The plain loop over all 96 pieces per pixel, the reference the
        // tiled drawing is held to.
        bool referenceDrawing = false;
        // The programs fail as a failed compile does: released and latched
        // until the clean-up.
        bool programsFail = false;
        // The tiled drawing over the whole viewport, not only where pieces
        // can show: the comparison for the product's split.
        bool wholeViewport = false;
    };

    Debris() = default;
    // counter: the debris frames already run, whose count seeds the births;
    // a test starts late in its cycle here.
    explicit Debris(const Options& options, std::uint32_t counter = 0)
        : options_(options), counter_(counter) {}
    void SetOptions(const Options& options) { options_ = options; }

    // The simulation, drawing and atlas capture programs, in this order, on
    // first need. A failure releases all three and latches: no retry until
    // the clean-up clears the latch.
    bool MakePrograms();
    // The ten targets, made and cleared (every piece dead) the first time;
    // a size change keeps them and every piece, whose positions are in uv.
    // Call with the colour target acquired at (width, height).
    bool MakeTargets(int width, int height);

    // The tile lists of the drawing pass, one texel per 16 x 16 pixels of
    // the host viewport, remade when the viewport's size changes.
    bool PrepareTiles(int viewportWidth, int viewportHeight);

    SharedTargetSlot& ColourSlot() { return colour_; }
    const ffgl::RenderTarget* ColourTarget() const { return colour_.Target(); }
    // The effect picture the last debris frame read: the colour target, or
    // the one the frame named.
    const ffgl::RenderTarget* Picture() const { return picture_; }

    // The simulation (all four state textures in one run), the atlas
    // capture, the flip, then the drawing pass into the bound framebuffer
    // over the host viewport. Needs a successful preparation this frame and
    // the colour target filled.
    void Run(const DebrisFrame& frame, const ffgl::ScreenQuad& quad);
    // Its two halves. Step: the counter and clock, the simulation, the
    // capture and the flip. Draw: the drawing pass alone on the current state.
    void Step(const DebrisFrame& frame, const ffgl::ScreenQuad& quad);
    void Draw(const DebrisFrame& frame, const ffgl::ScreenQuad& quad);

    // Clean-up. The framework's order releases the three program groups at
    // three points (the simulation's with the other units' programs, the
    // drawing's after the pairs, the capture's with the targets), so each
    // has a verb of its own; ReleasePrograms releases all three. The colour
    // target's slot is the framework's to release. Index, clock and counter
    // keep their values.
    void ReleaseSimulationProgram();
    void ReleaseDrawingPrograms();
    void ReleaseCaptureProgram();
    void ReleasePrograms();
    // The ten targets, the state copy and the tile lists; forgets the
    // colour-target size.
    void ReleaseTargets();
    void ClearLatch() { latch_ = false; }

    bool ProgramsExist() const;
    bool TargetsExist() const;
    bool Latched() const { return latch_; }
    std::int32_t Index() const { return index_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    float Clock() const { return clock_; }
    std::uint32_t Counter() const { return counter_; }
    // A pair's members: state texture k (0 to 3) and the atlas.
    const ffgl::RenderTarget& State(int member, int k) const {
        return members_[member & 1].state[k];
    }
    const ffgl::RenderTarget& Atlas(int member) const { return members_[member & 1].atlas; }
    // The programs, for reading back the values a frame gave them: the
    // simulation's, and the tiled drawing's of a material row (the row's
    // drawing values and shape are compiled into it). 0 when not made.
    GLuint SimulationProgram() const { return simulate_.Id(); }
    GLuint DrawingProgram(std::size_t row) const { return draw_[row].Id(); }

private:
    enum SimUniform {
        kSimFx,
        kSimS0,
        kSimS1,
        kSimS2,
        kSimPhys,
        kSimField,
        kSimMotion,
        kSimS3,
        kSimUseMotion,
        kSimDt,
        kSimAmount,
        kSimInertia,
        kSimSeed,
        kSimAspect,
        kSimG,
        kSimTau,
        kSimInherit,
        kSimPop,
        kSimSpin,
        kSimLife,
        kSimSizeMin,
        kSimSizeMax,
        kSimSpawn,
        kSimDrip,
        kSimTurb,
        kSimSizeBy,
        kSimRest,
        kSimFric,
        kSimCollide,
        kSimFloor,
        kSimN
    };
    enum CaptureUniform { kCapFx, kCapPrev, kCapS0, kCapS2, kCapAspect, kCapN };
    enum DrawUniform {
        kDrawFx,
        kDrawAtlas,
        kDrawS0,
        kDrawS1,
        kDrawS2,
        kDrawS3,
        kDrawLastDt,
        kDrawAspect,
        kDrawPtime,
        kDrawLife,
        kDrawStretch,
        kDrawExpand,
        kDrawTwinkle,
        kDrawAdditive,
        kDrawQuant,
        kDrawFlutA,
        kDrawFlutW,
        kDrawShape,
        kDrawViewOrigin,
        kDrawViewSize,
        kDrawCommonN,  // the plain loop's uniforms end here
        kDrawTiles = kDrawCommonN,
        kDrawTileSize,
        kDrawBy,
        kDrawFetchPicture,
        kDrawN
    };
    // The drawing of the pixels no piece reaches: the picture alone.
    enum PictureUniform {
        kPictureFx,
        kPictureViewOrigin,
        kPictureViewSize,
        kPictureTiles,
        kPictureTileSize,
        kPictureWholeView,
        kPictureN
    };
    // The tile lists: each piece's bit set around its footprint.
    enum TileUniform {
        kTileLastDt,
        kTileAspect,
        kTileStretch,
        kTileExpand,
        kTileFlutA,
        kTileViewSize,
        kTileSize,
        kTileStreak,
        kTileGridSize,
        kTileN
    };
    // The tile lists emptied, each with whether the picture may show there.
    enum FlagUniform {
        kFlagViewSize,
        kFlagTileSize,
        kFlagPictureTiles,
        kFlagPictureTileSize,
        kFlagPictureSize,
        kFlagN
    };

    // One member of every pair.
    struct Member {
        ffgl::RenderTarget state[kStateTextures];
        ffgl::RenderTarget atlas;
        // The four state textures as one framebuffer: the simulation writes
        // them in one run.
        ffgl::MultiTargetFramebuffer stateFramebuffer;
    };

    bool CreateTargets();
    void ReleaseState();  // the ten targets and the state copy
    float Aspect() const;
    void Simulate(const DebrisFrame& frame, const ffgl::ScreenQuad& quad, float aspect);
    void Capture(const ffgl::ScreenQuad& quad, float aspect);
    void ListTiles(const DebrisFrame& frame, const ffgl::ScreenQuad& quad, float aspect);
    // The colour target, or the frame's picture when it names one.
    const ffgl::RenderTarget& PictureOf(const DebrisFrame& frame) const;
    bool MakeDrawPrograms(std::string_view vertex);
    // Points a program's uniform block "Pieces" at the state copy's binding.
    static bool BindPiecesBlock(GLuint program, const char* name);
    // The row whose drawing program draws the frame's material, and its
    // values (a program's constants).
    static std::size_t DrawnRow(const DebrisFrame& frame);
    static const Material& DrawnMaterial(const DebrisFrame& frame);

    passes::PassProgram<kSimN> simulate_;
    // The tiled drawing, one program per material row.
    std::array<passes::PassProgram<kDrawN>, kMaterialCount> draw_;
    passes::PassProgram<kTileN> tiles_;
    passes::PassProgram<kFlagN> tileFlags_;
    // The picture alone: filtered, and read texel for texel at its own size.
    std::array<passes::PassProgram<kPictureN>, 2> pictureOnly_;
    passes::PassProgram<kDrawCommonN> reference_;
    ffgl::RenderTarget tileLists_;
    ffgl::Buffer pieces_;  // the state, copied for the drawing's uniform block
    class ScopedPiecesBlock;
    Options options_;
    passes::PassProgram<kCapN> capture_;
    bool latch_ = false;
    SharedTargetSlot colour_;
    const ffgl::RenderTarget* picture_ = nullptr;  // this frame's, set by Run and Step
    Member members_[2];
    std::int32_t index_ = 0;      // the current member of every pair
    int width_ = 0, height_ = 0;  // of the colour target; 0 x 0 none
    float clock_ = 0.0f;          // seconds, wraps at 4096
    std::uint32_t counter_ = 0;   // debris frames run
};

}  // namespace kivfx::debris
