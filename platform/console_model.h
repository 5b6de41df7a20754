#pragma once

// The console's buffer, cursor and key queue, shared by every front end. The
// functions of console.h forward to the active ConsoleModel; a front end only
// shows the buffer, supplies keys and hears about the few events it needs.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/process_end.h"

class ConsoleModel;
class ConsoleCompleter;

// How a wait for a file that has no data yet ended.
enum class FileWait {
    Ready,    // the file has data, or its end, to read
    Break,    // Esc or Ctrl+C was typed: the read is given up
    Closing,  // the shell is to end (a hang-up, SIGTERM)
};

namespace host {
class ProgramDisplay;
}

class ConsoleFrontEnd {
  public:
    virtual ~ConsoleFrontEnd() = default;

    // Takes over the front end's device when the console opens; false when it
    // cannot be driven, and the console falls back to another front end.
    virtual bool Start(const ConsoleModel&) { return true; }
    virtual void Open(ConsoleModel&) {}
    // Does what the front end owes the user before the end (its last
    // output, a stopped program shown once more), then ends the process
    // with 0. Called without the model's lock: the last words are console
    // writes of their own.
    [[noreturn]] virtual void Close(ConsoleModel& model) = 0;
    // How the console ends the process (a closed window, EXIT): see
    // process_end.h. Restore follows on the way out.
    [[noreturn]] static void EndProcess(int code) { throw host::ProcessEnd{code, {}}; }
    // A started program gets the device (or, sharing the output, everything
    // written so far comes first); Resume takes it back for the console.
    virtual void Suspend() {}
    virtual void Resume(ConsoleModel&) {}
    // Where on the device a program started after Suspend begins (0-based):
    // below the console's rows a terminal front end left there.
    virtual void ProgramStart(int& row, int& column) const {
        row = 0;
        column = 0;
    }
    // Whether a started program gets the terminal and is waited for, rather
    // than running detached beside the console.
    virtual bool ProgramsGetTerminal() const { return false; }
    // Whether such a program gets a pseudo-terminal of its own, passed
    // through to the front end's terminal and its screen kept for the
    // console; otherwise it gets the real terminal itself.
    virtual bool ProgramsGetPseudoTerminal() const { return false; }
    // Where such a program is shown when it is not the real terminal.
    virtual host::ProgramDisplay* DisplayForPrograms() { return nullptr; }
    // Hands back what Start took over (at exit, before a fatal message);
    // safe to call more than once.
    virtual void Restore() {}
    // At the end of the process, after Restore: writes out what is still
    // buffered. Gives what failed when that fails, else nothing.
    virtual std::string FlushAtExit() { return {}; }
    // First step of every console operation: events such as a closed window.
    virtual void Service(ConsoleModel&) {}
    // The cursor is about to leave `row` (line end, wrap, scroll, a move).
    virtual void LeavingRow(const ConsoleModel&, int /*row*/) {}
    // The buffer is about to be blanked; it still shows what was there.
    virtual void Clearing(const ConsoleModel&) {}
    virtual void Bell() {}
    // Whether Bell is heard (a terminal, a window), so a sound has a bell to
    // fall back on.
    virtual bool RingsBell() const { return false; }
    // The class icon of the console window (XPM rows), for a front end that
    // shows one.
    virtual void SetIcon(std::span<const char* const> /*xpm*/) {}
    // Reads a whole line with the device's own echo and editing (a terminal
    // in canonical mode) into `typed`; false: the model edits the line from
    // keys itself.
    virtual bool ReadLine(ConsoleModel&, std::string& /*typed*/) { return false; }
    // Moves keys typed so far into the model's queue, without waiting.
    virtual void PollKeys(ConsoleModel&) {}
    // True only when surely no key is typed yet and nothing is to be
    // serviced (the window not closed): then a test for a key needs neither
    // the lock nor a poll. Safe to call without the lock.
    virtual bool Quiet() const { return false; }
    // Waits until the model's queue holds a key. False: no key will ever come
    // (only a test's script runs dry; real front ends end the process).
    virtual bool WaitForKeys(ConsoleModel& model) = 0;
    // The window has been closed and the next Service ends the process.
    virtual bool CloseRequested() const { return false; }
    // A file read would wait (a file that can be polled has no data yet):
    // waits for it, and where the front end has a keyboard of its own also
    // for Esc or Ctrl+C (see ConsoleModel::TakeBreakKey); other keys stay
    // queued. By default there is no wait: the file is read blocking.
    virtual FileWait WaitForFile(ConsoleModel&, int /*fd*/) { return FileWait::Ready; }
    // Whether a person types the command line here (a terminal, a window):
    // then Tab, Esc and the arrows edit it. Headless input and a terminal's
    // own line editor keep the plain line read.
    virtual bool EditsCommandLine() const { return false; }
    // The command line's read begins (true) or ends: while it lasts, Arrow
    // Up and Down are the recall keys, not the view's.
    virtual void ReadingCommandLine(bool /*reading*/) {}
};

