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
// Whether a file name is one a pattern's file name part writes (any number
// where the %d stands).
bool MatchesPattern(const std::string& patternName, const std::string& name);

// Whether two paths are the same file or folder, however they are spelt
// (relative, through a link); false when either does not exist.
bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b);

// `path` when nothing is there, else the first free NAME-2.EXT, NAME-3.EXT...
std::string UnusedPath(const std::string& path);

// Asks a yes/no question on the terminal; false (no) when standard input
// or standard error is not a terminal.
bool AskYesNo(const std::string& question);

// Where the running executable lives (the plugin is built beside it).
std::string ExecutableDirectory();

// Makes the directory and proves it takes files, so an unwritable target is
// reported before any rendering.
bool PrepareDirectory(const std::filesystem::path& directory, std::string* error);

}  // namespace kivfx::tool
