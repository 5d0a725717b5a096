// CIscsiTarget: the listening socket, the login and full-feature phases of one connection,
// and the tasks (SCSI commands) with their data transfers (RFC 7143).
#include "iscsi/target.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <vector>

#include "iscsi/text.h"
#include "platform/bytes.h"

namespace {

constexpr size_t kBhs = 48;  // Basic Header Segment (RFC 7143 11.2.1)

// Operation codes (byte 0, low six bits).
constexpr uint8_t kNopOut = 0x00, kScsiCommand = 0x01, kTaskRequest = 0x02, kLoginRequest = 0x03,
                  kTextRequest = 0x04, kDataOut = 0x05, kLogoutRequest = 0x06;
constexpr uint8_t kNopIn = 0x20, kScsiResponse = 0x21, kTaskResponse = 0x22, kLoginResponse = 0x23,
                  kTextResponse = 0x24, kDataIn = 0x25, kLogoutResponse = 0x26, kR2t = 0x31, kReject = 0x3F;
constexpr uint8_t kImmediate = 0x40;                      // byte 0: I bit
constexpr uint8_t kFinal = 0x80;                          // byte 1: F bit
constexpr uint8_t kRead = 0x40, kWrite = 0x20;            // SCSI Command byte 1
constexpr uint8_t kTransit = 0x80, kContinue = 0x40;      // Login byte 1
constexpr uint8_t kStatusFlag = 0x01, kUnderflow = 0x02;  // Data-In / Response byte 1
constexpr uint32_t kReservedTag = 0xFFFFFFFF;

// Login stages.
constexpr uint8_t kSecurityStage = 0, kOperationalStage = 1, kFullFeature = 3;
// Login status class and detail (RFC 7143 11.13.5).
constexpr uint16_t kInitiatorError = 0x0200, kAuthFailure = 0x0201, kNotFound = 0x0203,
                   kUnsupportedVersion = 0x0205, kMissingParameter = 0x0207;
// Reject reasons (11.17.1).
constexpr uint8_t kCommandNotSupported = 0x05;

// What this target takes and offers.
constexpr uint32_t kMaxRecvSegment = 262144;   // our MaxRecvDataSegmentLength
constexpr uint32_t kLoginSegment = 8192;       // before negotiation (the default)
constexpr size_t kMaxLoginText = 65536;        // one login's text, all PDUs together
constexpr uint32_t kBurstLimit = 1u << 20;     // MaxBurstLength and FirstBurstLength at most
constexpr uint32_t kMaxTaskBytes = 16u << 20;  // the largest data transfer of one command
constexpr uint32_t kWindow = 16;               // commands the initiator may have queued
constexpr uint16_t kTsih = 1;
constexpr int kSendTimeoutSeconds = 30;

// SCSI status and sense the target builds itself (not from the drive).
constexpr uint8_t kCheckCondition = 0x02;

void FixedSense(uint8_t* sense, uint8_t key, uint8_t asc, uint8_t ascq) {
    std::memset(sense, 0, 18);
    sense[0] = 0x70;
    sense[2] = key;
    sense[7] = 10;
    sense[12] = asc;
    sense[13] = ascq;
}

struct Pdu {
    uint8_t bhs[kBhs];
    std::vector<uint8_t> ahs;
    std::vector<uint8_t> data;
    uint8_t Opcode() const { return bhs[0] & 0x3F; }
    bool ImmediateBit() const { return (bhs[0] & kImmediate) != 0; }
    uint32_t Itt() const { return GetBE32(bhs + 16); }
};

// One SCSI command with its data, from arrival until its response went out.
struct Task {
    uint32_t itt = 0;
    uint8_t lun[8] = {};
    uint8_t cdb[16] = {};
    uint32_t expected = 0;  // Expected Data Transfer Length
    bool read = false, write = false;
    std::vector<uint8_t> data;
    uint32_t received = 0;          // write data so far, in order from offset 0
    uint32_t unsolicitedLimit = 0;  // immediate and unsolicited data may reach this far
    bool unsolicitedDone = true;    // no more unsolicited Data-Out will come
    bool r2tOpen = false;           // an R2T is outstanding
    uint32_t r2tEnd = 0;            // its data ends here
    uint32_t ttt = 0;               // its Target Transfer Tag
    uint32_t r2tsn = 0;
    bool Ready() const { return !write || received == expected; }
};

}  // namespace

