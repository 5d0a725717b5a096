// The Win32 device backend: SCSI pass-through on a drive opened by path ("\\.\D:",
// "\\.\CdRom0"), with the adapter's limits from the capabilities and adapter-descriptor
// queries and every command sent by IOCTL_SCSI_PASS_THROUGH_DIRECT straight between the drive
// and the caller's buffer.
#include <cstddef>
#include <cstring>
#include <cwctype>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "scsi/scsi.h"

// After scsi.h: the system header defines SCSI_IOCTL_DATA_IN/OUT as macros with the values
// scsi.h gives its constants, and would break their declarations if it came first.
// clang-format off
#include <windows.h>
#include <winioctl.h>
#include <ntddscsi.h>
// clang-format on

namespace {

// Device control codes as the system headers define them.
constexpr DWORD kIoctlScsiGetCapabilities = 0x41010;
constexpr DWORD kIoctlStorageQueryProperty = 0x2D1400;
constexpr DWORD kIoctlScsiPassThroughDirect = 0x4D014;
static_assert(kIoctlScsiGetCapabilities == IOCTL_SCSI_GET_CAPABILITIES, "IOCTL_SCSI_GET_CAPABILITIES");
static_assert(kIoctlStorageQueryProperty == IOCTL_STORAGE_QUERY_PROPERTY, "IOCTL_STORAGE_QUERY_PROPERTY");
static_assert(kIoctlScsiPassThroughDirect == IOCTL_SCSI_PASS_THROUGH_DIRECT,
              "IOCTL_SCSI_PASS_THROUGH_DIRECT");

// IO_SCSI_CAPABILITIES: 24 bytes; the fields used and their offsets.
constexpr DWORD kCapabilitiesSize = 24;
constexpr size_t kCapMaximumTransferLength = 4;
constexpr size_t kCapMaximumPhysicalPages = 8;
constexpr size_t kCapAlignmentMask = 16;
static_assert(sizeof(IO_SCSI_CAPABILITIES) == kCapabilitiesSize, "IO_SCSI_CAPABILITIES is 24 bytes");
static_assert(offsetof(IO_SCSI_CAPABILITIES, MaximumTransferLength) == kCapMaximumTransferLength, "");
static_assert(offsetof(IO_SCSI_CAPABILITIES, MaximumPhysicalPages) == kCapMaximumPhysicalPages, "");
static_assert(offsetof(IO_SCSI_CAPABILITIES, AlignmentMask) == kCapAlignmentMask, "");

// STORAGE_PROPERTY_QUERY (12 bytes): PropertyId, QueryType, AdditionalParameters.
constexpr DWORD kPropertyQuerySize = 12;
constexpr size_t kQueryPropertyId = 0;
constexpr size_t kQueryType = 4;
constexpr uint32_t kStorageAdapterProperty = 1;
constexpr uint32_t kPropertyStandardQuery = 0;
static_assert(sizeof(STORAGE_PROPERTY_QUERY) == kPropertyQuerySize, "STORAGE_PROPERTY_QUERY is 12 bytes");
static_assert(StorageAdapterProperty == kStorageAdapterProperty, "StorageAdapterProperty");
static_assert(PropertyStandardQuery == kPropertyStandardQuery, "PropertyStandardQuery");

// STORAGE_ADAPTER_DESCRIPTOR: the fields used and their offsets; a reply must reach past
// the last of them.
constexpr size_t kAdapterMaximumTransferLength = 8;
constexpr size_t kAdapterMaximumPhysicalPages = 12;
constexpr size_t kAdapterAlignmentMask = 16;
constexpr DWORD kAdapterFieldsEnd = 20;
static_assert(offsetof(STORAGE_ADAPTER_DESCRIPTOR, MaximumTransferLength) == kAdapterMaximumTransferLength,
              "");
static_assert(offsetof(STORAGE_ADAPTER_DESCRIPTOR, MaximumPhysicalPages) == kAdapterMaximumPhysicalPages, "");
static_assert(offsetof(STORAGE_ADAPTER_DESCRIPTOR, AlignmentMask) == kAdapterAlignmentMask, "");

// ScsiRequest is SCSI_PASS_THROUGH_DIRECT field for field, followed by the filler and sense.
static_assert(offsetof(ScsiRequest, Length) == offsetof(SCSI_PASS_THROUGH_DIRECT, Length), "");
static_assert(offsetof(ScsiRequest, ScsiStatus) == offsetof(SCSI_PASS_THROUGH_DIRECT, ScsiStatus), "");
static_assert(offsetof(ScsiRequest, CdbLength) == offsetof(SCSI_PASS_THROUGH_DIRECT, CdbLength), "");
static_assert(offsetof(ScsiRequest, DataIn) == offsetof(SCSI_PASS_THROUGH_DIRECT, DataIn), "");
static_assert(offsetof(ScsiRequest, DataTransferLength) ==
                  offsetof(SCSI_PASS_THROUGH_DIRECT, DataTransferLength),
              "");
static_assert(offsetof(ScsiRequest, TimeOutValue) == offsetof(SCSI_PASS_THROUGH_DIRECT, TimeOutValue), "");
static_assert(offsetof(ScsiRequest, DataBuffer) == offsetof(SCSI_PASS_THROUGH_DIRECT, DataBuffer), "");
static_assert(offsetof(ScsiRequest, SenseInfoOffset) == offsetof(SCSI_PASS_THROUGH_DIRECT, SenseInfoOffset),
              "");
static_assert(offsetof(ScsiRequest, Cdb) == offsetof(SCSI_PASS_THROUGH_DIRECT, Cdb), "");
#ifndef _WIN64
static_assert(sizeof(SCSI_PASS_THROUGH_DIRECT) == 44, "SCSI_PASS_THROUGH_DIRECT is 44 bytes");
#endif

// The drives this process has open. The pass-through handle is opened shared, as the system's
// own tools expect of a drive, so the system does not stop a second handle; the process at
// least never holds two recorders on one drive. A drive is known by the system's name of the
// device behind the name it was opened by (QueryDosDeviceW: "E:" and "CdRom0" may both be
// \Device\CdRom0), without case.
class OpenDrives {
public:
    static bool Claim(const std::wstring& key) {
        AcquireSRWLockExclusive(&s_lock);
        bool claimed = Names().insert(key).second;
        ReleaseSRWLockExclusive(&s_lock);
        return claimed;
    }
    static void Release(const std::wstring& key) {
        AcquireSRWLockExclusive(&s_lock);
        Names().erase(key);
        ReleaseSRWLockExclusive(&s_lock);
    }

private:
    // Built on first use and never destroyed, so it works whatever the order of static set-up.
    static std::set<std::wstring>& Names() {
        static auto* names = new std::set<std::wstring>;
        return *names;
    }
    static SRWLOCK s_lock;
};
SRWLOCK OpenDrives::s_lock = SRWLOCK_INIT;

std::wstring DriveKey(const std::u16string& path) {
    std::wstring name(path.begin(), path.end());
    for (const wchar_t* prefix : {L"\\\\.\\", L"\\\\?\\"})
        if (name.compare(0, 4, prefix) == 0) name.erase(0, 4);
    while (!name.empty() && (name.back() == L'\\' || name.back() == L'/')) name.pop_back();
    std::wstring key = name;
    std::vector<wchar_t> target(1024);
    if (!name.empty() && QueryDosDeviceW(name.c_str(), target.data(), DWORD(target.size())) != 0)
        key = target.data();  // the first of the names the system lists
    for (wchar_t& c : key) c = wchar_t(std::towupper(c));
    return key;
}

class CWin32PassThrough : public CDeviceBackend {
public:
    explicit CWin32PassThrough(std::u16string path) : m_path(std::move(path)) {}
    ~CWin32PassThrough() override { Close(); }

