// A typed line with pipes or redirections: its stages parsed one by one,
// every operator checked and every target opened before anything of the
// line runs, the built-in first, then the programs together as one task.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "commands/files/file_commands.h"
#include "common/ascii.h"
#include "common/bounded_string.h"
#include "core/shell_state.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/windows.h"
#include "shell/line_operators.h"
#include "shell/shell.h"

namespace {

// These two must stay equal to the numbers the parser gives COPY and TYPE, since
// BuiltInReadsTarget picks by them how the arguments name the files read.
constexpr std::uint16_t CopyNumber = 10;
constexpr std::uint16_t TypeNumber = 19;

// The parse of one stage, kept while the others are parsed.
struct ParsedStage {
    // The stage as split, kept because its target names, append flags and ErrorToOutput are needed
    // again long after the parse.
    LineStage Operators;
    BoundedString<120> CommandWord;
    BoundedString<120> Arguments;
    BoundedString<120> TypedCommandWord;
    BoundedString<120> TypedArguments;
    bool HasArguments = false;
    std::uint16_t CommandNumber = NoCommand;
    std::string FirstWord;  // as typed
};

// An open target or source of the line.
struct OpenFile {
    // A handle below zero means nothing is open here; the closing, comparing and sending code
    // tests for that, so a failed open must put back a fresh DosFile.
    DosFile File;
    // Set in place of a handle: NUL is never opened, so it is neither created, compared with a
    // source nor erased.
    bool Nul = false;
    // Keeps an existing target from being created anew, and so from losing its text, and is handed
    // on with the handle when the output is sent.
    bool Append = false;
    bool Created = false;  // made by this line: removed again on a refusal
    // The name as typed, for messages and for the erase in Undo. CloseFile leaves it alone, so it
    // is still there once the file is closed.
    std::string Name;
};

// One entry for each stage, at the same index. OpenLineFiles holds pointers into the vector of
// these, so its size must not change after the assign at its start.
struct StageFiles {
    OpenFile Input;
    OpenFile Output;
    OpenFile Error;
};

// True for a stage that ends in a program start: a word that is no built-in, or a built-in that
// launches a fixed program. Such a stage may stand anywhere in the line, while other built-ins may
// only come first.
bool IsProgram(std::uint16_t number) {
    // EDIT, APPS, DOS and FORMAT start programs of their own.
    return number == NoCommand || number == 4 || number == 12 || number == 30 || number == 31;
}

// NUL in any directory, any case, with or without an extension.
bool IsNul(std::string_view name) {
    // Cuts at the last separator and then at the first dot: "C:\TMP\nul.txt" gives "nul.txt", then
    // "nul", which matches once in upper case. Without a dot the find gives npos and the whole
    // component is kept.
    const std::size_t cut = name.find_last_of("\\:");
    std::string_view last = cut == std::string_view::npos ? name : name.substr(cut + 1);
    last = last.substr(0, last.find('.'));
    return UpperAscii(last) == "NUL";
}

// The word is only for the message about input, so it keeps the user's spelling. For "  type
// a.txt" start is 2 and end is 6, which gives "type"; a text of blanks alone gives an empty word.
std::string FirstWordOf(std::string_view text) {
    const std::size_t start = text.find_first_not_of(' ');
    if (start == std::string_view::npos) {
        return std::string();
    }
    const std::size_t end = text.find(' ', start);
    return std::string(text.substr(start, end == std::string_view::npos ? end : end - start));
}

// The parser works on the one global ShellState, so its results are copied out before the next
// stage overwrites them. InputLine is overwritten too: the caller must have taken the typed line
// first.
ParsedStage ParseStage(const LineStage& stage) {
    ResetTurn();
    ShellState.InputLine = stage.Text;
    ParseCommandLine();
    ParsedStage parsed;
    parsed.Operators = stage;
    parsed.CommandWord = ShellState.CommandWord;
    parsed.Arguments = ShellState.Arguments;
    parsed.TypedCommandWord = ShellState.TypedCommandWord;
    parsed.TypedArguments = ShellState.TypedArguments;
    parsed.HasArguments = ShellState.HasArguments;
    parsed.CommandNumber = ShellState.CommandNumber;
    parsed.FirstWord = FirstWordOf(stage.Text);
    return parsed;
}

// Puts a parsed stage back as if it had just been typed, for DispatchCommand to act on. InputLine
// is not put back and still holds the text of the stage parsed last.
void Restore(const ParsedStage& stage) {
    ResetTurn();
    ShellState.CommandWord = stage.CommandWord;
    ShellState.Arguments = stage.Arguments;
    ShellState.TypedCommandWord = stage.TypedCommandWord;
    ShellState.TypedArguments = stage.TypedArguments;
    ShellState.HasArguments = stage.HasArguments;
    ShellState.CommandNumber = stage.CommandNumber;
}

// May be called again on the same file, because the handle is reset after the close. The status of
// the close is read and dropped, so that it is not taken for the result of a later operation.
void CloseFile(OpenFile& file) {
    if (file.File.Handle >= 0) {
        FileClose(file.File);
        IoStatus();
    }
    file.File = DosFile{};
}

// Closes without erasing: for the normal end of a line, and for refusals that come before any file
// has been made.
void CloseAll(std::vector<StageFiles>& files) {
    for (StageFiles& stage : files) {
        CloseFile(stage.Input);
        CloseFile(stage.Output);
        CloseFile(stage.Error);
    }
}

// A refusal after files were made: the new ones go again, so that nothing
// of a refused line is left.
void Undo(std::vector<StageFiles>& files) {
    for (StageFiles& stage : files) {
        for (OpenFile* file : {&stage.Output, &stage.Error}) {
            // Only a target this line made is erased; one that was there before is just closed.
            // Inputs are never erased.
            const bool created = file->Created;
            CloseFile(*file);
            if (created) {
                FileErase(file->Name);
                IoStatus();
            }
        }
        CloseFile(stage.Input);
    }
}

// Whether an existing file the line reads is the one a target names.
bool SameAsTarget(DosFile& source, std::vector<OpenFile*>& targets, std::string& name) {
    // Compares the open files and not their names, so two spellings of one path can still match.
    // The name is filled in only on a match, with the target's spelling for the message.
    for (OpenFile* target : targets) {
        if (target->File.Handle >= 0 && FileSameAs(source, target->File)) {
            name = target->Name;
            return true;
        }
    }
    return false;
}

// Opens the source just for the comparison and closes it again. A source that cannot be opened
// counts as no match, so this check does not refuse the line because of it.
bool SourceIsTarget(std::string_view path, std::vector<OpenFile*>& targets, std::string& name) {
    DosFile source = FileOpenRead(path);
    if (IoStatus() != StatusOk) {
        return false;
    }
    const bool same = SameAsTarget(source, targets, name);
    FileClose(source);
    IoStatus();
    return same;
}

// The files TYPE and COPY read in the line's first stage.
bool BuiltInReadsTarget(const ParsedStage& stage, std::vector<OpenFile*>& targets,
                        std::string& name) {
    // TYPE's arguments are taken whole as one path.
    if (stage.CommandNumber == TypeNumber && !stage.Arguments.Empty()) {
        return SourceIsTarget(stage.Arguments.View(), targets, name);
    }
    if (stage.CommandNumber != CopyNumber) {
        return false;
    }
    const CopyArguments split = SplitCopyArguments(stage.Arguments.View(), DirCurrent(0));
    if (!split.Given) {
        return false;
    }
    std::string directory = split.SourceDirectory.Str();
    // Joins directory and pattern: "C:\DOCS" gets a backslash, while "C:", "C:\" and an empty
    // directory stay as they are, since a backslash after "C:" or after nothing would point to the
    // root instead of the current directory.
    if (!directory.empty() && directory.back() != '\\' && directory.back() != ':') {
        directory += '\\';
    }
    FindRecord record;
    // The source may be a pattern, so each file it matches is compared. The mask does not ask for
    // directories.
    SearchFirst(directory + split.SourcePattern.Str(),
                AttrReadOnly | AttrHidden | AttrSystem | AttrArchive, record);
    while (DosStatus() == StatusOk) {
        if (SourceIsTarget(directory + record.Name.Str(), targets, name)) {
            return true;
        }
        SearchNext(record);
    }
    return false;
}

// Opens what the operators name; on a refusal writes its line and leaves
// nothing open or made.
bool OpenLineFiles(const std::vector<ParsedStage>& stages, std::vector<StageFiles>& files) {
    files.assign(stages.size(), StageFiles{});
    // Inputs come first: a missing one refuses the line while no target has been opened or made.
    for (std::size_t i = 0; i < stages.size(); ++i) {
        const StageTarget& input = stages[i].Operators.Input;
        if (input.Name.empty()) {
            continue;
        }
        OpenFile& file = files[i].Input;
        file.Name = input.Name;
        if (IsNul(input.Name)) {
            file.Nul = true;
            continue;
        }
        file.File = FileOpenRead(input.Name);
        if (IoStatus() != StatusOk) {
            file.File = DosFile{};
            CloseAll(files);
            ConsoleWriteLine("File not found - " + input.Name);
            return false;
        }
    }

    // Existing targets are opened as they are; none is cut before every
    // other target is known to be usable.
    std::vector<OpenFile*> existing;
    std::vector<OpenFile*> missing;
    for (std::size_t i = 0; i < stages.size(); ++i) {
        const StageTarget* targets[] = {&stages[i].Operators.Output, &stages[i].Operators.Error};
        OpenFile* opens[] = {&files[i].Output, &files[i].Error};
        // Output and error target of a stage go through the same steps. Each ends up as NUL, in
        // existing or in missing, or it refuses the line.
        for (int k = 0; k < 2; ++k) {
            if (targets[k]->Name.empty()) {
                continue;
            }
            OpenFile& file = *opens[k];
            file.Name = targets[k]->Name;
            file.Append = targets[k]->Append;
            if (IsNul(file.Name)) {
                file.Nul = true;
                continue;
            }
            file.File = FileOpenExisting(file.Name);
            const std::uint16_t status = IoStatus();
            if (status == StatusOk) {
                existing.push_back(&file);
                continue;
            }
            file.File = DosFile{};
            // Only a file that is not there may be created later. Any other status refuses the
            // line now, and closing is enough because nothing has been made yet.
            if (status != StatusFileNotFound) {
                CloseAll(files);
                ConsoleWriteLine("File creation error - " + file.Name);
                return false;
            }
            missing.push_back(&file);
        }
    }

    std::string same;
    bool reads = false;
    for (StageFiles& stage : files) {
        // Only existing targets are compared, as a missing one cannot be a file the line reads. In
        // "SORT < A.TXT > A.TXT" the target would be cut before SORT read it, so this has to come
        // before the creates below. Append targets are compared as well.
        if (stage.Input.File.Handle >= 0 && SameAsTarget(stage.Input.File, existing, same)) {
            reads = true;
            break;
        }
    }
    // A built-in names its source in its arguments, not with "<", and can only be the first stage.
    // The arguments of programs are not looked into.
    if (!reads && !IsProgram(stages.front().CommandNumber)) {
        reads = BuiltInReadsTarget(stages.front(), existing, same);
    }
    if (reads) {
        CloseAll(files);
        ConsoleWriteLine("Input and output are the same file - " + same);
        return false;
    }

    for (OpenFile* file : missing) {
        file->File = FileCreate(file->Name);
        if (IoStatus() != StatusOk) {
            file->File = DosFile{};
            Undo(files);
            ConsoleWriteLine("File creation error - " + file->Name);
            return false;
        }
        // Set only after the create has succeeded, so that Undo erases nothing this line did not
        // make.
        file->Created = true;
    }
    for (OpenFile* file : existing) {
        if (file->Append) {
            continue;
        }
        // The existing file is closed and created again under its name, which empties it. Created
        // stays false, so a later refusal does not erase it.
        CloseFile(*file);
        file->File = FileCreate(file->Name);
        if (IoStatus() != StatusOk) {
            file->File = DosFile{};
            Undo(files);
            ConsoleWriteLine("File creation error - " + file->Name);
            return false;
        }
    }
    return true;
}

// Passes the handle on without giving it up: the OpenFile still owns it, and CloseAll closes it
// after RunStages.
ProgramStream StreamOf(const OpenFile& file) {
    ProgramStream stream;
    stream.FileHandle = file.File.Handle;
    stream.Nul = file.Nul;
    stream.Append = file.Append;
    return stream;
}

// A named target wins over the pipe: in "DIR > A.TXT | MORE" the text goes to A.TXT. With no
// target and no pipe nothing is redirected and the output stays on the console.
void SendBuiltInOutput(const OpenFile& output, bool toPipe) {
    if (output.Nul) {
        ConsoleSendOutput(ConsoleOutput::Nul);
    } else if (output.File.Handle >= 0) {
        ConsoleSendOutput(ConsoleOutput::File, output.File.Handle, output.Append);
    } else if (toPipe) {
        ConsoleSendOutput(ConsoleOutput::Pipe);
    }
}

void RunBuiltIn(const ParsedStage& stage, const OpenFile& output, bool toPipe) {
    Restore(stage);
    SendBuiltInOutput(output, toPipe);
    DispatchCommand();
    // The console's output is put back before the message is written, so the message does not go
    // to the target that failed. Without a target name the failed target was the pipe, shown as
    // "|".
    if (!ConsoleRestoreOutput()) {
        ConsoleWriteLine("Error writing " + (output.Name.empty() ? std::string("|") : output.Name));
    }
}

// Every program is found before anything runs or is made: a name found
// nowhere stops the whole line with its message.
bool FindPrograms(const std::vector<ParsedStage>& stages, std::string_view typedLine) {
    const bool builtInFirst = !IsProgram(stages.front().CommandNumber);
    if (builtInFirst && stages.size() == 1) {
        return true;
    }
    // From here a dispatched program is kept for the line instead of started. The built-in in
    // front is left out of the loop, as dispatching it would run it.
    BeginLine(typedLine, builtInFirst);
    std::size_t programs = 0;
    for (std::size_t i = builtInFirst ? 1 : 0; i < stages.size(); ++i) {
        Restore(stages[i]);
        DispatchCommand();
        ++programs;
    }
    // Each dispatch should have kept one program; fewer kept than dispatched means a name was not
    // found. The dispatcher returns nothing, so the count is how this is noticed.
    if (KeptStages() != programs) {
        // The stage that was not found has said so.
        CancelLine();
        return false;
    }
    return true;
}

void RunStages(const std::vector<ParsedStage>& stages, std::vector<StageFiles>& files) {
    const bool builtInFirst = !IsProgram(stages.front().CommandNumber);
    if (builtInFirst && stages.size() == 1) {
        RunBuiltIn(stages.front(), files.front().Output, false);
        return;
    }
    // Holds programs only, in line order: after a leading built-in, entry 0 belongs to stage 1.
    std::vector<ProgramStreams> streams;
    for (std::size_t i = builtInFirst ? 1 : 0; i < stages.size(); ++i) {
        ProgramStreams stage;
        stage.Input = StreamOf(files[i].Input);
        stage.Output = StreamOf(files[i].Output);
        stage.Error = StreamOf(files[i].Error);
        stage.ErrorToOutput = stages[i].Operators.ErrorToOutput;
        streams.push_back(stage);
    }
    if (builtInFirst) {
        // Its questions are asked now, before any program of the line starts.
        RunBuiltIn(stages.front(), files.front().Output, true);
    }
    // Starts the programs FindPrograms kept, matched by position with the streams, so both loops
    // must skip the same stages.
    const std::uint16_t result = StartLine(streams);
    if (result < WinExecStarted) {
        ReportStartFailure(result);
    }
}

}  // namespace

