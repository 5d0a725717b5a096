// CScsiPassThrough: opening the device, the adapter queries, sending one command, the
// failed-command memory and the transfer limits. The command builders are in commands.cpp
// and the reply readers in replies.cpp.
#include <cstring>
#include <iterator>

#include "platform/platform.h"
#include "scsi/emulated_drive.h"
#include "scsi/scsi.h"

namespace {

constexpr uint32_t kAdapterDescriptorStep = 2048;
// The adapter descriptor is a few dozen bytes; a device that keeps asking for more past this
// is broken, and the query stops instead of growing the buffer without end.
constexpr uint32_t kAdapterDescriptorLimit = 1024 * 1024;

// The limits assumed when the adapter does not describe itself: 64 KiB a request (32 ECC
// blocks), buffers on 4-byte boundaries.
constexpr AdapterLimits kSafeAdapterLimits{64 * 1024, 64 * 1024 / 4096 + 1, 3};

constexpr char16_t kDevicePrefix[] = u"\\\\.\\";  // "\\.\"
constexpr char16_t kImagePrefix[] = u"image:";

bool StartsWith(const std::u16string& text, size_t at, const char16_t* prefix) {
    size_t n = std::char_traits<char16_t>::length(prefix);
    return text.size() >= at + n && text.compare(at, n, prefix) == 0;
}

// min(MaximumTransferLength, P * (MaximumPhysicalPages - 1)) in unsigned 32-bit arithmetic,
// as the pass-through adapter defines its limit: 0 physical pages wraps to 2^32 - P, which
// leaves the decision to MaximumTransferLength.
uint32_t LimitOf(const AdapterLimits& limits, uint32_t pageSize) {
    uint32_t byPages = pageSize * (limits.MaximumPhysicalPages - 1u);
    return limits.MaximumTransferLength < byPages ? limits.MaximumTransferLength : byPages;
}

}  // namespace

std::unique_ptr<CDeviceBackend> CreateDeviceBackend(const std::u16string& devicePath) {
    size_t at = StartsWith(devicePath, 0, kDevicePrefix) ? std::size(kDevicePrefix) - 1 : 0;
    if (StartsWith(devicePath, at, kImagePrefix))
        return std::make_unique<CEmulatedDrive>(devicePath.substr(at + std::size(kImagePrefix) - 1));
    return CreatePlatformBackend(devicePath);
}

CScsiPassThrough::CScsiPassThrough(std::unique_ptr<CDeviceBackend> backend)
    : m_backend(std::move(backend)), m_backendGiven(m_backend != nullptr) {}

CScsiPassThrough::~CScsiPassThrough() { Close(); }

DWORD CScsiPassThrough::Open(const std::u16string& devicePath, DWORD /*access*/, DWORD /*share*/) {
    if (m_open) {
        // Opening twice would leak the first handle: close it first.
        DWORD error = Close();
        if (error != 0) return error;
    }
    if (!m_backendGiven) m_backend = CreateDeviceBackend(devicePath);
    if (!m_backend) return ERROR_FILE_NOT_FOUND;
    DWORD error = m_backend->Open();
    if (error != 0) return error;
    m_open = true;

    QueryCapabilities();  // an adapter without this query is still usable
    error = QueryAdapterDescriptor();
    if (error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION) {
        // A pass-through that does not answer the adapter query (some emulation layers) is
        // still a working drive: go on with limits every adapter meets.
        m_adapterDescriptor = std::make_unique<AdapterLimits>(kSafeAdapterLimits);
        error = 0;
    }
    if (error != 0) {
        Close();
        return error;
    }
    return 0;
}

DWORD CScsiPassThrough::Close() {
    if (m_open) {
        DWORD error = m_backend->Close();
        if (error != 0) return error;  // the buffers stay until the next Close
        m_open = false;
    }
    m_capabilities.reset();
    m_adapterDescriptor.reset();
    m_adapterDescriptorSize = 0;
    return 0;
}

bool CScsiPassThrough::IsOpen() const { return m_open; }

DWORD CScsiPassThrough::QueryCapabilities() {
    if (!m_open) return ERROR_INVALID_HANDLE;
    m_capabilities = std::make_unique<AdapterLimits>();
    DWORD error = m_backend->QueryCapabilities(*m_capabilities);
    if (error != 0) m_capabilities.reset();
    return error;
}

DWORD CScsiPassThrough::QueryAdapterDescriptor() {
    if (!m_open) return ERROR_INVALID_HANDLE;
    for (uint32_t size = kAdapterDescriptorStep;; size += kAdapterDescriptorStep) {
        m_adapterDescriptor = std::make_unique<AdapterLimits>();
        DWORD error = m_backend->QueryAdapterDescriptor(size, *m_adapterDescriptor);
        if (error == 0) {
            m_adapterDescriptorSize = size;
            return 0;
        }
        m_adapterDescriptor.reset();
        bool tooSmall = error == ERROR_MORE_DATA || error == ERROR_INSUFFICIENT_BUFFER;
        if (!tooSmall || size >= kAdapterDescriptorLimit) return error;
    }
}

DWORD CScsiPassThrough::SendCommand(ScsiRequest& request, uint8_t* status, uint8_t* sense) {
    if (!m_open) return ERROR_INVALID_HANDLE;  // what the request on a closed handle gives
    DWORD error = m_backend->Execute(request);
    if (error != 0) return error;  // nothing came back: the caller's status and sense stay
    if (status) *status = request.ScsiStatus;
    if (sense) std::memcpy(sense, request.Sense, sizeof request.Sense);
    if (request.ScsiStatus != SCSI_STATUS_GOOD) {
        m_failedCdbLength = request.CdbLength;
        std::memcpy(m_failedCdb, request.Cdb, sizeof m_failedCdb);
        std::memcpy(m_failedSense, request.Sense, sizeof m_failedSense);
    }
    return 0;
}

uint8_t CScsiPassThrough::GetFailedCommand(uint8_t* cdb16, uint8_t* sense32) const {
    std::memcpy(cdb16, m_failedCdb, sizeof m_failedCdb);
    if (sense32) std::memcpy(sense32, m_failedSense, sizeof m_failedSense);
    return m_failedCdbLength;
}

void CScsiPassThrough::SetFailedCommand(uint8_t length, const uint8_t* cdb16, const uint8_t* sense32) {
    m_failedCdbLength = length;
    std::memcpy(m_failedCdb, cdb16, sizeof m_failedCdb);
    if (sense32) std::memcpy(m_failedSense, sense32, sizeof m_failedSense);
}

uint32_t CScsiPassThrough::GetMaxTransferLength() const {
    if (!m_adapterDescriptor) return 0;  // not open: nothing can be transferred
    uint32_t page = platform::GetPageSize();
    uint32_t a = LimitOf(*m_adapterDescriptor, page);
    if (!m_capabilities) return a;
    uint32_t c = LimitOf(*m_capabilities, page);
    return a < c ? a : c;
}

uint32_t CScsiPassThrough::GetAlignmentMask() const {
    return m_adapterDescriptor ? m_adapterDescriptor->AlignmentMask : 0;
}
