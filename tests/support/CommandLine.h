// Running the kivfx command as a subprocess, as a person or a script runs it:
// the shell line, its captured output and exit code, and scratch folders.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kivfx::test {

struct CommandResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Single quotes for the shell, with embedded ones closed, escaped, reopened.
inline std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

inline std::string ReadText(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// An empty folder under the test's temporary folder, made anew.
inline std::filesystem::path FreshDirectory(const std::string& name) {
    std::filesystem::path dir = std::filesystem::path(testing::TempDir()) / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

// The kivfx command with its arguments, quoted for the shell.
inline std::string KivfxLine(const std::vector<std::string>& args) {
    std::string line = Quote(KIVFX_KIVFX_PATH);
    for (const std::string& arg : args) line += " " + Quote(arg);
    return line;
}

// Runs a shell command line; its output goes to files in scratch.
inline CommandResult RunShell(const std::string& line, const std::filesystem::path& scratch) {
    const std::filesystem::path out = scratch / "stdout.txt";
    const std::filesystem::path err = scratch / "stderr.txt";
    const std::string command = line + " >" + Quote(out.string()) + " 2>" + Quote(err.string());
    const int status = std::system(command.c_str());
    CommandResult result;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = ReadText(out);
    result.err = ReadText(err);
    return result;
}

}  // namespace kivfx::test