// Splits, parses, checks, finds the programs, opens the files and only then runs. Returns true
// also for a refused line, because its message has been written and the normal parser must not
// take it again.
bool RunLineWithOperators() {
    // A copy, because ParseStage overwrites InputLine with each stage's text.
    const std::string typed = ShellState.InputLine.Str();
    const LineOperators line = SplitLineOperators(typed);
    if (!line.Any) {
        return false;
    }
    std::vector<ParsedStage> stages;
    stages.reserve(line.Stages.size());
    for (const LineStage& stage : line.Stages) {
        // Stages are parsed even when the line's form is refused below, since finish needs the
        // last one's command number. A line with operators must therefore always come with at
        // least one stage.
        stages.push_back(ParseStage(stage));
    }
    // The blank line after a command follows the line's last stage.
    const std::uint16_t lastNumber = stages.back().CommandNumber;
    // Run on each way out from here on. The number is set after ResetTurn, which would otherwise
    // leave NoCommand.
    auto finish = [lastNumber]() {
        ResetTurn();
        ShellState.CommandNumber = lastNumber;
    };

    if (!line.Error.empty()) {
        ConsoleWriteLine(line.Error);
        finish();
        return true;
    }
    for (std::size_t i = 0; i < stages.size(); ++i) {
        const bool builtIn = !IsProgram(stages[i].CommandNumber);
        // Neither a pipe nor "<" can feed a built-in: "SORT | DIR" stops here with "DIR reads no
        // input".
        if (builtIn && (i > 0 || !stages[i].Operators.Input.Name.empty())) {
            ConsoleWriteLine(stages[i].FirstWord + " reads no input");
            finish();
            return true;
        }
    }
    std::string shown = typed;
    while (!shown.empty() && shown.back() == ' ') {
        shown.pop_back();
    }
    shown.erase(0, shown.find_first_not_of(' '));
    // Comes before the files are opened, so that a mistyped program name leaves no new or emptied
    // target behind.
    if (!FindPrograms(stages, shown)) {
        finish();
        return true;
    }
    std::vector<StageFiles> files;
    if (OpenLineFiles(stages, files)) {
        RunStages(stages, files);
        CloseAll(files);
    } else {
        // The programs are already kept at this point and must be dropped, or they would outlive
        // the refused line.
        CancelLine();
    }
    finish();
    return true;
}
