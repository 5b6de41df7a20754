// Preloaded into the shell by the end-to-end tests of a program's start, to
// hold the moments a user can only hit by chance:
//   EXEC_SHIM_STOP=1        a child stops itself (SIGSTOP) just before its
//                           exec, as Ctrl+Z can stop it once it has the
//                           terminal;
//   EXEC_SHIM_TYPE_QUIT=1   Ctrl+\ is typed on the terminal (TIOCSTI) just
//                           before the shell forks, right after Enter.
// The program itself is started without the shim: LD_PRELOAD is left out
// of the environment it gets.

#include <dlfcn.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

std::vector<char*> WithoutPreload(char* const envp[]) {
    std::vector<char*> kept;
    for (char* const* entry = envp; entry != nullptr && *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, "LD_PRELOAD=", 11) != 0) {
            kept.push_back(*entry);
        }
    }
    kept.push_back(nullptr);
    return kept;
}

void StopWhenAsked() {
    if (std::getenv("EXEC_SHIM_STOP") != nullptr) {
        ::raise(SIGSTOP);
    }
}

template <typename Function>
Function Next(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int execve(const char* path, char* const argv[], char* const envp[]) {
    static const auto next = Next<int (*)(const char*, char* const*, char* const*)>("execve");
    StopWhenAsked();
    const std::vector<char*> environment = WithoutPreload(envp);
    return next(path, argv, environment.data());
}

int fexecve(int fd, char* const argv[], char* const envp[]) {
    static const auto next = Next<int (*)(int, char* const*, char* const*)>("fexecve");
    StopWhenAsked();
    const std::vector<char*> environment = WithoutPreload(envp);
    return next(fd, argv, environment.data());
}

int execveat(int dirfd, const char* path, char* const argv[], char* const envp[], int flags) {
    static const auto next =
        Next<int (*)(int, const char*, char* const*, char* const*, int)>("execveat");
    StopWhenAsked();
    const std::vector<char*> environment = WithoutPreload(envp);
    return next(dirfd, path, argv, environment.data(), flags);
}

pid_t fork() {
    static const auto next = Next<pid_t (*)()>("fork");
    if (std::getenv("EXEC_SHIM_TYPE_QUIT") != nullptr) {
        const char quit = 0x1c;
        ::ioctl(STDIN_FILENO, TIOCSTI, &quit);
    }
    return next();
}
}