bool IsLoopbackAddress(const std::string& text) {
    in_addr a{};
    if (inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
    return (ntohl(a.s_addr) >> 24) == 127;
}

// ---- One connection -----------------------------------------------------------------------

class CIscsiTarget::Connection {
public:
    Connection(CIscsiTarget& target, int fd) : m_t(target), m_fd(fd) {}
    void Run();

private:
    bool ReadFull(uint8_t* out, size_t size);
    bool Send(uint8_t* bhs, const uint8_t* data, size_t size);
    // Reads one PDU, checking its lengths against what this phase may receive.
    bool ReadPdu(Pdu& pdu, uint32_t maxSegment);
    void FillSequence(uint8_t* bhs, bool advanceStatSn);

    bool Login();
    bool SendLoginResponse(const Pdu& request, uint8_t flags, uint16_t status, const iscsi::TextPairs& pairs);
    // Answers the negotiation keys; false (and status set) when the login cannot go on.
    bool Negotiate(const iscsi::TextPairs& offered, uint8_t stage, iscsi::TextPairs& answer,
                   uint16_t& status);

    bool FullFeature();
    bool OnCommand(Pdu& pdu);
    bool OnDataOut(const Pdu& pdu);
    bool OnNop(const Pdu& pdu);
    bool OnTask(const Pdu& pdu);
    bool OnText(const Pdu& pdu);
    bool OnLogout(const Pdu& pdu);
    bool SendReject(const Pdu& pdu, uint8_t reason);
    bool RunReadyTasks();
    bool SendR2t(Task& task);
    bool Execute(Task& task);
    bool SendResponse(const Task& task, uint8_t status, const uint8_t* sense, size_t senseLength,
                      uint32_t residual, bool underflow, uint8_t response = 0);
    void AcceptCmdSn(const Pdu& pdu);

    CIscsiTarget& m_t;
    int m_fd;
    bool m_discovery = false;
    // Sequence numbers.
    uint32_t m_statSn = 1, m_expCmdSn = 0;
    uint32_t m_nextTtt = 1;
    // Negotiated values (RFC 7143 13: the defaults until negotiated).
    uint32_t m_sendSegment = 8192;  // the initiator's MaxRecvDataSegmentLength
    uint32_t m_maxBurst = 262144, m_firstBurst = 65536;
    bool m_initialR2t = true, m_immediateData = true;
    std::deque<Task> m_tasks;
};

bool CIscsiTarget::Connection::ReadFull(uint8_t* out, size_t size) {
    size_t done = 0;
    while (done < size) {
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_t.m_wake[0], POLLIN, 0}};
        int n = ::poll(fds, 2, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (fds[1].revents != 0 || m_t.m_stop) return false;
        ssize_t got = ::recv(m_fd, out + done, size - done, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += size_t(got);
    }
    return true;
}

bool CIscsiTarget::Connection::Send(uint8_t* bhs, const uint8_t* data, size_t size) {
    bhs[4] = 0;
    bhs[5] = uint8_t(size >> 16);
    bhs[6] = uint8_t(size >> 8);
    bhs[7] = uint8_t(size);
    std::vector<uint8_t> out(bhs, bhs + kBhs);
    if (size != 0) {
        out.insert(out.end(), data, data + size);
        out.resize(out.size() + ((4 - size % 4) % 4), 0);
    }
    size_t done = 0;
    while (done < out.size()) {
        ssize_t sent = ::send(m_fd, out.data() + done, out.size() - done, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        done += size_t(sent);
    }
    return true;
}

bool CIscsiTarget::Connection::ReadPdu(Pdu& pdu, uint32_t maxSegment) {
    if (!ReadFull(pdu.bhs, kBhs)) return false;
    const size_t ahsBytes = size_t(pdu.bhs[4]) * 4;
    const uint32_t segment = (uint32_t(pdu.bhs[5]) << 16) | (uint32_t(pdu.bhs[6]) << 8) | pdu.bhs[7];
    if (segment > maxSegment) return false;
    pdu.ahs.assign(ahsBytes, 0);
    if (ahsBytes != 0 && !ReadFull(pdu.ahs.data(), ahsBytes)) return false;
    // Each AHS: 2 bytes of length (of its specific field), a type byte, then the field,
    // padded to 4 bytes; together they fill TotalAHSLength exactly.
    for (size_t at = 0; at < ahsBytes;) {
        if (ahsBytes - at < 4) return false;
        size_t length = GetBE16(&pdu.ahs[at]);
        size_t whole = (3 + length + 3) / 4 * 4;
        if (whole > ahsBytes - at) return false;
        at += whole;
    }
    const size_t padded = (size_t(segment) + 3) / 4 * 4;
    pdu.data.assign(padded, 0);
    if (padded != 0 && !ReadFull(pdu.data.data(), padded)) return false;
    pdu.data.resize(segment);
    return true;
}

void CIscsiTarget::Connection::FillSequence(uint8_t* bhs, bool advanceStatSn) {
    PutBE32(bhs + 24, m_statSn);
    if (advanceStatSn) ++m_statSn;
    PutBE32(bhs + 28, m_expCmdSn);
    PutBE32(bhs + 32, m_expCmdSn + kWindow - 1);
}

void CIscsiTarget::Connection::Run() {
    int one = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    timeval timeout{kSendTimeoutSeconds, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    if (Login()) FullFeature();
}

// ---- Login ----------------------------------------------------------------------------------

bool CIscsiTarget::Connection::SendLoginResponse(const Pdu& request, uint8_t flags, uint16_t status,
                                                 const iscsi::TextPairs& pairs) {
    uint8_t bhs[kBhs] = {};
    bhs[0] = kLoginResponse;
    bhs[1] = flags;
    std::memcpy(bhs + 8, request.bhs + 8, 6);  // ISID
    if ((flags & kTransit) != 0 && (flags & 0x03) == kFullFeature) PutBE16(bhs + 14, kTsih);
    PutBE32(bhs + 16, request.Itt());
    FillSequence(bhs, true);
    bhs[36] = uint8_t(status >> 8);
    bhs[37] = uint8_t(status);
    std::vector<uint8_t> text = iscsi::FormatText(pairs);
    return Send(bhs, text.data(), text.size());
}

bool CIscsiTarget::Connection::Negotiate(const iscsi::TextPairs& offered, uint8_t stage,
                                         iscsi::TextPairs& answer, uint16_t& status) {
    auto number = [&](const std::string& value, uint32_t low, uint32_t high, uint32_t& out) {
        std::optional<uint32_t> n = iscsi::ParseNumber(value);
        if (!n || *n < low || *n > high) return false;
        out = *n;
        return true;
    };
    for (const auto& [key, value] : offered) {
        uint32_t n = 0;
        if (key == "InitiatorName" || key == "InitiatorAlias" || key == "TargetName" ||
            key == "SessionType") {
            continue;  // declarations, checked at the first PDU
        } else if (key == "AuthMethod") {
            if (stage != kSecurityStage || !iscsi::ListHas(value, "None")) {
                status = kAuthFailure;
                return false;
            }
            answer.emplace_back(key, "None");
        } else if (key == "HeaderDigest" || key == "DataDigest") {
            answer.emplace_back(key, iscsi::ListHas(value, "None") ? "None" : "Reject");
        } else if (key == "MaxRecvDataSegmentLength") {
            // Declarative: what the initiator takes in one PDU.
            if (!number(value, 512, 16777215, n)) {
                status = kInitiatorError;
                return false;
            }
            m_sendSegment = n;
        } else if (key == "MaxBurstLength" || key == "FirstBurstLength") {
            if (!number(value, 512, 16777215, n)) {
                status = kInitiatorError;
                return false;
            }
            n = std::min(n, kBurstLimit);
            (key == "MaxBurstLength" ? m_maxBurst : m_firstBurst) = n;
            answer.emplace_back(key, std::to_string(n));
        } else if (key == "InitialR2T" || key == "ImmediateData") {
            if (value != "Yes" && value != "No") {
                status = kInitiatorError;
                return false;
            }
            // Both ways are served: the result is what the initiator offered.
            (key == "InitialR2T" ? m_initialR2t : m_immediateData) = value == "Yes";
            answer.emplace_back(key, value);
        } else if (key == "MaxConnections" || key == "MaxOutstandingR2T") {
            answer.emplace_back(key, "1");
        } else if (key == "ErrorRecoveryLevel" || key == "DefaultTime2Retain") {
            answer.emplace_back(key, "0");
        } else if (key == "DefaultTime2Wait") {
            answer.emplace_back(key, number(value, 0, 3600, n) ? value : "2");
        } else if (key == "DataPDUInOrder" || key == "DataSequenceInOrder") {
            answer.emplace_back(key, "Yes");
        } else if (key == "IFMarker" || key == "OFMarker") {
            answer.emplace_back(key, "No");
        } else {
            answer.emplace_back(key, "NotUnderstood");
        }
    }
    if (m_firstBurst > m_maxBurst) m_firstBurst = m_maxBurst;
    return true;
}

bool CIscsiTarget::Connection::Login() {
    std::vector<uint8_t> text;
    bool first = true, sentGroupTag = false, declaredSegment = false;
    for (;;) {
        Pdu pdu;
        if (!ReadPdu(pdu, kLoginSegment)) return false;
        if (pdu.Opcode() != kLoginRequest || !pdu.ahs.empty()) return false;
        const uint8_t flags = pdu.bhs[1];
        const uint8_t stage = (flags >> 2) & 0x03, next = flags & 0x03;
        const bool transit = (flags & kTransit) != 0, more = (flags & kContinue) != 0;
        if (pdu.bhs[3] != 0) return SendLoginResponse(pdu, 0, kUnsupportedVersion, {}), false;
        if (first) {
            m_expCmdSn = GetBE32(pdu.bhs + 24);
            if (GetBE16(pdu.bhs + 14) != 0) return SendLoginResponse(pdu, 0, kNotFound, {}), false;
        }
        if (stage != kSecurityStage && stage != kOperationalStage)
            return SendLoginResponse(pdu, 0, kInitiatorError, {}), false;
        if (transit && more) return SendLoginResponse(pdu, 0, kInitiatorError, {}), false;
        text.insert(text.end(), pdu.data.begin(), pdu.data.end());
        if (text.size() > kMaxLoginText) return SendLoginResponse(pdu, 0, kInitiatorError, {}), false;
        if (more) {  // the text goes on in the next PDU
            if (!SendLoginResponse(pdu, uint8_t(stage << 2 | next), 0, {})) return false;
            continue;
        }
        std::optional<iscsi::TextPairs> offered = iscsi::ParseText(text.data(), text.size());
        text.clear();
        if (!offered) return SendLoginResponse(pdu, 0, kInitiatorError, {}), false;

        iscsi::TextPairs answer;
        if (first) {
            first = false;
            std::string initiator, target, type = "Normal";
            for (const auto& [key, value] : *offered) {
                if (key == "InitiatorName") initiator = value;
                if (key == "TargetName") target = value;
                if (key == "SessionType") type = value;
            }
            m_discovery = type == "Discovery";
            if (initiator.empty() || (!m_discovery && target.empty()) || (type != "Normal" && !m_discovery))
                return SendLoginResponse(pdu, 0, kMissingParameter, {}), false;
            if (!m_discovery && target != m_t.m_options.targetName)
                return SendLoginResponse(pdu, 0, kNotFound, {}), false;
        }
        uint16_t status = 0;
        if (!Negotiate(*offered, stage, answer, status)) return SendLoginResponse(pdu, 0, status, {}), false;
        if (!sentGroupTag) {
            answer.emplace_back("TargetPortalGroupTag", "1");
            sentGroupTag = true;
        }
        if (stage == kOperationalStage && !declaredSegment) {
            answer.emplace_back("MaxRecvDataSegmentLength", std::to_string(kMaxRecvSegment));
            declaredSegment = true;
        }
        // The stage moves on as the initiator asks: security to operational or full feature,
        // operational to full feature.
        bool moves = transit && next > stage && next != 2;
        uint8_t reply = uint8_t(stage << 2 | (moves ? next : stage) | (moves ? kTransit : 0));
        if (moves && next == kFullFeature && !declaredSegment) {
            answer.emplace_back("MaxRecvDataSegmentLength", std::to_string(kMaxRecvSegment));
            declaredSegment = true;
        }
        if (!SendLoginResponse(pdu, reply, 0, answer)) return false;
        if (moves && next == kFullFeature) return true;
    }
}

// ---- Full feature phase -------------------------------------------------------------------

void CIscsiTarget::Connection::AcceptCmdSn(const Pdu& pdu) {
    if (pdu.ImmediateBit()) return;
    uint32_t cmdSn = GetBE32(pdu.bhs + 24);
    if (int32_t(cmdSn - m_expCmdSn) >= 0) m_expCmdSn = cmdSn + 1;
}

bool CIscsiTarget::Connection::FullFeature() {
    for (;;) {
        if (!RunReadyTasks()) return false;
        Pdu pdu;
        if (!ReadPdu(pdu, kMaxRecvSegment)) return false;
        if (!pdu.ahs.empty() && pdu.Opcode() != kScsiCommand) return false;
        bool ok = false;
        switch (pdu.Opcode()) {
            case kScsiCommand:
                ok = OnCommand(pdu);
                break;
            case kDataOut:
                ok = OnDataOut(pdu);
                break;
            case kNopOut:
                ok = OnNop(pdu);
                break;
            case kTaskRequest:
                ok = OnTask(pdu);
                break;
            case kTextRequest:
                ok = OnText(pdu);
                break;
            case kLogoutRequest:
                OnLogout(pdu);
                return true;
            case kLoginRequest:
                return false;  // a login in the full feature phase is a protocol error
            default:
                ok = SendReject(pdu, kCommandNotSupported);
                break;
        }
        if (!ok) return false;
    }
}

bool CIscsiTarget::Connection::SendReject(const Pdu& pdu, uint8_t reason) {
    uint8_t bhs[kBhs] = {};
    bhs[0] = kReject;
    bhs[1] = kFinal;
    bhs[2] = reason;
    PutBE32(bhs + 16, kReservedTag);
    FillSequence(bhs, true);
    return Send(bhs, pdu.bhs, kBhs);
}

bool CIscsiTarget::Connection::OnCommand(Pdu& pdu) {
    if (m_discovery) return false;                // a discovery session carries no commands
    if (m_tasks.size() >= kWindow) return false;  // more than the window allowed
    AcceptCmdSn(pdu);
    Task task;
    const uint8_t flags = pdu.bhs[1];
    task.itt = pdu.Itt();
    std::memcpy(task.lun, pdu.bhs + 8, 8);
    std::memcpy(task.cdb, pdu.bhs + 32, 16);
    task.expected = GetBE32(pdu.bhs + 20);
    task.read = (flags & kRead) != 0;
    task.write = (flags & kWrite) != 0;
    for (const Task& t : m_tasks)
        if (t.itt == task.itt) return false;  // a tag already in use
    if (task.expected != 0 && !task.read && !task.write) return false;
    if (task.expected > kMaxTaskBytes && task.write) return false;
    const size_t immediate = pdu.data.size();
    if (immediate != 0) {
        if (!task.write || !m_immediateData || immediate > m_firstBurst || immediate > task.expected)
            return false;
    }
    if (task.write) {
        task.unsolicitedLimit = m_initialR2t ? uint32_t(immediate) : std::min(m_firstBurst, task.expected);
        task.unsolicitedDone = (flags & kFinal) != 0;
        if (m_initialR2t && !task.unsolicitedDone) return false;  // no unsolicited Data-Out allowed
        task.data.assign(pdu.data.begin(), pdu.data.end());
        task.received = uint32_t(immediate);
    } else if ((flags & kFinal) == 0) {
        return false;  // only writes are followed by Data-Out
    }
    m_tasks.push_back(std::move(task));
    return true;
}

bool CIscsiTarget::Connection::OnDataOut(const Pdu& pdu) {
    const uint32_t itt = pdu.Itt(), ttt = GetBE32(pdu.bhs + 20), offset = GetBE32(pdu.bhs + 40);
    const bool final = (pdu.bhs[1] & kFinal) != 0;
    auto it = std::find_if(m_tasks.begin(), m_tasks.end(), [&](const Task& t) { return t.itt == itt; });
    if (it == m_tasks.end() || !it->write) return false;
    Task& task = *it;
    const uint32_t size = uint32_t(pdu.data.size());
    // In order (DataPDUInOrder and DataSequenceInOrder are Yes): each PDU continues the last.
    if (offset != task.received) return false;
    uint32_t end = 0;
    if (ttt == kReservedTag) {
        if (task.unsolicitedDone) return false;
        end = task.unsolicitedLimit;
    } else {
        if (!task.r2tOpen || ttt != task.ttt) return false;
        end = task.r2tEnd;
    }
    if (size > end - task.received) return false;
    if (task.data.size() < size_t(task.received) + size) task.data.resize(size_t(task.received) + size);
    std::memcpy(task.data.data() + task.received, pdu.data.data(), size);
    task.received += size;
    if (final) {
        if (ttt == kReservedTag) {
            task.unsolicitedDone = true;
        } else {
            if (task.received != task.r2tEnd) return false;  // the burst ended short
            task.r2tOpen = false;
        }
    }
    return true;
}

bool CIscsiTarget::Connection::SendR2t(Task& task) {
    const uint32_t length = std::min(m_maxBurst, task.expected - task.received);
    task.data.resize(task.expected);
    task.r2tOpen = true;
    task.r2tEnd = task.received + length;
    task.ttt = m_nextTtt++;
    if (task.ttt == kReservedTag) task.ttt = m_nextTtt++;
    uint8_t bhs[kBhs] = {};
    bhs[0] = kR2t;
    bhs[1] = kFinal;
    std::memcpy(bhs + 8, task.lun, 8);
    PutBE32(bhs + 16, task.itt);
    PutBE32(bhs + 20, task.ttt);
    FillSequence(bhs, false);
    PutBE32(bhs + 36, task.r2tsn++);
    PutBE32(bhs + 40, task.received);
    PutBE32(bhs + 44, length);
    return Send(bhs, nullptr, 0);
}

bool CIscsiTarget::Connection::RunReadyTasks() {
    while (!m_tasks.empty()) {
        Task& head = m_tasks.front();
        if (head.Ready()) {
            if (!Execute(head)) return false;
            m_tasks.pop_front();
            continue;
        }
        // The head waits for data: ask for the next burst once the unsolicited part is in.
        if (head.unsolicitedDone && !head.r2tOpen) return SendR2t(head);
        return true;
    }
    return true;
}

bool CIscsiTarget::Connection::SendResponse(const Task& task, uint8_t status, const uint8_t* sense,
                                            size_t senseLength, uint32_t residual, bool underflow,
                                            uint8_t response) {
    uint8_t bhs[kBhs] = {};
    bhs[0] = kScsiResponse;
    bhs[1] = uint8_t(kFinal | (underflow && residual != 0 ? kUnderflow : 0));
    bhs[2] = response;
    bhs[3] = status;
    PutBE32(bhs + 16, task.itt);
    FillSequence(bhs, true);
    if (underflow) PutBE32(bhs + 44, residual);
    std::vector<uint8_t> data;
    if (senseLength != 0) {
        data.resize(2 + senseLength);
        PutBE16(data.data(), uint16_t(senseLength));
        std::memcpy(data.data() + 2, sense, senseLength);
    }
    return Send(bhs, data.data(), data.size());
}

bool CIscsiTarget::Connection::Execute(Task& task) {
    static const uint8_t kLunZero[8] = {};
    uint8_t sense[18];
    if (std::memcmp(task.lun, kLunZero, 8) != 0) {
        // Only LUN 0 exists: INQUIRY reports no device there, the rest fails.
        if (task.cdb[0] == 0x12 && task.read) {
            uint8_t none[36] = {0x7F};
            uint32_t n = std::min<uint32_t>(task.expected, sizeof none);
            task.data.assign(none, none + n);
        } else {
            FixedSense(sense, 0x05, 0x25, 0x00);
            return SendResponse(task, kCheckCondition, sense, sizeof sense, task.expected, task.read);
        }
    }
    if (task.read && task.write) {  // bidirectional commands are not served
        FixedSense(sense, 0x05, 0x24, 0x00);
        return SendResponse(task, kCheckCondition, sense, sizeof sense, task.expected, true);
    }
    if (task.read && task.expected > kMaxTaskBytes) {
        FixedSense(sense, 0x05, 0x24, 0x00);
        return SendResponse(task, kCheckCondition, sense, sizeof sense, task.expected, true);
    }

    ScsiRequest r{};
    r.Length = 44;
    // The CDB field holds 16 bytes; a command of a vendor group is taken as all of them.
    const uint8_t cdbLength = mmc::CdbLengthOf(task.cdb[0]);
    r.CdbLength = cdbLength != 0 ? cdbLength : 16;
    r.SenseInfoLength = sizeof r.Sense;
    r.DataIn = task.read ? SCSI_IOCTL_DATA_IN : SCSI_IOCTL_DATA_OUT;
    r.DataTransferLength = task.expected;
    r.TimeOutValue = 60;
    r.SenseInfoOffset = offsetof(ScsiRequest, Sense);
    std::memcpy(r.Cdb, task.cdb, 16);
    if (task.read) task.data.assign(task.expected, 0);
    r.DataBuffer = task.expected != 0 ? task.data.data() : nullptr;
    DWORD error = m_t.m_drive.Execute(r);
    m_t.LogCommand(r, task.expected, error);
    ++m_t.m_commands;
    if (task.cdb[0] == mmc::OP_WRITE12 && (task.cdb[10] & mmc::STREAMING_BIT) != 0) ++m_t.m_streamingWrites;

    if (error == ERROR_INVALID_PARAMETER) {
        // The request itself does not fit the command (data phase, size): a CDB error.
        FixedSense(sense, 0x05, 0x24, 0x00);
        return SendResponse(task, kCheckCondition, sense, sizeof sense, task.expected, task.read);
    }
    if (error != 0) return SendResponse(task, 0, nullptr, 0, 0, false, 0x01);  // target failure
    if (r.ScsiStatus != SCSI_STATUS_GOOD) {
        size_t senseLength = std::min<size_t>(8 + size_t(r.Sense[7]), sizeof r.Sense);
        return SendResponse(task, r.ScsiStatus, r.Sense, senseLength, task.read ? task.expected : 0,
                            task.read);
    }
    const uint32_t moved = task.read ? std::min(r.DataTransferLength, task.expected) : 0;
    const uint32_t residual = task.read ? task.expected - moved : 0;
    if (!task.read || moved == 0) return SendResponse(task, 0, nullptr, 0, residual, task.read);

    // Data-In PDUs of at most the initiator's segment size; F closes each burst, and the
    // last PDU carries the status.
    uint32_t dataSn = 0;
    for (uint32_t offset = 0; offset < moved;) {
        const uint32_t burstEnd = std::min(moved, (offset / m_maxBurst + 1) * m_maxBurst);
        const uint32_t size = std::min(m_sendSegment, burstEnd - offset);
        const bool last = offset + size == moved;
        uint8_t bhs[kBhs] = {};
        bhs[0] = kDataIn;
        bhs[1] = uint8_t((offset + size == burstEnd ? kFinal : 0) |
                         (last ? kStatusFlag | (residual != 0 ? kUnderflow : 0) : 0));
        PutBE32(bhs + 16, task.itt);
        PutBE32(bhs + 20, kReservedTag);
        if (last) {
            FillSequence(bhs, true);
            PutBE32(bhs + 44, residual);
        } else {
            PutBE32(bhs + 28, m_expCmdSn);
            PutBE32(bhs + 32, m_expCmdSn + kWindow - 1);
        }
        PutBE32(bhs + 36, dataSn++);
        PutBE32(bhs + 40, offset);
        if (!Send(bhs, task.data.data() + offset, size)) return false;
        offset += size;
    }
    return true;
}

bool CIscsiTarget::Connection::OnNop(const Pdu& pdu) {
    AcceptCmdSn(pdu);
    if (pdu.Itt() == kReservedTag) return true;  // an answer to a ping of ours: none are sent
    uint8_t bhs[kBhs] = {};
    bhs[0] = kNopIn;
    bhs[1] = kFinal;
    std::memcpy(bhs + 8, pdu.bhs + 8, 8);
    PutBE32(bhs + 16, pdu.Itt());
    PutBE32(bhs + 20, kReservedTag);
    FillSequence(bhs, true);
    const size_t echo = std::min<size_t>(pdu.data.size(), m_sendSegment);
    return Send(bhs, pdu.data.data(), echo);
}

bool CIscsiTarget::Connection::OnTask(const Pdu& pdu) {
    AcceptCmdSn(pdu);
    const uint8_t function = pdu.bhs[1] & 0x7F;
    uint8_t response = 0;  // function complete
    switch (function) {
        case 1: {  // ABORT TASK: one that still waits for its data is dropped unwritten
            const uint32_t referenced = GetBE32(pdu.bhs + 20);
            auto it = std::find_if(m_tasks.begin(), m_tasks.end(),
                                   [&](const Task& t) { return t.itt == referenced; });
            if (it != m_tasks.end()) m_tasks.erase(it);
            break;
        }
        case 2:  // ABORT TASK SET
        case 4:  // CLEAR TASK SET
            m_tasks.clear();
            break;
        case 5:  // LOGICAL UNIT RESET
        case 6:  // TARGET WARM RESET
        case 7:  // TARGET COLD RESET
            m_tasks.clear();
            m_t.m_drive.ResetOccurred();
            break;
        default:
            response = 5;  // function not supported
            break;
    }
    uint8_t bhs[kBhs] = {};
    bhs[0] = kTaskResponse;
    bhs[1] = kFinal;
    bhs[2] = response;
    PutBE32(bhs + 16, pdu.Itt());
    FillSequence(bhs, true);
    return Send(bhs, nullptr, 0);
}

bool CIscsiTarget::Connection::OnText(const Pdu& pdu) {
    AcceptCmdSn(pdu);
    if ((pdu.bhs[1] & kContinue) != 0) return false;  // no text here needs more than one PDU
    std::optional<iscsi::TextPairs> offered = iscsi::ParseText(pdu.data.data(), pdu.data.size());
    if (!offered) return false;
    iscsi::TextPairs answer;
    for (const auto& [key, value] : *offered) {
        if (key == "SendTargets") {
            if (value == "All" || value == m_t.m_options.targetName || (value.empty() && !m_discovery)) {
                sockaddr_in local{};
                socklen_t size = sizeof local;
                char address[INET_ADDRSTRLEN] = "127.0.0.1";
                if (::getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &size) == 0)
                    ::inet_ntop(AF_INET, &local.sin_addr, address, sizeof address);
                answer.emplace_back("TargetName", m_t.m_options.targetName);
                answer.emplace_back("TargetAddress", std::string(address) + ":" +
                                                         std::to_string(ntohs(local.sin_port)) + ",1");
            }
        } else {
            answer.emplace_back(key, "NotUnderstood");
        }
    }
    std::vector<uint8_t> text = iscsi::FormatText(answer);
    if (text.size() > m_sendSegment) return false;
    uint8_t bhs[kBhs] = {};
    bhs[0] = kTextResponse;
    bhs[1] = kFinal;
    PutBE32(bhs + 16, pdu.Itt());
    PutBE32(bhs + 20, kReservedTag);
    FillSequence(bhs, true);
    return Send(bhs, text.data(), text.size());
}

bool CIscsiTarget::Connection::OnLogout(const Pdu& pdu) {
    AcceptCmdSn(pdu);
    m_tasks.clear();  // commands still waiting for data are dropped unwritten
    uint8_t bhs[kBhs] = {};
    bhs[0] = kLogoutResponse;
    bhs[1] = kFinal;
    PutBE32(bhs + 16, pdu.Itt());
    FillSequence(bhs, true);
    return Send(bhs, nullptr, 0);
}

// ---- The listener ---------------------------------------------------------------------------

CIscsiTarget::CIscsiTarget(CEmulatedDrive& drive, Options options)
    : m_drive(drive), m_options(std::move(options)) {}

CIscsiTarget::~CIscsiTarget() {
    if (m_listen >= 0) ::close(m_listen);
    for (int fd : m_wake)
        if (fd >= 0) ::close(fd);
}

DWORD CIscsiTarget::Listen() {
    in_addr address{};
    if (inet_pton(AF_INET, m_options.address.c_str(), &address) != 1) return ERROR_INVALID_PARAMETER;
    if (!m_options.allowRemote && !IsLoopbackAddress(m_options.address)) return ERROR_INVALID_PARAMETER;
    if (m_wake[0] < 0 && ::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) return ERROR_GEN_FAILURE;
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen < 0) return ERROR_GEN_FAILURE;
    int one = 1;
    ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in bind{};
    bind.sin_family = AF_INET;
    bind.sin_addr = address;
    bind.sin_port = htons(m_options.port);
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&bind), sizeof bind) != 0)
        return errno == EADDRINUSE ? ERROR_SHARING_VIOLATION : ERROR_ACCESS_DENIED;
    if (::listen(m_listen, 1) != 0) return ERROR_GEN_FAILURE;
    sockaddr_in bound{};
    socklen_t size = sizeof bound;
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&bound), &size);
    m_port = ntohs(bound.sin_port);
    return 0;
}

