#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/windows.h"
#include "platform/windows/windows_sound.h"
#include "tests/unit/fake_console.h"

namespace {

TEST(WindowsSound, EventsOfEachBeep) {
    struct BeepCase {
        std::uint16_t Beep;
        std::vector<std::string_view> Events;
    };
    const BeepCase cases[] = {
        {MbIconAsterisk, {"dialog-information"}},
        {MbIconExclamation, {"dialog-warning"}},
        {MbIconQuestion, {"dialog-question", "window-question"}},
        {MbIconHand, {"dialog-error"}},
        {0, {"bell"}},
        {0xFFFF, {"bell"}},
        {17, {"bell"}},
    };
    for (const BeepCase& c : cases) {
        const auto events = host::SoundEvents(c.Beep);
        EXPECT_EQ(std::vector<std::string_view>(events.begin(), events.end()), c.Events) << c.Beep;
    }
}

// Sets an environment variable for one test, and puts the old value back.
class Setting {
  public:
    Setting(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        ::setenv(name, value, 1);
    }
    ~Setting() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

// A sound device that does not exist makes ALSA complain on stderr; none of
// it may reach the screen, and stderr works again afterwards. Without
// libcanberra or its ALSA backend the call fails just the same, silently.
TEST(WindowsSound, NoServiceFailsQuietly) {
    const Setting driver("CANBERRA_DRIVER", "alsa");
    const Setting device("CANBERRA_DEVICE", "tarnshell-no-such-device");
    testing::internal::CaptureStderr();
    const bool played = host::PlayEventSound(host::SoundEvents(MbIconHand));
    const bool playedAgain = host::PlayEventSound(host::SoundEvents(MbIconQuestion));
    ::write(STDERR_FILENO, "after\n", 6);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(played);
    EXPECT_FALSE(playedAgain);
    EXPECT_EQ(errors, "after\n");
}

// The transcript of a headless run stays as it was: no bell, no error.
TEST(WindowsSound, HeadlessBeepIsSilent) {
    FakeConsole console;
    for (const std::uint16_t beep :
         {MbIconAsterisk, MbIconExclamation, MbIconQuestion, MbIconHand, std::uint16_t{0}}) {
        EXPECT_TRUE(MessageBeep(beep));
    }
    EXPECT_EQ(console.Bells(), 0);
    EXPECT_TRUE(console.Lines().empty());
}

}  // namespace
