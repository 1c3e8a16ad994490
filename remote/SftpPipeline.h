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

class TSftpPipeline {
public:
    explicit TSftpPipeline(sftp_file_struct *File);

    struct TReply {
        uint32_t Id = 0;
        // SSH_FX_OK for data; else the status the server answered.
        uint32_t Status = 0;
        std::string Message; // of a failure status
        const char *Data = nullptr; // valid until the next Receive
        uint32_t Size = 0;
    };

    // False when the session failed underneath (then it is gone).
    bool SendWrite(uint64_t Offset, const char *Data, uint32_t Size, uint32_t &Id);
    bool SendRead(uint64_t Offset, uint32_t Size, uint32_t &Id);
    // Waits for the next answer, whichever request it belongs to. False when
    // the session failed or the server answered something no request asked.
    bool Receive(TReply &Reply);
    int Outstanding() const { return FOutstanding; }

private:
    bool Send(uint8_t Type, uint64_t Offset, uint32_t Size, const char *Data, uint32_t &Id);
    // The length of the complete packet at the front of the input, 0 if
    // incomplete; -1 when it cannot be an SFTP packet.
    int64_t Complete() const;

    sftp_file_struct *FFile;
    std::vector<char> FOut;
    std::unique_ptr<char[]> FIn; // left uninitialised: a small file touches little of it
    size_t FBegin = 0; // first unparsed byte of FIn
    size_t FEnd = 0;   // end of the bytes read into FIn
    int FOutstanding = 0;
};
