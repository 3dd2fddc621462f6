// Wire layout of the scan-application channel, shared by the sender
// (vnlxmain) and every listener (the scan application and its stand-in).
// Fixed-width fields in host byte order; no pointers travel on the wire.
#ifndef VNLX_FRONTEND_IPC_MSG_H
#define VNLX_FRONTEND_IPC_MSG_H

#include <cstddef>
#include <cstdint>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the channel's messages are little-endian");

// Socket-file id of the scan application's endpoint.
constexpr int IPC_SOCKID_HOST = 1;

// Message numbers; the high byte is the message class.
constexpr uint32_t IPC_MSG_ABORT       = 0x1000001;
constexpr uint32_t IPC_MSG_UPDATE      = 0x1000002;
constexpr uint32_t IPC_MSG_VIRUSSCAN   = 0x1000004;
constexpr uint32_t IPC_MSG_RESTART     = 0x1000010;
constexpr uint32_t IPC_MSG_REINIT      = 0x1000011;
constexpr uint32_t IPC_MSG_RTSCANSTART = 0x1000020;
constexpr uint32_t IPC_MSG_RTSCANSTOP  = 0x1000040;

constexpr uint32_t IpcMsgClass(uint32_t msgNo) { return msgNo >> 24; }

constexpr size_t IPC_PAYLOAD_SIZE = 8192;
constexpr size_t IPC_MSG_SIZE = 8204;

struct IpcMsg {
    int32_t pid;        // process id of the sender
    uint32_t msgNo;
    int32_t value;
    char payload[IPC_PAYLOAD_SIZE];
};

static_assert(sizeof(IpcMsg) == IPC_MSG_SIZE, "IpcMsg is 8204 bytes");
static_assert(offsetof(IpcMsg, pid) == 0, "pid at 0");
static_assert(offsetof(IpcMsg, msgNo) == 4, "msgNo at 4");
static_assert(offsetof(IpcMsg, value) == 8, "value at 8");
static_assert(offsetof(IpcMsg, payload) == 12, "payload at 12");

// One record of a chain message. The contents belong to the scan
// application; the link word is always 0 on the wire (the chain is held
// outside the records in memory, see CIpc).
constexpr size_t IPC_VIRUSINFO_SIZE = 2724;

struct VirusInfo {
    unsigned char info[2720];
    uint32_t link;
};

static_assert(sizeof(VirusInfo) == IPC_VIRUSINFO_SIZE, "VirusInfo is 2724 bytes");
static_assert(offsetof(VirusInfo, link) == 2720, "link word at 2720");

// A chain message of n records is 8204 + 2724 * (n - 1) bytes: record 1 is
// the payload, records 2.. follow the base message.
constexpr size_t IPC_VIRUSINFO_FIRST = offsetof(IpcMsg, payload);
constexpr size_t IPC_VIRUSINFO_MORE = IPC_MSG_SIZE;

static_assert(IPC_VIRUSINFO_SIZE <= IPC_PAYLOAD_SIZE, "record 1 fits the payload");

#endif
