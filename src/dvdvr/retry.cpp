// The transfer record of the staging directory (see retry.h).
#include "dvdvr/retry.h"

#include <cctype>
#include <cstring>
#include <sstream>
#include <vector>

#include "localfile/localfile.h"
#include "platform/exception.h"

namespace dvdvr {

// Keeps a small text record in the staging directory and digests and compares local files for the
// transfer. WriteTransferRecord lays the record out as a header line followed by key and value
// lines, and ReadTransferRecord parses the same keys, so a change to one side needs the same
// change in the other. The digest and the writer let file errors out as exceptions, while the
// record reader and the byte comparison turn them into false.
const char16_t* const kTransferRecordName = u"VR_TRANS.REC";

namespace {

constexpr uint32_t CHUNK = 256 * 1024;
constexpr uint32_t MAX_RECORD_BYTES = 4096;
// Must not exceed MAX_RECORD_BYTES, or ReadWhole would refuse a record that WriteTransferRecord
// wrote.
constexpr size_t RECORD_SIZE = 512;  // every record, padded with line ends
constexpr char MAGIC[] = "quarto-transfer-record 1";
constexpr uint64_t FNV_OFFSET = 0xcbf29ce484222325ull, FNV_PRIME = 0x100000001b3ull;

std::vector<uint8_t> ReadWhole(const std::u16string& path, uint32_t most) {
    CWin32File file;
    file.Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    const uint64_t size = file.GetLength();
    // Checked before the buffer is allocated, so an oversized file costs no memory.
    if (size > most) ThrowWin32(ERROR_INVALID_DATA);
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    for (size_t done = 0; done < bytes.size();) {
        const uint32_t moved = file.Read(bytes.data() + done, uint32_t(bytes.size() - done));
        // The file ended before the length it reported: an error, since the rest of the buffer
        // would pass for content.
        if (moved == 0) ThrowWin32(ERROR_INVALID_DATA);
        done += moved;
    }
    return bytes;
}

// "VR_" + 1 to 8 hex digits + ".TMP": what MakeTempFileName makes, and nothing else.
bool IsBackupName(const std::string& name) {
    // The bounds are 3 + 1 + 4 = 8 and 3 + 8 + 4 = 15 characters. Testing the size first also
    // keeps name.size() - 4 from wrapping on a short name.
    if (name.size() < 8 || name.size() > 15 || name.compare(0, 3, "VR_") != 0 ||
        name.compare(name.size() - 4, 4, ".TMP") != 0)
        return false;
    // Visits only what lies between prefix and extension: for "VR_1A2B.TMP", 11 characters, i runs
    // from 3 to 6. The cast is needed because isxdigit is undefined for negative char values.
    for (size_t i = 3; i + 4 < name.size(); ++i)
        if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
    return true;
}

}  // namespace

LocalDigest DigestLocalFile(const std::u16string& path) {
    CWin32File file;
    file.Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    LocalDigest d;
    d.digest = FNV_OFFSET;
    std::vector<uint8_t> chunk(CHUNK);
    for (;;) {
        const uint32_t moved = file.Read(chunk.data(), CHUNK);
        if (moved == 0) break;
        // The digest carries over from chunk to chunk, so the sizes the reads return do not affect
        // it. The product wraps modulo 2^64 by design, and an empty file yields FNV_OFFSET with
        // size 0.
        for (uint32_t i = 0; i < moved; ++i) d.digest = (d.digest ^ chunk[i]) * FNV_PRIME;
        d.size += moved;
    }
    return d;
}

bool SameLocalBytes(const std::u16string& a, const std::u16string& b) {
    try {
        CWin32File fa, fb;
        fa.Open(a, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
        fb.Open(b, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
        if (fa.GetLength() != fb.GetLength()) return false;
        std::vector<uint8_t> ca(CHUNK), cb(CHUNK);
        for (;;) {
            uint32_t na = 0, nb = 0;
            // Each buffer is filled up to CHUNK or the end of its file, because a read may return
            // less than asked; unequal short reads would otherwise look like a difference.
            while (na < CHUNK) {
                const uint32_t m = fa.Read(ca.data() + na, CHUNK - na);
                if (m == 0) break;
                na += m;
            }
            while (nb < CHUNK) {
                const uint32_t m = fb.Read(cb.data() + nb, CHUNK - nb);
                if (m == 0) break;
                nb += m;
            }
            if (na != nb || std::memcmp(ca.data(), cb.data(), na) != 0) return false;
            // A chunk that is not full means both files have ended. Two equal files of 512 KiB
            // take two full rounds and a third with na = 0, which returns true here.
            if (na < CHUNK) return true;
        }
    } catch (const CWin32Exception&) {
        return false;
    }
}

bool ReadTransferRecord(const std::u16string& staging, TransferRecord& record) {
    // Clears what the caller passed in. A false return can still leave some fields filled, so the
    // record counts only when the result is true.
    record = TransferRecord{};
    const std::u16string path = staging + kTransferRecordName;
    if (!LocalFileExists(path)) return false;
    try {
        const std::vector<uint8_t> bytes = ReadWhole(path, MAX_RECORD_BYTES);
        std::istringstream in(std::string(bytes.begin(), bytes.end()));
        std::string line;
        if (!std::getline(in, line) || line != MAGIC) return false;
        bool haveIfo = false, haveMovie = false, haveBefore = false;
        // The padding lines give an empty key and match no branch, as do unknown keys. If a key is
        // repeated, the later line wins.
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string key;
            fields >> key;
            if (key == "ifo") {
                // The size is read as decimal before std::hex takes effect, and that setting ends
                // with this line's own stream.
                haveIfo = bool(fields >> record.ifo.size >> std::hex >> record.ifo.digest);
            } else if (key == "movie") {
                haveMovie = bool(fields >> record.movieSize);
            } else if (key == "before") {
                std::string value;
                fields >> value;
                // A missing value also differs from "none", so it goes on to the number parse,
                // fails there and leaves haveBefore false.
                record.movieBefore = value != "none";
                if (record.movieBefore) {
                    std::istringstream number(value);
                    haveBefore = bool(number >> record.movieLengthBefore);
                } else {
                    haveBefore = true;
                }
            } else if (key == "backup-ifo" || key == "backup-bup") {
                std::string name;
                fields >> name;
                // The rejected name leaves its field empty, as if there were no copy, and the
                // record as a whole stays valid.
                if (!IsBackupName(name)) continue;
                (key == "backup-ifo" ? record.ifoBackup : record.bupBackup) = platform::Utf8ToUtf16(name);
            }
        }
        return haveIfo && haveMovie && haveBefore;
    } catch (const CWin32Exception&) {
        return false;
    }
}

void WriteTransferRecord(const std::u16string& staging, const TransferRecord& record) {
    std::ostringstream out;
    out << MAGIC << "\n";
    // std::hex stays in force until reset: without std::dec a movie size of 4096 would be written
    // as 1000 and read back as decimal 1000.
    out << "ifo " << record.ifo.size << " " << std::hex << record.ifo.digest << std::dec << "\n";
    out << "movie " << record.movieSize << "\n";
    if (record.movieBefore)
        out << "before " << record.movieLengthBefore << "\n";
    else
        out << "before none\n";
    if (!record.ifoBackup.empty()) out << "backup-ifo " << platform::Utf16ToUtf8(record.ifoBackup) << "\n";
    if (!record.bupBackup.empty()) out << "backup-bup " << platform::Utf16ToUtf8(record.bupBackup) << "\n";
    // One write of a fixed size over the earlier record, never a truncation first: a process
    // that dies while the record is replaced leaves the old record or the new one.
    std::string text = out.str();
    // Has to come before the resize, which would silently cut a longer text.
    if (text.size() > RECORD_SIZE) ThrowWin32(ERROR_INVALID_DATA);
    text.resize(RECORD_SIZE, '\n');
    CWin32File file;
    // OPEN_ALWAYS keeps the old bytes in place, so the padding is what overwrites backup lines of
    // an earlier record that the new one no longer has.
    file.Open(staging + kTransferRecordName, GENERIC_WRITE, 0, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL);
    if (file.Write(text.data(), uint32_t(text.size())) != text.size()) ThrowWin32(ERROR_DISK_FULL);
    // On the storage device, with its folder entry, before the disc change it protects: a
    // host crash must not take back a record whose transfer went on.
    file.SyncData();
    file.Close();
    SyncLocalFolder(staging);
}

void RemoveTransferRecord(const std::u16string& staging) { DeleteLocalFile(staging + kTransferRecordName); }

}  // namespace dvdvr