void CIscsiTarget::Stop() {
    m_stop = true;
    if (m_wake[1] >= 0) {
        char byte = 1;
        ssize_t ignored = ::write(m_wake[1], &byte, 1);
        (void)ignored;
    }
}

DWORD CIscsiTarget::Serve() {
    if (m_listen < 0) return ERROR_INVALID_HANDLE;
    while (!m_stop) {
        pollfd fds[2] = {{m_listen, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return ERROR_GEN_FAILURE;
        }
        if (fds[1].revents != 0 || m_stop) break;
        int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ServeConnection(fd);
        ::close(fd);
    }
    return 0;
}

void CIscsiTarget::ServeConnection(int fd) { Connection(*this, fd).Run(); }

void CIscsiTarget::LogCommand(const ScsiRequest& r, uint32_t expected, DWORD error) {
    if (!m_options.log) return;
    char line[160];
    int n = 0;
    for (uint8_t i = 0; i < r.CdbLength && i < 16; ++i)
        n += std::snprintf(line + n, sizeof line - size_t(n), "%02X", r.Cdb[i]);
    const char* direction = expected == 0 ? "-" : r.DataIn == SCSI_IOCTL_DATA_IN ? "in" : "out";
    if (error != 0)
        std::snprintf(line + n, sizeof line - size_t(n), " %s %u transport %u", direction, expected, error);
    else if (r.ScsiStatus == SCSI_STATUS_GOOD)
        std::snprintf(line + n, sizeof line - size_t(n), " %s %u good", direction, expected);
    else
        std::snprintf(line + n, sizeof line - size_t(n), " %s %u check %02X/%02X/%02X", direction, expected,
                      r.Sense[2] & 0x0F, r.Sense[12], r.Sense[13]);
    std::fprintf(m_options.log, "%s\n", line);
    std::fflush(m_options.log);
}
