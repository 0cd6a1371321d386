// The status board on its own: what an error number means for a connection,
// which end is kept, cells claimed, found, reused and read while they change.
#include "status/statusBoard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

using stcp::LinkState;
using stcp::StatusBoard;
using stcp::StatusLease;
using stcp::StatusSnapshot;

// Connected as the expected state marks errors that do not end a link, such as a local lack of
// memory or an interrupted call.
TEST(StatusBoard, WhatAnErrorNumberSaysAboutThePeer) {
    struct Case {
        int error;
        LinkState state;
    } cases[] = {
        {ECONNRESET, LinkState::Reset},   {EPIPE, LinkState::Reset},
        {ECONNABORTED, LinkState::Reset}, {ETIMEDOUT, LinkState::Dead},
        {EHOSTUNREACH, LinkState::Dead},  {ENETUNREACH, LinkState::Dead},
        {EHOSTDOWN, LinkState::Dead},     {ENETDOWN, LinkState::Dead},
        {ENOMEM, LinkState::Connected},   {EINTR, LinkState::Connected},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(stcp::stateOfError(c.error), c.state) << c.error;
    }
}

TEST(StatusBoard, TheFirstEndIsKeptAndTheLastErrorShown) {
    StatusBoard board;
    StatusLease lease = board.claim(7, LinkState::Connected, 0x0100007F, 5000);
    lease.addSent(3);
    lease.addReceived(4);
    EXPECT_FALSE(lease.noteError(ENOMEM)) << "says nothing about the peer";
    // True is returned just for the call that ended the link. ECONNRESET comes too late to change
    // the state, which stays Dead, but it still replaces lastError.
    EXPECT_TRUE(lease.noteError(ETIMEDOUT));
    EXPECT_FALSE(lease.noteError(ECONNRESET));
    EXPECT_FALSE(lease.end(LinkState::Closed));
    StatusSnapshot s;
    ASSERT_TRUE(board.read(7, &s));
    EXPECT_EQ(s.state, LinkState::Dead);
    EXPECT_EQ(s.lastError, ECONNRESET);
    EXPECT_EQ(s.peerAddress, 0x0100007Fu);
    EXPECT_EQ(s.peerPort, 5000u);
    EXPECT_EQ(s.sent, 3u);
    EXPECT_EQ(s.received, 4u);

    StatusLease server = board.claim(8, LinkState::Listening, 0, 0);
    EXPECT_FALSE(server.end(LinkState::Reset)) << "a server has no peer to lose";
}

TEST(StatusBoard, ReleasedCellsAreReusedAndTheNewestOfAKeyIsRead) {
    StatusBoard board;
    StatusSnapshot s;
    {
        // Both leases are alive at once, so two cells carry key 9. The read must pick the newer
        // one, with port 2 and not the ended state of the older.
        StatusLease older = board.claim(9, LinkState::Connected, 1, 1);
        older.end(LinkState::Closed);
        StatusLease newer = board.claim(9, LinkState::Connected, 2, 2);
        ASSERT_TRUE(board.read(9, &s));
        EXPECT_EQ(s.peerPort, 2u);
        EXPECT_EQ(s.state, LinkState::Connected);
    }
    EXPECT_FALSE(board.read(9, &s)) << "released with its leases";

    std::vector<StatusLease> all;
    for (std::size_t i = 0; i < StatusBoard::kCells; ++i) {
        // The leases have to be kept: a temporary would give its cell back at once and the board
        // would never fill.
        all.push_back(board.claim(100 + i, LinkState::Connected, 0, 0));
        ASSERT_TRUE(all.back());
    }
    EXPECT_FALSE(board.claim(1, LinkState::Connected, 0, 0)) << "every cell is taken";
    // Assigning an empty lease frees the cell of key 117. With all others taken, the next claim
    // can succeed only by reusing that cell.
    all[17] = StatusLease();
    StatusLease again = board.claim(5, LinkState::Listening, 0, 0);
    ASSERT_TRUE(again);
    ASSERT_TRUE(board.read(5, &s));
    EXPECT_EQ(s.state, LinkState::Listening);
}

// A reader never sees one key's status under another while cells change hands.
TEST(StatusBoard, ReadersSeeOnlyWhatWasClaimedUnderTheirKey) {
    StatusBoard board;
    std::atomic<bool> stop{false};
    // Both leases end with each round, so cells keep changing hands. Port and state differ between
    // the two keys, which makes a mixed reading visible.
    std::thread writer([&] {
        for (std::uint32_t round = 0; !stop.load(); ++round) {
            StatusLease a = board.claim(1, LinkState::Connected, 1, 1);
            StatusLease b = board.claim(2, LinkState::Listening, 2, 2);
            a.addSent(1);
        }
    });
    // Recorded, not checked: a read that falls between two rounds rightly finds nothing, so the
    // count depends on timing.
    int found = 0;
    // Stops at the first wrong reading; the writer is joined either way.
    for (int i = 0; i < 200000 && !HasFailure(); ++i) {
        StatusSnapshot s;
        if (board.read(1, &s)) {
            ++found;
            EXPECT_EQ(s.peerPort, 1u);
            EXPECT_EQ(s.state, LinkState::Connected);
        }
        if (board.read(2, &s)) {
            EXPECT_EQ(s.peerPort, 2u);
            EXPECT_EQ(s.state, LinkState::Listening);
        }
    }
    stop = true;
    // The thread uses board and stop by reference and must end before they do.
    writer.join();
    RecordProperty("reads that found key 1", found);
}
