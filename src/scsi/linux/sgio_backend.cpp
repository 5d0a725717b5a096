// The Linux device backend: MMC commands through the SG_IO request on the drive's device
// node, and the adapter limits from the block queue in sysfs.
#include <dirent.h>
#include <fcntl.h>
#include <linux/cdrom.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/platform.h"
#include "platform/posix/errors.h"
#include "scsi/linux/sgio_outcome.h"
#include "scsi/scsi.h"

namespace {

// Used when sysfs does not tell (an sg node without a block device, a restricted /sys).
constexpr uint32_t kDefaultMaxTransfer = 64 * 1024;
constexpr uint32_t kDefaultAlignmentMask = 0;
// Transfers beyond this are never asked for; it keeps the page arithmetic in 32 bits.
constexpr uint64_t kMaxTransferCap = 1u << 30;

constexpr char16_t kDevicePrefix[] = u"\\\\.\\";

// "\\.\NAME" names /dev/NAME, or NAME itself when it starts with '/'.
std::string DeviceNodeOf(const std::u16string& devicePath) {
    std::u16string name = devicePath;
    const size_t prefix = std::size(kDevicePrefix) - 1;
    if (name.compare(0, prefix, kDevicePrefix) == 0) name.erase(0, prefix);
    std::string utf8;
    if (!platform::PathToUtf8(name, utf8)) return std::string();
    if (utf8.empty() || utf8[0] == '/') return utf8;
    return "/dev/" + utf8;
}

bool ReadNumber(const std::string& path, uint64_t& value) {
    std::ifstream in(path);
    unsigned long long v = 0;
    if (!(in >> v)) return false;
    value = v;
    return true;
}

// The sysfs queue folder of the block device behind fd: the device's own for a block node,
// the one of the disk an sg node belongs to, else the one named after the node.
std::string QueueFolderOf(int fd, const std::string& node) {
    struct stat st;
    if (::fstat(fd, &st) == 0) {
        std::string id = std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
        if (S_ISBLK(st.st_mode)) return "/sys/dev/block/" + id + "/queue/";
        if (S_ISCHR(st.st_mode)) {
            std::string folder = "/sys/dev/char/" + id + "/device/block";
            if (DIR* dir = ::opendir(folder.c_str())) {
                std::string disk;
                while (dirent* e = ::readdir(dir))
                    if (e->d_name[0] != '.') {
                        disk = e->d_name;
                        break;
                    }
                ::closedir(dir);
                if (!disk.empty()) return "/sys/block/" + disk + "/queue/";
            }
        }
    }
    size_t slash = node.rfind('/');
    return "/sys/block/" + node.substr(slash == std::string::npos ? 0 : slash + 1) + "/queue/";
}

class CSgIoBackend : public CDeviceBackend {
public:
    explicit CSgIoBackend(std::string node) : m_node(std::move(node)) {}
    ~CSgIoBackend() override { Close(); }

    DWORD Open() override {
        if (m_fd >= 0) return 0;
        if (m_node.empty()) return ERROR_FILE_NOT_FOUND;
        // O_NONBLOCK so that a drive without a disc still opens. O_EXCL makes the open
        // exclusive where the kernel offers it: on a block node (/dev/srN) it fails while the
        // disc is mounted or another program holds the node exclusively, on an sg node while
        // any other program has it open; either is a second writer, 32 as for a shared file.
        int fd = ::open(m_node.c_str(), O_RDWR | O_NONBLOCK | O_EXCL | O_CLOEXEC);
        if (fd < 0)
            return errno == EBUSY ? ERROR_SHARING_VIOLATION : platform::ErrorFromPathErrno(errno, m_node);
        int version = 0;
        if (::ioctl(fd, SG_GET_VERSION_NUM, &version) != 0) {
            ::close(fd);  // a file or a device that takes no SCSI commands
            return ERROR_NOT_SUPPORTED;
        }
        m_fd = fd;
        m_cdromNode = ::ioctl(fd, CDROM_GET_CAPABILITY, 0) >= 0;
        ReadLimits();
        return 0;
    }

    DWORD Close() override {
        if (m_fd < 0) return 0;
        int rc = ::close(m_fd);
        m_fd = -1;  // the descriptor is gone even when close reports an error
        return rc == 0 ? 0 : platform::ErrorFromErrno(errno);
    }

    // Linux has no separate capabilities query; the block queue limits are the adapter's.
    DWORD QueryCapabilities(AdapterLimits&) override { return ERROR_NOT_SUPPORTED; }

    DWORD QueryAdapterDescriptor(uint32_t, AdapterLimits& limits) override {
        if (m_fd < 0) return ERROR_INVALID_HANDLE;
        limits = m_limits;
        return 0;
    }

