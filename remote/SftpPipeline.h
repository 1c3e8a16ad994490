#pragma once

// Many read or write requests of one open file in flight on the SFTP channel.
// The library's own calls wait for every write's answer, and its reads grow
// the channel window by little more than a megabyte: on a link with a round
// trip of 20 ms either leaves most of the line idle. Here the requests go out
// as SFTP packets on the session's channel, and the answers are read back in
// large pieces, which also lets the window grow to what is in flight.
//
// While requests are out, nothing else may use the SFTP session: every byte
// on the channel is an answer to one of them. Before any other call of the
// library, Receive until Outstanding() is 0. Internal to the SFTP client.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct sftp_file_struct;

// One answer to a read or a write.
struct TSftpReply {
    uint32_t Id = 0;
    // SSH_FX_OK for data; else the status the server answered.
    uint32_t Status = 0;
    std::string Message; // of a failure status
    const char *Data = nullptr; // valid until the next Space
    uint32_t Size = 0;
};

// The bytes of the channel as they arrive, cut into answers. Knows which
// requests are in flight: an answer to none of them, one of the wrong kind
// (data for a write, "OK" or more data than asked for a read) or anything
// that is no answer puts the channel out of step for good.
class TSftpReplies {
public:
    // Input of InputSize bytes, at least room for two whole packets.
    explicit TSftpReplies(size_t InputSize = 8 * 1024 * 1024);

    // A read of up to Size bytes, or a write.
    void Expect(uint32_t Id, bool Read, uint32_t Size) { FInFlight.push_back({Id, Read, Size}); }
    int Outstanding() const { return int(FInFlight.size()); }

    enum TNext { nxMore, nxReply, nxBroken };
    // The next whole answer; nxMore when its bytes are still to come.
    TNext Next(TSftpReply &Reply);
    // Where the next bytes go (room for at least a whole packet), and how
    // many they may be; then Added with how many came.
    char *Space(size_t &Room);
    void Added(size_t Count) { FEnd += Count; }

private:
    // The length of the complete packet at the front of the input, 0 if
    // incomplete; -1 when it cannot be an SFTP packet.
    int64_t Complete() const;
    bool Parse(const char *P, const char *End, TSftpReply &Reply);

    size_t FInputSize;
    std::unique_ptr<char[]> FIn; // left uninitialised: a small file touches little of it
    size_t FBegin = 0; // first unparsed byte of FIn
    size_t FEnd = 0;   // end of the bytes read into FIn
    struct TRequest {
        uint32_t Id;
        bool Read;
        uint32_t Size;
    };
    std::vector<TRequest> FInFlight; // a few dozen: searched from the front

    bool FBroken = false;
};

class TSftpPipeline {
public:
    explicit TSftpPipeline(sftp_file_struct *File);

    using TReply = TSftpReply;

    // False when the session failed underneath (then it is gone).
    bool SendWrite(uint64_t Offset, const char *Data, uint32_t Size, uint32_t &Id);
    bool SendRead(uint64_t Offset, uint32_t Size, uint32_t &Id);
    // Waits for the next answer, whichever request it belongs to. False when
    // the session failed or the server answered something no request asked.
    bool Receive(TReply &Reply);
    int Outstanding() const { return FReplies.Outstanding(); }

private:
    bool Send(uint8_t Type, uint64_t Offset, uint32_t Size, const char *Data, uint32_t &Id);

    sftp_file_struct *FFile;
    std::vector<char> FOut;
    TSftpReplies FReplies;
};
