// Operations of this subsystem that are not built yet: each throws
// ERROR_CALL_NOT_IMPLEMENTED until its real definition replaces it here.
#include "recorder/recorder.h"

void CQuartoRecorder::MountVolume() { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
BOOL CQuartoRecorder::IsVolumeEmpty() { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
uint32_t CQuartoRecorder::LogicalToPhysical(uint32_t /*logicalBlock*/) const { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
uint32_t CQuartoRecorder::PhysicalToLogical(uint32_t /*physicalBlock*/) const { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
void CQuartoRecorder::ReadFileEntry(const uint8_t* /*icb*/, uint8_t* /*buffer*/, size_t /*bufferLength*/) { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
void CQuartoRecorder::CheckRecognitionSequence() { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
void CQuartoRecorder::ReadAnchor() { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
void CQuartoRecorder::ReadVolumeDescriptors() { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
void CQuartoRecorder::ReadIntegritySequence() { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
void CQuartoRecorder::ReadSpaceBitmap() { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
void CQuartoRecorder::ReadFileSet() { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
void CQuartoRecorder::ReadRootDirectory() { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
void CQuartoRecorder::CountFreeBlocks(uint32_t& /*freeCount*/, uint32_t& /*bitCount*/) const { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
BOOL CQuartoRecorder::FindFreeExtent(uint32_t /*blockCount*/, uint32_t /*alignment*/, uint32_t& /*start*/) const { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
void CQuartoRecorder::MarkExtent(BOOL /*allocate*/, uint32_t /*start*/, uint32_t /*blockCount*/) { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
uint32_t CQuartoRecorder::AllocateExtent(uint32_t /*blockCount*/, uint32_t /*alignment*/) { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
BOOL CQuartoRecorder::CheckSpaceForFile(uint8_t /*fileType*/, uint64_t /*size*/, uint64_t* /*bytesNeeded*/) { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
void CQuartoRecorder::GetVolumeSpace(DWORD& /*blockLength*/, DWORD& /*freeBlocks*/, DWORD& /*totalBlocks*/) { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
void CQuartoRecorder::OpenIntegrity() { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
void CQuartoRecorder::CloseIntegrity(int32_t /*blocksDelta*/, int32_t /*filesDelta*/, int32_t /*directoriesDelta*/) { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
void CQuartoRecorder::EraseVolume() { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
