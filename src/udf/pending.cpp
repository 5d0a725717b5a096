// Operations of this subsystem that are not built yet: each throws
// ERROR_CALL_NOT_IMPLEMENTED until its real definition replaces it here.
#include "recorder/recorder.h"

uint16_t CQuartoRecorder::GetTagSerialNumber() const { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
void CQuartoRecorder::SetDescriptorTag(uint16_t /*identifier*/, uint32_t /*descriptorLength*/, uint32_t /*location*/, uint8_t* /*descriptor*/) const { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
void CQuartoRecorder::SetUdfEntityId(uint8_t* /*entityId*/, const char* /*identifier*/) const { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
void CQuartoRecorder::SetImplementationId(uint8_t* /*entityId*/, const char16_t* /*name*/) const { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
uint8_t CQuartoRecorder::GetOsClass() const { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
uint32_t CQuartoRecorder::BuildExtendedAttributes(uint8_t* /*area*/, uint32_t /*fileEntryLocation*/) const { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
uint32_t CQuartoRecorder::BuildFreeEaSpaceEa(uint8_t* /*attribute*/, uint32_t /*implementationUseLength*/) const { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
uint32_t CQuartoRecorder::BuildCgmsInfoEa(uint8_t* /*attribute*/) const { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
uint16_t CQuartoRecorder::CalcEaHeaderChecksum(const uint8_t* /*attribute*/) { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }

#include "udf/udf.h"
uint16_t CalcCrc(const uint8_t*, size_t) { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
uint16_t CalcDescriptorCrc(const uint8_t*) { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
uint8_t CalcTagChecksum(const uint8_t*) { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
void RefreshDescriptorTag(uint8_t*) { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
int VerifyDescriptorTag(const uint8_t*, uint16_t, uint32_t, size_t) { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
void GetCurrentTimestamp(uint8_t*) { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
void EncodeTimestamp(uint8_t*, int, int, int, int, int, int, int) { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
uint8_t* InitIcbTag(uint8_t*, uint8_t, uint16_t) { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
uint32_t GetFileEntryLength(const uint8_t*) { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
uint8_t* GetAllocDescs(uint8_t*) { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
const uint8_t* GetAllocDescs(const uint8_t*) { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
void CheckFileEntryLengths(const uint8_t*, size_t) { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
uint32_t GetFidLength(const uint8_t*) { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
uint32_t CalcFidLength(const std::string&, uint8_t*) { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
int CompareFidName(const uint8_t*, const std::string&) { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
const char16_t* AnsiToUnicode(std::u16string&, const char*) { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
const char* UnicodeToAnsi(std::string&, const char16_t*) { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
