#pragma once

// Fixture trees for the commands that change files: made from a short list
// of names and read back the same way, so that a test row shows the files
// before and after side by side.

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/unit/dos_fixture.h"

// "name" a file holding its own name, "name/" a directory, "name:r" a file
// without write bits (read-only), "name:p" a FIFO.
class FileTreeFixture : public DosFixture {
  protected:
    // Makes the entries under work/ and maps C: to the fixture's root with
    // C:\WORK current.
    void MakeTree(const std::vector<std::string>& entries) {
        MakeDirectory("work");
        for (const std::string& entry : entries) {
            const std::string path = "work/" + entry;
            if (entry.back() == '/') {
                MakeDirectory(path.substr(0, path.size() - 1));
            } else if (entry.ends_with(":r")) {
                const std::string name = path.substr(0, path.size() - 2);
                MakeFile(name, name, 0444);
            } else if (entry.ends_with(":p")) {
                ASSERT_EQ(mkfifo(Path(path.substr(0, path.size() - 2)).c_str(), 0644), 0);
            } else {
                MakeFile(path, path);
            }
        }
        Map({{'C', ""}}, "work");
    }

    // What work/ holds, in the form MakeTree takes (read-only and FIFO marks
    // included), sorted.
    std::vector<std::string> Tree() const {
        std::vector<std::string> entries;
        Collect("", entries);
        std::sort(entries.begin(), entries.end());
        return entries;
    }

  private:
    void Collect(const std::string& relative, std::vector<std::string>& entries) const {
        DIR* directory = opendir(Path("work/" + relative).c_str());
        if (directory == nullptr) {
            return;
        }
        std::vector<std::string> names;
        while (const dirent* item = readdir(directory)) {
            const std::string name = item->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        closedir(directory);
        for (const std::string& name : names) {
            const std::string path = relative + name;
            struct stat info {};
            lstat(Path("work/" + path).c_str(), &info);
            if (S_ISDIR(info.st_mode)) {
                entries.push_back(path + "/");
                Collect(path + "/", entries);
            } else if (S_ISFIFO(info.st_mode)) {
                entries.push_back(path + ":p");
            } else if ((info.st_mode & 0222) == 0) {
                entries.push_back(path + ":r");
            } else {
                entries.push_back(path);
            }
        }
    }
};
