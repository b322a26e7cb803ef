/*
 * Takes a snapshot of a wide range of OpenGL state into a GlState and lists, as readable lines,
 * where two snapshots differ. CaptureGlState queries every field directly from the current
 * context, and the caller must have one current. It briefly changes the active texture unit while
 * it visits each unit, then sets it back. CompareGlState is driven by tables that pair a display
 * name with a pointer to a GlState member. Per-unit bindings, the viewport, the scissor box and
 * the colour mask are compared separately. An empty result means the two snapshots agree on
 * everything compared.
 */
#include "headless/GlStateCheck.h"

#include <GL/glew.h>

#include <cstddef>
#include <cstdio>
#include <iterator>

namespace kivfx::headless {
namespace {

// No error check: if the query fails, the value stays 0, which reads as unbound or default.
int GetInt(GLenum name) {
    GLint value = 0;
    glGetIntegerv(name, &value);
    return value;
}

bool Enabled(GLenum capability) {
    return glIsEnabled(capability) == GL_TRUE;
}

// The three entry kinds pair a label for messages with a pointer to a GlState member, so one loop
// per kind can compare every field without naming each one.
struct IntEntry {
    const char* name;
    int GlState::*member;
};

struct BoolEntry {
    const char* name;
    bool GlState::*member;
};

struct UnitEntry {
    const char* name;
    std::vector<int> GlState::*member;
};

// Only fields listed here are compared. A new GlState int needs both a capture line in
// CaptureGlState and an entry here, or its changes are never reported. Viewport and scissor box
// are arrays and are handled separately below.
constexpr IntEntry kIntEntries[] = {
    {"current program", &GlState::program},
    {"active texture unit", &GlState::activeTexture},
    {"vertex array", &GlState::vertexArray},
    {"GL_ARRAY_BUFFER binding", &GlState::arrayBuffer},
    {"GL_ELEMENT_ARRAY_BUFFER binding", &GlState::elementArrayBuffer},
    {"GL_UNIFORM_BUFFER binding", &GlState::uniformBuffer},
    {"GL_PIXEL_PACK_BUFFER binding", &GlState::pixelPackBuffer},
    {"GL_PIXEL_UNPACK_BUFFER binding", &GlState::pixelUnpackBuffer},
    {"GL_TRANSFORM_FEEDBACK_BUFFER binding", &GlState::transformFeedbackBuffer},
    {"GL_DRAW_INDIRECT_BUFFER binding", &GlState::drawIndirectBuffer},
    {"GL_COPY_READ_BUFFER binding", &GlState::copyReadBuffer},
    {"GL_COPY_WRITE_BUFFER binding", &GlState::copyWriteBuffer},
    {"GL_TEXTURE_BUFFER binding", &GlState::textureBuffer},
    {"transform feedback object", &GlState::transformFeedback},
    {"draw framebuffer", &GlState::drawFramebuffer},
    {"read framebuffer", &GlState::readFramebuffer},
    {"renderbuffer", &GlState::renderbuffer},
    {"pack alignment", &GlState::packAlignment},
    {"unpack alignment", &GlState::unpackAlignment},
    {"pack row length", &GlState::packRowLength},
    {"unpack row length", &GlState::unpackRowLength},
    {"blend source RGB", &GlState::blendSrcRgb},
    {"blend destination RGB", &GlState::blendDstRgb},
    {"blend source alpha", &GlState::blendSrcAlpha},
    {"blend destination alpha", &GlState::blendDstAlpha},
    {"blend equation RGB", &GlState::blendEquation},
    {"blend equation alpha", &GlState::blendEquationAlpha},
    {"depth function", &GlState::depthFunc},
    {"stencil function", &GlState::stencilFunc},
    {"stencil reference", &GlState::stencilRef},
    {"stencil value mask", &GlState::stencilValueMask},
    {"stencil write mask", &GlState::stencilWriteMask},
    {"stencil fail operation", &GlState::stencilFail},
    {"stencil depth-fail operation", &GlState::stencilDepthFail},
    {"stencil pass operation", &GlState::stencilDepthPass},
    {"back stencil function", &GlState::stencilBackFunc},
    {"back stencil reference", &GlState::stencilBackRef},
    {"back stencil value mask", &GlState::stencilBackValueMask},
    {"back stencil write mask", &GlState::stencilBackWriteMask},
    {"back stencil fail operation", &GlState::stencilBackFail},
    {"back stencil depth-fail operation", &GlState::stencilBackDepthFail},
    {"back stencil pass operation", &GlState::stencilBackDepthPass},
    {"stencil clear value", &GlState::stencilClear},
    {"front face", &GlState::frontFace},
    {"cull face mode", &GlState::cullFaceMode},
    {"polygon mode", &GlState::polygonMode},
    {"draw buffer", &GlState::drawBuffer},
    {"read buffer", &GlState::readBuffer},
};

// depthMask is captured with glGetBooleanv, not glIsEnabled, but is compared like the
// capabilities. The four-part colour mask is compared separately.
constexpr BoolEntry kBoolEntries[] = {
    {"GL_BLEND", &GlState::blend},
    {"GL_DEPTH_TEST", &GlState::depthTest},
    {"GL_SCISSOR_TEST", &GlState::scissorTest},
    {"GL_CULL_FACE", &GlState::cullFace},
    {"GL_FRAMEBUFFER_SRGB", &GlState::framebufferSrgb},
    {"GL_RASTERIZER_DISCARD", &GlState::rasterizerDiscard},
    {"GL_STENCIL_TEST", &GlState::stencilTest},
    {"GL_POLYGON_OFFSET_FILL", &GlState::polygonOffsetFill},
    {"GL_SAMPLE_ALPHA_TO_COVERAGE", &GlState::sampleAlphaToCoverage},
    {"GL_PROGRAM_POINT_SIZE", &GlState::programPointSize},
    {"GL_PRIMITIVE_RESTART", &GlState::primitiveRestart},
    {"GL_DEPTH_CLAMP", &GlState::depthClamp},
    {"GL_MULTISAMPLE", &GlState::multisample},
    {"depth mask", &GlState::depthMask},
};

// Each entry is a per-texture-unit vector, one element per unit, sized from
// GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS at capture time.
constexpr UnitEntry kUnitEntries[] = {
    {"GL_TEXTURE_BINDING_2D", &GlState::textures2D},
    {"GL_TEXTURE_BINDING_3D", &GlState::textures3D},
    {"GL_TEXTURE_BINDING_2D_ARRAY", &GlState::textures2DArray},
    {"GL_TEXTURE_BINDING_CUBE_MAP", &GlState::texturesCube},
    {"GL_TEXTURE_BINDING_RECTANGLE", &GlState::texturesRectangle},
    {"GL_TEXTURE_BINDING_BUFFER", &GlState::texturesBuffer},
    {"GL_TEXTURE_BINDING_2D_MULTISAMPLE", &GlState::textures2DMultisample},
    {"GL_SAMPLER_BINDING", &GlState::samplers},
};

// Matched to kUnitEntries by index: element k here fills the member in kUnitEntries[k]. The assert
// below checks only that the counts match, not that the order does.
constexpr GLenum kUnitBindings[] = {
    GL_TEXTURE_BINDING_2D,
    GL_TEXTURE_BINDING_3D,
    GL_TEXTURE_BINDING_2D_ARRAY,
    GL_TEXTURE_BINDING_CUBE_MAP,
    GL_TEXTURE_BINDING_RECTANGLE,
    GL_TEXTURE_BINDING_BUFFER,
    GL_TEXTURE_BINDING_2D_MULTISAMPLE,
    GL_SAMPLER_BINDING,
};
static_assert(std::size(kUnitBindings) == std::size(kUnitEntries));

// Casting to unsigned gives the 32-bit pattern, and the width 4 is a minimum, e.g. GL_FUNC_ADD
// prints as 0x8006.
std::string Hex(int value) {
    char buffer[16];
    std::snprintf(buffer, sizeof(buffer), "0x%04X", static_cast<unsigned>(value));
    return buffer;
}

// GL enums read better in hex; object names and counts in decimal.
bool IsEnumEntry(const char* name) {
    // rfind(…, 0) == 0 is a prefix test, so all six blend entries print in hex. Every other entry
    // not named here, stencil functions and operations included, prints in decimal.
    const std::string text = name;
    return text.rfind("blend", 0) == 0 || text == "depth function" || text == "front face" ||
           text == "cull face mode" || text == "polygon mode" || text == "draw buffer" ||
           text == "read buffer" || text == "active texture unit";
}

// Values are joined with single spaces, e.g. a viewport prints as "0 0 640 480".
std::string Four(const int values[4]) {
    return std::to_string(values[0]) + " " + std::to_string(values[1]) + " " +
           std::to_string(values[2]) + " " + std::to_string(values[3]);
}

}  // namespace

GlState CaptureGlState() {
    GlState state;
    state.program = GetInt(GL_CURRENT_PROGRAM);
    state.activeTexture = GetInt(GL_ACTIVE_TEXTURE);

    // Every unit is visited, so the cost grows with the driver's limit: with 32 units and 8
    // bindings that is 256 binding queries plus 32 unit switches.
    const int units = GetInt(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS);
    for (const UnitEntry& entry : kUnitEntries)
        (state.*entry.member).resize(static_cast<std::size_t>(units));
    for (int unit = 0; unit < units; ++unit) {
        // Unit-scoped bindings can only be read for the active unit, which is why each unit is
        // made active in turn.
        glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + unit));
        for (std::size_t k = 0; k < std::size(kUnitEntries); ++k) {
            (state.*kUnitEntries[k].member)[static_cast<std::size_t>(unit)] =
                GetInt(kUnitBindings[k]);
        }
    }
    // Probing switched units; the host's own choice must survive the check.
    glActiveTexture(static_cast<GLenum>(state.activeTexture));

    state.vertexArray = GetInt(GL_VERTEX_ARRAY_BINDING);
    state.arrayBuffer = GetInt(GL_ARRAY_BUFFER_BINDING);
    state.elementArrayBuffer = GetInt(GL_ELEMENT_ARRAY_BUFFER_BINDING);
    state.uniformBuffer = GetInt(GL_UNIFORM_BUFFER_BINDING);
    state.pixelPackBuffer = GetInt(GL_PIXEL_PACK_BUFFER_BINDING);
    state.pixelUnpackBuffer = GetInt(GL_PIXEL_UNPACK_BUFFER_BINDING);
    state.transformFeedbackBuffer = GetInt(GL_TRANSFORM_FEEDBACK_BUFFER_BINDING);
    state.drawIndirectBuffer = GetInt(GL_DRAW_INDIRECT_BUFFER_BINDING);
    state.copyReadBuffer = GetInt(GL_COPY_READ_BUFFER_BINDING);
    state.copyWriteBuffer = GetInt(GL_COPY_WRITE_BUFFER_BINDING);
    state.textureBuffer = GetInt(GL_TEXTURE_BUFFER_BINDING);
    state.transformFeedback = GetInt(GL_TRANSFORM_FEEDBACK_BINDING);
    state.drawFramebuffer = GetInt(GL_DRAW_FRAMEBUFFER_BINDING);
    state.readFramebuffer = GetInt(GL_READ_FRAMEBUFFER_BINDING);
    state.renderbuffer = GetInt(GL_RENDERBUFFER_BINDING);
    // Written straight into the four-int arrays in GlState.
    glGetIntegerv(GL_VIEWPORT, state.viewport);
    glGetIntegerv(GL_SCISSOR_BOX, state.scissorBox);

    state.blend = Enabled(GL_BLEND);
    state.depthTest = Enabled(GL_DEPTH_TEST);
    state.scissorTest = Enabled(GL_SCISSOR_TEST);
    state.cullFace = Enabled(GL_CULL_FACE);
    state.framebufferSrgb = Enabled(GL_FRAMEBUFFER_SRGB);
    state.rasterizerDiscard = Enabled(GL_RASTERIZER_DISCARD);
    state.stencilTest = Enabled(GL_STENCIL_TEST);
    state.polygonOffsetFill = Enabled(GL_POLYGON_OFFSET_FILL);
    state.sampleAlphaToCoverage = Enabled(GL_SAMPLE_ALPHA_TO_COVERAGE);
    state.programPointSize = Enabled(GL_PROGRAM_POINT_SIZE);
    state.primitiveRestart = Enabled(GL_PRIMITIVE_RESTART);
    state.depthClamp = Enabled(GL_DEPTH_CLAMP);
    state.multisample = Enabled(GL_MULTISAMPLE);

    // Starting at GL_TRUE means a failed query reads as all channels writable.
    GLboolean mask[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    for (int i = 0; i < 4; ++i) state.colorMask[i] = mask[i] == GL_TRUE;
    GLboolean depthMask = GL_TRUE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
    state.depthMask = depthMask == GL_TRUE;

    state.packAlignment = GetInt(GL_PACK_ALIGNMENT);
    state.unpackAlignment = GetInt(GL_UNPACK_ALIGNMENT);
    state.packRowLength = GetInt(GL_PACK_ROW_LENGTH);
    state.unpackRowLength = GetInt(GL_UNPACK_ROW_LENGTH);
    state.blendSrcRgb = GetInt(GL_BLEND_SRC_RGB);
    state.blendDstRgb = GetInt(GL_BLEND_DST_RGB);
    state.blendSrcAlpha = GetInt(GL_BLEND_SRC_ALPHA);
    state.blendDstAlpha = GetInt(GL_BLEND_DST_ALPHA);
    state.blendEquation = GetInt(GL_BLEND_EQUATION_RGB);
    state.blendEquationAlpha = GetInt(GL_BLEND_EQUATION_ALPHA);
    state.depthFunc = GetInt(GL_DEPTH_FUNC);
    state.stencilFunc = GetInt(GL_STENCIL_FUNC);
    state.stencilRef = GetInt(GL_STENCIL_REF);
    state.stencilValueMask = GetInt(GL_STENCIL_VALUE_MASK);
    state.stencilWriteMask = GetInt(GL_STENCIL_WRITEMASK);
    state.stencilFail = GetInt(GL_STENCIL_FAIL);
    state.stencilDepthFail = GetInt(GL_STENCIL_PASS_DEPTH_FAIL);
    state.stencilDepthPass = GetInt(GL_STENCIL_PASS_DEPTH_PASS);
    state.stencilBackFunc = GetInt(GL_STENCIL_BACK_FUNC);
    state.stencilBackRef = GetInt(GL_STENCIL_BACK_REF);
    state.stencilBackValueMask = GetInt(GL_STENCIL_BACK_VALUE_MASK);
    state.stencilBackWriteMask = GetInt(GL_STENCIL_BACK_WRITEMASK);
    state.stencilBackFail = GetInt(GL_STENCIL_BACK_FAIL);
    state.stencilBackDepthFail = GetInt(GL_STENCIL_BACK_PASS_DEPTH_FAIL);
    state.stencilBackDepthPass = GetInt(GL_STENCIL_BACK_PASS_DEPTH_PASS);
    state.stencilClear = GetInt(GL_STENCIL_CLEAR_VALUE);
    state.frontFace = GetInt(GL_FRONT_FACE);
    state.cullFaceMode = GetInt(GL_CULL_FACE_MODE);
    // Core profiles keep one mode for both faces but some drivers still
    // answer with two values.
    GLint polygonMode[2] = {0, 0};
    glGetIntegerv(GL_POLYGON_MODE, polygonMode);
    // Only the first value is kept, so a second value from the driver never reaches GlState.
    state.polygonMode = polygonMode[0];
    state.drawBuffer = GetInt(GL_DRAW_BUFFER);
    state.readBuffer = GetInt(GL_READ_BUFFER);
    return state;
}

