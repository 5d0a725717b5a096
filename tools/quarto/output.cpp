// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The quarto authors
#include "output.h"

#include <cstdio>
#include <iostream>

#include "messages.h"
#include "session.h"

ProgressMode OutputOptions::Progress() const {
    if (progress == "json") return ProgressMode::Json;
    if (progress == "none" || quiet) return ProgressMode::None;
    if (progress == "bar") return ProgressMode::Bar;
    return ProgressMode::Automatic;
}

OutputOptions& Output() {
    static OutputOptions options;
    return options;
}

void AddOutputOptions(CLI::App& app) {
    OutputOptions& o = Output();
    app.add_flag("--json", o.json, "print the result, or the failure, as one JSON object on stdout");
    app.add_flag("--quiet,-q", o.quiet, "print nothing but failures (the exit status tells the rest)");
    app.add_flag("--verbose,-v", o.verbose, "name each step on stderr as it begins");
    app.add_option("--progress", o.progress,
                   "progress on stderr: auto (a bar on a terminal), bar, json (one JSON line per report) or "
                   "none")
        ->option_text("MODE")
        ->check(CLI::IsMember({"auto", "bar", "json", "none"}));
}

void Emit(const nlohmann::json& result, const std::string& text) {
    if (Output().json) {
        std::cout << result.dump(2) << std::endl;
        return;
    }
    if (Output().quiet) return;
    std::cout << text << std::flush;
}

void Verbose(const std::string& line) {
    if (Output().verbose && !Output().quiet) std::cerr << "quarto: " << line << std::endl;
}

std::string HumanBytes(uint64_t bytes) { return HumanUnits(double(bytes)); }

std::string HumanUnits(double value) {
    const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int u = 0;
    while (value >= 1024 && u < 4) {
        value /= 1024;
        ++u;
    }
    char text[32];
    std::snprintf(text, sizeof text, u == 0 ? "%.0f %s" : "%.1f %s", value, units[u]);
    return text;
}

const char* ExtentTypeName(uint8_t type) {
    static const char* names[] = {"recorded", "allocated", "unallocated", "continuation"};
    return names[type & 3];
}

nlohmann::json ExtentJson(uint8_t type, uint32_t position, uint32_t lengthBytes, uint32_t blockLength) {
    const uint32_t B = blockLength ? blockLength : 2048;
    return {{"type", ExtentTypeName(type)},
            {"typeCode", type & 3},
            {"position", position},
            {"length", lengthBytes},
            {"blocks", (uint64_t(lengthBytes) + B - 1) / B}};
}

nlohmann::json FailureJson(const ToolFailure& f, const std::string& command, int exitStatus) {
    nlohmann::json e = {
        {"command", command},       {"step", f.step},
        {"code", f.code},           {"codeText", FormatCode(f.code)},
        {"name", CodeName(f.code)}, {"words", f.meaning.empty() ? MeaningOf(f.code, f.device) : f.meaning},
        {"reason", f.detail},       {"next", f.next},
        {"exitStatus", exitStatus}};
    if (!f.cdb.empty()) e["cdb"] = f.cdb;
    if (f.hasSense)
        e["sense"] = {{"key", f.senseKey},
                      {"asc", f.asc},
                      {"ascq", f.ascq},
                      {"text", SenseText(f.senseKey, f.asc, f.ascq)},
                      {"keyName", SenseKeyName(f.senseKey)},
                      {"words", SenseWords(f.senseKey, f.asc, f.ascq)}};
    return {{"error", e}};
}

nlohmann::json UsageJson(const std::string& words, const std::string& command) {
    return {{"error", {{"command", command}, {"name", "usage"}, {"words", words}, {"exitStatus", 64}}}};
}
