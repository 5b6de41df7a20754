// The frames: the icon, the bell, taking what changed from the model or a
// program's screen, and drawing the cells and the scroll bar.

#include "platform/window/window_parts.h"

// Brings the window up to date on the window's own thread. Frame copies what changed from the
// shared state and the model while it holds the lock, then releases it and works from its copies,
// so drawing does not hold up the shell. Draw compares the scene and then each cell with what it
// last painted, and repaints only the differences. Wanted and ProgramWanted work out how a cell
// should look and change nothing. The drawn members mirror the surface, so painting and updating
// them must stay together.
void WindowFrontEnd::Thread::ApplyIcon(const IconPixels& icon) {
    SDL_Surface* surface = sdl_.SDL_CreateRGBSurfaceWithFormat(0, icon.Width, icon.Height, 32,
                                                               SDL_PIXELFORMAT_ARGB8888);
    if (surface == nullptr) {
        return;
    }
    for (int y = 0; y < icon.Height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(static_cast<unsigned char*>(surface->pixels) +
                                                     y * surface->pitch);
        std::copy_n(icon.Argb.begin() + static_cast<std::ptrdiff_t>(y) * icon.Width, icon.Width,
                    row);
    }
    sdl_.SDL_SetWindowIcon(window_, surface);
    sdl_.SDL_FreeSurface(surface);
}

void WindowFrontEnd::Thread::Ring() {
    if (xBell_ != nullptr && display_ != nullptr) {
        xBell_(display_, 0);
        // Xlib buffers requests, so without the flush the bell could sound late.
        if (xFlush_ != nullptr) {
            xFlush_(display_);
        }
    }
}

// Returns true when the frame did anything: drew, showed the window, set an icon or handled a
// bell.
bool WindowFrontEnd::Thread::Frame() {
    bool show = false;
    std::string title;
    std::optional<IconPixels> icon;
    int bells = 0;
    {
        const std::lock_guard<ConsoleLock> guard(s_.lock);
        if (s_.showRequested) {
            show = true;
            s_.showRequested = false;
            title = s_.title;
        }
        // The swap leaves the shared icon empty, so each icon is applied once. The bell count
        // below is likewise taken and reset in one step under the lock.
        icon.swap(s_.icon);
        bells = std::exchange(s_.bells, 0);
        waiting_ = s_.waiting;
        // A different screen object means another program, or none. The old view, scroll position
        // and selection are dropped, and programViewTaken_ is cleared so that the new screen is
        // read even if its version equals the one in the empty view.
        if (s_.program != program_) {
            program_ = s_.program;
            programView_ = {};
            programViewTaken_ = false;
            programUsed_ = 0;
            programBack_ = 0;
            selecting_ = false;
            selectionShown_ = false;
            following_ = true;
        }
        if (const ConsoleModel* model = s_.model;
            model != nullptr && model->Version() != version_) {
            version_ = model->Version();
            columns_ = model->Columns();
            lines_ = model->Lines();
            cursorRow_ = model->CursorRow();
            cursorColumn_ = model->CursorColumn();
            // Model rows count from 1 and cells_ from 0: with 80 columns, row 3 starts at cell
            // 160.
            cells_.resize(static_cast<std::size_t>(columns_) * static_cast<std::size_t>(lines_));
            for (int row = 1; row <= lines_; ++row) {
                std::copy_n(model->RowCells(row), columns_,
                            cells_.begin() + static_cast<std::ptrdiff_t>(row - 1) * columns_);
            }
            // New output brings the view back to the cursor, and the text a
            // selection marked may have moved.
            following_ = true;
            // A selection still being dragged stays visible.
            if (!selecting_) {
                selectionShown_ = false;
            }
        }
    }
    // Runs without the console lock. program_ is this thread's own shared pointer, so the screen
    // stays alive even if the shell lets go of it meanwhile.
    TakeProgramView();
    if (icon) {
        ApplyIcon(*icon);
    }
    if (show) {
        sdl_.SDL_SetWindowTitle(window_, title.c_str());
        sdl_.SDL_ShowWindow(window_);
        fullRedraw_ = true;
    }
    // A run of bells within one frame rings once, as a terminal's would.
    if (bells > 0) {
        if (bellPlayer == nullptr) {
            bellPlayer = new BellPlayer(sdl_, s_.wakeEvent);
        }
        bellPlayer->Ring();
    }
    // Asked on each frame, not just those with new bells; when it answers true, the X bell rings
    // instead.
    const bool xBell = bellPlayer != nullptr && bellPlayer->TakeSilence();
    if (xBell) {
        Ring();
    }
    const bool drawn = Draw();
    return drawn || show || icon.has_value() || bells > 0 || xBell;
}

