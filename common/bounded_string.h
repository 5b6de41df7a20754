#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Text of 8-bit characters with a fixed capacity N, as the shell's record keeps
// it. Assignment silently cuts to N, positions count from 1, and shortening the
// length leaves the characters behind in place: the per-turn reset of
// Arguments relies on reading position 2 of a one-character text.
template <std::size_t N>
class BoundedString {
    static_assert(N >= 1 && N <= 255, "a BoundedString holds 1 to 255 characters");

  public:
    static constexpr std::size_t Capacity = N;

    BoundedString() = default;
    BoundedString(std::string_view text) {
        Assign(text);
    }                                                  // NOLINT: assignment from text is the point
    BoundedString(const char* text) { Assign(text); }  // NOLINT

    BoundedString& operator=(std::string_view text) {
        Assign(text);
        return *this;
    }
    BoundedString& operator=(const char* text) {
        Assign(text);
        return *this;
    }

    void Assign(std::string_view text) {
        length_ = static_cast<std::uint8_t>(std::min(text.size(), N));
        std::copy_n(text.data(), length_, chars_.begin());
    }

    std::size_t Length() const { return length_; }
    bool Empty() const { return length_ == 0; }

    // Growing exposes whatever characters were left behind earlier.
    void SetLength(std::size_t length) { length_ = static_cast<std::uint8_t>(std::min(length, N)); }

    // Position 1 to N, read whatever the length: the leftover characters are
    // part of the behaviour. Position 0 or beyond N reads as a NUL.
    char At(std::size_t position) const {
        return (position >= 1 && position <= N) ? chars_[position - 1] : '\0';
    }
    void Set(std::size_t position, char c) {
        if (position >= 1 && position <= N) {
            chars_[position - 1] = c;
        }
    }

    char First() const { return length_ > 0 ? chars_[0] : '\0'; }
    char Last() const { return length_ > 0 ? chars_[length_ - 1] : '\0'; }

    std::string_view View() const { return std::string_view(chars_.data(), length_); }
    std::string Str() const { return std::string(View()); }
    operator std::string_view() const { return View(); }  // NOLINT: reads like the text it holds

    void Append(std::string_view text) {
        const std::size_t room = N - length_;
        const std::size_t count = std::min(room, text.size());
        std::copy_n(text.data(), count, chars_.begin() + length_);
        length_ = static_cast<std::uint8_t>(length_ + count);
    }
    void Append(char c) { Append(std::string_view(&c, 1)); }

    // Removes count characters from position on (1-based), as Pascal's Delete.
    void Delete(std::size_t position, std::size_t count) {
        if (position < 1 || position > length_ || count == 0) {
            return;
        }
        const std::size_t start = position - 1;
        const std::size_t removed = std::min(count, length_ - start);
        std::copy(chars_.begin() + start + removed, chars_.begin() + length_,
                  chars_.begin() + start);
        length_ = static_cast<std::uint8_t>(length_ - removed);
    }

    // 1-based position of the first occurrence, 0 when absent (Pascal's Pos).
    std::size_t Find(std::string_view needle) const {
        const auto at = View().find(needle);
        return at == std::string_view::npos ? 0 : at + 1;
    }
    std::size_t Find(char c) const { return Find(std::string_view(&c, 1)); }

    bool StartsWith(std::string_view prefix) const {
        return View().substr(0, prefix.size()) == prefix;
    }

    friend bool operator==(const BoundedString& a, std::string_view b) { return a.View() == b; }

  private:
    std::array<char, N> chars_{};
    std::uint8_t length_ = 0;
};
