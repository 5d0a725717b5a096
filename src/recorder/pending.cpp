// Operations of this subsystem that are not built yet: each throws
// ERROR_CALL_NOT_IMPLEMENTED until its real definition replaces it here.
#include "recorder/recorder.h"

void CQuartoRecorder::OpenDevice(std::unique_ptr<CDeviceBackend> /*backend*/) { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
void CQuartoRecorder::CheckCommandResult(DWORD /*code*/) { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
uint8_t CQuartoRecorder::GetFailedCommand(uint8_t* /*cdb16*/) { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
uint8_t CQuartoRecorder::GetSenseData(uint8_t* /*sense32*/) { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
DWORD CQuartoRecorder::GetMediaStatus() { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
void CQuartoRecorder::LoadMedia() { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
void CQuartoRecorder::EjectMedia() { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
void CQuartoRecorder::LockMedia(BOOL /*lock*/) { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
void CQuartoRecorder::PrepareMedia() { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
void CQuartoRecorder::ReadCurrentProfile() { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
void CQuartoRecorder::ReadRandomWritableFeature() { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
void CQuartoRecorder::ReadRealTimeStreamingFeature() { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
void CQuartoRecorder::ReadDiscDefinition() { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
void CQuartoRecorder::RequireState(int /*lowest*/) const { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
void CQuartoRecorder::ReadBlocks(uint32_t /*lba*/, uint32_t /*blocks*/, uint8_t* /*buffer*/) { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
void CQuartoRecorder::WriteBlocks(uint32_t /*lba*/, uint32_t /*blocks*/, const uint8_t* /*buffer*/) { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
void CQuartoRecorder::StreamReadBlocks(uint32_t /*lba*/, uint32_t /*blocks*/, uint8_t* /*buffer*/) { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
void CQuartoRecorder::StreamWriteBlocks(uint32_t /*lba*/, uint32_t /*blocks*/, const uint8_t* /*buffer*/) { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
uint32_t CQuartoRecorder::GetTransferBlocks() { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
uint32_t CQuartoRecorder::BlocksForSize(uint8_t /*fileType*/, uint64_t /*bytes*/, uint32_t* /*extra*/) const { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
bool CQuartoRecorder::AreBlocksZero(const uint8_t* /*buffer*/, uint32_t /*blocks*/) const { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
bool CQuartoRecorder::CanStreamRead() const { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
bool CQuartoRecorder::CanStreamWrite() const { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