// Where the lines entered at the command prompt are kept between runs.
class ConsoleHistoryStore {
  public:
    virtual ~ConsoleHistoryStore() = default;
    // The lines kept, oldest first; read once, before the first recall.
    virtual std::vector<std::string> Load() = 0;
    virtual void Append(std::string_view line) = 0;
};

// Decodes bytes as UTF-8 where they form valid UTF-8 and as Windows-1252 byte
// by byte where they do not. An incomplete sequence stays pending across
// calls to Feed, so text cut into chunks decodes as if it were whole.
class TextDecoder {
  public:
    // emit(char32_t character, const unsigned char* bytes, int byteCount):
    // the character and the bytes it came from.
    template <typename Emit>
    void Feed(unsigned char byte, Emit&& emit);
    // Resolves a pending incomplete sequence byte by byte as Windows-1252.
    template <typename Emit>
    void Flush(Emit&& emit);
    bool Pending() const { return count_ > 0; }
    void Reset() { count_ = 0; }

    static char32_t Windows1252(unsigned char byte);

  private:
    unsigned char bytes_[4] = {};
    int count_ = 0;
    int need_ = 0;
};

// One typed key: the bytes of one character (a valid UTF-8 sequence, or a
// single byte of anything else), or a key that has no character.
struct ConsoleKey {
    char32_t Special = 0;  // 0: a character key
    unsigned char Bytes[4] = {};
    std::uint8_t Length = 0;
    // Non-zero for the keys of one paste, the same number for all of them.
    std::uint32_t Paste = 0;
};

// Shared by the model and a front end that shows the buffer from a thread of
// its own: every operation of the model holds it, so that thread reads whole
// states only. It knows its owner, so a process ending inside an operation can
// let that thread finish.
class ConsoleLock {
  public:
    void lock() {
        mutex_.lock();
        owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    }
    void unlock() {
        owner_.store(std::thread::id(), std::memory_order_relaxed);
        mutex_.unlock();
    }
    bool HeldByThisThread() const {
        return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
    }

  private:
    std::mutex mutex_;
    std::atomic<std::thread::id> owner_{};
};

class ConsoleModel {
  public:
    static constexpr std::size_t LineLimit = 126;
    // F3 of the line editor: the rest of the line typed last.
    static constexpr char32_t KeyF3 = 0x110003;
    // Recall at the command prompt: the line entered before, and after.
    static constexpr char32_t KeyRecallPrevious = 0x110010;
    static constexpr char32_t KeyRecallNext = 0x110011;
    // How many lines recall keeps.
    static constexpr std::size_t HistoryLimit = 500;

    ConsoleModel(int columns, int lines, ConsoleFrontEnd* frontEnd);

    // nullptr (the default): the model is used from one thread only.
    void SetLock(ConsoleLock* lock) { lock_ = lock; }
    // Serves instead when the front end cannot start its device at Open.
    void SetFallbackFrontEnd(ConsoleFrontEnd* frontEnd) { fallback_ = frontEnd; }
    ConsoleFrontEnd* FrontEnd() const { return frontEnd_; }

    // Blanks and resizes the buffer when the size differs.
    void SetSize(int columns, int lines);
    void SetTitle(std::string_view title) { title_ = title; }
    const std::string& Title() const { return title_; }
    void Open();
    [[noreturn]] void Close();

