// UDF descriptor primitives: tags, CRC and checksum, timestamps, ICB tags, the length rules
// of File Entries and File Identifier Descriptors, name comparison and code-page conversion.
// All are free functions over the bytes they are given; what a written descriptor carries of
// its writer (the tag serial number, the OS class) comes in a WriterIdentity.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/win32_codes.h"
#include "udf/layout.h"

namespace udf {

// What the descriptors and identifiers the library writes carry of their writer.
struct WriterIdentity {
    // The mounted anchor's tag serial number, reused for every tag written; 0 before a mount.
    uint16_t tagSerialNumber = 0;
    // OS class of the entity identifiers (UDF 2.00 6.3): OsClassOf the platform id.
    uint8_t osClass = 0;
    // The UDF revision of the UDF entity identifiers' suffix: the mounted volume's (2.00 or
    // 2.01), so that what the library writes into a volume keeps it the revision it is.
    uint16_t udfRevision = UDF_REVISION;
};

// 6 (Windows NT) when the platform id is 2 (NT family), otherwise 5 (Windows 9x).
uint8_t OsClassOf(uint32_t platformId);

// The functions below only fill the bytes they are given (sized by the caller) and never throw.
// Fills the 16-byte tag of a complete descriptor of descriptorLength bytes: identifier,
// version, the writer's serial number, CRC over the body, location, then the checksum.
void SetDescriptorTag(const WriterIdentity& writer, uint16_t identifier, uint32_t descriptorLength,
                      uint32_t location, uint8_t* descriptor);
// A 32-byte UDF entity identifier: identifier (at most 23 bytes), revision, OS class.
void SetUdfEntityId(uint8_t* entityId, const char* identifier, uint8_t osClass,
                    uint16_t udfRevision = UDF_REVISION);
// The Implementation Identifier of new File Entries: "*" and name in the ANSI code page, cut
// at a whole character, and the OS class; when name is empty, a copy of the 32 bytes at
// fallback (the root entry's own identifier), or zeros without one.
void SetImplementationId(uint8_t* entityId, const char16_t* name, uint8_t osClass, const uint8_t* fallback);
// Fills the extended attribute area of a new File Entry at fileEntryLocation (header, free EA
// space, CGMS information) in a zeroed area; returns its length.
uint32_t BuildExtendedAttributes(const WriterIdentity& writer, uint8_t* area, uint32_t fileEntryLocation);
// Fill one implementation-use attribute; return its length.
uint32_t BuildFreeEaSpaceEa(uint8_t* attribute, uint32_t implementationUseLength, uint8_t osClass,
                            uint16_t udfRevision = UDF_REVISION);
uint32_t BuildCgmsInfoEa(uint8_t* attribute, uint8_t osClass, uint16_t udfRevision = UDF_REVISION);
// The header checksum of an implementation-use attribute: its first 48 bytes summed.
uint16_t CalcEaHeaderChecksum(const uint8_t* attribute);

}  // namespace udf

// CRC-ITU-T (polynomial 0x1021, initial 0, no reflection) over len bytes.
uint16_t CalcCrc(const uint8_t* data, size_t len);
// CRC over the DescriptorCRCLength bytes after the tag (length read from the tag).
uint16_t CalcDescriptorCrc(const uint8_t* descriptor);
// Sum modulo 256 of tag bytes 0-3 and 5-15.
uint8_t CalcTagChecksum(const uint8_t* descriptor);
// Recomputes CRC and checksum of a descriptor already in a buffer (its CRC length, serial
// number and location stay as recorded).
void RefreshDescriptorTag(uint8_t* descriptor);
// Checks a descriptor just read into a buffer of bufferLength bytes; returns 1 or throws
// 1005 (ERROR_UNRECOGNIZED_VOLUME) on an identifier, CRC, checksum or location mismatch.
int VerifyDescriptorTag(const uint8_t* descriptor, uint16_t identifier, uint32_t location,
                        size_t bufferLength);
// Throws 1005 when the descriptor's CRC length reaches past the bufferLength bytes at hand.
// VerifyDescriptorTag lets such a tag pass unchecked; a descriptor the library will rewrite
// must not, or refreshing its tag would compute the CRC over bytes outside the buffer.
void RequireRefreshableTag(const uint8_t* descriptor, size_t bufferLength);

// Fills a 12-byte timestamp with the current local time (type 1, offset from UTC).
void GetCurrentTimestamp(uint8_t* timestamp);
// Encodes a given local time and UTC offset (minutes) as a timestamp.
void EncodeTimestamp(uint8_t* timestamp, int year, int month, int day, int hour, int minute, int second,
                     int utcOffsetMinutes);

uint8_t* InitIcbTag(uint8_t* icbTag, uint8_t fileType, uint16_t flags);

// File Entry lengths: 176 + L_EA + L_AD, and the address of the allocation descriptors.
uint32_t GetFileEntryLength(const uint8_t* fileEntry);
uint8_t* GetAllocDescs(uint8_t* fileEntry);
const uint8_t* GetAllocDescs(const uint8_t* fileEntry);
// Throws 1005 unless 176 + L_EA + L_AD fits in bufferLength (used on every File Entry read).
void CheckFileEntryLengths(const uint8_t* fileEntry, size_t bufferLength);

// FID lengths: 4 * ((L_FI + L_IU + 41) / 4); for a new 8-bit name 4 * ((L_FI + 41) / 4) with
// L_FI = bytes + 1 (0 for an empty name), stored through identifierLength when given.
uint32_t GetFidLength(const uint8_t* fid);
uint32_t CalcFidLength(const std::string& name8, uint8_t* identifierLength);

// 1 when the FID's file identifier equals the 8-bit name, else 0. Compression ID 8: L_FI =
// bytes + 1 and the bytes equal, case-sensitively. Compression ID 16 (OSTA CS0, 16-bit):
// the name converted to UTF-16 through the ANSI code page, L_FI = 1 + 2 x units, compared
// as big-endian code units. Another ID with a matching L_FI throws 13 (ERROR_INVALID_DATA).
// A name of 255 bytes or more matches nothing. The FID must lie wholly in memory (its
// length checked by the caller).
int CompareFidName(const uint8_t* fid, const std::string& name8);

// Code-page conversions between UTF-16 names and the 8-bit names on the disc (the thread's
// ANSI code page; Windows-1252 on POSIX). Null on failure, never an exception.
const char16_t* AnsiToUnicode(std::u16string& wide, const char* ansi);
const char* UnicodeToAnsi(std::string& ansi, const char16_t* wide);
