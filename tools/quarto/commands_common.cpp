// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The quarto authors
#include "commands.h"
#include "exit_status.h"
#include "files/names.h"
#include "output.h"
#include "platform/exception.h"
#include "platform/platform.h"

namespace {

// Words of text in lines of at most 78 columns, each indented by two spaces.
std::string Wrap(const std::string& text) {
    std::string out, line;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(start, end - start);
        if (!line.empty() && line.size() + 1 + word.size() > 76) {
            out += "  " + line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        start = end + 1;
    }
    if (!line.empty()) out += "  " + line;
    return out;
}

// The help in the tool's words: an option's value by the name its help uses (--size SIZE),
// nothing after a positional (its name says what it is), no type names or flags of the parser.
class ToolFormatter : public CLI::Formatter {
public:
    std::string make_option_opts(const CLI::Option* opt) const override {
        if (!opt->get_option_text().empty()) return " " + opt->get_option_text();
        if (opt->get_positional() || opt->get_items_expected_max() == 0) return {};
        return " VALUE";
    }
    std::string make_usage(const CLI::App* app, std::string name) const override {
        if (app->get_parent()) return CLI::Formatter::make_usage(app, name);
        return "Usage: quarto [OPTIONS] COMMAND [OPTIONS] DEVICE [ARGS]\n";
    }
};

}  // namespace

std::shared_ptr<CLI::Formatter> NewToolFormatter() { return std::make_shared<ToolFormatter>(); }

CLI::App* AddCommand(CLI::App& app, ToolContext&, const std::string& name, const std::string& summary,
                     const std::string& description) {
    CLI::App* sub = app.add_subcommand(name, summary);
    sub->set_help_flag("-h,--help", "show this help and exit");
    // Composed when the help is shown, not at every start of the tool. The help adds a line
    // break and the plain footer (inherited from the tool's, so emptied) after a composed one,
    // so the text gives its own last line break up.
    sub->footer(std::string());
    sub->footer([description, name] {
        std::string text =
            "DESCRIPTION\n" + Wrap(description) +
            "\n\nDEVICE is a drive (sr0, /dev/sr0, E:) or the path of an image file.\n\nEXIT STATUS\n" +
            ExitStatusHelp(name);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    });
    AddOutputOptions(*sub);
    return sub;
}

std::u16string Wide(const std::string& text) { return platform::LocalPathFromBytes(text); }
std::u16string Local(const std::string& path) { return platform::LocalPathFromBytes(path); }
std::string Narrow(const std::u16string& text) { return platform::Utf16ToUtf8(text); }

std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ShownName(const std::string& name) {
    if (name.size() <= 40) return name;
    return name.substr(0, 32) + "... (" + std::to_string(name.size()) + " bytes)";
}

std::string NameProblem(const std::string& name) {
    if (name.empty()) return "the disc name is empty";
    if (name == "." || name == "..")
        return "the disc name \"" + name + "\" names a folder everywhere else, not a file";
    if (name.find('/') != std::string::npos)
        return "the disc name \"" + ShownName(name) +
               "\" holds '/', a path separator everywhere else (give a plain name inside DVD_RTAV)";
    if (name.find('\0') != std::string::npos) return "the disc name holds a NUL character";
    const std::u16string wide = Wide(name);
    if (files::IsUnusableName(wide))
        return "no other system could open a file named \"" + ShownName(name) + "\"";
    try {
        files::FileIdentifierOf(wide.c_str());
    } catch (const CWin32Exception&) {
        // The identifier holds one byte a character when every character is below U+0100,
        // else two bytes a UTF-16 unit; 255 bytes in all, the compression ID among them.
        const bool narrow = std::all_of(wide.begin(), wide.end(), [](char16_t c) { return c < 0x100; });
        const size_t limit = narrow ? files::MAX_IDENTIFIER_BYTES - 1 : (files::MAX_IDENTIFIER_BYTES - 1) / 2;
        if (wide.size() > limit)
            return "the disc name \"" + ShownName(name) + "\" is longer than " + std::to_string(limit) +
                   (narrow ? " characters" : " UTF-16 units (a name with characters beyond U+00FF)");
        return "the disc name \"" + ShownName(name) + "\" is not text (half of a UTF-16 surrogate pair)";
    }
    return {};
}

void RequireUsableName(const std::string& device, const std::string& name, const std::string& what) {
    const std::string problem = NameProblem(name);
    if (problem.empty()) return;
    ToolFailure failure{"checking the disc name of " + what, ERROR_INVALID_PARAMETER, {}, device};
    failure.meaning = problem;
    throw failure;
}