bool WindowFrontEnd::Thread::Draw() {
    if (cells_.empty()) {
        return false;
    }
    if (following_ && !program_) {
        if (cursorRow_ < viewTop_) {
            viewTop_ = cursorRow_;
        } else if (cursorRow_ >= viewTop_ + rows_) {
            viewTop_ = cursorRow_ - rows_ + 1;
        }
    }
    // Clamped after following the cursor, so that it also corrects a position left over from a
    // larger buffer. std::clamp needs BottomTop() to be at least 1 in both calls.
    viewTop_ = std::clamp(viewTop_, 1, BottomTop());
    programBack_ = std::clamp(programBack_, 0, BottomTop() - 1);
    const int top = Top();
    // An idle window costs one comparison a frame.
    if (surface_ == nullptr) {
        // Nothing is known about the contents of a newly fetched surface, so everything is painted
        // again.
        surface_ = sdl_.SDL_GetWindowSurface(window_);
        if (surface_ == nullptr) {
            return false;
        }
        fullRedraw_ = true;
    }
    // Holds what decides the picture apart from a full redraw. Any new state that affects a cell
    // or the scroll bar must be added here, or a change to it alone is not drawn.
    const Scene scene{version_,
                      top,
                      rows_,
                      waiting_,
                      selectionShown_,
                      anchor_,
                      head_,
                      program_.get(),
                      programView_.Version,
                      programBack_};
    if (!fullRedraw_ && scene == drawnScene_) {
        return false;
    }
    drawnScene_ = scene;
    const std::size_t shown = static_cast<std::size_t>(rows_) * static_cast<std::size_t>(columns_);
    // After a change of size an index in drawn_ means another cell, so the old record is useless.
    // The thumb position of -1 makes the scroll bar repaint too.
    if (fullRedraw_ || drawn_.size() != shown) {
        drawn_.assign(shown, Cell{});
        drawnThumbY_ = -1;
    }
    const int width = font_.CellWidth();
    const int height = font_.CellHeight();
    std::vector<SDL_Rect> dirty;
    for (int y = 0; y < rows_; ++y) {
        const int line = top + y;
        int first = columns_;
        int last = -1;
        for (int x = 0; x < columns_; ++x) {
            const Cell wanted = Wanted(line, x);
            Cell& cell = drawn_[static_cast<std::size_t>(y * columns_ + x)];
            if (cell == wanted) {
                continue;
            }
            cell = wanted;
            font_.DrawCell(surface_, x * width, y * height, wanted.Character, wanted.Foreground,
                           wanted.Background, wanted.Underline);
            first = std::min(first, x);
            last = x;
        }
        if (last >= 0) {
            // One rectangle per row spans the first to the last changed cell. With cells 9 pixels
            // wide, changes in columns 3 and 10 give x = 27 and width 8 * 9 = 72.
            dirty.push_back(
                SDL_Rect{first * width, y * height, (last - first + 1) * width, height});
        }
    }
    DrawScrollBar(dirty);
    if (fullRedraw_) {
        sdl_.SDL_UpdateWindowSurface(window_);
        fullRedraw_ = false;
    } else if (!dirty.empty()) {
        sdl_.SDL_UpdateWindowSurfaceRects(window_, dirty.data(), static_cast<int>(dirty.size()));
    }
    return true;
}

// Lines count from 1 but columns from 0, while the model's cursor column counts from 1; hence the
// differing offsets below. Lines past the model's last are blank.
WindowFrontEnd::Thread::Cell WindowFrontEnd::Thread::Wanted(int line, int column) const {
    if (program_) {
        return ProgramWanted(line, column);
    }
    Cell cell;
    cell.Drawn = true;
    cell.Character =
        line <= lines_ ? cells_[static_cast<std::size_t>((line - 1) * columns_ + column)] : U' ';
    if (Selected({line, column})) {
        std::swap(cell.Foreground, cell.Background);
    }
    cell.Underline = waiting_ && line == cursorRow_ && column == cursorColumn_ - 1;
    return cell;
}

