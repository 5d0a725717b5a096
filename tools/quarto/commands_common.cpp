#include "commands.h"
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

}  // namespace

CLI::App* AddCommand(CLI::App& app, ToolContext&, const std::string& name, const std::string& summary,
                     const std::string& description) {
    CLI::App* sub = app.add_subcommand(name, summary);
    sub->footer("DESCRIPTION\n" + Wrap(description) +
                "\n\nDEVICE is a drive (sr0, /dev/sr0, E:) or the path of an image file.\n"
                "Exit status 0 on success, 1 with one line on stderr when the operation fails, 64 for a\n"
                "usage error, 130 after Ctrl-C (see quarto --help).");
    return sub;
}

std::u16string Wide(const std::string& text) { return platform::LocalPathFromBytes(text); }
std::u16string Local(const std::string& path) { return platform::LocalPathFromBytes(path); }
std::string Narrow(const std::u16string& text) { return platform::Utf16ToUtf8(text); }

std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
