#include "shell/complete_command_line.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "common/ascii.h"
#include "platform/dos.h"
#include "platform/windows.h"
#include "shell/command_table.h"

namespace {

// How a name must be written where the word goes.
enum class Place {
    // A program's argument or a redirection's file: split at blanks outside
    // double quotes.
    ProgramArgument,
    // A built-in's argument taken whole as one path (CD my docs).
    WholePath,
    // A built-in's word split at blanks (COPY, REN): no quoting there.
    PlainWord,
};

struct Word {
    std::size_t Start = 0;  // in the line
    std::string Text;       // as typed, quotes taken out
    bool Quoted = false;    // begins with a double quote
    bool First = false;     // the command word of its stage
    bool Redirected = false;
};

// The built-ins that take their whole argument as one path.
bool TakesWholePath(std::string_view word) {
    static constexpr std::string_view Words[] = {"CD",    "CHDIR", "MD",  "MKDIR", "RD",
                                                 "RMDIR", "TYPE",  "DEL", "ERASE", "DIR"};
    return std::find(std::begin(Words), std::end(Words), word) != std::end(Words);
}

bool WantsDirectories(std::string_view word) {
    static constexpr std::string_view Words[] = {"CD", "CHDIR", "MD", "MKDIR", "RD", "RMDIR"};
    return std::find(std::begin(Words), std::end(Words), word) != std::end(Words);
}

bool BuiltIn(std::string_view word) {
    return std::any_of(BuiltInCommands.begin(), BuiltInCommands.end(),
                       [&](const CommandRow& row) { return row.Word == word; });
}

struct Stage {
    std::size_t Start = 0;
    std::string CommandWord;  // upper-cased
    std::size_t CommandStart = 0;
    std::size_t CommandEnd = 0;
    Word Last;
    bool OperatorAfterCommand = false;
};

// The stage of a pipeline the line ends in, and its last word: from the
// last blank or operator outside double quotes, or from an unclosed quote.
Stage ReadStage(std::string_view line) {
    Stage stage;
    bool quoted = false;
    for (std::size_t at = 0; at < line.size(); ++at) {
        if (line[at] == '"') {
            quoted = !quoted;
        } else if (line[at] == '|' && !quoted) {
            stage.Start = at + 1;
        }
    }
    quoted = false;
    bool inWord = false;
    bool redirectNext = false;
    int words = 0;
    Word current;
    const auto endWord = [&] {
        if (inWord) {
            inWord = false;
            if (words++ == 0 && !current.Redirected) {
                stage.CommandWord = UpperAscii(current.Text);
            }
        }
    };
    for (std::size_t at = stage.Start; at < line.size(); ++at) {
        const char c = line[at];
        if (!quoted && (c == ' ' || c == '<' || c == '>')) {
            if (inWord && words == 0) {
                stage.CommandEnd = at;
            }
            // 2> and 2>> name stderr's file: the 2 is no word.
            const bool stderrDigit = inWord && c == '>' && current.Text == "2";
            endWord();
            if (stderrDigit) {
                --words;
            }
            if (c != ' ') {
                redirectNext = true;
                if (words > 0) {
                    stage.OperatorAfterCommand = true;
                }
            }
            continue;
        }
        if (!inWord) {
            inWord = true;
            current = Word{};
            current.Start = at;
            current.Redirected = std::exchange(redirectNext, false);
            current.First = words == 0 && !current.Redirected;
            if (current.First) {
                stage.CommandStart = at;
            }
        }
        if (c == '"') {
            quoted = !quoted;
            if (at == current.Start) {
                current.Quoted = true;
            }
            continue;
        }
        current.Text.push_back(c);
    }
    if (inWord) {
        stage.Last = current;
        if (words == 0 && !current.Redirected) {
            stage.CommandWord = UpperAscii(current.Text);
            stage.CommandEnd = line.size();
        }
    } else {
        // The line ends in a blank or an operator: an empty word begins there.
        stage.Last = Word{};
        stage.Last.Start = line.size();
        stage.Last.Redirected = redirectNext;
        stage.Last.First = words == 0 && !redirectNext;
    }
    return stage;
}

bool BadCharacter(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 32 || byte == 127 || c == '"' || c == '|' || c == '<' || c == '>';
}

// A name the line could not hold as it is: a character that would cut the
// line or a word in it, or a control character (U+0080 to U+009F too, which
// a line never keeps).
bool Untypeable(std::string_view name) {
    for (std::size_t at = 0; at < name.size(); ++at) {
        const auto byte = static_cast<unsigned char>(name[at]);
        const auto next = at + 1 < name.size() ? static_cast<unsigned char>(name[at + 1]) : 0;
        if (BadCharacter(name[at]) || (byte == 0xC2 && next >= 0x80 && next <= 0x9F)) {
            return true;
        }
    }
    return false;
}

bool SortedBefore(const ConsoleCandidate& a, const ConsoleCandidate& b) {
    const std::string left = LowerAscii(a.Shown);
    const std::string right = LowerAscii(b.Shown);
    return left != right ? left < right : a.Shown < b.Shown;
}

// The entries of the directory the word's path part names whose DOS or host
// name begins with the rest of it.
std::vector<ConsoleCandidate> EntryCandidates(const Word& word, Place place, bool directoriesOnly) {
    const std::size_t cut = word.Text.find_last_of(":\\");
    const std::string directory = cut == std::string::npos ? "" : word.Text.substr(0, cut + 1);
    const std::string prefix =
        LowerAscii(cut == std::string::npos ? word.Text : word.Text.substr(cut + 1));
    const auto begins = [&](std::string_view name) {
        return name.size() >= prefix.size() && LowerAscii(name.substr(0, prefix.size())) == prefix;
    };
    std::vector<ConsoleCandidate> candidates;
    FindRecord record;
    SearchFirst(directory + "*.*", AttrAnyEntry, record);
    std::vector<FindRecord> found;
    while (DosStatus() == StatusOk) {
        found.push_back(record);
        SearchNext(record);
    }
    for (const FindRecord& entry : found) {
        const std::string& hostName = entry.HostName;
        const std::string dosName = entry.Name.Str();
        const bool isDirectory = (entry.Attribute & AttrDirectory) != 0;
        if (hostName == "." || hostName == ".." || (entry.Attribute & AttrVolumeLabel) != 0 ||
            (directoriesOnly && !isDirectory)) {
            continue;
        }
        // Hidden names show only when asked for by their dot, as a host
        // shell does.
        if (!hostName.empty() && hostName[0] == '.' && (prefix.empty() || prefix[0] != '.')) {
            continue;
        }
        const bool byHost = begins(hostName);
        if (!byHost && !begins(dosName)) {
            continue;
        }
        // The host name where it names this entry again and can stand where
        // it goes; else the DOS name, which always does.
        bool useHost = byHost && !hostName.empty() && !Untypeable(hostName) &&
                       hostName.find_first_of("*?") == std::string::npos &&
                       !(place == Place::PlainWord && hostName.find(' ') != std::string::npos);
        if (useHost) {
            FindRecord again;
            SearchFirst(directory + hostName, AttrAnyEntry, again);
            useHost = DosStatus() == StatusOk && again.Name.View() == entry.Name.View();
        }
        const std::string name = useHost ? hostName : dosName;
        const std::string path = directory + name;
        const bool quote =
            place == Place::ProgramArgument && (word.Quoted || path.find(' ') != std::string::npos);
        ConsoleCandidate candidate;
        candidate.Text = quote ? "\"" + path + "\"" : path;
        candidate.Text += isDirectory ? "\\" : " ";
        candidate.Shown = name + (isDirectory ? "\\" : "");
        candidates.push_back(std::move(candidate));
    }
    std::sort(candidates.begin(), candidates.end(), SortedBefore);
    return candidates;
}

// Built-in words and the programs WinExec would start.
std::vector<ConsoleCandidate> CommandCandidates(const Word& word) {
    const std::string prefix = UpperAscii(word.Text);
    // Written in the case typed: upper case only when the word is.
    const bool upper = !word.Text.empty() && word.Text == UpperAscii(word.Text) &&
                       word.Text != LowerAscii(word.Text);
    std::vector<ConsoleCandidate> candidates;
    std::vector<std::string> taken;
    for (const CommandRow& row : BuiltInCommands) {
        if (row.Word.substr(0, std::min(row.Word.size(), prefix.size())) == prefix &&
            row.Word.size() >= prefix.size()) {
            const std::string written = upper ? std::string(row.Word) : LowerAscii(row.Word);
            candidates.push_back({written + " ", written});
            taken.push_back(std::string(row.Word));
        }
    }
    for (const std::string& name : ProgramNames(word.Text)) {
        // A built-in word is the command, whatever program has its name.
        if (std::find(taken.begin(), taken.end(), UpperAscii(name)) != taken.end()) {
            continue;
        }
        taken.push_back(UpperAscii(name));
        candidates.push_back({name + " ", name});
    }
    std::sort(candidates.begin(), candidates.end(), SortedBefore);
    return candidates;
}

}  // namespace

