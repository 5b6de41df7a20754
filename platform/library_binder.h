#pragma once

// A C library opened at run time and the functions taken from it by name:
// the optional libraries (libvterm, SDL2 and its companions, libcanberra,
// libX11, libasound) are neither linked nor needed installed, and each user
// asks for the first of its file names that loads and binds what it calls.
//
// A binder never closes its library unless asked: most of these libraries
// start threads or install handlers that outlive the calls that started them.

#include <dlfcn.h>

#include <initializer_list>
#include <string>
#include <utility>

namespace host {

class LibraryBinder {
  public:
    enum class Loading { Open, AlreadyLoaded };

    // Opens the first of `names` that loads. AlreadyLoaded only finds a
    // library something else loaded, and loads nothing.
    explicit LibraryBinder(std::initializer_list<const char*> names,
                           Loading loading = Loading::Open, bool bindNow = false) {
        const int flags = (bindNow ? RTLD_NOW : RTLD_LAZY) | RTLD_LOCAL |
                          (loading == Loading::AlreadyLoaded ? RTLD_NOLOAD : 0);
        for (const char* name : names) {
            if ((handle_ = ::dlopen(name, flags)) != nullptr) {
                break;
            }
        }
    }
    LibraryBinder(const LibraryBinder&) = delete;
    LibraryBinder& operator=(const LibraryBinder&) = delete;
    LibraryBinder(LibraryBinder&& other) noexcept
        : handle_(other.handle_), missing_(std::move(other.missing_)) {
        other.handle_ = nullptr;
    }

    bool Opened() const { return handle_ != nullptr; }

    // Sets `function` to the symbol, or to null when the library lacks it;
    // the first name that was missing is kept for the message.
    template <typename Function>
    bool Bind(const char* name, Function& function) {
        function =
            handle_ != nullptr ? reinterpret_cast<Function>(::dlsym(handle_, name)) : nullptr;
        if (function == nullptr && missing_.empty()) {
            missing_ = name;
        }
        return function != nullptr;
    }

    // Opened, and every Bind so far found its symbol.
    bool Complete() const { return handle_ != nullptr && missing_.empty(); }
    // The first symbol a Bind did not find; empty when none.
    const std::string& Missing() const { return missing_; }

    // For a library that keeps nothing running once its last call returned.
    void Close() {
        if (handle_ != nullptr) {
            ::dlclose(handle_);
            handle_ = nullptr;
        }
    }

  private:
    void* handle_ = nullptr;
    std::string missing_;
};

}  // namespace host
