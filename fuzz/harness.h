// The fuzz harness shared by the libFuzzer targets and by the regression suite that replays
// their findings (tests/test_fuzz_regressions.cpp). Header-only so that both can include it.
//
// A fuzz input is laid over the metadata blocks of a template image held in memory:
//   byte 0   bit 0: template (0 blank, 1 populated); bit 1: refresh the tags of the mutated
//            blocks (CRC and checksum recomputed, so the fuzzer gets past the tag checks and
//            reaches the fields behind them); bit 3 with bit 0: the chain template, whose
//            movie's descriptors go on past its File Entry in Allocation Extent Descriptors
//   byte 1   the operation of the write target
//   byte 2-5 two 16-bit arguments of the operation (range removal: first, count)
//   rest     replaces the bytes of the template's metadata blocks, concatenated in block
//            order, from the first one on; blocks beyond the input keep the template's bytes
// The metadata blocks are the template's non-zero blocks: the recognition sequence, anchors,
// volume descriptor sequences, integrity descriptor, space bitmap, File Set Descriptor, File
// Entries and directories (and the few data blocks of the small populated files).
//
// Each run writes the image into a file (tmpfs when the harness is given /dev/shm), opens a
// recorder on the emulated drive over it, runs the target's operations and then the
// consistency check on what the disc holds. Each target has an oracle, and a run returns what
// broke it (empty when nothing did); the fuzz targets abort on it, the regression suite
// asserts on it:
//   mount  the check and the mount agree: a volume the check calls clean mounts, and one the
//          mount refuses is not clean;
//   read   on a volume the check calls clean, the mount succeeds and every file copied off
//          the disc holds the bytes the check reads for it;
//   write  an operation that returns success on a volume the check called clean leaves it
//          clean, and every file that was there reads back unchanged (but the one it changed,
//          which holds what the operation made of it).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "files/listing.h"
#include "mastering/formatter.h"
#include "platform/bytes.h"
#include "platform/platform.h"
#include "recorder/recorder.h"
#include "scsi/emulated_drive.h"
#include "udf/layout.h"
#include "udf/udf.h"
#include "volume/check.h"

namespace quarto_fuzz {

constexpr uint32_t kBlock = 2048;
constexpr uint64_t kImageBlocks = 16384;  // 32 MiB: anchors, zones and a few files
constexpr size_t kHeader = 6;
enum : uint8_t { kPopulated = 1, kRefreshTags = 2, kChain = 8 };

// The template images an input is laid over.
enum class Kind : uint8_t { Blank, Populated, Chain };
inline Kind KindOf(uint8_t flags) {
    if (!(flags & kPopulated)) return Kind::Blank;
    return flags & kChain ? Kind::Chain : Kind::Populated;
}

// Operations of the write target (byte 1 modulo their count).
enum class WriteOp : uint8_t {
    CreateDirectory,
    CopyOrdinary,
    CopyRealTime,
    Delete,
    Cut,
    Append,
    Erase,
    Count
};

struct Template {
    std::vector<uint32_t> lbas;  // the metadata blocks, ascending
    std::map<uint32_t, std::vector<uint8_t>> blocks;
    bool valid = false;
};

inline std::u16string U16(const std::string& s) { return platform::Utf8ToUtf16(s); }

// A recorder on an emulated drive over image, prepared (state 1). Null when that fails.
inline std::unique_ptr<CQuartoRecorder> OpenPrepared(const std::string& image) {
    auto rec = std::make_unique<CQuartoRecorder>(U16("image:" + image).c_str(), u"fuzz");
    try {
        rec->OpenDevice(std::make_unique<CEmulatedDrive>(U16(image)));
        rec->PrepareMedia();
    } catch (const CWin32Exception&) {
        return nullptr;
    }
    return rec;
}

inline void WriteLocal(const std::string& path, size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(seed + i * 7 + (i >> 8));
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return;
    [[maybe_unused]] ssize_t written = ::write(fd, bytes.data(), bytes.size());
    ::close(fd);
}

class Harness {
public:
    // folder holds the image and the local files (e.g. /dev/shm/quarto-fuzz-PID).
    explicit Harness(std::string folder) : m_folder(std::move(folder)) {
        ::mkdir(m_folder.c_str(), 0755);
        m_image = m_folder + "/disc.img";
        m_local = m_folder + "/local.bin";
        m_copyBack = m_folder + "/copy.bin";
        WriteLocal(m_local, 5000, 3);
        for (Kind kind : {Kind::Blank, Kind::Populated, Kind::Chain})
            m_templates[size_t(kind)] = MakeTemplate(kind);
    }
    ~Harness() {
        ::unlink(m_image.c_str());
        ::unlink(m_local.c_str());
        ::unlink(m_copyBack.c_str());
        ::rmdir(m_folder.c_str());
    }

