#include "fuzz/ProgramRecycler.h"

#include <GL/glew.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kivfx::fuzz {
namespace {

// The entry points wrapped, as GLEW had them. The wrappers call these, never
// the GLEW names, which lead back to the wrappers.
struct RealEntryPoints {
    PFNGLCREATESHADERPROC createShader = nullptr;
    PFNGLSHADERSOURCEPROC shaderSource = nullptr;
    PFNGLCOMPILESHADERPROC compileShader = nullptr;
    PFNGLGETSHADERIVPROC getShaderiv = nullptr;
    PFNGLGETSHADERINFOLOGPROC getShaderInfoLog = nullptr;
    PFNGLGETSHADERSOURCEPROC getShaderSource = nullptr;
    PFNGLDELETESHADERPROC deleteShader = nullptr;
    PFNGLCREATEPROGRAMPROC createProgram = nullptr;
    PFNGLATTACHSHADERPROC attachShader = nullptr;
    PFNGLBINDATTRIBLOCATIONPROC bindAttribLocation = nullptr;
    PFNGLLINKPROGRAMPROC linkProgram = nullptr;
    PFNGLDELETEPROGRAMPROC deleteProgram = nullptr;
};
RealEntryPoints g_real;

// Every distinct shader text seen, each kept once: shaders and programs name
// their texts by index, so that keeping, finding and comparing a program
// copies and compares no text (they run to tens of kilobytes, and every
// instance brings about a dozen programs).
std::unordered_map<std::string, int> g_textIndex;
std::vector<const std::string*> g_texts;
constexpr int kNoText = -1;

int InternText(const std::string& text) {
    // Looked up before it is inserted: emplace would copy the text into a
    // new node first, only to free it again for a text already kept.
    if (const auto it = g_textIndex.find(text); it != g_textIndex.end()) return it->second;
    const auto it = g_textIndex.emplace(text, static_cast<int>(g_texts.size())).first;
    g_texts.push_back(&it->first);
    return it->second;
}

// Everything a link result depends on.
struct LinkInputs {
    int vertex = kNoText, fragment = kNoText;
    std::map<std::string, GLuint> bindings;  // attribute name -> location
    bool operator<(const LinkInputs& o) const {
        return std::tie(vertex, fragment, bindings) < std::tie(o.vertex, o.fragment, o.bindings);
    }
    bool operator==(const LinkInputs& o) const {
        return vertex == o.vertex && fragment == o.fragment && bindings == o.bindings;
    }
};

// One uniform location's value right after linking, as raw 32-bit words.
struct InitialValue {
    GLint location = -1;
    GLenum type = 0;
    std::array<std::uint32_t, 16> words{};
};

struct ProgramInfo {
    LinkInputs building;  // what has been attached and bound since it was handed out
    LinkInputs linked;    // what its executable was linked from
    bool linkedOk = false;
    bool handedOutAgain = false;  // recycled, not linked since
    bool recyclable = false;      // linked, and every uniform can be put back
    std::vector<InitialValue> initial;
    std::vector<GLuint> attached;  // shaders attached since it was handed out
};

// A shader's text reaches the driver, and is compiled there, only when
// something needs the result: a real link, or a query other than the compile
// status of a text already known to compile. A recycled program needs
// neither, and the driver's copy of the text and its compile (a hash of the
// text and a cache look-up at best) were a fifth of an instantiation.
enum class ShaderState {
    kFresh,        // no text yet
    kTextHeld,     // text given, not passed on
    kCompileHeld,  // text given and compiled here, neither passed on
    kInDriver,     // the driver has had everything asked of it
};

struct Shader {
    GLenum stage = 0;
    int text = kNoText;
    ShaderState state = ShaderState::kFresh;
};

std::map<GLuint, Shader> g_shaders;
std::map<GLuint, ProgramInfo> g_programs;
std::multimap<LinkInputs, GLuint> g_kept;  // deleted by the plugin, linked, uniforms restored
// Stage and text pairs the driver has compiled without error in this context.
std::set<std::pair<GLenum, int>> g_compiles;
// The stages compiled since the last program was created: the program owner
// compiles its two stages, then creates the program they go into.
int g_lastVertex = kNoText, g_lastFragment = kNoText;
std::size_t g_recycled = 0;

// How a uniform type is read and written: components, and whether as
// floats, signed or unsigned integers (booleans and samplers as signed).
enum class Kind { kFloat, kInt, kUint, kMatrix };
struct TypeInfo {
    GLenum type;
    Kind kind;
    int components;
};
constexpr TypeInfo kTypes[] = {
    {GL_FLOAT, Kind::kFloat, 1},
    {GL_FLOAT_VEC2, Kind::kFloat, 2},
    {GL_FLOAT_VEC3, Kind::kFloat, 3},
    {GL_FLOAT_VEC4, Kind::kFloat, 4},
    {GL_INT, Kind::kInt, 1},
    {GL_INT_VEC2, Kind::kInt, 2},
    {GL_INT_VEC3, Kind::kInt, 3},
    {GL_INT_VEC4, Kind::kInt, 4},
    {GL_BOOL, Kind::kInt, 1},
    {GL_BOOL_VEC2, Kind::kInt, 2},
    {GL_BOOL_VEC3, Kind::kInt, 3},
    {GL_BOOL_VEC4, Kind::kInt, 4},
    {GL_UNSIGNED_INT, Kind::kUint, 1},
    {GL_UNSIGNED_INT_VEC2, Kind::kUint, 2},
    {GL_UNSIGNED_INT_VEC3, Kind::kUint, 3},
    {GL_UNSIGNED_INT_VEC4, Kind::kUint, 4},
    {GL_FLOAT_MAT2, Kind::kMatrix, 4},
    {GL_FLOAT_MAT3, Kind::kMatrix, 9},
    {GL_FLOAT_MAT4, Kind::kMatrix, 16},
    {GL_SAMPLER_2D, Kind::kInt, 1},
    {GL_SAMPLER_3D, Kind::kInt, 1},
    {GL_SAMPLER_CUBE, Kind::kInt, 1},
    {GL_SAMPLER_2D_ARRAY, Kind::kInt, 1},
    {GL_SAMPLER_2D_RECT, Kind::kInt, 1},
    {GL_SAMPLER_BUFFER, Kind::kInt, 1},
    {GL_INT_SAMPLER_2D, Kind::kInt, 1},
    {GL_UNSIGNED_INT_SAMPLER_2D, Kind::kInt, 1},
};

const TypeInfo* FindType(GLenum type) {
    for (const TypeInfo& t : kTypes) {
        if (t.type == type) return &t;
    }
    return nullptr;
}

// The values of every uniform location of a freshly linked program; false
// when one of them is of a kind not put back here (the program is then
// deleted for real rather than kept).
bool ReadInitialValues(GLuint program, std::vector<InitialValue>* values) {
    GLint blocks = 0, count = 0, longest = 0;
    glGetProgramiv(program, GL_ACTIVE_UNIFORM_BLOCKS, &blocks);
    if (blocks != 0) return false;  // block bindings are not put back
    glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &count);
    glGetProgramiv(program, GL_ACTIVE_UNIFORM_MAX_LENGTH, &longest);
    std::vector<GLchar> name(static_cast<std::size_t>(longest) + 1, '\0');
    for (GLint i = 0; i < count; ++i) {
        GLsizei length = 0;
        GLint size = 0;
        GLenum type = 0;
        glGetActiveUniform(program, static_cast<GLuint>(i), static_cast<GLsizei>(name.size()),
                           &length, &size, &type, name.data());
        const TypeInfo* info = FindType(type);
        if (info == nullptr) return false;
        std::string base(name.data(), static_cast<std::size_t>(length));
        const bool array = base.size() > 3 && base.compare(base.size() - 3, 3, "[0]") == 0;
        if (array) base.resize(base.size() - 3);
        for (GLint element = 0; element < size; ++element) {
            const std::string elementName =
                array ? base + "[" + std::to_string(element) + "]" : base;
            InitialValue value;
            value.location = glGetUniformLocation(program, elementName.c_str());
            value.type = type;
            if (value.location < 0) continue;
            switch (info->kind) {
                case Kind::kFloat:
                case Kind::kMatrix: {
                    std::array<GLfloat, 16> f{};
                    glGetUniformfv(program, value.location, f.data());
                    std::memcpy(value.words.data(), f.data(), sizeof f);
                    break;
                }
                case Kind::kInt: {
                    std::array<GLint, 16> n{};
                    glGetUniformiv(program, value.location, n.data());
                    std::memcpy(value.words.data(), n.data(), sizeof n);
                    break;
                }
                case Kind::kUint:
                    glGetUniformuiv(program, value.location, value.words.data());
                    break;
            }
            values->push_back(value);
        }
    }
    return true;
}