// Lists the differences in a fixed order: int entries, then booleans, then per-unit bindings, then
// viewport, scissor box and colour mask. Each line reads "<name>: expected X, got Y".
std::vector<std::string> CompareGlState(const GlState& expected, const GlState& actual) {
    std::vector<std::string> differences;
    for (const IntEntry& entry : kIntEntries) {
        const int want = expected.*entry.member;
        const int got = actual.*entry.member;
        if (want == got) continue;
        const bool asEnum = IsEnumEntry(entry.name);
        differences.push_back(std::string(entry.name) + ": expected " +
                              (asEnum ? Hex(want) : std::to_string(want)) + ", got " +
                              (asEnum ? Hex(got) : std::to_string(got)));
    }
    for (const BoolEntry& entry : kBoolEntries) {
        const bool want = expected.*entry.member;
        const bool got = actual.*entry.member;
        if (want == got) continue;
        differences.push_back(std::string(entry.name) + ": expected " + (want ? "on" : "off") +
                              ", got " + (got ? "on" : "off"));
    }
    for (const UnitEntry& entry : kUnitEntries) {
        const std::vector<int>& want = expected.*entry.member;
        const std::vector<int>& got = actual.*entry.member;
        // Compares over the longer of the two vectors, treating a missing unit as 0 (unbound). A
        // snapshot from a driver with 16 units against one with 32 still compares, and reports
        // only units 16–31 that have something bound.
        const std::size_t units = want.size() < got.size() ? got.size() : want.size();
        for (std::size_t unit = 0; unit < units; ++unit) {
            const int w = unit < want.size() ? want[unit] : 0;
            const int g = unit < got.size() ? got[unit] : 0;
            if (w == g) continue;
            differences.push_back(std::string(entry.name) + " on texture unit " +
                                  std::to_string(unit) + ": expected " + std::to_string(w) +
                                  ", got " + std::to_string(g));
        }
    }
    // Reports the whole four-value array once, at its first differing element, rather than one
    // line per element.
    auto compareFour = [&](const char* name, const int want[4], const int got[4]) {
        for (int i = 0; i < 4; ++i) {
            if (want[i] != got[i]) {
                differences.push_back(std::string(name) + ": expected " + Four(want) + ", got " +
                                      Four(got));
                return;
            }
        }
    };
    compareFour("viewport", expected.viewport, actual.viewport);
    compareFour("scissor box", expected.scissorBox, actual.scissorBox);
    for (int i = 0; i < 4; ++i) {
        if (expected.colorMask[i] != actual.colorMask[i]) {
            // Writes the mask as four digits in RGBA order, e.g. "1110" when alpha writes are off.
            auto text = [](const bool mask[4]) {
                std::string out;
                for (int k = 0; k < 4; ++k) out += mask[k] ? "1" : "0";
                return out;
            };
            differences.push_back("colour mask (RGBA): expected " + text(expected.colorMask) +
                                  ", got " + text(actual.colorMask));
            // One line covers the whole mask, however many channels differ.
            break;
        }
    }
    return differences;
}

}  // namespace kivfx::headless
