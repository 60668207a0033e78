/*
 * Feeds raw 227 and 229 reply lines to the two passive-mode parsers and compares the port each one
 * yields.
 */
#include "core/engine/ftp/FtpDataChannel.h"

#include <gtest/gtest.h>

namespace {

TEST(FtpPassiveReply, PasvAndEpsvRepliesGiveTheirPort)
{
    // The last two numbers of a 227 reply are the port's high and low byte: 195,80 gives 195 * 256
    // + 80 = 50000. A number above 255, a port of 0 or a missing number voids the reply.
    struct {
        const char* reply;
        bool epsv;
        int port;   // -1: not understood
    } const cases[] = {
        {"227 Entering Passive Mode (127,0,0,1,195,80).", false, 50000},
        {"227 Entering Passive Mode 10,1,2,3,4,1", false, 1025},   // no parentheses (RFC 1123)
        {"227 =192,0,2,7,0,21", false, 21},
        {"227 (1,2,3,4,256,1)", false, -1},
        {"227 (1,2,3,4,0,0)", false, -1},
        {"227 (1,2,3,4,5)", false, -1},
        {"227 Entering Passive Mode", false, -1},
        {"229 Entering Extended Passive Mode (|||6446|)", true, 6446},
        {"229 Extended (!!!65535!)", true, 65535},
        {"229 (|||65536|)", true, -1},
        {"229 (||127.0.0.1|21|)", true, -1},
        {"229 (|||abc|)", true, -1},
        {"229 no parentheses", true, -1},
        {"229 (", true, -1},
    };
    for (const auto& c : cases) {
        const std::optional<quint16> port = c.epsv ? ParseEpsvPort(c.reply) : ParsePasvPort(c.reply);
        // Widening to int keeps -1 apart from every quint16 port, 65535 included.
        EXPECT_EQ(port ? int(*port) : -1, c.port) << c.reply;
    }
}

} // namespace