    const Template& TemplateOf(Kind kind) const { return m_templates[size_t(kind)]; }
    const Template& TemplateOf(bool populated) const {
        return TemplateOf(populated ? Kind::Populated : Kind::Blank);
    }

    // The unmutated input of a template: the header and every metadata block.
    std::vector<uint8_t> Seed(Kind kind, bool refresh, uint8_t op, uint16_t a = 0, uint16_t b = 0) const {
        const uint8_t flags = kind == Kind::Blank       ? 0
                              : kind == Kind::Populated ? kPopulated
                                                        : kPopulated | kChain;
        std::vector<uint8_t> in{uint8_t(flags | (refresh ? kRefreshTags : 0)),
                                op,
                                uint8_t(a),
                                uint8_t(a >> 8),
                                uint8_t(b),
                                uint8_t(b >> 8)};
        for (const auto& [lba, block] : TemplateOf(kind).blocks)
            in.insert(in.end(), block.begin(), block.end());
        return in;
    }
    std::vector<uint8_t> Seed(bool populated, bool refresh, uint8_t op, uint16_t a = 0,
                              uint16_t b = 0) const {
        return Seed(populated ? Kind::Populated : Kind::Blank, refresh, op, a, b);
    }

    // Lays the input over its template and writes the image. False when there is no template.
    bool Prepare(const uint8_t* data, size_t size) {
        if (size < kHeader) return false;
        const Template& t = TemplateOf(KindOf(data[0]));
        if (!t.valid) return false;
        std::map<uint32_t, std::vector<uint8_t>> blocks = t.blocks;
        size_t at = kHeader;
        for (uint32_t lba : t.lbas) {
            if (at >= size) break;
            size_t n = std::min<size_t>(kBlock, size - at);
            std::memcpy(blocks[lba].data(), data + at, n);
            at += n;
        }
        if (data[0] & kRefreshTags) RefreshTags(blocks);
        int fd = ::open(m_image.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) return false;
        bool ok = ::ftruncate(fd, off_t(kImageBlocks * kBlock)) == 0;
        for (const auto& [lba, block] : blocks)
            ok = ok && ::pwrite(fd, block.data(), kBlock, off_t(uint64_t(lba) * kBlock)) == ssize_t(kBlock);
        ::close(fd);
        return ok;
    }

    // The check on the image as it stands (through its own recorder), reading every file.
    CheckReport CheckImage() { return CheckImageAndFiles().report; }
    void Check() { CheckImage(); }

    // The check, and the bytes of every file it reads (paths to data; files longer than
    // 1 MiB and those whose data cannot be read are left out).
    struct Checked {
        CheckReport report;
        std::map<std::string, std::vector<uint8_t>> files;
    };
    Checked CheckImageAndFiles() {
        Checked c;
        auto rec = OpenPrepared(m_image);
        if (!rec) return c;
        CheckDevice device = MakeCheckDevice(*rec);
        c.report = CheckVolume(device);
        for (const CheckedFile& f : c.report.files) {
            std::vector<uint8_t> bytes;
            if (f.informationLength <= (1u << 20) && ReadCheckedFile(device, c.report, f, bytes) == 0 &&
                !f.directory)
                c.files[f.path] = std::move(bytes);
        }
        return c;
    }

    // Mount (and, with the check, what a mount may accept or refuse).
    std::string RunMount(const uint8_t* data, size_t size) {
        if (!Prepare(data, size)) return {};
        DWORD code = ERROR_GEN_FAILURE;
        if (auto rec = OpenPrepared(m_image)) {
            try {
                rec->MountVolume();
                code = 0;
                rec->IsVolumeEmpty();
                DWORD bl, fr, tot;
                rec->GetVolumeSpace(bl, fr, tot);
            } catch (const CWin32Exception& e) {
                if (code != 0) code = e.GetCode();
            }
        }
        const CheckReport report = CheckImage();
        if (code != 0 && report.Clean())
            return "the check calls clean a volume the mount refuses with " + std::to_string(code);
        return {};
    }

