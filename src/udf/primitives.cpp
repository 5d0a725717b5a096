// Timestamps, entity identifiers, ICB tags, the length rules of File Entries and File
// Identifier Descriptors, name comparison and the code-page conversions.
#include <cstring>

#include "platform/bytes.h"
#include "platform/exception.h"
#include "platform/platform.h"
#include "udf/decode.h"
#include "udf/udf.h"

using namespace udf;

namespace {

// Timestamp (ECMA-167 1/7.3).
namespace ts {
// Centiseconds (9), hundreds of microseconds (10) and microseconds (11) stay 0.
constexpr uint32_t TYPE_AND_TIMEZONE = 0, YEAR = 2, MONTH = 4, DAY = 5, HOUR = 6, MINUTE = 7, SECOND = 8,
                   MICROSECONDS = 11;
constexpr uint16_t TYPE_LOCAL = 0x1000;   // type 1 in bits 12-15
constexpr uint16_t OFFSET_MASK = 0x0FFF;  // 12-bit two's-complement minutes
}  // namespace ts
static_assert(ts::MICROSECONDS + 1 == TIMESTAMP_SIZE);

// Entity identifiers (udf::regid): Flags (0) stay 0.
constexpr uint8_t OS_CLASS_WIN9X = 5, OS_CLASS_WINNT = 6;

// OSTA compression IDs of a file identifier (UDF 2.00 2.1.1).
constexpr uint8_t COMPRESSION_8BIT = 8, COMPRESSION_16BIT = 16;

}  // namespace

// ---- Timestamps --------------------------------------------------------------------------

void EncodeTimestamp(uint8_t* t, int year, int month, int day, int hour, int minute, int second,
                     int utcOffsetMinutes) {
    std::memset(t, 0, TIMESTAMP_SIZE);  // the sub-second fields stay 0
    PutLE16(t + ts::TYPE_AND_TIMEZONE,
            uint16_t(ts::TYPE_LOCAL | (uint16_t(utcOffsetMinutes) & ts::OFFSET_MASK)));
    PutLE16(t + ts::YEAR, uint16_t(int16_t(year)));
    t[ts::MONTH] = uint8_t(month);
    t[ts::DAY] = uint8_t(day);
    t[ts::HOUR] = uint8_t(hour);
    t[ts::MINUTE] = uint8_t(minute);
    t[ts::SECOND] = uint8_t(second);
}

void GetCurrentTimestamp(uint8_t* timestamp) {
    int offset = platform::GetUtcOffsetMinutes();  // the zone first, then the clock
    platform::LocalTime now = platform::GetLocalTime();
    EncodeTimestamp(timestamp, now.year, now.month, now.day, now.hour, now.minute, now.second, offset);
}

// ---- Entity identifiers ------------------------------------------------------------------

uint8_t udf::OsClassOf(uint32_t platformId) {
    return platformId == VER_PLATFORM_WIN32_NT ? OS_CLASS_WINNT : OS_CLASS_WIN9X;
}

void udf::SetUdfEntityId(uint8_t* entityId, const char* identifier, uint8_t osClass, uint16_t udfRevision) {
    std::memset(entityId, 0, ENTITY_ID_SIZE);
    size_t n = std::strlen(identifier);
    if (n > regid::IDENTIFIER_SIZE) n = regid::IDENTIFIER_SIZE;
    std::memcpy(entityId + regid::IDENTIFIER, identifier, n);
    PutLE16(entityId + regid::SUFFIX_REVISION, udfRevision);
    entityId[regid::SUFFIX_OS_CLASS] = osClass;
}

void udf::SetImplementationId(uint8_t* entityId, const char16_t* name, uint8_t osClass,
                              const uint8_t* fallback) {
    if (!name || !*name) {
        // No text of our own: new File Entries carry the root directory's identifier.
        if (fallback)
            std::memcpy(entityId, fallback, ENTITY_ID_SIZE);
        else
            std::memset(entityId, 0, ENTITY_ID_SIZE);
        return;
    }
    std::memset(entityId, 0, ENTITY_ID_SIZE);
    entityId[regid::IDENTIFIER] = '*';
    std::string ansi;
    if (const char* text = UnicodeToAnsi(ansi, name)) {
        // 22 bytes are left after the "*"; a longer text is cut at the last whole character
        // that fits (a character of a double-byte code page is never split).
        const size_t room = regid::IDENTIFIER_SIZE - 1;
        size_t n = std::strlen(text);
        if (n > room) {
            n = 0;
            std::string piece;
            for (const char16_t* p = name; *p;) {
                const bool pair = p[0] >= 0xD800 && p[0] < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000;
                const std::u16string one(p, pair ? 2 : 1);
                if (!UnicodeToAnsi(piece, one.c_str())) break;
                const size_t length = std::strlen(piece.c_str());
                if (n + length > room) break;
                n += length;
                p += one.size();
            }
        }
        std::memcpy(entityId + regid::IDENTIFIER + 1, text, n);
    }
    entityId[regid::IMPL_OS_CLASS] = osClass;
}

