#include "platform/windows_sound.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "platform/library_binder.h"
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

Canberra LoadCanberra() {
    Canberra canberra;
    // The library stays loaded: its backends may keep threads of their own.
    LibraryBinder library({"libcanberra.so.0"});
    library.Bind("ca_context_create", canberra.ContextCreate);
    library.Bind("ca_context_destroy", canberra.ContextDestroy);
    library.Bind("ca_context_open", canberra.ContextOpen);
    library.Bind("ca_context_change_props", canberra.ContextChangeProps);
    library.Bind("ca_context_play_full", canberra.ContextPlayFull);
    library.Bind("ca_context_cancel", canberra.ContextCancel);
    library.Bind("ca_proplist_create", canberra.PropertiesCreate);
    library.Bind("ca_proplist_destroy", canberra.PropertiesDestroy);
    library.Bind("ca_proplist_sets", canberra.PropertiesSet);
    canberra.Loaded = library.Complete();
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

// Never destroyed: a sound backend's thread may report an end late, also
// while the static destructors run.
Finish& Playing() {
    static Finish* finish = new Finish;
    return *finish;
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

// ALSA complains about a missing card or device through its error handler,
// which writes on stderr: that would land on the terminal front end's screen.
// The handler is replaced before the backend opens ALSA, and stays replaced
// (the library is kept loaded), since a backend thread may report after the
// sound was cancelled. stderr itself is left alone: it is the process's, and
// the shell's own fatal line may need it while a sound plays.
void SilentAlsa(const char*, int, const char*, int, const char*, ...) {}

void SilenceAlsa() {
    static const bool silenced = [] {
        LibraryBinder alsa({"libasound.so.2"});
        using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
        int (*setHandler)(Handler) = nullptr;
        return alsa.Bind("snd_lib_error_set_handler", setHandler) && setHandler(SilentAlsa) == 0;
    }();
    static_cast<void>(silenced);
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
    // one sound at a time, or one sound's end would be taken for the other's.
    static std::mutex oneAtATime;
    const std::lock_guard<std::mutex> guard(oneAtATime);
    SilenceAlsa();
    CanberraContext* context = nullptr;
    if (canberra.ContextCreate(&context) != CanberraSuccess) {
        return false;
    }
    canberra.ContextChangeProps(context, "application.name", "Tarnshell", "application.id",
                                "tarnshell", static_cast<const char*>(nullptr));
    bool played = false;
    if (canberra.ContextOpen(context) == CanberraSuccess) {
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