    void Write(std::string_view text);
    void WriteChar(char c);
    void WriteNumber(std::int64_t number);
    void WriteLine();
    // Keeps at most min(capacity, LineLimit) bytes: a key whose bytes do not
    // fit is refused whole, unechoed, with one bell for a run of refusals.
    std::string ReadLine(std::size_t capacity = LineLimit);
    // The command prompt's read: ReadLine, with completion, recall and Esc
    // where the front end edits the command line.
    std::string ReadCommandLine(std::size_t capacity);
    void SetCompleter(ConsoleCompleter* completer) { completer_ = completer; }
    // nullptr: the lines are kept for this run only.
    void SetHistoryStore(ConsoleHistoryStore* store) { historyStore_ = store; }
    bool KeyWaiting();
    bool CloseRequested() const { return frontEnd_->CloseRequested(); }
    // 27 when a test's script has no key left.
    char ReadKey();
    // The whole character of the key ReadKey would give; empty when a test's
    // script has no key left.
    std::string ReadKeyText();
    void MoveTo(int column, int row);
    void Clear();
    int Column();
    int Row();

    // For the front ends: no event, no flushing of pending text.
    int CursorColumn() const { return column_ + 1; }
    int CursorRow() const { return row_ + 1; }
    int Columns() const { return columns_; }
    int Lines() const { return lines_; }
    // The cells of a 1-based row, Columns() long; valid until the next
    // change of the buffer.
    const char32_t* RowCells(int row) const;
    // A row's text, trailing blanks removed, UTF-8.
    std::string RowText(int row) const;
    // The same into `out`, which holds at least RowTextLimit() bytes; gives
    // the number of bytes written.
    std::size_t EncodeRowText(int row, char* out) const;
    std::size_t RowTextLimit() const { return static_cast<std::size_t>(columns_) * 4; }
    bool RowBlank(int row) const;
    // Whether the cursor row holds anything a transcript should keep.
    bool CursorRowUnfinished() const { return column_ > 0 || !RowBlank(row_ + 1); }
    // Counts every change of the buffer or cursor, so a view knows when to redraw.
    std::uint64_t Version() const { return version_; }
    int Bells() const { return bells_; }

    // Shows a pending incomplete sequence as Windows-1252, as the next
    // operation would: for a window closing, and for inspecting a test's
    // console.
    void ResolvePending() { FlushPending(); }

    // Each valid UTF-8 sequence becomes one key, every other byte a key of
    // its own; a sequence cut at the end of `keys` is taken byte by byte.
    void QueueKeys(std::string_view keys);
    void QueueSpecialKey(char32_t key);
    // A paste: what a line read would take of it (up to its first line end,
    // without control characters). A key read takes one key of it and drops
    // the rest, so one paste answers one question at most.
    void QueuePaste(std::string_view text);
    // The part of pasted text that is typed: up to its first CR or LF,
    // control characters left out.
    static std::string PastedText(std::string_view text);
    // Waits for a file read as the front end does (WaitForFile), under the
    // lock; for the DOS services' reads of slow files.
    FileWait WaitForFile(int fd);
    // For a front end's WaitForFile: takes a queued Esc or Ctrl+C and the
    // keys typed before it; false when none is queued.
    bool TakeBreakKey();
    std::size_t QueuedKeys() const { return keys_.size(); }

  private:
    // Holds the lock, when there is one, for one operation.
    class Hold {
      public:
        explicit Hold(ConsoleLock* lock) : lock_(lock) {
            if (lock_ != nullptr) {
                lock_->lock();
            }
        }
        ~Hold() {
            if (lock_ != nullptr) {
                lock_->unlock();
            }
        }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

      private:
        ConsoleLock* lock_;
    };

