// The product folders on the user's machine (family "KivFX") and the few
// file-system calls the performance log makes. Every platform difference of
// the diagnostics lives behind this header.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kivfx::diagnostics {

// Looks an environment variable up; null when it does not exist.
using EnvLookup = std::function<const char*(const char* name)>;

// The candidates in their order, each ending in the path separator:
// Windows: Documents\KivFX\ (documents is the shell's Documents folder, empty
// when the shell gave none), then %OneDrive%, %USERPROFILE% and %PUBLIC%
// each followed by \Documents\KivFX\. Elsewhere: the XDG documents folder
// (documents), else $HOME/Documents, followed by KivFX/.
std::vector<std::string> BuildProductFolders(const std::string& documents, const EnvLookup& env);

// The list for this process, built on first use.
const std::vector<std::string>& ProductFolders();

// Whether a file or folder exists at the UTF-8 path.
bool PathExists(const std::string& path);

// Appends text to the UTF-8 path in binary mode, creating the file but no
// folder; false when it cannot be opened.
bool AppendToFile(const std::string& path, const std::string& text);

// Local date and time as "%Y-%m-%d %H:%M:%S".
std::string LocalDateTime();

#if defined(_WIN32)
// UTF-8 to UTF-16 for the wide file calls; text that is not valid UTF-8 is
// taken as the system's ANSI code page instead.
std::wstring Utf8ToWide(const std::string& text);
#endif

}  // namespace kivfx::diagnostics