    // Mount, locate the recording directory, list it and copy every file out (whole, as a
    // real-time file, and a block range), and the names of a recording set besides.
    std::string RunRead(const uint8_t* data, size_t size) {
        if (!Prepare(data, size)) return {};
        const Checked before = CheckImageAndFiles();
        std::string violation;
        if (auto rec = OpenPrepared(m_image)) {
            try {
                rec->MountVolume();
            } catch (const CWin32Exception& e) {
                if (before.report.Clean())
                    return "the mount refuses a clean volume with " + std::to_string(e.GetCode());
                return {};
            }
            try {
                if (rec->LocateRecordingDirectory()) {
                    // Files whose extents hold more than 1 MiB are not copied: a damaged File
                    // Entry may name the whole partition many times over.
                    std::vector<std::u16string> names{u""};
                    try {
                        for (const ListedFile& f : ListRecordingDirectory(*rec)) {
                            uint64_t bytes = 0;
                            for (const udf::Extent& e : f.extents) bytes += e.length;
                            if (bytes <= (1u << 20) && f.size <= (1u << 20)) names.push_back(f.name);
                        }
                    } catch (const CWin32Exception&) {
                    }
                    for (const std::u16string& name : names) {
                        try {
                            if (!rec->FileExists(name.c_str())) continue;
                            const std::u16string local = U16(m_copyBack);
                            rec->CopyFileFromDisc(FILETYPE_REGULAR, name.c_str(), local.c_str(), nullptr);
                            const std::string path = "/DVD_RTAV/" + platform::Utf16ToUtf8(name);
                            auto it = before.files.find(path);
                            const std::vector<uint8_t> copied = ReadLocal(m_copyBack);
                            if (before.report.Clean() && it != before.files.end() && copied != it->second)
                                violation = "a copy of " + path + " (" + std::to_string(copied.size()) +
                                            " bytes) differs from what the check reads (" +
                                            std::to_string(it->second.size()) + " bytes)";
                            rec->CopyFileFromDisc(FILETYPE_REALTIME, name.c_str(), local.c_str(), nullptr);
                            rec->CopyBlocksFromDisc(name.c_str(), local.c_str(), 1, 2, nullptr);
                        } catch (const CWin32Exception&) {
                        }
                    }
                }
            } catch (const CWin32Exception&) {
            }
        }
        Check();
        return violation;
    }