    DWORD Execute(ScsiRequest& r) override {
        if (m_fd < 0) return ERROR_INVALID_HANDLE;
        if (r.CdbLength == 0 || r.CdbLength > sizeof r.Cdb) return ERROR_INVALID_PARAMETER;
        if (r.DataTransferLength != 0 && r.DataBuffer == nullptr) return ERROR_INVALID_PARAMETER;
        sg_io_hdr_t hdr;
        std::memset(&hdr, 0, sizeof hdr);
        hdr.interface_id = 'S';
        hdr.dxfer_direction = r.DataTransferLength == 0        ? SG_DXFER_NONE
                              : r.DataIn == SCSI_IOCTL_DATA_IN ? SG_DXFER_FROM_DEV
                                                               : SG_DXFER_TO_DEV;
        hdr.cmd_len = r.CdbLength;
        hdr.cmdp = r.Cdb;
        hdr.mx_sb_len = uint8_t(r.SenseInfoLength < sizeof r.Sense ? r.SenseInfoLength : sizeof r.Sense);
        hdr.sbp = r.Sense;
        hdr.dxfer_len = r.DataTransferLength;
        hdr.dxferp = r.DataBuffer;
        uint64_t ms = uint64_t(r.TimeOutValue) * 1000;
        hdr.timeout = ms > UINT32_MAX ? UINT32_MAX : unsigned(ms);
        int rc;
        do {
            rc = ::ioctl(m_fd, SG_IO, &hdr);
        } while (rc != 0 && errno == EINTR);

        const uint8_t op = r.Cdb[0];
        sgio::Reply reply;
        reply.ioctlErrno = rc != 0 ? errno : 0;
        reply.status = hdr.status;
        reply.hostStatus = hdr.host_status;
        reply.driverStatus = hdr.driver_status;
        reply.senseWritten = hdr.sb_len_wr;
        reply.resid = hdr.resid;
        reply.requested = hdr.dxfer_len;
        reply.wholeTransfer = hdr.dxfer_len != 0 && (op == mmc::OP_READ10 || op == mmc::OP_WRITE10 ||
                                                     op == mmc::OP_READ12 || op == mmc::OP_WRITE12);
        const sgio::Outcome outcome = sgio::Classify(reply, r.Sense, hdr.mx_sb_len);
        if (outcome.error != 0) return outcome.error;
        r.ScsiStatus = outcome.status;
        r.DataTransferLength = outcome.transferred;
        if (op == mmc::OP_PREVENT_ALLOW && r.ScsiStatus == SCSI_STATUS_GOOD)
            return KeepDoorState(r.Cdb[4] & 0x01);
        return 0;
    }

private:
    // The cdrom layer behind /dev/srN sends ALLOW MEDIUM REMOVAL when the last handle on the
    // node closes, unless CDROM_LOCKDOOR asked it to keep the door as it is: a lock taken
    // here must outlive this handle, as it does on a drive reached through /dev/sgN.
    DWORD KeepDoorState(bool locked) {
        if (!m_cdromNode) return 0;
        if (::ioctl(m_fd, CDROM_LOCKDOOR, locked ? 1 : 0) == 0) return 0;
        // An unlock that the layer refuses (EBUSY: other handles are open) changes nothing
        // the drive holds: the door is already unlocked by the command.
        if (!locked) return 0;
        return platform::ErrorFromErrno(errno);
    }

    void ReadLimits() {
        std::string queue = QueueFolderOf(m_fd, m_node);
        uint64_t kb = 0, mask = 0;
        uint64_t bytes = kDefaultMaxTransfer;
        if ((ReadNumber(queue + "max_sectors_kb", kb) || ReadNumber(queue + "max_hw_sectors_kb", kb)) &&
            kb != 0)
            bytes = kb * 1024 < kMaxTransferCap ? kb * 1024 : kMaxTransferCap;
        if (!ReadNumber(queue + "dma_alignment", mask) || mask > UINT32_MAX) mask = kDefaultAlignmentMask;
        // Enough pages that the page rule leaves the decision to the transfer length.
        uint32_t page = platform::GetPageSize();
        m_limits.MaximumTransferLength = uint32_t(bytes);
        m_limits.MaximumPhysicalPages = uint32_t((bytes + page - 1) / page + 1);
        m_limits.AlignmentMask = uint32_t(mask);
    }

    std::string m_node;
    int m_fd = -1;
    bool m_cdromNode = false;  // a node of the kernel's cdrom layer (/dev/srN)
    AdapterLimits m_limits{kDefaultMaxTransfer, 0, kDefaultAlignmentMask};
};

}  // namespace

std::unique_ptr<CDeviceBackend> CreatePlatformBackend(const std::u16string& devicePath) {
    return std::make_unique<CSgIoBackend>(DeviceNodeOf(devicePath));
}
