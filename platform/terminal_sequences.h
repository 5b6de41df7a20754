#pragma once

// The escape and control sequences in what a program writes to a terminal,
// told apart from its text as a terminal reads them: ESC with intermediate
// bytes (0x20-0x2F) and a final byte (0x30-0x7E); CSI (ESC [) with its
// parameter and intermediate bytes up to its final byte (0x40-0x7E); OSC,
// DCS, APC, PM and SOS strings up to ST (ESC \) or BEL; and the locking
// shifts SO and SI. A sequence cut between two writes is read as one.
// CAN and SUB abort a sequence; another C0 control inside one is carried out
// as the terminal carries it out, so it goes with the text.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace host {

struct TerminalSequence {
    enum class Kind : std::uint8_t {
        Escape,   // ESC, intermediates, final
        Control,  // CSI: parameters, intermediates, final
        String,   // OSC, DCS, APC, PM, SOS: nothing of it is kept
        Shift,    // SO or SI: Final holds the byte
    };
    Kind What = Kind::Escape;
    char Final = 0;
    // Parameter bytes, and intermediate bytes, as they came (at most
    // ParameterLimit and IntermediateLimit of them; a longer sequence has
    // Overlong set and is only skipped).
    std::string_view Parameters;
    std::string_view Intermediates;
    bool Overlong = false;
};

class TerminalSequenceScanner {
  public:
    static constexpr std::size_t ParameterLimit = 64;
    static constexpr std::size_t IntermediateLimit = 4;

    // Hands `text` each run of bytes outside a sequence, in order, and
    // `sequence` each sequence that ends within `bytes`; what is left of a
    // sequence not ended yet is kept for the next call.
    template <typename OnText, typename OnSequence>
    void Scan(std::string_view bytes, OnText&& text, OnSequence&& sequence);

    // No sequence begun: the bytes seen so far end where text may follow.
    bool InText() const { return state_ == State::Text; }

  private:
    enum class State : std::uint8_t { Text, Escape, Control, String, StringEscape };

    void Begin(State state) {
        state_ = state;
        parameterCount_ = 0;
        intermediateCount_ = 0;
        overlong_ = false;
    }
    void KeepParameter(char byte) {
        if (parameterCount_ < ParameterLimit) {
            parameters_[parameterCount_++] = byte;
        } else {
            overlong_ = true;
        }
    }
    void KeepIntermediate(char byte) {
        if (intermediateCount_ < IntermediateLimit) {
            intermediates_[intermediateCount_++] = byte;
        } else {
            overlong_ = true;
        }
    }
    TerminalSequence Ended(TerminalSequence::Kind kind, char final) const {
        TerminalSequence ended;
        ended.What = kind;
        ended.Final = final;
        ended.Parameters = std::string_view(parameters_, parameterCount_);
        ended.Intermediates = std::string_view(intermediates_, intermediateCount_);
        ended.Overlong = overlong_;
        return ended;
    }

    State state_ = State::Text;
    char parameters_[ParameterLimit] = {};
    char intermediates_[IntermediateLimit] = {};
    std::size_t parameterCount_ = 0;
    std::size_t intermediateCount_ = 0;
    bool overlong_ = false;
};

namespace terminal_bytes {

constexpr unsigned char Escape = 0x1B;
constexpr unsigned char ShiftOut = 0x0E;
constexpr unsigned char ShiftIn = 0x0F;
constexpr unsigned char Bell = 0x07;
constexpr unsigned char Cancel = 0x18;
constexpr unsigned char Substitute = 0x1A;
constexpr unsigned char Delete = 0x7F;

// Whether a byte of text may begin a sequence.
constexpr bool Special(unsigned char byte) {
    return byte == Escape || byte == ShiftOut || byte == ShiftIn;
}

}  // namespace terminal_bytes

template <typename OnText, typename OnSequence>
void TerminalSequenceScanner::Scan(std::string_view bytes, OnText&& text, OnSequence&& sequence) {
    using namespace terminal_bytes;
    using Kind = TerminalSequence::Kind;
    const char* const data = bytes.data();
    const std::size_t size = bytes.size();
    std::size_t at = 0;
    while (at < size) {
        if (state_ == State::Text) {
            // Most of a program's output is text: the run up to the next
            // byte that may begin a sequence goes at once.
            std::size_t end = at;
            while (end < size && !Special(static_cast<unsigned char>(data[end]))) {
                ++end;
            }
            if (end > at) {
                text(std::string_view(data + at, end - at));
            }
            if (end == size) {
                return;
            }
            const auto byte = static_cast<unsigned char>(data[end]);
            at = end + 1;
            if (byte == Escape) {
                Begin(State::Escape);
            } else {
                sequence(Ended(Kind::Shift, static_cast<char>(byte)));
            }
            continue;
        }
        const char c = data[at++];
        const auto byte = static_cast<unsigned char>(c);
        if (state_ == State::String) {
            if (byte == Bell || byte == Cancel || byte == Substitute) {
                // CAN and SUB abort the string; it is dropped all the same.
                state_ = State::Text;
                if (byte == Bell) {
                    sequence(Ended(Kind::String, 0));
                }
            } else if (byte == Escape) {
                state_ = State::StringEscape;
            }
            continue;
        }
        if (state_ == State::StringEscape) {
            if (c == '\\') {
                state_ = State::Text;
                sequence(Ended(Kind::String, 0));
                continue;
            }
            // Any other ESC ends the string and begins a sequence of its own.
            sequence(Ended(Kind::String, 0));
            Begin(State::Escape);
            --at;
            continue;
        }
        // In an escape or a control sequence.
        if (byte == Escape) {
            Begin(State::Escape);
            continue;
        }
        if (byte == Cancel || byte == Substitute) {
            state_ = State::Text;
            continue;
        }
        if (byte < 0x20) {
            text(std::string_view(data + at - 1, 1));
            continue;
        }
        if (byte == Delete) {
            continue;
        }
        if (byte >= 0x80) {
            // No sequence holds such a byte: the sequence is given up and
            // the byte is text again.
            state_ = State::Text;
            --at;
            continue;
        }
        if (byte <= 0x2F) {
            KeepIntermediate(c);
            continue;
        }
        if (state_ == State::Escape) {
            if (intermediateCount_ == 0) {
                switch (c) {
                    case '[':
                        Begin(State::Control);
                        continue;
                    case ']':
                    case 'P':
                    case '_':
                    case '^':
                    case 'X':
                        Begin(State::String);
                        continue;
                    default:
                        break;
                }
            }
            state_ = State::Text;
            sequence(Ended(Kind::Escape, c));
            continue;
        }
        // A control sequence.
        if (byte <= 0x3F) {
            if (intermediateCount_ > 0) {
                // A parameter byte after an intermediate one: no terminal
                // acts on the sequence, which still ends at its final byte.
                overlong_ = true;
            }
            KeepParameter(c);
            continue;
        }
        state_ = State::Text;
        sequence(Ended(Kind::Control, c));
    }
}

}  // namespace host
