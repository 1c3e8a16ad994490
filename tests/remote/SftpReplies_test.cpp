// The answers of pipelined SFTP reads and writes, cut from the channel's bytes
// by hand: whatever a server sends, an answer is taken only when it is whole,
// answers a request in flight and is of the kind that request expects.

#include "SftpPipeline.h"

#include <gtest/gtest.h>

#include <libssh/sftp.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string Be32(uint32_t V)
{
    return {char(V >> 24), char(V >> 16), char(V >> 8), char(V)};
}

std::string Packet(const std::string &Body)
{
    return Be32(uint32_t(Body.size())) + Body;
}

std::string Status(uint32_t Id, uint32_t Code, const std::string &Message = {})
{
    std::string Body = char(SSH_FXP_STATUS) + Be32(Id) + Be32(Code);
    if (!Message.empty())
        Body += Be32(uint32_t(Message.size())) + Message + Be32(0);
    return Packet(Body);
}

std::string Data(uint32_t Id, const std::string &Bytes)
{
    return Packet(char(SSH_FXP_DATA) + Be32(Id) + Be32(uint32_t(Bytes.size())) + Bytes);
}

// Feeds Bytes in pieces of Piece bytes and reads every answer it can; each
// answer is written "id:status:message" or "id:data"; a broken channel "broken",
// answers still to come "more".
std::vector<std::string> Feed(TSftpReplies &R, const std::string &Bytes, size_t Piece)
{
    std::vector<std::string> Out;
    size_t At = 0;
    for (;;) {
        TSftpReply Reply;
        const TSftpReplies::TNext N = R.Next(Reply);
        if (N == TSftpReplies::nxBroken) {
            Out.emplace_back("broken");
            return Out;
        }
        if (N == TSftpReplies::nxReply) {
            Out.push_back(std::to_string(Reply.Id) + ':' +
                          (Reply.Data ? std::string(Reply.Data, Reply.Size)
                                      : std::to_string(Reply.Status) + ':' + Reply.Message));
            continue;
        }
        if (At == Bytes.size()) {
            Out.emplace_back("more");
            return Out;
        }
        size_t Room = 0;
        char *Space = R.Space(Room);
        const size_t Count = std::min({Room, Piece, Bytes.size() - At});
        std::memcpy(Space, Bytes.data() + At, Count);
        R.Added(Count);
        At += Count;
    }
}

struct TCase {
    const char *Name;
    std::string Bytes;
    std::vector<std::string> Expected;
};

TEST(SftpReplies, AnswersAreTakenOnlyWhenWholeAndAskedFor)
{
    // In flight: reads 1 and 2 of up to 8 bytes, writes 3 and 4.
    const TCase Cases[] = {
        {"write done", Status(3, SSH_FX_OK), {"3:0:", "more"}},
        {"refusal with its reason", Status(4, SSH_FX_PERMISSION_DENIED, "quota"), {"4:3:quota", "more"}},
        {"data and end of file", Data(1, "abcdefgh") + Status(2, SSH_FX_EOF), {"1:abcdefgh", "2:1:", "more"}},
        {"out of order", Data(2, "x") + Data(1, "") + Status(3, 0), {"2:x", "1:", "3:0:", "more"}},
        {"incomplete", Data(1, "abcdefgh").substr(0, 10), {"more"}},
        {"length only", Data(1, "ab").substr(0, 3), {"more"}},
        {"an id never asked", Status(9, SSH_FX_OK), {"broken"}},
        {"the same id twice", Status(3, 0) + Status(3, 0), {"3:0:", "broken"}},
        {"data for a write", Data(3, "abc"), {"broken"}},
        {"OK for a read", Status(1, SSH_FX_OK), {"broken"}},
        {"more data than asked", Data(1, "abcdefghi"), {"broken"}},
        {"data length past the packet", Packet(char(SSH_FXP_DATA) + Be32(1) + Be32(5) + "abcd"), {"broken"}},
        {"data length past the packet by 4 GiB",
         Packet(char(SSH_FXP_DATA) + Be32(1) + Be32(0xFFFFFFFF) + "abcd"), {"broken"}},
        {"status without its code", Packet(char(SSH_FXP_STATUS) + Be32(3)), {"broken"}},
        {"packet shorter than an id", Packet(char(SSH_FXP_STATUS) + std::string("\0\0", 2)), {"broken"}},
        {"packet of no length", Be32(0), {"broken"}},
        {"packet past the largest", Be32(256 * 1024 + 1) + "x", {"broken"}},
        {"another kind of answer", Packet(char(SSH_FXP_NAME) + Be32(1) + Be32(0)), {"broken"}},
        {"message length past the packet is dropped",
         Packet(char(SSH_FXP_STATUS) + Be32(4) + Be32(SSH_FX_FAILURE) + Be32(100) + "short"), {"4:4:", "more"}},
    };
    for (const TCase &C : Cases) {
        for (const size_t Piece : {size_t(1), size_t(3), size_t(1) << 20}) {
            TSftpReplies R;
            R.Expect(1, true, 8);
            R.Expect(2, true, 8);
            R.Expect(3, false, 100);
            R.Expect(4, false, 100);
            EXPECT_EQ(Feed(R, C.Bytes, Piece), C.Expected) << C.Name << ", pieces of " << Piece;
        }
    }
}

TEST(SftpReplies, NothingInFlightTakesNoBytesAndBrokenStaysBroken)
{
    TSftpReplies R;
    EXPECT_EQ(Feed(R, {}, 1), std::vector<std::string>{"broken"}) << "waiting with nothing asked";
    TSftpReplies S;
    S.Expect(1, false, 1);
    S.Expect(2, false, 1);
    EXPECT_EQ(Feed(S, Status(7, 0) + Status(1, 0), 64), std::vector<std::string>{"broken"});
    EXPECT_EQ(Feed(S, Status(2, 0), 64), std::vector<std::string>{"broken"});
}

// Far more than the input holds at once, with packets cut at every read: the
// data of each answer comes out whole and in its place.
TEST(SftpReplies, LongRunsOfLargeAnswersSurviveTheInputWrappingAround)
{
    constexpr uint32_t Block = 255 * 1024;
    // The input of a transfer, and the smallest one.
    for (const size_t Input : {size_t(8) << 20, size_t(0)}) {
        TSftpReplies R(Input);
        std::string Bytes;
        for (uint32_t Id = 1; Id <= 80; ++Id) {
            R.Expect(Id, true, Block);
            Bytes += Data(Id, std::string(Block - Id, char('a' + Id % 26)));
        }
        size_t At = 0;
        uint32_t Next = 1;
        while (Next <= 80) {
            TSftpReply Reply;
            const TSftpReplies::TNext N = R.Next(Reply);
            ASSERT_NE(N, TSftpReplies::nxBroken) << Next;
            if (N == TSftpReplies::nxReply) {
                ASSERT_EQ(Reply.Id, Next);
                ASSERT_EQ(Reply.Size, Block - Next);
                ASSERT_EQ(std::string(Reply.Data, Reply.Size), std::string(Block - Next, char('a' + Next % 26)));
                ++Next;
                continue;
            }
            ASSERT_LT(At, Bytes.size());
            size_t Room = 0;
            char *Space = R.Space(Room);
            ASSERT_GE(Room, size_t(4 + 256 * 1024));
            const size_t Count = std::min({Room, size_t(100003), Bytes.size() - At});
            std::memcpy(Space, Bytes.data() + At, Count);
            R.Added(Count);
            At += Count;
        }
        EXPECT_EQ(R.Outstanding(), 0) << Input;
    }
}

} // namespace
