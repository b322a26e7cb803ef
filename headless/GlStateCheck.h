// The host's view of the GL state: what must be exactly as the host left it
// after every plugMain call.
#pragma once

#include <string>
#include <vector>

namespace kivfx::headless {

struct GlState {
    int program = 0;
    int activeTexture = 0;
    std::vector<int> textures2D;  // per unit
    // The other texture targets and the sampler objects, per unit: a texture
    // left on GL_TEXTURE_3D is as wrong as one on GL_TEXTURE_2D, and a sampler
    // left bound silently overrides the host's filtering.
    std::vector<int> textures3D, textures2DArray, texturesCube, texturesRectangle, texturesBuffer,
        textures2DMultisample;
    std::vector<int> samplers;
    int vertexArray = 0;
    int arrayBuffer = 0, elementArrayBuffer = 0, uniformBuffer = 0, pixelPackBuffer = 0,
        pixelUnpackBuffer = 0, transformFeedbackBuffer = 0, drawIndirectBuffer = 0,
        copyReadBuffer = 0, copyWriteBuffer = 0, textureBuffer = 0;
    int transformFeedback = 0;
    int drawFramebuffer = 0, readFramebuffer = 0, renderbuffer = 0;
    int viewport[4] = {0, 0, 0, 0};
    bool blend = false, depthTest = false, scissorTest = false, cullFace = false,
         framebufferSrgb = false, rasterizerDiscard = false, stencilTest = false,
         polygonOffsetFill = false, sampleAlphaToCoverage = false, programPointSize = false,
         primitiveRestart = false, depthClamp = false, multisample = true;
    bool colorMask[4] = {true, true, true, true};
    bool depthMask = true;
    int packAlignment = 4, unpackAlignment = 4, packRowLength = 0, unpackRowLength = 0;
    int blendSrcRgb = 0, blendDstRgb = 0, blendEquation = 0;
    int blendSrcAlpha = 0, blendDstAlpha = 0, blendEquationAlpha = 0;
    int depthFunc = 0, frontFace = 0, cullFaceMode = 0, polygonMode = 0;
    // Both faces' stencil tests, operations and write masks, and the clear
    // value: a pass that masks by stencil sets them all.
    int stencilFunc = 0, stencilRef = 0, stencilValueMask = 0, stencilWriteMask = 0,
        stencilFail = 0, stencilDepthFail = 0, stencilDepthPass = 0;
    int stencilBackFunc = 0, stencilBackRef = 0, stencilBackValueMask = 0, stencilBackWriteMask = 0,
        stencilBackFail = 0, stencilBackDepthFail = 0, stencilBackDepthPass = 0;
    int stencilClear = 0;
    int drawBuffer = 0, readBuffer = 0;
    int scissorBox[4] = {0, 0, 0, 0};
};

// Needs a current context. Leaves the active texture unit as it found it.
GlState CaptureGlState();

// One line per entry that differs ("viewport: expected 0 0 64 32, got 0 0 16 16"),
// empty when equal.
std::vector<std::string> CompareGlState(const GlState& expected, const GlState& actual);

}  // namespace kivfx::headless
