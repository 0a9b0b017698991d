// SPDX-License-Identifier: MIT
#include "host/drive_table.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "host/config_file.h"
#include "host/file_name_expansion.h"
#include "host/home_directory.h"

namespace dos {

namespace {

// What the configuration reader stops on: the line and what is wrong there.
struct ConfigError {
    int line;
    std::string reason;
};

struct Token {
    enum Kind { End, Word, Quoted, Equals };
    Kind kind = End;
    std::string text;
    int line = 0;
};

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    }
    return true;
}

// A variable's name: a letter or underscore, then letters, digits, underscores.
bool isVariableName(std::string_view word) {
    if (word.empty() || !(isAsciiLetter(word[0]) || word[0] == '_')) return false;
    for (char c : word) {
        if (!(isAsciiLetter(c) || isAsciiDigit(c) || c == '_')) return false;
    }
    return true;
}

// A flag such as "exclusive" or "1.44m": letters, digits, dots, underscores.
bool isFlag(std::string_view word) {
    if (word.empty()) return false;
    for (char c : word) {
        if (!(isAsciiLetter(c) || isAsciiDigit(c) || c == '.' || c == '_')) return false;
    }
    return true;
}

bool isDriveKeyword(const Token& token) {
    return token.kind == Token::Word &&
           (equalsIgnoringCase(token.text, "drive") || equalsIgnoringCase(token.text, "drive+") ||
            equalsIgnoringCase(token.text, "+drive"));
}

// Splits the text into words, quoted strings and '=' signs, skipping blanks
// and '#' comments. A word runs up to a blank, '#', '"' or '='.
class Lexer {
public:
    explicit Lexer(std::string_view text) : text_(text) {}

    const Token& peek() {
        if (!peeked_) {
            next_ = scan();
            peeked_ = true;
        }
        return next_;
    }

    Token take() {
        peek();
        peeked_ = false;
        return std::move(next_);
    }

    // Reads a drive letter and the colon right after it ("a:"), which may be
    // followed directly by the next token. Nothing is consumed on failure.
    // As in mtools, blanks, line ends and comments may stand before the
    // letter and between it and the colon.
    std::optional<Drive> takeDriveLetter() {
        const std::size_t startPos = pos_;
        const int startLine = line_;
        skipBlanks();
        if (const std::optional<Drive> drive = pos_ < text_.size() ? Drive::fromLetter(text_[pos_]) : std::nullopt) {
            ++pos_;
            skipBlanks();
            if (pos_ < text_.size() && text_[pos_] == ':') {
                ++pos_;
                return drive;
            }
        }
        pos_ = startPos;
        line_ = startLine;
        return std::nullopt;
    }

private:
    void skipBlanks() {
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c == '\n') {
                ++line_;
                ++pos_;
            } else if (isSpace(c)) {
                ++pos_;
            } else if (c == '#') {
                while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
            } else {
                break;
            }
        }
    }

    Token scan() {
        skipBlanks();
        Token token;
        token.line = line_;
        if (pos_ >= text_.size()) return token;
        const char c = text_[pos_];
        if (c == '=') {
            token.kind = Token::Equals;
            ++pos_;
        } else if (c == '"') {
            // A quoted string ends on its own line; a newline or the end of the
            // text before the closing quote is an error.
            token.kind = Token::Quoted;
            const std::size_t close = text_.find_first_of("\"\n", pos_ + 1);
            if (close == std::string_view::npos || text_[close] != '"') {
                throw ConfigError{line_, "unterminated quoted string"};
            }
            token.text = std::string(text_.substr(pos_ + 1, close - pos_ - 1));
            pos_ = close + 1;
        } else {
            token.kind = Token::Word;
            const std::size_t start = pos_;
            while (pos_ < text_.size() && !isSpace(text_[pos_]) && text_[pos_] != '#' && text_[pos_] != '"' &&
                   text_[pos_] != '=') {
                ++pos_;
            }
            token.text = std::string(text_.substr(start, pos_ - start));
        }
        return token;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    int line_ = 1;
    Token next_;
    bool peeked_ = false;
};