// ---- ICB tag -----------------------------------------------------------------------------

uint8_t* InitIcbTag(uint8_t* icbTag, uint8_t fileType, uint16_t flags) {
    std::memset(icbTag, 0, icb::SIZE);
    PutLE16(icbTag + icb::STRATEGY_TYPE, 4);
    PutLE16(icbTag + icb::MAX_ENTRIES, 1);
    icbTag[icb::FILE_TYPE] = fileType;
    PutLE16(icbTag + icb::FLAGS, flags);
    return icbTag;
}

// ---- Length rules ------------------------------------------------------------------------

uint32_t GetFileEntryLength(const uint8_t* fileEntry) {
    return fe::FIXED_SIZE + GetLE32(fileEntry + fe::L_EA) + GetLE32(fileEntry + fe::L_AD);
}

uint8_t* GetAllocDescs(uint8_t* fileEntry) {
    return fileEntry + fe::FIXED_SIZE + GetLE32(fileEntry + fe::L_EA);
}
const uint8_t* GetAllocDescs(const uint8_t* fileEntry) {
    return fileEntry + fe::FIXED_SIZE + GetLE32(fileEntry + fe::L_EA);
}

void CheckFileEntryLengths(const uint8_t* fileEntry, size_t bufferLength) {
    udf::FileEntry entry;
    if (udf::Reason r = udf::DecodeFileEntry({fileEntry, bufferLength}, entry))
        ThrowWin32(ERROR_UNRECOGNIZED_VOLUME, r,
                   bufferLength >= tag::SIZE ? GetLE32(fileEntry + tag::LOCATION) : 0);
}

uint32_t GetFidLength(const uint8_t* fid) { return udf::FidLengthAt(fid); }

uint32_t CalcFidLength(const std::string& name8, uint8_t* identifierLength) {
    uint32_t lfi = name8.empty() ? 0 : uint32_t(name8.size()) + 1;
    if (identifierLength) *identifierLength = uint8_t(lfi);
    return udf::FidLength(lfi, 0);
}

// ---- Names -------------------------------------------------------------------------------

int CompareFidName(const uint8_t* fid, const std::string& name8) {
    uint32_t lfi = fid[fid::L_FI];
    if (lfi == 0) return name8.empty() ? 1 : 0;  // the parent entry matches only the empty name
    if (name8.empty()) return 0;
    const uint8_t* identifier = fid + fid::FIXED_SIZE + GetLE16(fid + fid::L_IU);
    uint8_t compression = identifier[0];
    if (compression == COMPRESSION_16BIT) {
        // OSTA CS0 16-bit form: big-endian UTF-16 code units after the compression ID,
        // compared with the name as the ANSI code page reads it.
        std::u16string wide;
        if (!AnsiToUnicode(wide, name8.c_str())) return 0;
        if (lfi != 1 + 2 * uint64_t(wide.size())) return 0;
        for (size_t i = 0; i < wide.size(); ++i)
            if (GetBE16(identifier + 1 + 2 * i) != uint16_t(wide[i])) return 0;
        return 1;
    }
    // A name longer than 254 bytes cannot be recorded in the 8-bit L_FI at all.
    if (name8.size() + 1 > 255 || lfi != name8.size() + 1) return 0;
    if (compression != COMPRESSION_8BIT) ThrowWin32(ERROR_INVALID_DATA);
    return std::strncmp(reinterpret_cast<const char*>(identifier + 1), name8.c_str(), name8.size()) == 0 ? 1
                                                                                                         : 0;
}

const char16_t* AnsiToUnicode(std::u16string& wide, const char* ansi) {
    if (!ansi) return nullptr;
    wide.clear();
    if (!platform::AnsiToWide(ansi, wide)) return nullptr;
    return wide.c_str();
}

const char* UnicodeToAnsi(std::string& ansi, const char16_t* wide) {
    if (!wide) return nullptr;
    ansi.clear();
    if (!platform::WideToAnsi(wide, ansi)) return nullptr;
    return ansi.c_str();
}
