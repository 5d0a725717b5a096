// Operations of this subsystem that are not built yet: each throws
// ERROR_CALL_NOT_IMPLEMENTED until its real definition replaces it here.
#include "dvdvr/dvdvr.h"
#include "recorder/recorder.h"

BOOL CQuartoRecorder::EstimateRecordingSet(const std::vector<RecordingSetFile>& /*managementFiles*/, const RecordingSetFile& /*movie*/, uint64_t* /*bytesNeeded*/) { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }

const char16_t* const kRecordingDirectoryName = u"DVD_RTAV";
const char16_t* const kMovieFileName = u"VR_MOVIE.VRO";
const char16_t* const kManagementFileName = u"VR_MANGR.IFO";
const char16_t* const kManagementBackupName = u"VR_MANGR.BUP";
const char16_t* const kTempFilePrefix = u"VR_";
std::u16string BuildStagingDirectory(const std::u16string&) { ThrowWin32(ERROR_CALL_NOT_IMPLEMENTED); }
DWORD TransferRecordingSet(CQuartoRecorder&, const char16_t*, CQuartoCallback&) { return ERROR_CALL_NOT_IMPLEMENTED; }
DWORD CheckRecordingSetFits(CQuartoRecorder&, const char16_t*, BOOL*, ULONGLONG*) { return ERROR_CALL_NOT_IMPLEMENTED; }
