#include "framework/debris/Debris.h"

#include <cmath>

#include "framework/shaders/ShaderSources.h"

namespace kivfx::debris {

bool Debris::ProgramsExist() const {
    return simulate_.Exists() && draw_.Exists() && capture_.Exists();
}

bool Debris::EnsurePrograms() {
    if (ProgramsExist()) return true;
    if (latch_) return false;
    const std::string_view vertex = shaders::DebrisVertex();
    const bool made =
        simulate_.Make(
            "debris simulation", shaders::DebrisSimulate(),
            {"fxTex",    "s0Tex",     "s1Tex",  "s2Tex",    "physTex", "fieldTex", "motionTex",
             "s3Tex",    "useMotion", "dt",     "amount",   "inertia", "seed",     "stage",
             "aspect",   "mG",        "mTau",   "mInherit", "mPop",    "mSpin",    "mLife",
             "mSizeMin", "mSizeMax",  "mSpawn", "mDrip",    "mTurb",   "mSizeBy",  "mRest",
             "mFric",    "mCollide",  "mFloor"},
            {{kSimFx, 0},
             {kSimS0, 1},
             {kSimS1, 2},
             {kSimS2, 3},
             {kSimPhys, 4},
             {kSimField, 5},
             {kSimMotion, 6},
             {kSimS3, 7}},
            vertex) &&
        draw_.Make(
            "debris drawing", shaders::DebrisDraw(),
            {"fxTex", "atlasTex", "s0Tex", "s1Tex", "s2Tex", "s3Tex", "lastDt", "aspect", "ptime",
             "mLife", "mStretch", "mExpand", "mTwinkle", "mAdditive", "mQuant", "mFlutA", "mFlutW",
             "mShape"},
            {{kDrawFx, 0}, {kDrawAtlas, 1}, {kDrawS0, 2}, {kDrawS1, 3}, {kDrawS2, 4}, {kDrawS3, 5}},
            vertex) &&
        capture_.Make("debris atlas capture", shaders::DebrisCapture(),
                      {"fxTex", "prevAtlas", "s0Tex", "s2Tex", "aspect"},
                      {{kCapFx, 0}, {kCapPrev, 1}, {kCapS0, 2}, {kCapS2, 3}}, vertex);
    if (!made) {
        simulate_.Release();
        draw_.Release();
        capture_.Release();
        latch_ = true;
    }
    return made;
}

bool Debris::TargetsExist() const {
    for (const Member& member : members_) {
        for (const ffgl::RenderTarget& state : member.state) {
            if (!state.Exists()) return false;
        }
        if (!member.atlas.Exists()) return false;
    }
    return true;
}

bool Debris::CreateTargets() {
    // Member 0 first. A partial set is released, so the next frame starts
    // over from nothing rather than from a mix.
    for (Member& member : members_) {
        for (ffgl::RenderTarget& state : member.state) {
            if (!state.Create(kPieces, 1, GL_RGBA32F)) {
                ReleaseTargets();
                return false;
            }
        }
        if (!member.atlas.Create(kAtlasWidth, kAtlasHeight, GL_RGBA8)) {
            ReleaseTargets();
            return false;
        }
    }
    // All zero: every piece starts dead, every tile empty.
    for (const Member& member : members_) {
        for (const ffgl::RenderTarget& state : member.state) state.Clear();
        member.atlas.Clear();
    }
    return true;
}

void Debris::ReleaseTargets() {
    for (Member& member : members_) {
        for (ffgl::RenderTarget& state : member.state) state.Release();
        member.atlas.Release();
    }
}

bool Debris::PrepareTargets(int width, int height) {
    if (width == width_ && height == height_ && TargetsExist()) return true;
    if (!TargetsExist() && !CreateTargets()) return false;
    width_ = width;
    height_ = height;
    return true;
}

float Debris::Aspect() const {
    return height_ >= 1 ? static_cast<float>(width_) / static_cast<float>(height_) : 1.7778f;
}

void Debris::Run(const DebrisFrame& frame, const ffgl::ScreenQuad& quad) {
    if (colour_.Target() == nullptr || !ProgramsExist() || !TargetsExist()) return;
    Step(frame, quad);
    Draw(frame, quad, Aspect());
}

void Debris::Step(const DebrisFrame& frame, const ffgl::ScreenQuad& quad) {
    const float aspect = Aspect();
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

    ffgl::ScopedTextureBinding fx(0, colour_.Target()->Texture());
    ffgl::ScopedTextureBinding s0(1, current.state[0].Texture());
    ffgl::ScopedTextureBinding s1(2, current.state[1].Texture());
    ffgl::ScopedTextureBinding s2(3, current.state[2].Texture());
    ffgl::ScopedTextureBinding physics(4, frame.physicsField);
    ffgl::ScopedTextureBinding mask(5, frame.maskField);
    ffgl::ScopedTextureBinding motion(6, frame.motionField);
    ffgl::ScopedTextureBinding s3(7, current.state[3].Texture());
    // The same update four times, each run keeping one texture's values:
    // 384 fragments, cheaper than a second framebuffer layout.
    for (int stage = 0; stage < kStateTextures; ++stage) {
        glUniform1f(simulate_[kSimStage], static_cast<float>(stage));
        passes::DrawPass(next.state[stage], simulate_.Id(), quad);
    }
}

void Debris::Capture(const ffgl::ScreenQuad& quad, float aspect) {
    const Member& current = members_[index_];
    const Member& next = members_[index_ ^ 1];
    ffgl::ScopedProgramBinding use(capture_.Id());
    glUniform1f(capture_[kCapAspect], aspect);
    ffgl::ScopedTextureBinding fx(0, colour_.Target()->Texture());
    ffgl::ScopedTextureBinding previous(1, current.atlas.Texture());
    // The state just written: this frame's births.
    ffgl::ScopedTextureBinding s0(2, next.state[0].Texture());
    ffgl::ScopedTextureBinding s2(3, next.state[2].Texture());
    passes::DrawPass(next.atlas, capture_.Id(), quad);
}

void Debris::Draw(const DebrisFrame& frame, const ffgl::ScreenQuad& quad, float aspect) {
    const Member& current = members_[index_];
    const Material& m = *frame.material;
    ffgl::ScopedViewport viewport(frame.hostViewport[0], frame.hostViewport[1],
                                  frame.hostViewport[2], frame.hostViewport[3]);
    ffgl::ScopedProgramBinding use(draw_.Id());
    glUniform1f(draw_[kDrawLastDt], frame.dt);
    glUniform1f(draw_[kDrawAspect], aspect);
    glUniform1f(draw_[kDrawPtime], clock_);
    glUniform1f(draw_[kDrawLife], m.mLife);
    glUniform1f(draw_[kDrawStretch], m.mStretch);
    glUniform1f(draw_[kDrawExpand], m.mExpand);
    glUniform1f(draw_[kDrawTwinkle], m.mTwinkle);
    glUniform1f(draw_[kDrawAdditive], m.mAdditive);
    glUniform1f(draw_[kDrawQuant], m.mQuant);
    glUniform1f(draw_[kDrawFlutA], m.mFlutA);
    glUniform1f(draw_[kDrawFlutW], m.mFlutW);
    glUniform1i(draw_[kDrawShape], m.mShape);
    // The colour target's linear filtering upscales a scaled frame here.
    ffgl::ScopedTextureBinding fx(0, colour_.Target()->Texture());
    ffgl::ScopedTextureBinding atlas(1, current.atlas.Texture());
    ffgl::ScopedTextureBinding s0(2, current.state[0].Texture());
    ffgl::ScopedTextureBinding s1(3, current.state[1].Texture());
    ffgl::ScopedTextureBinding s2(4, current.state[2].Texture());
    ffgl::ScopedTextureBinding s3(5, current.state[3].Texture());
    quad.Draw();
}

void Debris::ReleaseSimulationProgram() {
    simulate_.Release();
}

void Debris::ReleaseDrawProgram() {
    draw_.Release();
}

void Debris::ReleaseCaptureProgramAndTargets() {
    capture_.Release();
    ReleaseTargets();
    width_ = height_ = 0;
}

}  // namespace kivfx::debris
