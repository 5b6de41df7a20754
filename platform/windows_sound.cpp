#include "platform/windows_sound.h"
#include "platform/host_descriptor.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

#include "platform/host_descriptor.h"
#include "platform/windows.h"

namespace host {

namespace {

// Sounds of the freedesktop theme last well under a second; a theme's long
// sound is cut here rather than holding the prompt back.
constexpr auto SoundTimeLimit = std::chrono::seconds(3);
// After a cancel, the service still reports the sound's end.
constexpr auto CancelTimeLimit = std::chrono::milliseconds(500);

constexpr int CanberraSuccess = 0;
constexpr int CanberraNotFound = -9;

struct CanberraContext;
struct CanberraProperties;
using FinishCallback = void (*)(CanberraContext*, std::uint32_t, int, void*);

// libcanberra is opened on the first sound, never at start-up, and is not
// needed to build or to run: without it every beep is the terminal bell.
struct Canberra {
    int (*ContextCreate)(CanberraContext**) = nullptr;
    int (*ContextDestroy)(CanberraContext*) = nullptr;
    int (*ContextOpen)(CanberraContext*) = nullptr;
    int (*ContextChangeProps)(CanberraContext*, ...) = nullptr;
    int (*ContextPlayFull)(CanberraContext*, std::uint32_t, CanberraProperties*, FinishCallback,
                           void*) = nullptr;
    int (*ContextCancel)(CanberraContext*, std::uint32_t) = nullptr;
    int (*PropertiesCreate)(CanberraProperties**) = nullptr;
    int (*PropertiesDestroy)(CanberraProperties*) = nullptr;
    int (*PropertiesSet)(CanberraProperties*, const char*, const char*) = nullptr;
    bool Loaded = false;
};

template <typename Function>
bool Bind(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(::dlsym(library, name));
    return function != nullptr;
}

Canberra LoadCanberra() {
    Canberra canberra;
    void* library = ::dlopen("libcanberra.so.0", RTLD_LAZY | RTLD_LOCAL);
    if (library == nullptr) {
        return canberra;
    }
    canberra.Loaded = Bind(library, "ca_context_create", canberra.ContextCreate) &&
                      Bind(library, "ca_context_destroy", canberra.ContextDestroy) &&
                      Bind(library, "ca_context_open", canberra.ContextOpen) &&
                      Bind(library, "ca_context_change_props", canberra.ContextChangeProps) &&
                      Bind(library, "ca_context_play_full", canberra.ContextPlayFull) &&
                      Bind(library, "ca_context_cancel", canberra.ContextCancel) &&
                      Bind(library, "ca_proplist_create", canberra.PropertiesCreate) &&
                      Bind(library, "ca_proplist_destroy", canberra.PropertiesDestroy) &&
                      Bind(library, "ca_proplist_sets", canberra.PropertiesSet);
    // The library stays loaded: its backends may keep threads of their own.
    return canberra;
}

const Canberra& Library() {
    static const Canberra canberra = LoadCanberra();
    return canberra;
}

// Where the end of a sound is reported, from the service's own thread. It
// lives for the whole run and each sound has its own id, so a late report
// of an earlier sound finds nothing to wake.
struct Finish {
    std::mutex Lock;
    std::condition_variable Ended;
    std::uint32_t Id = 0;
    bool Done = false;
    int Error = CanberraSuccess;
};

Finish& Playing() {
    static Finish finish;
    return finish;
}

void OnFinish(CanberraContext*, std::uint32_t id, int error, void* data) {
    Finish& finish = *static_cast<Finish*>(data);
    const std::lock_guard<std::mutex> guard(finish.Lock);
    if (id == finish.Id) {
        finish.Done = true;
        finish.Error = error;
        finish.Ended.notify_all();
    }
}

// ALSA and the sound backends complain on stderr (no card, no server): that
// would land on the terminal front end's screen. stderr points at /dev/null
// for as long as this lives.
class QuietStderr {
  public:
    QuietStderr() {
        std::fflush(stderr);
        saved_.Reset(::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3));
        if (!saved_.Valid()) {
            // No stderr open: nothing reaches the screen, and opening
            // /dev/null now could take descriptor 2 itself.
            return;
        }
        const HostDescriptor quiet(::open("/dev/null", O_WRONLY | O_CLOEXEC));
        if (quiet.Valid()) {
            ::dup2(quiet.Get(), STDERR_FILENO);
        }
    }
    ~QuietStderr() {
        if (saved_.Valid()) {
            std::fflush(stderr);
            ::dup2(saved_.Get(), STDERR_FILENO);
        }
    }
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

