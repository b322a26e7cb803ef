/*
 * Finds the product folders and wraps the few file-system calls the performance log makes.
 * ProductFolders builds its candidate list once per process. It feeds the platform's documents
 * folder (the shell's on Windows, the XDG user-dirs file elsewhere) and getenv into
 * BuildProductFolders, which takes the lookup as a parameter. On Windows, paths travel as UTF-8
 * and Utf8ToWide widens them for the wide stat and fopen calls; elsewhere they go straight to stat
 * and fopen.
 */
#include "framework/diagnostics/ProductFolders.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string_view>

#if defined(_WIN32)
#include <sys/stat.h>

#include "ffgl/WindowsHeader.h"
#else
#include <sys/stat.h>
#endif

namespace kivfx::diagnostics {
namespace {

#if defined(_WIN32)

// The shell's Documents folder, asked once per process. shell32 is loaded by
// name so that the module imports nothing a host might lack.
std::string ShellDocuments() {
    using GetFolderPath = long(__stdcall*)(void*, int, void*, unsigned long, wchar_t*);
    // Every failure below (no shell32, no entry point, the call failing, an empty conversion)
    // returns empty, and BuildProductFolders then leaves out the Documents candidate.
    HMODULE shell = LoadLibraryA("shell32.dll");
    if (shell == nullptr) return {};
    // Through void(*)(): the one function-pointer type GCC lets any other
    // cast to without a warning.
    const auto get = reinterpret_cast<GetFolderPath>(
        reinterpret_cast<void (*)()>(GetProcAddress(shell, "SHGetFolderPathW")));
    if (get == nullptr) return {};
    wchar_t path[260] = {};
    constexpr int kPersonalDocuments = 5;
    if (get(nullptr, kPersonalDocuments, nullptr, 0, path) != 0) return {};
    // With a null buffer and a length of -1 this returns the size in bytes including the
    // terminator, so 1 means an empty path.
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, path, -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 1) return {};
    std::string utf8(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, path, -1, utf8.data(), bytes, nullptr, nullptr);
    // Drops the terminator the second call wrote, leaving only the path.
    utf8.resize(static_cast<std::size_t>(bytes - 1));
    return utf8;
}

#else

// XDG_DOCUMENTS_DIR from the user-dirs file, with $HOME expanded; empty when
// there is none.
std::string XdgDocuments() {
    const char* home = std::getenv("HOME");
    std::string config;
    // An XDG_CONFIG_HOME that is set but empty counts as unset and falls back to $HOME/.config;
    // with neither, there is nothing to read.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg != '\0') {
        config = xdg;
    } else if (home != nullptr) {
        config = std::string(home) + "/.config";
    } else {
        return {};
    }
    // A missing file makes the first getline fail, so the function returns empty.
    std::ifstream file(config + "/user-dirs.dirs");
    std::string line;
    while (std::getline(file, line)) {
        constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR=\"";
        // Only a line starting with the key and its opening quote matches, and the first match
        // wins. Example: XDG_DOCUMENTS_DIR="$HOME/Docs" with HOME=/home/u gives /home/u/Docs.
        if (line.compare(0, kKey.size(), kKey) != 0) continue;
        std::string value = line.substr(kKey.size());
        // The value is cut at its closing quote; without one, the rest of the line is kept.
        if (const auto quote = value.find('"'); quote != std::string::npos) value.resize(quote);
        if (value.compare(0, 5, "$HOME") == 0) {
            if (home == nullptr) return {};
            value = home + value.substr(5);
        }
        return value;
    }
    return {};
}

#endif

}  // namespace

std::vector<std::string> BuildProductFolders(const std::string& documents, const EnvLookup& env) {
    std::vector<std::string> folders;
#if defined(_WIN32)
    // Order matters: Poll takes the first folder holding a perf_on marker, or else the first in
    // this list.
    if (!documents.empty()) folders.push_back(documents + "\\KivFX\\");
    for (const char* name : {"OneDrive", "USERPROFILE", "PUBLIC"}) {
        if (const char* value = env(name)) {
            folders.push_back(std::string(value) + "\\Documents\\KivFX\\");
        }
    }
#else
    // Unlike Windows, there is at most one candidate: HOME is used only when the documents folder
    // is empty.
    if (!documents.empty()) {
        folders.push_back(documents + "/KivFX/");
    } else if (const char* home = env("HOME")) {
        folders.push_back(std::string(home) + "/Documents/KivFX/");
    }
#endif
    return folders;
}

const std::vector<std::string>& ProductFolders() {
    // A function-local static is built once, safely under concurrent first use.
    static const std::vector<std::string> folders = [] {
#if defined(_WIN32)
        const std::string documents = ShellDocuments();
#else
        const std::string documents = XdgDocuments();
#endif
        // getenv returns null for an absent variable, which is what EnvLookup expects.
        return BuildProductFolders(documents, [](const char* name) { return std::getenv(name); });
    }();
    return folders;
}

#if defined(_WIN32)

std::wstring Utf8ToWide(const std::string& text) {
    if (text.empty()) return {};
    const auto length = static_cast<int>(text.size());
    // With MB_ERR_INVALID_CHARS, invalid UTF-8 yields 0 and switches to the ANSI code page. The
    // conversion reuses the page and flags that were counted with, so count fits. The explicit
    // length counts no terminator.
    int count = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
    UINT codePage = CP_UTF8;
    DWORD flags = MB_ERR_INVALID_CHARS;
    if (count <= 0) {
        codePage = CP_ACP;
        flags = 0;
        count = MultiByteToWideChar(codePage, flags, text.data(), length, nullptr, 0);
        if (count <= 0) return {};
    }
    std::wstring wide(static_cast<std::size_t>(count), L'\0');
    MultiByteToWideChar(codePage, flags, text.data(), length, wide.data(), count);
    return wide;
}

bool PathExists(const std::string& path) {
    struct _stat64 info {};
    // The stat succeeds for folders as well as files, so a perf_on folder counts as a marker.
    return _wstat64(Utf8ToWide(path).c_str(), &info) == 0;
}

bool AppendToFile(const std::string& path, const std::string& text) {
    // In "ab" mode every write lands at the end, and a missing file is created.
    FILE* file = _wfopen(Utf8ToWide(path).c_str(), L"ab");
    if (file == nullptr) return false;
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
    return true;
}

#else

bool PathExists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

bool AppendToFile(const std::string& path, const std::string& text) {
    FILE* file = std::fopen(path.c_str(), "ab");
    if (file == nullptr) return false;
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
    return true;
}

#endif

std::string LocalDateTime() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#if defined(_WIN32)
    // localtime_s takes its arguments in the reverse order of localtime_r; both fill local rather
    // than a shared static buffer.
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    char text[32] = {};
    // The pattern gives 19 characters, well inside the 32-byte buffer.
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

}  // namespace kivfx::diagnostics
