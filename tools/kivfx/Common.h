// Small helpers every part of the kivfx command shares: error lines, number
// and size parsing, frame-number patterns and output folders.
#pragma once

#include <filesystem>
#include <string>

namespace kivfx::tool {

inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
// The shell's convention for a run ended by SIGINT.
inline constexpr int kExitInterrupted = 130;

// Prints "kivfx: MESSAGE" on standard error and returns code.
int Fail(const std::string& message, int code = kExitFailure);

std::string FormatFloat(float value);
std::string Lower(std::string text);
bool ParseDouble(const std::string& text, double* out);
bool ParseInt(const std::string& text, int* out);
// "640x360": both sides 1..16384.
bool ParseSize(const std::string& text, int* width, int* height);

// A frame-number pattern holds exactly one %d conversion (flags 0 and a
// width allowed) and %% escapes; anything else would hand user text to printf.
bool FormatIndex(const std::string& pattern, int index, std::string* out, std::string* error);
bool IsPattern(const std::string& text);

// Where the running executable lives (the plugin is built beside it).
std::string ExecutableDirectory();

// Makes the directory and proves it takes files, so an unwritable target is
// reported before any rendering.
bool PrepareDirectory(const std::filesystem::path& directory, std::string* error);

}  // namespace kivfx::tool
