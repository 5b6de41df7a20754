/*
 * Gives a test a host directory of its own and points the DOS services at it through environment
 * variables and DosInitialize. A test makes its files and directories after SetUp, then calls Map
 * to start the services on them. Environment, working directory and the selected services belong
 * to the process, so a change to them lasts beyond the test unless it is undone here.
 */
#pragma once

// A temporary directory tree with drives mapped onto it for one test; the
// tree is removed and the default drive put back afterwards.

#include <fcntl.h>
#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "platform/dos.h"

class DosFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/tarnshell-dos-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        // Links in the path are resolved so that paths built on the root can equal the host paths
        // the services report.
        char* resolved = realpath(pattern, nullptr);
        root_ = resolved;
        free(resolved);
        previous_ = UseDosServices(nullptr);
    }

    void TearDown() override {
        // The letters are cleared before DosInitialize so that it starts without the test's
        // drives, and the tree goes last, when no drive is mapped into it.
        UnmapAll();
        DosInitialize();
        UseDosServices(previous_);
        RemoveTree(root_);
    }

    // Host path of a fixture-relative name.
    std::string Path(const std::string& relative) const { return root_ + "/" + relative; }

    void MakeFile(const std::string& relative, const std::string& content = "",
                  mode_t mode = 0644) {
        const int fd = open(Path(relative).c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
        ASSERT_GE(fd, 0) << relative;
        ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
        close(fd);
        // The mode given to open is narrowed by the umask, so chmod sets it exactly. A new file
        // can be written through the descriptor that created it even with mode 0444.
        chmod(Path(relative).c_str(), mode);
    }
    void MakeDirectory(const std::string& relative) {
        ASSERT_EQ(mkdir(Path(relative).c_str(), 0755), 0) << relative;
    }
    void MakeLink(const std::string& target, const std::string& relative) {
        ASSERT_EQ(symlink(target.c_str(), Path(relative).c_str()), 0) << relative;
    }
    bool Exists(const std::string& relative) const {
        struct stat info {};
        // lstat looks at a link itself, so a dangling link still counts as existing.
        return lstat(Path(relative).c_str(), &info) == 0;
    }
    std::string Read(const std::string& relative) const {
        // A file that cannot be opened reads as empty, so a test that must tell the two apart
        // needs Exists as well.
        std::string content;
        if (FILE* file = std::fopen(Path(relative).c_str(), "rb")) {
            char block[4096];
            std::size_t got = 0;
            while ((got = std::fread(block, 1, sizeof block, file)) > 0) {
                content.append(block, got);
            }
            std::fclose(file);
        }
        return content;
    }

    // Maps letters to fixture-relative directories ("" is the fixture root)
    // and starts up with the host working directory at workingRelative.
    void Map(std::initializer_list<std::pair<char, std::string>> drives,
             const std::string& workingRelative = "") {
        // Old letters go first, so each call replaces the mapping instead of adding to it.
        UnmapAll();
        for (const auto& [letter, relative] : drives) {
            const std::string name = std::string("TARNSHELL_DRIVE_") + letter;
            const std::string value = relative.empty() ? root_ : Path(relative);
            setenv(name.c_str(), value.c_str(), 1);
        }
        char* saved = getcwd(nullptr, 0);
        ASSERT_EQ(chdir(workingRelative.empty() ? root_.c_str() : Path(workingRelative).c_str()),
                  0);
        DosInitialize();
        // DosInitialize has run in the wanted start directory, so the process can go back to where
        // it was.
        ASSERT_EQ(chdir(saved), 0);
        free(saved);
    }

    static void UnmapAll() {
        for (char letter = 'A'; letter <= 'Z'; ++letter) {
            unsetenv((std::string("TARNSHELL_DRIVE_") + letter).c_str());
        }
    }

    static void RemoveTree(const std::string& path) {
        // FTW_DEPTH hands over a directory after its contents, as rmdir needs it empty. FTW_PHYS
        // keeps the walk from following links, so a link is removed and its target stays.
        nftw(
            path.c_str(),
            [](const char* entry, const struct stat* info, int type, FTW*) {
                if (type == FTW_DP || type == FTW_D || type == FTW_DNR) {
                    chmod(entry, 0700);
                    rmdir(entry);
                } else {
                    unlink(entry);
                }
                (void)info;
                // Zero keeps the walk going, so an entry that could not be removed does not stop
                // the rest.
                return 0;
            },
            64, FTW_DEPTH | FTW_PHYS);
    }

    std::string root_;
    DosServices* previous_ = nullptr;
};