// Reads a number as strtoul with base 0 would: "0x" or "0X" for hexadecimal,
// a leading 0 for octal, decimal otherwise; no sign, no blanks, nothing after.
enum class NumberResult { Ok, NotANumber, TooLarge };

NumberResult parseNumber(std::string_view text, std::uint64_t& value) {
    int base = 10;
    std::string_view digits = text;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.remove_prefix(2);
    } else if (digits.size() > 1 && digits[0] == '0') {
        base = 8;
        digits.remove_prefix(1);
    }
    if (digits.empty()) return NumberResult::NotANumber;
    for (char c : digits) {
        const bool valid = base == 16 ? (isAsciiDigit(c) || (lowerAscii(c) >= 'a' && lowerAscii(c) <= 'f'))
                                      : (c >= '0' && c < static_cast<char>('0' + base));
        if (!valid) return NumberResult::NotANumber;
    }
    const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    return result.ec == std::errc::result_out_of_range ? NumberResult::TooLarge : NumberResult::Ok;
}

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// The drive being described and whether it has said where its file is.
struct OpenDrive {
    Drive drive;
    DriveDescription description;
    bool hasFile = false;
    // The drive's name in lower case ("a:"), as the configuration names it.
    std::string lowerName() const {
        std::string name = drive.name();
        name[0] = lowerAscii(name[0]);
        return name;
    }
};

class ConfigParser {
public:
    ConfigParser(std::string_view text, const std::string& name, DriveTable& table)
        : lexer_(text), name_(name), table_(table) {}

    void run() {
        for (;;) {
            const Token& next = lexer_.peek();
            if (next.kind == Token::End) break;
            if (isDriveKeyword(next)) {
                finishDrive();
                startDrive(lexer_.take());
                continue;
            }
            Token token = lexer_.take();
            if (token.kind == Token::Word && lexer_.peek().kind == Token::Equals && isVariableName(token.text)) {
                const Token equals = lexer_.take();
                const Token value = takeValue(token, equals);
                if (drive_) setDriveVariable(token, value);
                // Global variables and the drive variables we do not use
                // (geometry, mode, commands to run) are accepted and ignored.
                continue;
            }
            if (drive_ && token.kind == Token::Word && isFlag(token.text)) continue;
            throw ConfigError{token.line, unexpected(token)};
        }
        finishDrive();
    }

private:
    std::string unexpected(const Token& token) const {
        std::string what;
        switch (token.kind) {
            case Token::Equals: what = "\"=\" with no variable name before it"; break;
            case Token::Quoted: what = "unexpected quoted string " + quoted(token.text); break;
            default: what = "unexpected " + quoted(token.text); break;
        }
        if (!drive_) what += " outside a drive description";
        return what;
    }

    void startDrive(const Token& keyword) {
        const std::optional<Drive> drive = lexer_.takeDriveLetter();
        if (!drive) {
            throw ConfigError{
                keyword.line,
                quoted(keyword.text) + " must be followed by a drive letter and a colon, such as \"drive a:\""};
        }
        drive_ = std::make_unique<OpenDrive>();
        drive_->drive = *drive;
        drive_->description.source = name_;
        drive_->description.line = keyword.line;
    }

    void finishDrive() {
        if (!drive_) return;
        if (!drive_->hasFile) {
            throw ConfigError{drive_->description.line, "drive " + drive_->lowerName() + " has no file="};
        }
        table_[drive_->drive.index()] = std::move(drive_->description);
        drive_.reset();
    }

    // The value after "name=", which may stand on a later line, as mtools
    // reads it; the next drive's keyword is no value.
    Token takeValue(const Token& name, const Token& equals) {
        const Token& value = lexer_.peek();
        if ((value.kind != Token::Word && value.kind != Token::Quoted) || isDriveKeyword(value)) {
            throw ConfigError{equals.line, name.text + "= has no value"};
        }
        return lexer_.take();
    }