    // Mount, then one writing operation chosen by the input, then the check.
    std::string RunWrite(const uint8_t* data, size_t size) {
        if (!Prepare(data, size)) return {};
        auto op = WriteOp(data[1] % uint8_t(WriteOp::Count));
        uint16_t a = uint16_t(data[2] | (data[3] << 8)), b = uint16_t(data[4] | (data[5] << 8));
        const Checked before = CheckImageAndFiles();
        bool done = false;
        std::string changed;                           // the file whose bytes the operation changes
        std::optional<std::vector<uint8_t>> expected;  // what it then holds; none: removed
        if (auto rec = OpenPrepared(m_image)) {
            try {
                rec->MountVolume();
                if (op == WriteOp::Erase) {
                    rec->EraseVolume();
                    done = true;
                } else if (op == WriteOp::CreateDirectory) {
                    rec->CreateRecordingDirectory();
                    done = true;
                } else if (rec->LocateRecordingDirectory()) {
                    const std::u16string local = U16(m_local);
                    const std::vector<uint8_t> localBytes = ReadLocal(m_local);
                    auto old = [&](const char* name) {
                        auto it = before.files.find(std::string("/DVD_RTAV/") + name);
                        return it == before.files.end() ? std::vector<uint8_t>{} : it->second;
                    };
                    switch (op) {
                        case WriteOp::CopyOrdinary:
                            rec->CopyFileToDisc(FILETYPE_REGULAR, u"NEW.DAT", local.c_str(), nullptr);
                            changed = "/DVD_RTAV/NEW.DAT", expected = localBytes;
                            break;
                        case WriteOp::CopyRealTime:
                            rec->CopyFileToDisc(FILETYPE_REALTIME, u"NEW.VRO", local.c_str(), nullptr);
                            changed = "/DVD_RTAV/NEW.VRO", expected = localBytes;
                            break;
                        case WriteOp::Delete:
                            rec->DeleteFile(a & 1 ? u"VR_MANGR.IFO" : u"VR_MOVIE.VRO");
                            changed = a & 1 ? "/DVD_RTAV/VR_MANGR.IFO" : "/DVD_RTAV/VR_MOVIE.VRO";
                            break;
                        case WriteOp::Cut: {
                            std::vector<uint8_t> movie = old("VR_MOVIE.VRO");
                            rec->RemoveBlockRange(u"VR_MOVIE.VRO", a % 64, b % 64);
                            const size_t from = std::min<size_t>(size_t(a % 64) * kBlock, movie.size());
                            const size_t to = std::min<size_t>(from + size_t(b % 64) * kBlock, movie.size());
                            movie.erase(movie.begin() + std::ptrdiff_t(from),
                                        movie.begin() + std::ptrdiff_t(to));
                            changed = "/DVD_RTAV/VR_MOVIE.VRO";
                            // A cut of every block removes the file.
                            if (!movie.empty() || b % 64 == 0) expected = movie;
                            break;
                        }
                        case WriteOp::Append: {
                            std::vector<uint8_t> movie = old("VR_MOVIE.VRO");
                            rec->AppendFileToDisc(u"VR_MOVIE.VRO", local.c_str(), nullptr);
                            movie.insert(movie.end(), localBytes.begin(), localBytes.end());
                            changed = "/DVD_RTAV/VR_MOVIE.VRO", expected = movie;
                            break;
                        }
                        default:
                            break;
                    }
                    done = true;
                }
            } catch (const CWin32Exception&) {
            }
        }
        const Checked after = CheckImageAndFiles();
        if (!done || !before.report.Clean()) return {};
        if (!after.report.Clean())
            return "operation " + std::to_string(int(op)) +
                   " left a clean volume with findings: " + CheckIssueName(after.report.findings[0].issue) +
                   " " + CheckWhatName(after.report.findings[0].what);
        for (const auto& [path, bytes] : before.files) {
            if (path == changed || op == WriteOp::Erase) continue;
            auto it = after.files.find(path);
            if (it == after.files.end() || it->second != bytes)
                return "operation " + std::to_string(int(op)) + " changed " + path;
        }
        if (!changed.empty() && before.files.count(changed) + (expected ? 1 : 0) > 0) {
            auto it = after.files.find(changed);
            if (expected ? it == after.files.end() || it->second != *expected : it != after.files.end())
                return "operation " + std::to_string(int(op)) + " left " + changed + " wrong";
        }
        return {};
    }

private:
    static std::vector<uint8_t> ReadLocal(const std::string& path) {
        std::vector<uint8_t> bytes;
        int fd = ::open(path.c_str(), O_RDONLY);
        if (fd < 0) return bytes;
        uint8_t chunk[65536];
        for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;)
            bytes.insert(bytes.end(), chunk, chunk + n);
        ::close(fd);
        return bytes;
    }

    // Recomputes CRC and checksum of every tag at the start of a block, and of the FIDs
    // packed in a directory block, over the bytes at hand (the CRC of a descriptor longer than
    // a block runs into the following blocks of the map; one whose CRC length runs past them
    // keeps its CRC and gets a valid checksum).
    static void RefreshTags(std::map<uint32_t, std::vector<uint8_t>>& blocks) {
        for (auto& [lba, block] : blocks) {
            uint16_t id = GetLE16(block.data());
            if (id == 0 || id > udf::TAG_SPACE_BITMAP) continue;
            if (id == udf::TAG_FILE_IDENTIFIER) {
                for (uint32_t off = 0; off + udf::fid::FIXED_SIZE <= kBlock;) {
                    uint8_t* f = block.data() + off;
                    if (GetLE16(f) != udf::TAG_FILE_IDENTIFIER) break;
                    uint32_t crcLength =
                        std::min<uint32_t>(GetLE16(f + udf::tag::CRC_LENGTH), kBlock - off - 16);
                    PutLE16(f + udf::tag::CRC, CalcCrc(f + 16, crcLength));
                    f[udf::tag::CHECKSUM] = CalcTagChecksum(f);
                    off += 4 * ((f[udf::fid::L_FI] + GetLE16(f + udf::fid::L_IU) + 38 + 3) / 4);
                }
                continue;
            }
            uint32_t crcLength = GetLE16(block.data() + udf::tag::CRC_LENGTH);
            std::vector<uint8_t> span(block.begin(), block.end());
            for (uint32_t next = lba + 1; span.size() < 16u + crcLength; ++next) {
                auto it = blocks.find(next);
                if (it == blocks.end()) break;
                span.insert(span.end(), it->second.begin(), it->second.end());
            }
            if (span.size() < 16u + crcLength) {
                // A CRC length past the bytes at hand: the checksum still passes, so the tag
                // reaches the readers that must refuse to rewrite it.
                block[udf::tag::CHECKSUM] = CalcTagChecksum(block.data());
                continue;
            }
            PutLE16(block.data() + udf::tag::CRC, CalcCrc(span.data() + 16, crcLength));
            block[udf::tag::CHECKSUM] = CalcTagChecksum(block.data());
        }
    }

