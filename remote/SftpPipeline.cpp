#include "SftpPipeline.h"

#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <algorithm>
#include <cstring>

namespace {

// SFTP version 3 packet types and the largest packet OpenSSH accepts.
constexpr uint8_t FxpRead = 5;
constexpr uint8_t FxpWrite = 6;
constexpr uint8_t FxpStatus = 101;
constexpr uint8_t FxpData = 103;
constexpr uint32_t MaxPacket = 256 * 1024;

char *Put32(char *Out, uint32_t V)
{
    for (int i = 0; i < 4; ++i)
        *Out++ = char(V >> (24 - 8 * i));
    return Out;
}

char *Put64(char *Out, uint64_t V)
{
    return Put32(Put32(Out, uint32_t(V >> 32)), uint32_t(V));
}

uint32_t Get32(const char *P)
{
    const auto *u = reinterpret_cast<const unsigned char *>(P);
    return uint32_t(u[0]) << 24 | uint32_t(u[1]) << 16 | uint32_t(u[2]) << 8 | uint32_t(u[3]);
}

} // namespace

TSftpPipeline::TSftpPipeline(sftp_file_struct *File) : FFile(File) {}

bool TSftpPipeline::Send(uint8_t Type, uint64_t Offset, uint32_t Size, const char *Data, uint32_t &Id)
{
    sftp_session sftp = FFile->sftp;
    Id = ++sftp->id_counter;
    const uint32_t handleLen = uint32_t(ssh_string_len(FFile->handle));
    const auto *handle = static_cast<const char *>(ssh_string_data(FFile->handle));
    const size_t payload = Data ? Size : 0;
    // length, type, id, handle, offset, size, data
    FOut.resize(4 + 1 + 4 + 4 + handleLen + 8 + 4 + payload);
    char *p = Put32(FOut.data(), uint32_t(FOut.size() - 4));
    *p++ = char(Type);
    p = Put32(p, Id);
    p = Put32(p, handleLen);
    std::memcpy(p, handle, handleLen);
    p = Put32(Put64(p + handleLen, Offset), Size);
    if (payload)
        std::memcpy(p, Data, payload);
    // A partial write leaves the channel mid-packet: the session is unusable.
    if (ssh_channel_write(sftp->channel, FOut.data(), uint32_t(FOut.size())) != int(FOut.size()))
        return false;
    FReplies.Expect(Id, Type == FxpRead, Size);
    return true;
}

bool TSftpPipeline::SendWrite(uint64_t Offset, const char *Data, uint32_t Size, uint32_t &Id)
{
    return Send(FxpWrite, Offset, Size, Data, Id);
}

bool TSftpPipeline::SendRead(uint64_t Offset, uint32_t Size, uint32_t &Id)
{
    return Send(FxpRead, Offset, Size, nullptr, Id);
}

bool TSftpPipeline::Receive(TReply &Reply)
{
    for (;;) {
        switch (FReplies.Next(Reply)) {
        case TSftpReplies::nxReply:
            return true;
        case TSftpReplies::nxBroken:
            return false;
        case TSftpReplies::nxMore:
            break;
        }
        // Only answers to our requests can arrive, so reading ahead of the
        // packet takes nothing that belongs to anyone else.
        size_t room = 0;
        char *space = FReplies.Space(room);
        const int n = ssh_channel_read(FFile->sftp->channel, space, uint32_t(room), 0);
        if (n < 0)
            return false;
        if (n == 0 && (ssh_channel_is_eof(FFile->sftp->channel) || !ssh_is_connected(FFile->sftp->session)))
            return false;
        FReplies.Added(size_t(n));
    }
}

// The input is read in pieces as large as it is: the library grows the
// channel window to the size asked for, so the server may send that much
// before it waits.
TSftpReplies::TSftpReplies(size_t InputSize)
    : FInputSize(std::max(InputSize, 2 * (4 + size_t(MaxPacket)))), FIn(new char[FInputSize])
{
}

int64_t TSftpReplies::Complete() const
{
    const size_t have = FEnd - FBegin;
    if (have < 4)
        return 0;
    const uint32_t length = Get32(FIn.get() + FBegin);
    if (length < 5 || length > MaxPacket)
        return -1;
    return have >= 4 + size_t(length) ? int64_t(4 + length) : 0;
}

char *TSftpReplies::Space(size_t &Room)
{
    if (FBegin == FEnd)
        FBegin = FEnd = 0;
    if (FInputSize - FEnd < 4 + MaxPacket) {
        std::memmove(FIn.get(), FIn.get() + FBegin, FEnd - FBegin);
        FEnd -= FBegin;
        FBegin = 0;
    }
    Room = FInputSize - FEnd;
    return FIn.get() + FEnd;
}

TSftpReplies::TNext TSftpReplies::Next(TSftpReply &Reply)
{
    if (FBroken)
        return nxBroken;
    const int64_t packet = Complete();
    if (packet == 0 && !FInFlight.empty())
        return nxMore;
    // Bytes no request asked for, or no packet at all.
    if (packet <= 0) {
        FBroken = true;
        return nxBroken;
    }
    const char *p = FIn.get() + FBegin + 4;
    FBegin += size_t(packet);
    FBroken = !Parse(p, p + packet - 4, Reply);
    return FBroken ? nxBroken : nxReply;
}

bool TSftpReplies::Parse(const char *P, const char *End, TSftpReply &Reply)
{
    const uint8_t type = uint8_t(*P++);
    if (End - P < 4)
        return false;
    Reply = TSftpReply();
    Reply.Id = Get32(P);
    P += 4;
    const auto found
        = std::find_if(FInFlight.begin(), FInFlight.end(), [&](const TRequest &R) { return R.Id == Reply.Id; });
    if (found == FInFlight.end())
        return false;
    const TRequest request = *found;
    FInFlight.erase(found);
    if (type == FxpData) {
        if (!request.Read || End - P < 4 || Get32(P) > uint32_t(End - P - 4) || Get32(P) > request.Size)
            return false;
        Reply.Size = Get32(P);
        Reply.Data = P + 4;
        return true;
    }
    if (type != FxpStatus || End - P < 4)
        return false;
    Reply.Status = Get32(P);
    // "OK" would read as the end of the file: a read ends in data, EOF or a failure.
    if (request.Read && Reply.Status == SSH_FX_OK)
        return false;
    P += 4;
    if (End - P >= 4 && Get32(P) <= uint32_t(End - P - 4))
        Reply.Message.assign(P + 4, Get32(P));
    return true;
}