void PutBack(GLuint program, const std::vector<InitialValue>& values) {
    for (const InitialValue& v : values) {
        const TypeInfo& info = *FindType(v.type);
        GLfloat f[16];
        GLint n[16];
        std::memcpy(f, v.words.data(), sizeof f);
        std::memcpy(n, v.words.data(), sizeof n);
        const GLuint* u = v.words.data();
        const GLint at = v.location;
        switch (info.kind) {
            case Kind::kFloat:
                if (info.components == 1) glProgramUniform1fv(program, at, 1, f);
                if (info.components == 2) glProgramUniform2fv(program, at, 1, f);
                if (info.components == 3) glProgramUniform3fv(program, at, 1, f);
                if (info.components == 4) glProgramUniform4fv(program, at, 1, f);
                break;
            case Kind::kInt:
                if (info.components == 1) glProgramUniform1iv(program, at, 1, n);
                if (info.components == 2) glProgramUniform2iv(program, at, 1, n);
                if (info.components == 3) glProgramUniform3iv(program, at, 1, n);
                if (info.components == 4) glProgramUniform4iv(program, at, 1, n);
                break;
            case Kind::kUint:
                if (info.components == 1) glProgramUniform1uiv(program, at, 1, u);
                if (info.components == 2) glProgramUniform2uiv(program, at, 1, u);
                if (info.components == 3) glProgramUniform3uiv(program, at, 1, u);
                if (info.components == 4) glProgramUniform4uiv(program, at, 1, u);
                break;
            case Kind::kMatrix:
                if (info.components == 4) glProgramUniformMatrix2fv(program, at, 1, GL_FALSE, f);
                if (info.components == 9) glProgramUniformMatrix3fv(program, at, 1, GL_FALSE, f);
                if (info.components == 16) glProgramUniformMatrix4fv(program, at, 1, GL_FALSE, f);
                break;
        }
    }
}

