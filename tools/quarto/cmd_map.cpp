// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The quarto authors
// `quarto map DEVICE --svg FILE [--scan]`: a picture of the disc. The drive's blocks are laid
// out in rows, left to right and top to bottom; the zones are bands of alternating shade,
// each file's extents rectangles in a colour of its own (named in the legend), its run-outs
// and unrecorded extents in that colour, lighter and dashed; the free runs of the space
// bitmap light green and, with --scan, the unreadable ranges the surface scan finds red.
// Every rectangle carries what it shows (data-file, data-first, data-blocks: drive blocks),
// so programs can read the picture back.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>

#include "commands.h"
#include "files/scan.h"
#include "output.h"
#include "platform/bytes.h"
#include "platform/exception.h"
#include "progress.h"
#include "udf/decode.h"
#include "udf/extent.h"
#include "udf/layout.h"
#include "volume/check.h"
#include "volume/mounted_volume.h"

namespace {

constexpr int kWidth = 960, kRowHeight = 24, kRowGap = 6, kRows = 24, kMargin = 20, kLegendLine = 18;
// One colour per file, in order; more files than colours reuse them.
const char* const kPalette[] = {"#1f77b4", "#ff7f0e", "#2ca02c", "#9467bd", "#8c564b", "#e377c2",
                                "#17becf", "#bcbd22", "#393b79", "#ad494a", "#637939", "#7b4173"};

struct MapOptions {
    std::string device, svg;
    bool scan = false;
};

std::string Escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '"')
            out += "&quot;";
        else
            out += c;
    }
    return out;
}

class Picture {
public:
    explicit Picture(uint64_t totalBlocks)
        : m_total(std::max<uint64_t>(totalBlocks, 1)), m_perRow((m_total + kRows - 1) / kRows) {}

    // Rectangles for drive blocks [first, first + count), one per row they touch.
    void Range(uint64_t first, uint64_t count, const std::string& cls, const std::string& fill,
               const std::string& attributes, const std::string& style = {}) {
        first = std::min(first, m_total);
        const uint64_t end = std::min(first + count, m_total);
        for (uint64_t at = first; at < end;) {
            const uint64_t row = at / m_perRow, rowEnd = std::min(end, (row + 1) * m_perRow);
            const double x = kMargin + double(at - row * m_perRow) * kWidth / double(m_perRow);
            const double w =
                std::max(cls == "zone-start" ? 1.5 : 1.0, double(rowEnd - at) * kWidth / double(m_perRow));
            char text[160];
            std::snprintf(text, sizeof text,
                          "<rect class=\"%s\" x=\"%.2f\" y=\"%d\" width=\"%.2f\" height=\"%d\" fill=\"%s\"",
                          cls.c_str(), x, int(kMargin + row * (kRowHeight + kRowGap)), w, kRowHeight,
                          fill.c_str());
            m_body += text + attributes + style + "/>\n";
            at = rowEnd;
        }
    }
    void Legend(const std::string& fill, const std::string& words, const std::string& style = {}) {
        const int y = LegendTop() + int(m_legend.size()) * kLegendLine;
        char text[200];
        std::snprintf(text, sizeof text,
                      "<rect class=\"legend\" x=\"%d\" y=\"%d\" width=\"28\" height=\"12\" fill=\"%s\"%s/>"
                      "<text x=\"%d\" y=\"%d\" font-family=\"sans-serif\" font-size=\"12\">",
                      kMargin, y, fill.c_str(), style.c_str(), kMargin + 36, y + 11);
        m_legend.push_back(text + Escape(words) + "</text>\n");
    }
    std::string Svg(const std::string& title) const {
        const int height = LegendTop() + int(m_legend.size()) * kLegendLine + kMargin;
        std::string svg =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
            std::to_string(kWidth + 2 * kMargin) + "\" height=\"" + std::to_string(height) +
            "\" data-blocks=\"" + std::to_string(m_total) + "\" data-blocks-per-row=\"" +
            std::to_string(m_perRow) + "\">\n<title>" + Escape(title) + "</title>\n" +
            "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n" + m_body;
        for (const std::string& line : m_legend) svg += line;
        return svg + "</svg>\n";
    }

private:
    int LegendTop() const { return kMargin + kRows * (kRowHeight + kRowGap) + kMargin; }
    uint64_t m_total, m_perRow;
    std::string m_body;
    std::vector<std::string> m_legend;
};