    // The recorder always opens its drive for reading and writing, shared both ways; a drive
    // another recorder of this process has open is refused with 32 before it is opened.
    DWORD Open() override {
        if (m_device != INVALID_HANDLE_VALUE) return ERROR_SUCCESS;
        if (m_path.find(u'\0') != std::u16string::npos) return ERROR_INVALID_NAME;
        std::wstring key = DriveKey(m_path);
        if (!OpenDrives::Claim(key)) return ERROR_SHARING_VIOLATION;
        m_device = CreateFileW(reinterpret_cast<const wchar_t*>(m_path.c_str()), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (m_device == INVALID_HANDLE_VALUE) {
            DWORD error = GetLastError();
            OpenDrives::Release(key);
            return error;
        }
        m_key = std::move(key);
        return ERROR_SUCCESS;
    }

    DWORD Close() override {
        if (m_device == INVALID_HANDLE_VALUE) return ERROR_SUCCESS;
        if (!CloseHandle(m_device)) return GetLastError();  // still open: the name stays taken
        m_device = INVALID_HANDLE_VALUE;
        OpenDrives::Release(m_key);
        m_key.clear();
        return ERROR_SUCCESS;
    }

    DWORD QueryCapabilities(AdapterLimits& limits) override {
        uint8_t reply[kCapabilitiesSize] = {};
        DWORD returned = 0;
        if (!DeviceIoControl(m_device, kIoctlScsiGetCapabilities, nullptr, 0, reply, sizeof(reply), &returned,
                             nullptr))
            return GetLastError();
        if (returned < kCapAlignmentMask + 4) return ERROR_INVALID_DATA;
        limits.MaximumTransferLength = GetLE32(reply + kCapMaximumTransferLength);
        limits.MaximumPhysicalPages = GetLE32(reply + kCapMaximumPhysicalPages);
        limits.AlignmentMask = GetLE32(reply + kCapAlignmentMask);
        return ERROR_SUCCESS;
    }

    // One query into a buffer of bufferSize bytes; the transport grows the buffer and asks
    // again while the system answers ERROR_MORE_DATA or ERROR_INSUFFICIENT_BUFFER.
    DWORD QueryAdapterDescriptor(uint32_t bufferSize, AdapterLimits& limits) override {
        uint8_t query[kPropertyQuerySize] = {};
        PutLE32(query + kQueryPropertyId, kStorageAdapterProperty);
        PutLE32(query + kQueryType, kPropertyStandardQuery);
        std::vector<uint8_t> reply(bufferSize);
        DWORD returned = 0;
        if (!DeviceIoControl(m_device, kIoctlStorageQueryProperty, query, sizeof(query), reply.data(),
                             bufferSize, &returned, nullptr))
            return GetLastError();
        if (returned < kAdapterFieldsEnd || returned > bufferSize) return ERROR_INVALID_DATA;
        limits.MaximumTransferLength = GetLE32(reply.data() + kAdapterMaximumTransferLength);
        limits.MaximumPhysicalPages = GetLE32(reply.data() + kAdapterMaximumPhysicalPages);
        limits.AlignmentMask = GetLE32(reply.data() + kAdapterAlignmentMask);
        return ERROR_SUCCESS;
    }

    // The request travels as a copy, so that a request the system refuses leaves the
    // caller's record (status and sense) as it was; the data buffer named inside moves
    // directly between the drive and the caller's memory either way.
    DWORD Execute(ScsiRequest& request) override {
        ScsiRequest exchange = request;
        DWORD returned = 0;
        if (!DeviceIoControl(m_device, kIoctlScsiPassThroughDirect, &exchange, sizeof(exchange), &exchange,
                             sizeof(exchange), &returned, nullptr))
            return GetLastError();
        request = exchange;
        return ERROR_SUCCESS;
    }

private:
    std::u16string m_path;
    HANDLE m_device = INVALID_HANDLE_VALUE;
    std::wstring m_key;  // the drive's entry in OpenDrives while open
};

}  // namespace

std::unique_ptr<CDeviceBackend> CreatePlatformBackend(const std::u16string& devicePath) {
    return std::make_unique<CWin32PassThrough>(devicePath);
}