// --- The wrappers ------------------------------------------------------------

// Passes on to the driver what a shader holds back, as if it had been passed
// on when asked.
void Realise(GLuint shader, Shader& s) {
    if (s.state != ShaderState::kTextHeld && s.state != ShaderState::kCompileHeld) return;
    const GLchar* text = g_texts[static_cast<std::size_t>(s.text)]->c_str();
    const auto length = static_cast<GLint>(g_texts[static_cast<std::size_t>(s.text)]->size());
    g_real.shaderSource(shader, 1, &text, &length);
    if (s.state == ShaderState::kCompileHeld) g_real.compileShader(shader);
    s.state = ShaderState::kInDriver;
}

void Realise(GLuint shader) {
    const auto it = g_shaders.find(shader);
    if (it != g_shaders.end()) Realise(shader, it->second);
}

GLuint GLAPIENTRY CreateShader(GLenum stage) {
    const GLuint shader = g_real.createShader(stage);
    if (shader != 0) g_shaders[shader] = {stage, kNoText, ShaderState::kFresh};
    return shader;
}

void GLAPIENTRY ShaderSource(GLuint shader, GLsizei count, const GLchar* const* strings,
                             const GLint* lengths) {
    const auto it = g_shaders.find(shader);
    if (it == g_shaders.end() || strings == nullptr || count < 0) {
        g_real.shaderSource(shader, count, strings, lengths);
        return;
    }
    // Assembled in one buffer kept between calls: the texts are long.
    static std::string text;
    text.clear();
    for (GLsizei i = 0; i < count; ++i) {
        if (strings[i] == nullptr) continue;
        if (lengths != nullptr && lengths[i] >= 0) {
            text.append(strings[i], static_cast<std::size_t>(lengths[i]));
        } else {
            text.append(strings[i]);
        }
    }
    Shader& s = it->second;
    if (s.state == ShaderState::kFresh) {
        s.text = InternText(text);
        s.state = ShaderState::kTextHeld;
        return;
    }
    // A second text for the same shader: everything from here on is the
    // driver's, so that it holds exactly what it would have held.
    Realise(shader, s);
    g_real.shaderSource(shader, count, strings, lengths);
    s.text = InternText(text);
}