ConsoleCompletion CompleteCommandLine(std::string_view line) {
    const Stage stage = ReadStage(line);
    ConsoleCompletion completion;
    Word word = stage.Last;
    completion.WordStart = word.Start;
    std::string command = stage.CommandWord;
    std::size_t argumentStart = stage.CommandEnd;
    // CD\, CD.., MD\ and RD\ are the command and the start of its path.
    bool shorthand = false;
    for (const std::string_view prefix : {"CD\\", "CD..", "MD\\", "RD\\"}) {
        if (!shorthand && command.starts_with(prefix)) {
            shorthand = true;
            command.resize(2);
            argumentStart = stage.CommandStart + 2;
        }
    }
    if (word.First && !shorthand) {
        // A word with a directory part names a program by its path.
        if (word.Text.find_first_of(":\\") != std::string::npos) {
            completion.Candidates = EntryCandidates(word, Place::PlainWord, false);
        } else {
            completion.Candidates = CommandCandidates(word);
        }
        return completion;
    }
    if (word.Redirected) {
        // A redirection's file may be quoted, as a program's argument.
        completion.Candidates = EntryCandidates(word, Place::ProgramArgument, false);
        return completion;
    }
    if (TakesWholePath(command) && !stage.OperatorAfterCommand) {
        // The whole argument is the word, blanks and all.
        std::size_t start = argumentStart;
        while (start < line.size() && line[start] == ' ') {
            ++start;
        }
        if (command == "DIR" && line.size() >= start + 2 && line[start] == '/') {
            // Its switch is no part of the path.
            std::size_t after = start + 2;
            if (after == line.size() || line[after] == ' ') {
                while (after < line.size() && line[after] == ' ') {
                    ++after;
                }
                start = after;
            }
        }
        Word whole;
        whole.Start = start;
        for (std::size_t at = start; at < line.size(); ++at) {
            if (line[at] != '"') {
                whole.Text.push_back(line[at]);
            }
        }
        completion.WordStart = start;
        completion.Candidates = EntryCandidates(whole, Place::WholePath, WantsDirectories(command));
        return completion;
    }
    const Place place = BuiltIn(command) ? Place::PlainWord : Place::ProgramArgument;
    completion.Candidates = EntryCandidates(word, place, false);
    return completion;
}