  private:
    HostDescriptor saved_;
};

// ALSA's own messages go through a handler that outlives the quiet stderr:
// a backend thread may report after the sound was cancelled.
void SilentAlsa(const char*, int, const char*, int, const char*, ...) {}

void SilenceAlsa() {
    void* alsa = ::dlopen("libasound.so.2", RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
    if (alsa == nullptr) {
        return;
    }
    using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
    using SetHandler = int (*)(Handler);
    if (const auto set = reinterpret_cast<SetHandler>(::dlsym(alsa, "snd_lib_error_set_handler"))) {
        set(SilentAlsa);
    }
    ::dlclose(alsa);
}

// 0: played to its end or cut at the time limit; otherwise the service's error.
int PlayOne(const Canberra& canberra, CanberraContext* context, std::string_view event) {
    static std::uint32_t nextId = 0;
    CanberraProperties* properties = nullptr;
    if (canberra.PropertiesCreate(&properties) != CanberraSuccess) {
        return CanberraNotFound;
    }
    const std::string name(event);
    canberra.PropertiesSet(properties, "event.id", name.c_str());
    canberra.PropertiesSet(properties, "media.role", "event");

    Finish& finish = Playing();
    std::uint32_t id = 0;
    {
        const std::lock_guard<std::mutex> guard(finish.Lock);
        id = ++nextId;
        finish.Id = id;
        finish.Done = false;
        finish.Error = CanberraSuccess;
    }
    const int started = canberra.ContextPlayFull(context, id, properties, OnFinish, &finish);
    canberra.PropertiesDestroy(properties);
    std::unique_lock<std::mutex> lock(finish.Lock);
    if (started != CanberraSuccess) {
        finish.Id = 0;
        return started;
    }
    if (!finish.Ended.wait_for(lock, SoundTimeLimit, [&] { return finish.Done; })) {
        lock.unlock();
        canberra.ContextCancel(context, id);
        lock.lock();
        finish.Ended.wait_for(lock, CancelTimeLimit, [&] { return finish.Done; });
        finish.Id = 0;
        return CanberraSuccess;
    }
    finish.Id = 0;
    return finish.Error;
}

}  // namespace

std::span<const std::string_view> SoundEvents(std::uint16_t beep) {
    static constexpr std::array<std::string_view, 1> Information = {"dialog-information"};
    static constexpr std::array<std::string_view, 1> Warning = {"dialog-warning"};
    // The freedesktop theme has only the window's question sound.
    static constexpr std::array<std::string_view, 2> Question = {"dialog-question",
                                                                 "window-question"};
    static constexpr std::array<std::string_view, 1> Error = {"dialog-error"};
    static constexpr std::array<std::string_view, 1> Bell = {"bell"};
    switch (beep) {
        case MbIconAsterisk:
            return Information;
        case MbIconExclamation:
            return Warning;
        case MbIconQuestion:
            return Question;
        case MbIconHand:
            return Error;
        default:
            return Bell;
    }
}

bool PlayEventSound(std::span<const std::string_view> events) {
    const Canberra& canberra = Library();
    if (!canberra.Loaded) {
        return false;
    }
    // The window's bell plays from a thread of its own beside MessageBeep:
    // one sound at a time, or two quiet spells would leave stderr pointing
    // at /dev/null and one sound's end would be taken for the other's.
    static std::mutex oneAtATime;
    const std::lock_guard<std::mutex> guard(oneAtATime);
    const QuietStderr quiet;
    CanberraContext* context = nullptr;
    if (canberra.ContextCreate(&context) != CanberraSuccess) {
        return false;
    }
    canberra.ContextChangeProps(context, "application.name", "Tarnshell", "application.id",
                                "tarnshell", static_cast<const char*>(nullptr));
    bool played = false;
    if (canberra.ContextOpen(context) == CanberraSuccess) {
        SilenceAlsa();
        for (const std::string_view event : events) {
            const int result = PlayOne(canberra, context, event);
            if (result == CanberraSuccess) {
                played = true;
                break;
            }
            // Only a sound the theme lacks is worth another name.
            if (result != CanberraNotFound) {
                break;
            }
        }
    }
    canberra.ContextDestroy(context);
    return played;
}

}  // namespace host
