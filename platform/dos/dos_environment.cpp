/*
 * Looks up a variable in the host process's environment by a name compared without regard to ASCII
 * case, and returns its value unchanged except for PATH, whose host directories are translated
 * through the drive table.
 */
#include <string>

#include "common/ascii.h"
#include "platform/dos/dos_host.h"
#include "platform/dos/dos_names.h"

extern char** environ;

namespace doshost {

std::optional<std::string> HostDos::EnvironmentValue(std::string_view name) {
    const std::string wanted = UpperAscii(name);
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text = *entry;
        const std::size_t equals = text.find('=');
        // Of two entries differing only in case, such as Path and PATH, the one standing first
        // wins.
        if (equals == std::string_view::npos || UpperAscii(text.substr(0, equals)) != wanted) {
            continue;
        }
        const std::string_view value = text.substr(equals + 1);
        if (wanted != "PATH") {
            return std::string(value);
        }
        // The DOS view: host directories on a drive, as that drive sees them.
        std::string dosPath;
        std::string_view rest = value;
        while (true) {
            const std::size_t colon = rest.find(':');
            const std::string_view directory = rest.substr(0, colon);
            // Empty and relative elements are dropped, as are directories without a DOS path.
            if (!directory.empty() && directory.front() == '/') {
                if (const auto dos = drives_.DosPathOf(directory)) {
                    if (!dosPath.empty()) {
                        dosPath.push_back(';');
                    }
                    dosPath += *dos;
                }
            }
            // Leave before the removal below: npos + 1 wraps to 0, so the loop would never end.
            if (colon == std::string_view::npos) {
                break;
            }
            rest.remove_prefix(colon + 1);
        }
        return dosPath;
    }
    return std::nullopt;
}

}  // namespace doshost
