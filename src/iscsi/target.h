// CIscsiTarget: the emulated DVD-RAM drive served as an iSCSI target
// over TCP (RFC 7143), so that any initiator (QEMU for a guest, an operating system's own) sees
// a DVD-RAM writer. One session of one connection at a time, one LUN (0).
//
// What it speaks: login with text negotiation (AuthMethod None; no digests; error recovery
// level 0), SCSI Command with Data-In, Data-Out after R2T or as immediate and unsolicited data
// as negotiated, SCSI Response with sense, NOP-Out/NOP-In, Task Management, Text
// (SendTargets) and Logout. Every field of every PDU is outside input and is checked before
// use: a malformed PDU closes the connection, and a write command runs only once all of its
// data has arrived, so a connection that breaks off writes nothing.
//
// Commands run one after the other, in the order they arrive; each is logged (the CDB, the
// data length and direction, the status and sense) when a log is given.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

#include "scsi/emulated_drive.h"

class CIscsiTarget {
public:
    struct Options {
        std::string address = "127.0.0.1";  // IPv4 address to listen on
        uint16_t port = 0;                  // 0: a free port the system picks
        bool allowRemote = false;           // needed for an address that is not loopback
        std::string targetName = "iqn.2026-12.org.quarto:dvdram";
        FILE* log = nullptr;  // one line per command, flushed as it goes
    };

    // The drive stays the caller's and must be open; the target sends it commands only.
    CIscsiTarget(CEmulatedDrive& drive, Options options);
    ~CIscsiTarget();
    CIscsiTarget(const CIscsiTarget&) = delete;
    CIscsiTarget& operator=(const CIscsiTarget&) = delete;

    // Binds and listens. Returns 0, or a Win32 code: 87 for an address that is not an IPv4
    // address or is not loopback without allowRemote, another code when the socket fails.
    DWORD Listen();
    // The port listened on (after Listen).
    uint16_t Port() const { return m_port; }
    // Serves connections one after the other until Stop. Returns 0 when stopped.
    DWORD Serve();
    // Runs one connection on fd, a connected stream socket (one end of a socket pair will
    // do), until it ends; fd stays the caller's. Needs no Listen.
    void ServeConnection(int fd);
    // Asks Serve to return: async-signal-safe, callable from any thread or a signal handler.
    // A command under way is finished first; one still waiting for its data is dropped.
    void Stop();
    // Commands the drive ran, and those of them that were streaming writes, since start.
    uint64_t Commands() const { return m_commands; }
    uint64_t StreamingWrites() const { return m_streamingWrites; }

private:
    class Connection;
    friend class Connection;
    void LogCommand(const ScsiRequest& r, uint32_t expected, DWORD error);

    CEmulatedDrive& m_drive;
    Options m_options;
    int m_listen = -1;
    int m_wake[2] = {-1, -1};  // Stop writes a byte here; waits watch the other end
    std::atomic<bool> m_stop{false};
    uint16_t m_port = 0;
    uint64_t m_commands = 0, m_streamingWrites = 0;
};

// True when text is a dotted IPv4 address in 127.0.0.0/8.
bool IsLoopbackAddress(const std::string& text);
