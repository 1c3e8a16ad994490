// Feeds arbitrary bytes as the answers to pipelined SFTP reads and writes, cut
// into reads of the sizes the first bytes choose. An answer taken must be one
// that was asked for, of the kind asked, and lie within what was read.
#include "SftpPipeline.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    if (Size < 2)
        return 0;
    // First byte: which of the 8 requests are reads; second: the read size.
    const uint8_t Reads = Data[0];
    const size_t Piece = 1 + Data[1] % 64;
    Data += 2;
    Size -= 2;
    // The smallest input: packets wrap around it soonest.
    TSftpReplies Replies(0);
    std::vector<bool> Open(9, true);
    for (uint32_t Id = 1; Id <= 8; ++Id)
        Replies.Expect(Id, (Reads >> (Id - 1)) & 1, 16);

    size_t At = 0;
    int Taken = 0;
    for (;;) {
        TSftpReply Reply;
        const TSftpReplies::TNext N = Replies.Next(Reply);
        if (N == TSftpReplies::nxBroken)
            break;
        if (N == TSftpReplies::nxReply) {
            const bool Read = (Reads >> (Reply.Id - 1)) & 1;
            if (Reply.Id < 1 || Reply.Id > 8 || !Open[Reply.Id])
                std::abort();
            Open[Reply.Id] = false;
            if (Reply.Data && (!Read || Reply.Size > 16))
                std::abort();
            if (Read && !Reply.Data && Reply.Status == 0)
                std::abort();
            if (Replies.Outstanding() != 8 - ++Taken)
                std::abort();
            continue;
        }
        if (At == Size)
            break;
        size_t Room = 0;
        char *Space = Replies.Space(Room);
        const size_t Count = std::min({Room, Piece, Size - At});
        std::memcpy(Space, Data + At, Count);
        Replies.Added(Count);
        At += Count;
    }
    return 0;
}
