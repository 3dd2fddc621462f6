// The scan-application channel: one fixed-layout message per Unix stream
// connection, no reply. The client half sends (vnlxmain), the server half
// accepts and reads (the scan application).
#ifndef VNLX_FRONTEND_IPC_H
#define VNLX_FRONTEND_IPC_H

#include "frontend/ipc_msg.h"

#include <cstdint>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <vector>

// The records of a chain message in chain order, as the sender hands them
// to usrMsg2IpcBuf/sendToServer for the chain kinds. A null entry ends the
// chain.
typedef std::vector<const VirusInfo *> VirusInfoChain;

struct IpcPortEntry {
    int id;
    uint16_t port;      // base port; 0 ends the table
};

struct MsgNo2StrEntry {
    uint32_t msgNo;
    const char *text;   // null ends the table
};

extern const IpcPortEntry IpcPortTable[];
extern const MsgNo2StrEntry MsgNo2StrTable[];

// Process-wide bookkeeping of the listening sockets: the highest listening
// descriptor (0 at start, -1 once the last one is closed) and their count.
extern int selwidth;
extern int g_iListenSockCount;

// Fills a Unix address with at most the first 107 characters of path and
// returns the address length: the stored path's length plus the family.
socklen_t IpcSockAddr(const char *path, struct sockaddr_un *addr);

// Waits up to seconds (0: no limit) until a descriptor of readable, from 0
// to selwidth, can be read. The result of select; -1 with EINVAL when no
// listening socket is open.
int recvWaitFromClient(fd_set *readable, int seconds);

class CIpc {
public:
    CIpc();
    ~CIpc();

    CIpc(const CIpc &) = delete;
    CIpc &operator=(const CIpc &) = delete;

    // Client half.
    bool connectToServer(int id, int seqno);
    bool sendToServer(uint32_t msgNo, int32_t value, const void *payload);
    void disconnect();
    // The payload is read by the kind of msgNo: 8 or 12 bytes of data, a
    // C string, or a VirusInfoChain. Null leaves the payload zero. The
    // message is malloc'd; the caller frees it. Class 4 and numbers
    // without a payload kind end the process with status 1.
    IpcMsg *usrMsg2IpcBuf(uint32_t msgNo, int32_t value, const void *payload, int *size);
    int getSockPortNum(int id, int seqno, uint16_t *port);
    int createSocket(int id, int seqno);
    void off_status();
    int getSock();
    const char *MsgNo2Str(uint32_t msgNo);

    // Server half.
    int connectFromClient(int id, int seqno);
    bool eventFromClient(fd_set *readable);
    bool recvFromClient();
    // The last message read, null when none or when the connection was
    // empty. It stays owned by this object until the next recvFromClient.
    IpcMsg *getRecvedMsg();
    // Bytes of the last message as read from the connection.
    int getRecvedSize();
    // The records of the last message in chain order: the payload and every
    // 2724-byte record from offset 8204 on; empty when nothing was read.
    const std::vector<VirusInfo *> &getRecvedVirusInfo();
    // SIGINT to the client process pid; nothing for a pid of 1 or less or
    // for this process.
    void sendAbortToClient(int pid);
    void closeSocket();
    void disconnectClient();

    int sockfile_id;
    int seqno;
    int sock;
    int clientSock;
    IpcMsg *pIpcMsg;

private:
    bool connectToServer2();
    void dropRecvedMsg();

    int iRecvedSize;
    std::vector<VirusInfo *> vecVirusInfo;
};

#endif