void GLAPIENTRY CompileShader(GLuint shader) {
    const auto it = g_shaders.find(shader);
    if (it == g_shaders.end()) {
        g_real.compileShader(shader);
        return;
    }
    Shader& s = it->second;
    if (s.state == ShaderState::kTextHeld && g_compiles.count({s.stage, s.text}) != 0) {
        s.state = ShaderState::kCompileHeld;
    } else {
        Realise(shader, s);
        g_real.compileShader(shader);
        GLint ok = GL_FALSE;
        g_real.getShaderiv(shader, GL_COMPILE_STATUS, &ok);
        if (ok == GL_TRUE && s.text != kNoText) g_compiles.insert({s.stage, s.text});
    }
    if (s.stage == GL_VERTEX_SHADER) g_lastVertex = s.text;
    if (s.stage == GL_FRAGMENT_SHADER) g_lastFragment = s.text;
}

// A compile held back is one of a text that compiled: its status is known.
// Anything else asked of a shader is the driver's to answer.
void GLAPIENTRY GetShaderiv(GLuint shader, GLenum name, GLint* value) {
    const auto it = g_shaders.find(shader);
    if (it != g_shaders.end() && it->second.state == ShaderState::kCompileHeld &&
        name == GL_COMPILE_STATUS && value != nullptr) {
        *value = GL_TRUE;
        return;
    }
    Realise(shader);
    g_real.getShaderiv(shader, name, value);
}

void GLAPIENTRY GetShaderInfoLog(GLuint shader, GLsizei size, GLsizei* length, GLchar* log) {
    Realise(shader);
    g_real.getShaderInfoLog(shader, size, length, log);
}

void GLAPIENTRY GetShaderSource(GLuint shader, GLsizei size, GLsizei* length, GLchar* text) {
    Realise(shader);
    g_real.getShaderSource(shader, size, length, text);
}

void GLAPIENTRY DeleteShader(GLuint shader) {
    g_real.deleteShader(shader);
    g_shaders.erase(shader);
}

GLuint GLAPIENTRY CreateProgram() {
    const int vertex = g_lastVertex, fragment = g_lastFragment;
    g_lastVertex = g_lastFragment = kNoText;
    for (auto it = g_kept.begin(); it != g_kept.end(); ++it) {
        if (it->first.vertex != vertex || it->first.fragment != fragment) continue;
        const GLuint program = it->second;
        g_kept.erase(it);
        ProgramInfo& info = g_programs[program];
        info.building = {};
        info.attached.clear();
        info.handedOutAgain = true;
        return program;
    }
    const GLuint program = g_real.createProgram();
    if (program != 0) g_programs[program] = {};
    return program;
}

