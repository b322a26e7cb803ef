// The per-frame values every pass works from, worked out at the start of the
// frame and not kept.
#pragma once

#include <GL/glew.h>

#include <optional>

namespace kivfx {

// Every host parameter the framework's passes use, read once at the start of
// a frame. A parameter the effect does not have takes its fallback here;
// where two units fall back differently, the value stays optional and each
// unit applies its own.
struct FrameParams {
    float scope = 1.0f;  // "Person" unless the effect says "Full Frame" (0)
    float maskSource = 0.0f;
    float lumaKey = 0.12f;
    // None when the effect has no Render_Scale: the frame is then never scaled.
    std::optional<float> renderScale;
    float edgeSmooth = 0.8f;
    float motionMode = 0.0f;
    float motion = 1.0f;
    // The motion field and the reveal fall back differently.
    std::optional<float> motionSens, motionDecay;
    float inertia = 1.0f;
    float material = 0.0f;
    float debris = 0.0f;
    float collide = 1.0f;
    float studio3D = 0.0f;
    float ground = 1.0f;

    bool FullFrame() const { return scope < 0.5f; }
};

struct FrameInfo {
    FrameParams params;
    GLuint hostInput = 0;
    int inputWidth = 0, inputHeight = 0;
    int hardwareWidth = 0, hardwareHeight = 0;
    float maxUV[2] = {1.0f, 1.0f};
    int fieldWidth = 0, fieldHeight = 0;
    float fieldTexel[2] = {0.0f, 0.0f};
    GLint hostViewport[4] = {0, 0, 0, 0};
    float renderScale = 1.0f;
    int renderWidth = 0, renderHeight = 0;
    bool scaled = false;
    bool big = false;  // render width x height above 4,000,000
    // The texture later passes bind as inputTexture: the stabiliser's newest
    // target when it ran this frame, else the host's input.
    GLuint frameInput = 0;
    // The passes before the frame interval update use the previous frame's
    // interval (lastInterval); the physics runs on this frame's (interval).
    float lastInterval = 1.0f / 60.0f;
    float interval = 1.0f / 60.0f;
    float maskSmoothing = 1.0f;  // from the previous frame's interval
    float maskMode = 0.0f;       // 0 alpha, 1 luma key, 2 full frame
};

}  // namespace kivfx