    Template MakeTemplate(Kind kind) {
        Template t;
        ::unlink(m_image.c_str());
        mastering::FormatOptions options;
        options.totalBlocks = kImageBlocks;
        if (mastering::FormatImage(m_image, options) != 0) return t;
        if (kind != Kind::Blank && !Populate(kind == Kind::Chain)) return t;
        int fd = ::open(m_image.c_str(), O_RDONLY);
        if (fd < 0) return t;
        std::vector<uint8_t> block(kBlock);
        for (uint32_t lba = 0; lba < kImageBlocks; ++lba) {
            if (::pread(fd, block.data(), kBlock, off_t(uint64_t(lba) * kBlock)) != ssize_t(kBlock)) break;
            if (std::any_of(block.begin(), block.end(), [](uint8_t c) { return c != 0; })) {
                t.lbas.push_back(lba);
                t.blocks[lba] = block;
            }
        }
        ::close(fd);
        t.valid = !t.lbas.empty();
        return t;
    }

    // The populated template: a recording set with a movie appended to once and cut once,
    // so that the File Entries hold several extents, run-outs and retained pieces. The chain
    // template: the same set with a movie of 512 blocks cut at every other block from the
    // end until its descriptors need two Allocation Extent Descriptors or more (207 stay in
    // the entry beside its continuation, 252 in a block beside the next). Its blocks are zero
    // but every 64th, so that the input stays small (zero blocks are not metadata blocks)
    // while a copy in the wrong order still shows.
    bool Populate(bool chain = false) {
        auto rec = OpenPrepared(m_image);
        if (!rec) return false;
        const std::string ifo = m_folder + "/ifo.bin", vro = m_folder + "/vro.bin";
        WriteLocal(ifo, 100, 1);
        WriteLocal(vro, 3 * kBlock, 2);  // whole blocks, so that an append is accepted
        bool ok = true;
        try {
            rec->MountVolume();
            rec->CreateRecordingDirectory();
            rec->CopyFileToDisc(FILETYPE_REGULAR, u"VR_MANGR.IFO", U16(ifo).c_str(), nullptr);
            rec->CopyFileToDisc(FILETYPE_REGULAR, u"VR_MANGR.BUP", U16(ifo).c_str(), nullptr);
            rec->CopyFileToDisc(FILETYPE_REALTIME, u"VR_MOVIE.VRO", U16(vro).c_str(), nullptr);
            rec->AppendFileToDisc(u"VR_MOVIE.VRO", U16(vro).c_str(), nullptr);
            rec->RemoveBlockRange(u"VR_MOVIE.VRO", 4, 1);  // inside the appended extent
            if (chain) ok = CutIntoChain(*rec, vro);
        } catch (const CWin32Exception&) {
            ok = false;
        }
        rec.reset();
        ::unlink(ifo.c_str());
        ::unlink(vro.c_str());
        return ok;
    }

    // The chain template's movie: 512 more blocks appended, then one-block cuts.
    static bool CutIntoChain(CQuartoRecorder& rec, const std::string& vro) {
        constexpr uint32_t kBlocks = 512;
        std::vector<uint8_t> bytes(size_t(kBlocks) * kBlock, 0);
        for (uint32_t b = 0; b < kBlocks; b += 64)
            for (uint32_t i = 0; i < kBlock; ++i)
                bytes[size_t(b) * kBlock + i] = uint8_t(b / 64 + 1 + i * 13);
        int fd = ::open(vro.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) return false;
        const bool written = ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
        ::close(fd);
        if (!written) return false;
        rec.AppendFileToDisc(u"VR_MOVIE.VRO", platform::Utf8ToUtf16(vro).c_str(), nullptr);
        auto extents = [&] {
            for (const ListedFile& f : ListRecordingDirectory(rec))
                if (f.name == u"VR_MOVIE.VRO") return f.extents.size();
            return size_t(0);
        };
        uint32_t movieBlocks = 5 + kBlocks;
        for (uint32_t at = movieBlocks - 3; at > 6 && extents() <= 207 + 252 + 8; at -= 2) {
            rec.RemoveBlockRange(u"VR_MOVIE.VRO", at, 1);
            --movieBlocks;
        }
        return extents() > 207 + 252 + 8;
    }

    std::string m_folder, m_image, m_local, m_copyBack;
    Template m_templates[3];
};

}  // namespace quarto_fuzz