int Map(const MapOptions& o) {
    Session session(o.device);
    CQuartoRecorder& r = session.Mounted();
    const uint64_t total = uint64_t(r.Drive().RandomWritable().LastLba) + 1;
    const CheckReport report = session.Step("reading the volume", [&] { return CheckVolume(r); });
    ScanReport scan;
    if (o.scan) {
        ProgressBar bar("scan");
        scan = session.Step("scanning the disc", [&] { return ScanVolume(r, false, &bar); });
        bar.Finish();
    }
    Picture picture(total);
    // The zones of the Disc Definition Structure, as alternating bands.
    const DiscDefinition& dds = r.Drive().GetDiscDefinition();
    const uint32_t zones = std::min<uint32_t>(dds.NumberOfZones(), DDS_MAX_ZONES);
    for (uint32_t z = 0; z < zones; ++z) {
        const uint64_t start = dds.ZoneStart(z), end = z + 1 < zones ? dds.ZoneStart(z + 1) : total;
        if (end > start)
            picture.Range(start, end - start, "zone", z % 2 ? "#e4e4e4" : "#f2f2f2",
                          " data-zone=\"" + std::to_string(z) + "\" data-first=\"" + std::to_string(start) +
                              "\" data-blocks=\"" + std::to_string(end - start) + "\"");
    }
    // The free runs of the space bitmap (a set bit is a free block).
    const uint32_t P = report.partitionStart;
    uint64_t freeRuns = 0;
    udf::SpaceBitmap bitmap;
    const AlignedBuffer& sbd = r.Volume().SpaceBitmap();
    if (!udf::DecodeSpaceBitmap({sbd.data(), sbd.size()}, UINT32_MAX, bitmap) && !bitmap.bitmap.empty()) {
        const uint8_t* bits = bitmap.bitmap.data();
        const uint64_t available = uint64_t(bitmap.bitmap.size()) * 8;
        const uint64_t count = std::min<uint64_t>(report.numberOfBits, available);
        for (uint64_t b = 0; b < count;) {
            if (!((bits[b / 8] >> (b % 8)) & 1)) {
                ++b;
                continue;
            }
            uint64_t e = b;
            while (e < count && ((bits[e / 8] >> (e % 8)) & 1)) ++e;
            picture.Range(P + b, e - b, "free", "#c7f0c0",
                          " data-first=\"" + std::to_string(P + b) + "\" data-blocks=\"" +
                              std::to_string(e - b) + "\"");
            ++freeRuns;
            b = e;
        }
    }
    picture.Legend("#c7f0c0", "free space (" + std::to_string(report.freeBlocks) + " blocks in " +
                                  std::to_string(freeRuns) + " runs)");
    // Each file's extents in its own colour.
    nlohmann::json files = nlohmann::json::array();
    size_t colour = 0;
    for (const CheckedFile& f : report.files) {
        if (f.directory || f.extents.empty()) continue;
        const std::string fill = kPalette[colour++ % std::size(kPalette)];
        nlohmann::json extents = nlohmann::json::array();
        for (const udf::Extent& ad : f.extents) {
            const uint8_t type = uint8_t(ad.type);
            const uint32_t bytes = ad.length;
            const uint64_t blocks =
                (uint64_t(bytes) + report.blockLength - 1) / std::max<uint32_t>(report.blockLength, 1);
            if (type == 3 || blocks == 0) continue;
            const bool recorded = type == udf::EXTENT_RECORDED_ALLOCATED;
            const std::string attributes = " data-file=\"" + Escape(f.path) + "\" data-type=\"" +
                                           ExtentTypeName(type) + "\" data-first=\"" +
                                           std::to_string(P + ad.position) + "\" data-blocks=\"" +
                                           std::to_string(blocks) + "\"";
            picture.Range(
                P + ad.position, blocks, "file", fill, attributes,
                recorded ? "" : " fill-opacity=\"0.45\" stroke=\"" + fill + "\" stroke-dasharray=\"3,2\"");
            nlohmann::json e = ExtentJson(type, ad.position, bytes, report.blockLength);
            e["driveBlock"] = P + ad.position;
            extents.push_back(e);
        }
        picture.Legend(fill, f.path + " (" + HumanBytes(f.informationLength) + ", " +
                                 (f.fileType == 249 ? "real-time" : "ordinary") + ", " +
                                 std::to_string(extents.size()) +
                                 (extents.size() == 1 ? " extent)" : " extents)"));
        files.push_back({{"path", f.path}, {"colour", fill}, {"extents", extents}});
    }
    picture.Legend("#1f77b4", "a run-out or unrecorded extent: its file's colour, lighter and dashed",
                   " fill-opacity=\"0.45\" stroke=\"#1f77b4\" stroke-dasharray=\"3,2\"");
    nlohmann::json bad = nlohmann::json::array();
    for (const ScanRange& s : scan.unreadable) {
        picture.Range(s.run.start, s.run.blocks, "bad", "#d62728",
                      " data-first=\"" + std::to_string(s.run.start) + "\" data-blocks=\"" +
                          std::to_string(s.run.blocks) + "\"");
        bad.push_back({{"first", s.run.start}, {"blocks", s.run.blocks}});
    }
    if (o.scan)
        picture.Legend("#d62728", "unreadable (" + std::to_string(scan.blocksUnreadable) + " blocks in " +
                                      std::to_string(scan.unreadable.size()) +
                                      (scan.unreadable.size() == 1 ? " range)" : " ranges)"));
    // Zone starts on top of everything: a thin dark mark at each.
    for (uint32_t z = 1; z < zones; ++z)
        picture.Range(dds.ZoneStart(z), 1, "zone-start", "#555555",
                      " data-zone=\"" + std::to_string(z) + "\"");
    picture.Legend("#e4e4e4", std::to_string(zones) + " zones, alternating shades, each start marked; " +
                                  std::to_string(total) + " blocks of " + std::to_string(report.blockLength) +
                                  " bytes, left to right, top to bottom");

    const std::string svg = picture.Svg("quarto map of " + o.device);
    session.LocalStep("writing " + o.svg, o.svg, true, [&] {
        std::ofstream out(o.svg, std::ios::binary | std::ios::trunc);
        if (!out)
            ThrowWin32(LocalPathProblem(o.svg, ERROR_ACCESS_DENIED, true).empty() ? ERROR_ACCESS_DENIED
                                                                                  : ERROR_PATH_NOT_FOUND);
        out << svg;
        if (!out.flush()) ThrowWin32(ERROR_DISK_FULL);
    });
    Emit({{"svg", o.svg},
          {"blocks", total},
          {"zones", zones},
          {"partitionStart", P},
          {"files", files},
          {"unreadable", bad}},
         o.svg + ": map of " + o.device + ", " + std::to_string(files.size()) + " files, " +
             std::to_string(zones) + " zones, " + std::to_string(freeRuns) + " free runs" +
             (o.scan ? ", " + std::to_string(scan.unreadable.size()) + " unreadable ranges" : std::string()) +
             "\n");
    return EXIT_OK;
}

}  // namespace

void AddMapCommand(CLI::App& app, ToolContext& context) {
    auto o = std::make_shared<MapOptions>();
    CLI::App* map = AddCommand(app, context, "map", "draw the disc as an SVG picture",
                               "Writes FILE, an SVG picture of the disc: its blocks in rows, left to right "
                               "and top to bottom; the zones as "
                               "bands of alternating shade; each file's extents in a colour of its own, "
                               "named in the legend, its run-outs "
                               "and unrecorded extents lighter and dashed; the free runs of the space bitmap "
                               "light green; with --scan the "
                               "unreadable ranges a surface scan finds, red. Writes nothing to the disc. "
                               "Example: quarto map disc.img --svg "
                               "disc.svg --scan");
    map->add_option("DEVICE", o->device, "drive or image")->required();
    map->add_option("--svg", o->svg, "the SVG file to write")->option_text("FILE")->required();
    map->add_flag("--scan", o->scan, "read the disc and mark the unreadable ranges");
    map->callback([&context, o] { context.action = [o] { return Map(*o); }; });
}