WindowFrontEnd::Thread::Cell WindowFrontEnd::Thread::ProgramWanted(int line, int column) const {
    Cell cell;
    cell.Drawn = true;
    cell.Character = U' ';
    int index = line - 1;
    const int above = ConsoleRowsAbove();
    if (index < above) {
        cell.Character = cells_[static_cast<std::size_t>(index * columns_ + column)];
        return cell;
    }
    index -= above;
    // The program's width may differ from columns_, so its cells are indexed with its own width
    // and the columns beyond it stay blank.
    const int columns = programView_.Columns;
    if (column >= columns) {
        return cell;
    }
    const host::ProgramCell* source = nullptr;
    bool onScreen = false;
    if (index < ScrollbackLines()) {
        source = &programView_.Scrollback[static_cast<std::size_t>(index * columns + column)];
    } else {
        index -= ScrollbackLines();
        index += programView_.KeptRows;
        if (index >= programUsed_ || index >= programView_.Rows) {
            return cell;
        }
        source = &programView_.Cells[static_cast<std::size_t>(index * columns + column)];
        onScreen = true;
    }
    const char32_t character = source->Character;
    if (character != 0 && character != host::ProgramCell::Continuation) {
        cell.Character = character;
    }
    constexpr std::uint32_t Default = host::ProgramCell::DefaultColour;
    const bool bold = (source->Attributes & host::ProgramCell::Bold) != 0;
    // An explicit colour wins; bold turns only the default foreground white.
    cell.Foreground = source->Foreground != Default ? source->Foreground
                      : bold                        ? 0xFFFFFF
                                                    : TextColour;
    cell.Background = source->Background != Default ? source->Background : BackgroundColour;
    // Swapped after the defaults are resolved, so reversed default text gets real colours on both
    // sides.
    if (source->Attributes & host::ProgramCell::Reverse) {
        std::swap(cell.Foreground, cell.Background);
    }
    cell.Underline = (source->Attributes & host::ProgramCell::Underline) != 0;
    // In the scrollback, index counts history lines and could equal the cursor's row by chance, so
    // onScreen is checked first.
    if (onScreen && programView_.CursorVisible && index == programView_.CursorRow &&
        column == programView_.CursorColumn) {
        cell.Underline = true;
    }
    return cell;
}

void WindowFrontEnd::Thread::TakeProgramView() {
    // The version alone is not enough for a first look, as a new screen's version may match that
    // of the empty view.
    if (!program_ || (programViewTaken_ && program_->Version() == programView_.Version)) {
        return;
    }
    program_->View(programView_);
    programViewTaken_ = true;
    // A full-screen program has the whole window; otherwise its screen
    // shows down to the last row in use, below the console's rows.
    if (programView_.Alternate) {
        programUsed_ = programView_.Rows;
        return;
    }
    // The cursor's row shows even while empty: the program's next line.
    int used = programView_.CursorRow + 1;
    const int columns = programView_.Columns;
    // Searches upwards for the lowest row with text or a coloured background. With the cursor on
    // row 4 and text on row 9, both counted from 0, used goes from 5 to 10.
    for (int row = programView_.Rows - 1; row >= used; --row) {
        const auto begin = programView_.Cells.begin() + static_cast<std::ptrdiff_t>(row) * columns;
        if (std::any_of(begin, begin + columns, [](const host::ProgramCell& cell) {
                return (cell.Character != 0 && cell.Character != U' ') ||
                       cell.Background != host::ProgramCell::DefaultColour;
            })) {
            used = row + 1;
            break;
        }
    }
    programUsed_ = std::min(programView_.Rows, used);
}

void WindowFrontEnd::Thread::DrawScrollBar(std::vector<SDL_Rect>& dirty) {
    int thumbY = 0;
    int thumbHeight = 0;
    ThumbGeometry(thumbY, thumbHeight);
    if (thumbY == drawnThumbY_ && thumbHeight == drawnThumbHeight_) {
        return;
    }
    drawnThumbY_ = thumbY;
    drawnThumbHeight_ = thumbHeight;
    const SDL_Rect track{columns_ * font_.CellWidth(), 0, ScrollBarWidth,
                         rows_ * font_.CellHeight()};
    // The whole track is repainted so that the thumb's old position disappears.
    font_.Fill(surface_, track, TrackColour);
    font_.Fill(surface_, SDL_Rect{track.x + 2, thumbY + 1, ScrollBarWidth - 4, thumbHeight - 2},
               ThumbColour);
    dirty.push_back(track);
}

// Made before Create starts the window's thread, which keeps a reference to it.
WindowFrontEnd::WindowFrontEnd() : shared_(std::make_unique<Shared>()) {}
