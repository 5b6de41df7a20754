#pragma once

// MessageBeep's sounds: the freedesktop sound theme's events, played through
// libcanberra where a sound service answers.

#include <cstdint>
#include <span>
#include <string_view>

namespace host {

// The theme's event names for a MessageBeep value, in the order they are
// tried; any value outside the four icon sounds is the default beep.
std::span<const std::string_view> SoundEvents(std::uint16_t beep);

// Plays the first of the events that the sound service has and waits for it
// to end, at most a few seconds. False when libcanberra is not installed, no
// sound service answers or none of the events can be played. Nothing is
// written to stderr meanwhile, so ALSA's complaints never reach the screen.
bool PlayEventSound(std::span<const std::string_view> events);

}  // namespace host