    // A number is given bare: mtools refuses one in quotes.
    static void requireBare(const Token& name, const Token& value) {
        if (value.kind == Token::Quoted) {
            throw ConfigError{value.line,
                              lowerWord(name.text) + " must be a number, not the quoted string " + quoted(value.text)};
        }
    }

    static std::string lowerWord(std::string word) {
        for (char& c : word) c = lowerAscii(c);
        return word;
    }

    void setDriveVariable(const Token& name, const Token& value) {
        if (equalsIgnoringCase(name.text, "file")) {
            if (value.text.empty()) {
                throw ConfigError{value.line, "drive " + drive_->lowerName() + " has an empty file="};
            }
            if (value.kind == Token::Word && value.text.front() == '\'') {
                throw ConfigError{value.line,
                                  "file= takes its value in double quotes, not in single ones: " + value.text};
            }
            std::string reason;
            if (!expandFileName(value.text, drive_->description.file, reason)) {
                throw ConfigError{value.line, "file=" + quoted(value.text) + ": " + reason};
            }
            drive_->hasFile = true;
        } else if (equalsIgnoringCase(name.text, "partition")) {
            requireBare(name, value);
            std::uint64_t number = 0;
            const NumberResult result = parseNumber(value.text, number);
            if (result == NumberResult::NotANumber) {
                throw ConfigError{value.line, "partition must be a number from 1 to 4, not " + quoted(value.text)};
            }
            if (result == NumberResult::TooLarge || number < 1 || number > 4) {
                throw ConfigError{value.line, "partition must be 1 to 4, not " + value.text};
            }
            drive_->description.partition = static_cast<int>(number);
        } else if (equalsIgnoringCase(name.text, "offset")) {
            requireBare(name, value);
            std::uint64_t number = 0;
            switch (parseNumber(value.text, number)) {
                case NumberResult::Ok: drive_->description.offset = number; break;
                case NumberResult::TooLarge: throw ConfigError{value.line, "offset " + value.text + " is too large"};
                case NumberResult::NotANumber:
                    throw ConfigError{value.line, "offset must be a number, not " + quoted(value.text)};
            }
        }
    }

    Lexer lexer_;
    const std::string& name_;
    DriveTable& table_;
    // The drive being described, if any. Held by pointer rather than in a
    // std::optional, which g++ 12 at -O3 takes for maybe uninitialized.
    std::unique_ptr<OpenDrive> drive_;
};

}  // namespace

bool parseDriveConfig(std::string_view text, const std::string& name, DriveTable& table, std::string& error) {
    // Work on a copy so that a malformed file changes nothing.
    DriveTable updated = table;
    try {
        ConfigParser(text, name, updated).run();
    } catch (const ConfigError& problem) {
        error = name + ":" + std::to_string(problem.line) + ": " + problem.reason;
        return false;
    }
    table = std::move(updated);
    return true;
}

std::vector<std::string> driveConfigFiles() {
    std::vector<std::string> files{"/etc/mtools.conf"};
    if (const std::string home = homeDirectory(); !home.empty()) {
        files.push_back(home.back() == '/' ? home + ".mtoolsrc" : home + "/.mtoolsrc");
    }
    if (const char* named = std::getenv("MTOOLSRC"); named && *named) files.push_back(named);
    return files;
}

bool loadDriveTable(DriveTable& table, std::string& error) {
    std::vector<std::string> read;
    return loadDriveTable(table, error, read);
}

bool loadDriveTable(DriveTable& table, std::string& error, std::vector<std::string>& read) {
    // Descriptions accumulate in a copy; the caller's table changes only when
    // every file has been read.
    DriveTable updated = table;
    read.clear();
    for (const std::string& file : driveConfigFiles()) {
        ConfigFile contents;
        std::string reason;
        switch (readConfigFile(file, contents, reason)) {
            case ConfigRead::missing: continue;
            case ConfigRead::refused: error = file + ": " + reason; return false;
            case ConfigRead::ok: break;
        }
        if (!parseDriveConfig(contents.text, file, updated, error)) return false;
        read.push_back(file);
    }
    table = std::move(updated);
    return true;
}

}  // namespace dos
