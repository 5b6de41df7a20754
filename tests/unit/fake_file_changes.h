#pragma once

// The fake DOS services of fake_dos.h, and renames and erases recorded and
// answered with a status chosen per path: for the failures and attribute
// values that a host directory cannot be made to give.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/unit/fake_dos.h"

class FileChangesDos : public FakeDos {
  public:
    // Calls as the command made them: {old path, new path} and erased paths.
    std::vector<std::pair<std::string, std::string>> Renames;
    std::vector<std::string> Erases;
    // The IoStatus a rename (by its old path) or an erase answers; 0 for the
    // paths not named here.
    std::map<std::string, std::uint16_t, std::less<>> Statuses;

    void FileRename(std::string_view oldPath, std::string_view newPath) override {
        Renames.emplace_back(oldPath, newPath);
        SetIoStatus(StatusOf(oldPath));
    }
    void FileErase(std::string_view path) override {
        Erases.emplace_back(path);
        SetIoStatus(StatusOf(path));
    }

  private:
    std::uint16_t StatusOf(std::string_view path) const {
        const auto found = Statuses.find(path);
        return found == Statuses.end() ? StatusOk : found->second;
    }
};
