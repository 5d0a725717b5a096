// Operations of this subsystem that are not built yet: each throws
// ERROR_CALL_NOT_IMPLEMENTED until its real definition replaces it here.
#include "recorder/recorder.h"

uint8_t* CQuartoRecorder::FindFileIdentifier(const uint8_t* /*directoryEntry*/, uint8_t* /*directoryData*/, const char16_t* /*name*/, uint8_t /*filter*/) { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
BOOL CQuartoRecorder::FileExists(const char16_t* /*name*/) { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
BOOL CQuartoRecorder::LocateRecordingDirectory() { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
void CQuartoRecorder::LoadRecordingDirectoryEntry(const uint8_t* /*icb*/) { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
void CQuartoRecorder::LoadRecordingDirectoryData(uint32_t /*rootEntryLocation*/) { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
uint64_t CQuartoRecorder::NextUniqueId() { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
void CQuartoRecorder::BuildIcbReference(uint32_t /*extentLength*/, uint32_t /*block*/, uint32_t /*uniqueIdLow*/, uint32_t /*uniqueIdHigh*/, uint8_t* /*out16*/) const { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
uint32_t CQuartoRecorder::BuildFileIdentifier(uint32_t /*tagLocation*/, uint8_t /*characteristics*/, const uint8_t* /*icbReference*/, const std::string& /*name8*/, uint8_t* /*fid*/) const { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
void CQuartoRecorder::AddFileIdentifier(uint8_t* /*directoryEntry*/, uint8_t* /*directoryData*/, const uint8_t* /*fid*/, uint32_t /*fidLength*/) { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
void CQuartoRecorder::RemoveFileIdentifier(uint8_t* /*directoryEntry*/, uint8_t* /*directoryData*/, uint8_t* /*fid*/) { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
void CQuartoRecorder::AddDirectoryLink(uint8_t* /*directoryEntry*/) { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
AlignedBuffer CQuartoRecorder::BuildFileEntry(uint32_t /*block*/, uint8_t /*fileType*/, uint16_t /*icbFlags*/, uint64_t /*uniqueId*/, uint64_t /*blocksRecorded*/, const std::vector<ShortAd>& /*ads*/) const { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
void CQuartoRecorder::FinishFileEntry(uint8_t* /*fileEntry*/, uint64_t /*informationLength*/, const std::vector<ShortAd>& /*ads*/) { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
void CQuartoRecorder::AppendAllocationDescriptors(uint8_t* /*fileEntry*/, uint64_t /*addedBytes*/, uint64_t /*addedBlocks*/, const std::vector<ShortAd>& /*ads*/) { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
std::vector<ShortAd> CQuartoRecorder::SplitExtentAtZones(uint64_t /*byteCount*/, uint32_t /*firstBlock*/, uint32_t /*dataBlocks*/, uint32_t /*runOutBlocks*/) const { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
void CQuartoRecorder::CreateRecordingDirectory() { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
uint64_t CQuartoRecorder::CopyFileFromDisc(uint8_t /*fileType*/, const char16_t* /*name*/, const char16_t* /*localPath*/, CCopyFileCallback* /*callback*/) { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
uint64_t CQuartoRecorder::CopyBlocksFromDisc(const char16_t* /*name*/, const char16_t* /*localPath*/, uint32_t /*firstBlock*/, uint32_t /*blockCount*/, CCopyFileCallback* /*callback*/) { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
void CQuartoRecorder::CopyFileToDisc(uint8_t /*fileType*/, const char16_t* /*name*/, const char16_t* /*localPath*/, CCopyFileCallback* /*callback*/) { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
void CQuartoRecorder::AppendFileToDisc(const char16_t* /*name*/, const char16_t* /*localPath*/, CCopyFileCallback* /*callback*/) { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
void CQuartoRecorder::DeleteFile(const char16_t* /*name*/) { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
void CQuartoRecorder::RemoveBlockRange(const char16_t* /*name*/, uint32_t /*first*/, uint32_t /*count*/) { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
