// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The quarto authors
#include "usage.h"

#include <algorithm>

namespace {

size_t EditDistance(const std::string& a, const std::string& b) {
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// The text after "prefix" in message, up to the end.
bool After(const std::string& message, const std::string& prefix, std::string& rest) {
    const size_t at = message.find(prefix);
    if (at == std::string::npos) return false;
    rest = message.substr(at + prefix.size());
    return true;
}

std::vector<std::string> OptionNames(const CLI::App& command) {
    std::vector<std::string> names{"--help"};
    for (const CLI::Option* o : command.get_options()) {
        for (const std::string& n : o->get_lnames()) names.push_back("--" + n);
        for (const std::string& n : o->get_snames()) names.push_back("-" + n);
    }
    return names;
}

std::string Quoted(std::string text) {
    if (text.size() > 40) text = text.substr(0, 37) + "...";
    return "\"" + text + "\"";
}

}  // namespace

std::string ClosestTo(const std::string& word, const std::vector<std::string>& candidates) {
    std::string best;
    size_t bestDistance = 3;
    for (const std::string& c : candidates) {
        const size_t distance = EditDistance(word, c);
        const size_t limit = c.size() <= 4 ? 1 : 2;
        if (distance <= limit && distance < bestDistance) {
            best = c;
            bestDistance = distance;
        }
    }
    return best;
}

std::string UsageLine(const CLI::App& command) {
    std::string line = command.get_parent() ? "quarto " + command.get_name() : "quarto";
    if (!command.get_parent()) return line + " COMMAND [OPTIONS] DEVICE [ARGS]";
    line += " [OPTIONS]";
    for (const CLI::Option* o : command.get_options()) {
        if (!o->get_positional()) continue;
        const std::string name = o->get_name();
        // DEVICE is shown as the argument it is, also where the one DVD-RAM drive may stand in.
        line += o->get_required() || name == "DEVICE" ? " " + name : " [" + name + "]";
    }
    return line;
}

std::string UsageWords(const CLI::ParseError& error, const CLI::App& command) {
    // The kind by the exception's type: get_name() of some errors is the subcommand's name.
    const std::string message = error.what();
    const char* kind = dynamic_cast<const CLI::RequiredError*>(&error)      ? "RequiredError"
                       : dynamic_cast<const CLI::ExtrasError*>(&error)      ? "ExtrasError"
                       : dynamic_cast<const CLI::ArgumentMismatch*>(&error) ? "ArgumentMismatch"
                       : dynamic_cast<const CLI::ConversionError*>(&error)  ? "ConversionError"
                       : dynamic_cast<const CLI::ValidationError*>(&error)  ? "ValidationError"
                       : dynamic_cast<const CLI::ExcludesError*>(&error)    ? "ExcludesError"
                       : dynamic_cast<const CLI::RequiresError*>(&error)    ? "RequiresError"
                                                                            : "";
    const std::string_view k = kind;
    const std::string usage = "usage: " + UsageLine(command);
    std::string rest;
    if (k == "RequiredError") {
        if (message.rfind("A subcommand", 0) == 0)
            return "no command given (quarto --help lists the commands)";
        if (After(message, "", rest) && rest.size() > 12 &&
            rest.compare(rest.size() - 12, 12, " is required") == 0)
            return rest.substr(0, rest.size() - 12) + " is missing (" + usage + ")";
    }
    if (k == "ExtrasError" &&
        (After(message, "were not expected: ", rest) || After(message, "was not expected: ", rest))) {
        const std::string first = rest.substr(0, rest.find(' '));
        if (first.size() > 1 && first[0] == '-') {
            const std::string option = first.substr(0, first.find('='));
            const std::string close = ClosestTo(option, OptionNames(command));
            return "unknown option " + Quoted(option) +
                   (close.empty() ? "" : ": did you mean " + close + "?") + " (" + usage + ")";
        }
        return "unexpected argument " + Quoted(first) + " (" + usage + ")";
    }
    if (k == "ArgumentMismatch") {
        std::string name = message.substr(0, message.find(':'));
        if (After(message, " arguments to ", rest)) name = rest.substr(0, rest.find(','));
        for (const CLI::Option* o : command.get_options())
            if (o->check_name(name) || o->get_name() == name) {
                const int n = o->get_items_expected_max();
                return o->get_name() + " needs " +
                       (n == 1 ? std::string("a value") : std::to_string(n) + " values") +
                       (o->get_description().empty() ? "" : ": " + o->get_description());
            }
        return name + " has the wrong number of values (" + usage + ")";
    }
    if (k == "ConversionError") {
        std::string name, value;
        if (After(message, "Could not convert: ", rest)) {
            name = rest.substr(0, rest.find(" = "));
            value = rest.find(" = ") == std::string::npos ? "" : rest.substr(rest.find(" = ") + 3);
        } else if (After(message, "The value ", rest)) {
            value = rest.substr(0, rest.find(" is not an allowed value for "));
            After(message, " is not an allowed value for ", name);
        }
        return name + " must be a whole number from 0 up, not " + Quoted(value);
    }
    if (k == "ValidationError") {
        const std::string name = message.substr(0, message.find(':'));
        for (const CLI::Option* o : command.get_options())
            if (o->check_name(name))
                return name + " takes " +
                       (name == "--progress" ? "auto, bar, json or none" : "another value") + " (" + usage +
                       ")";
        return name + " has a value it cannot take (" + usage + ")";
    }
    if (k == "ExcludesError" && After(message, " excludes ", rest))
        return message.substr(0, message.find(" excludes ")) + " and " + rest + " cannot be given together";
    if (k == "RequiresError" && After(message, " requires ", rest))
        return message.substr(0, message.find(" requires ")) + " needs " + rest;
    return "the command line cannot be used (" + usage + ")";
}