    void WriteText(std::string_view text);
    // Decodes what it can of the text into the cursor row from the cursor
    // on; gives the bytes taken.
    std::size_t DecodeRun(const unsigned char* bytes, std::size_t size);
    std::size_t PhysicalRow(int zeroBasedRow) const {
        const int index = top_ + zeroBasedRow;
        return static_cast<std::size_t>(index >= lines_ ? index - lines_ : index);
    }
    // A row of plain ASCII lives in narrow_, one byte a cell, so text goes
    // in with a copy and leaves as its own UTF-8; the first other character
    // widens it into cells_, where it stays until it is blanked. A narrow
    // row's cells from its reach on are blank whatever narrow_ holds there,
    // so blanking a row costs nothing.
    bool Wide(std::size_t physical) const { return wide_[physical] != 0; }
    char* NarrowCells(std::size_t physical) { return &narrow_[physical * columns_]; }
    const char* NarrowCells(std::size_t physical) const { return &narrow_[physical * columns_]; }
    // The cells from..to of a narrow row, about to be written: blanks what
    // lies between its reach and `from`, and moves the reach to `to`.
    char* NarrowSpan(std::size_t physical, int from, int to);
    void Widen(std::size_t physical, char32_t* cells) const;
    // The row's cells, widening it first when it is narrow.
    char32_t* WideCells(int zeroBasedRow);
    void SetCell(int zeroBasedRow, int column, char32_t character);
    // Blanks a row and makes it narrow again.
    void BlankRow(std::size_t physical);
    // Operations that write, move, clear, read a line or report the cursor:
    // service the front end, resolve pending text.
    void Begin();
    void FlushPending();
    void Put(char32_t character);
    void NextLine();
    // False: no key will come.
    bool TakeKey(ConsoleKey& key);
    std::string EditLine(std::size_t capacity, bool commandLine);
    void LoadHistory();
    void Remember(const std::string& line);
    void PutTab();
    static bool IsControl(char32_t character) {
        return character < 32 || character == 127 || (character >= 0x80 && character < 0xA0);
    }

    int columns_;
    int lines_;
    // A narrow row's cells_ are stale: RowCells widens them on demand.
    mutable std::vector<char32_t> cells_;
    std::vector<char> narrow_;
    std::vector<std::uint8_t> wide_;    // per physical row: cells_ hold it
    std::vector<std::uint16_t> reach_;  // per physical row
    int top_ = 0;  // physical index of row 1: scrolling moves it, never the cells
    int column_ = 0;
    int row_ = 0;
    std::deque<ConsoleKey> keys_;
    std::vector<ConsoleKey> lastLine_;  // the characters F3 copies from
    ConsoleCompleter* completer_ = nullptr;
    ConsoleHistoryStore* historyStore_ = nullptr;
    bool historyLoaded_ = false;
    std::deque<std::string> history_;  // oldest first
    std::uint32_t pastes_ = 0;
    TextDecoder decoder_;
    ConsoleFrontEnd* frontEnd_;
    ConsoleLock* lock_ = nullptr;
    ConsoleFrontEnd* fallback_ = nullptr;
    bool started_ = false;
    std::string title_;
    std::uint64_t version_ = 0;
    int bells_ = 0;
    bool open_ = false;
};

// The console the functions of console.h act on. Never null: before a front
// end is set up a console that shows nothing and has no keys stands in.
ConsoleModel& ActiveConsole();
// Installs a console (nullptr: the stand-in); returns the previous one.
ConsoleModel* UseConsole(ConsoleModel* console);

template <typename Emit>
void TextDecoder::Feed(unsigned char byte, Emit&& emit) {
    if (count_ > 0) {
        bool fits = byte >= 0x80 && byte <= 0xBF;
        if (fits && count_ == 1) {
            // The second byte rules out overlong forms, surrogates and code
            // points beyond U+10FFFF.
            switch (bytes_[0]) {
                case 0xE0:
                    fits = byte >= 0xA0;
                    break;
                case 0xED:
                    fits = byte <= 0x9F;
                    break;
                case 0xF0:
                    fits = byte >= 0x90;
                    break;
                case 0xF4:
                    fits = byte <= 0x8F;
                    break;
                default:
                    break;
            }
        }
        if (fits) {
            bytes_[count_++] = byte;
            if (count_ == need_) {
                char32_t character = bytes_[0] & (0x7F >> need_);
                for (int i = 1; i < need_; ++i) {
                    character = (character << 6) | (bytes_[i] & 0x3F);
                }
                count_ = 0;
                emit(character, static_cast<const unsigned char*>(bytes_), need_);
            }
            return;
        }
        Flush(emit);
    }
    if (byte < 0x80) {
        emit(static_cast<char32_t>(byte), &byte, 1);
    } else if (byte >= 0xC2 && byte <= 0xF4) {
        bytes_[0] = byte;
        count_ = 1;
        need_ = byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
    } else {
        emit(Windows1252(byte), &byte, 1);
    }
}

template <typename Emit>
void TextDecoder::Flush(Emit&& emit) {
    const int count = count_;
    count_ = 0;
    unsigned char bytes[4];
    for (int i = 0; i < count; ++i) {
        bytes[i] = bytes_[i];
    }
    for (int i = 0; i < count; ++i) {
        emit(Windows1252(bytes[i]), &bytes[i], 1);
    }
}
