// The names a typed program word may be completed to: what the WinExec
// stand-in would find for them, looked for the same way (the drives through
// the DOS services, the host PATH on the host).

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>

#include "common/ascii.h"
#include "platform/windows_exec.h"

namespace host {

namespace {

bool Executable(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

bool Begins(std::string_view name, std::string_view prefix) {
    return name.size() >= prefix.size() && LowerAscii(name.substr(0, prefix.size())) == prefix;
}

// A name a word can hold: the word ends at a blank, and the operators and
// quotes would cut it.
bool Typeable(std::string_view name) {
    return !name.empty() && std::none_of(name.begin(), name.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 32 || byte == 127 || c == '"' || c == '|' || c == '<' || c == '>';
    });
}

void FromDrive(const std::string& directory, std::string_view prefix, DosServices& dos,
               std::set<std::string>& names) {
    FindRecord record;
    dos.SearchFirst(directory + "*.*", AttrAnyEntry, record);
    while (DosStatus() == StatusOk) {
        const std::string& hostName = record.HostName;
        if ((record.Attribute & (AttrDirectory | AttrVolumeLabel)) == 0 &&
            (Begins(hostName, prefix) || Begins(record.Name.View(), prefix)) &&
            Typeable(hostName)) {
            const auto hostPath = dos.HostPathOf(directory + record.Name.Str());
            if (hostPath && Executable(*hostPath)) {
                names.insert(hostName);
            }
        }
        dos.SearchNext(record);
    }
}

void FromHostPath(std::string_view prefix, std::set<std::string>& names) {
    const char* value = std::getenv("PATH");
    const std::string path = value != nullptr ? value : "";
    std::size_t start = 0;
    while (start < path.size()) {
        std::size_t end = path.find(':', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        const std::string directory = path.substr(start, end - start);
        start = end + 1;
        // The working directory of the shell is not the DOS current one,
        // which the drives gave already.
        if (directory.empty() || directory[0] != '/') {
            continue;
        }
        DIR* listing = ::opendir(directory.c_str());
        if (listing == nullptr) {
            continue;
        }
        while (const dirent* entry = ::readdir(listing)) {
            const std::string_view name = entry->d_name;
            if (name[0] != '.' && Begins(name, prefix) && Typeable(name) &&
                names.count(std::string(name)) == 0 &&
                Executable(directory + "/" + std::string(name))) {
                names.emplace(name);
            }
        }
        ::closedir(listing);
    }
}

}  // namespace

std::vector<std::string> ProgramNamesStartingWith(std::string_view prefix, DosServices& dos) {
    const std::string wanted = LowerAscii(prefix);
    std::set<std::string> names;
    FromDrive("", wanted, dos, names);
    const std::string dosPath = dos.EnvironmentValue("PATH").value_or("");
    std::size_t start = 0;
    while (start < dosPath.size()) {
        std::size_t end = dosPath.find(';', start);
        if (end == std::string::npos) {
            end = dosPath.size();
        }
        std::string directory = dosPath.substr(start, end - start);
        start = end + 1;
        if (!directory.empty()) {
            if (directory.back() != '\\') {
                directory += '\\';
            }
            FromDrive(directory, wanted, dos, names);
        }
    }
    FromHostPath(wanted, names);
    for (const char* standIn : {"notepad", "taskman", "command.com"}) {
        if (Begins(standIn, wanted)) {
            names.insert(standIn);
        }
    }
    return {names.begin(), names.end()};
}

}  // namespace host