// Attached for real too: the owner detaches its stages after linking, which
// would be an error on a stage never attached. Attaching to a linked program
// changes its executable only at the next link, and a shader need not be
// compiled to be attached.
void GLAPIENTRY AttachShader(GLuint program, GLuint shader) {
    g_real.attachShader(program, shader);
    const auto p = g_programs.find(program);
    const auto s = g_shaders.find(shader);
    if (p == g_programs.end() || s == g_shaders.end()) return;
    p->second.attached.push_back(shader);
    if (s->second.stage == GL_VERTEX_SHADER) p->second.building.vertex = s->second.text;
    if (s->second.stage == GL_FRAGMENT_SHADER) p->second.building.fragment = s->second.text;
}

// A binding made in an earlier life of a recycled program stays until its
// next real link; the owner binds the same two attributes for every program,
// so none is left that this life did not make again.
void GLAPIENTRY BindAttribLocation(GLuint program, GLuint index, const GLchar* name) {
    g_real.bindAttribLocation(program, index, name);
    const auto p = g_programs.find(program);
    if (p != g_programs.end() && name != nullptr) p->second.building.bindings[name] = index;
}

void GLAPIENTRY LinkProgram(GLuint program) {
    const auto p = g_programs.find(program);
    if (p == g_programs.end()) {
        g_real.linkProgram(program);
        return;
    }
    ProgramInfo& info = p->second;
    if (info.handedOutAgain && info.linkedOk && info.building == info.linked) {
        // Its executable is what this link would make; its uniforms were
        // put back when it was kept.
        info.handedOutAgain = false;
        ++g_recycled;
        return;
    }
    // The driver links what it has been given: every stage attached gets
    // its text and compile first. (One detached since is compiled for
    // nothing, which changes nothing the plugin sees.)
    for (const GLuint shader : info.attached) Realise(shader);
    g_real.linkProgram(program);
    GLint ok = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    info.handedOutAgain = false;
    info.linked = info.building;
    info.linkedOk = ok == GL_TRUE;
    info.initial.clear();
    info.recyclable = info.linkedOk && ReadInitialValues(program, &info.initial);
}

void GLAPIENTRY DeleteProgram(GLuint program) {
    const auto p = g_programs.find(program);
    if (p == g_programs.end() || !p->second.recyclable || p->second.handedOutAgain) {
        g_real.deleteProgram(program);
        if (p != g_programs.end()) g_programs.erase(p);
        return;
    }
    PutBack(program, p->second.initial);
    p->second.attached.clear();
    g_kept.emplace(p->second.linked, program);
}

}  // namespace

void InstallProgramRecycler() {
    if (g_real.createProgram != nullptr) return;
    g_real = {__glewCreateShader,       __glewShaderSource,     __glewCompileShader,
              __glewGetShaderiv,        __glewGetShaderInfoLog, __glewGetShaderSource,
              __glewDeleteShader,       __glewCreateProgram,    __glewAttachShader,
              __glewBindAttribLocation, __glewLinkProgram,      __glewDeleteProgram};
    __glewCreateShader = CreateShader;
    __glewShaderSource = ShaderSource;
    __glewCompileShader = CompileShader;
    __glewGetShaderiv = GetShaderiv;
    __glewGetShaderInfoLog = GetShaderInfoLog;
    __glewGetShaderSource = GetShaderSource;
    __glewDeleteShader = DeleteShader;
    __glewCreateProgram = CreateProgram;
    __glewAttachShader = AttachShader;
    __glewBindAttribLocation = BindAttribLocation;
    __glewLinkProgram = LinkProgram;
    __glewDeleteProgram = DeleteProgram;
}

std::size_t RecycledPrograms() {
    return g_recycled;
}

}  // namespace kivfx::fuzz
